// Definitions from JSON and YAML: choosing the reader, and the builder both
// readers use to put objects, arrays and scalars into the definition tree
// exactly as the definitions parser would.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "defLoad.h"

enum defs_format_t { DEFS_FORMAT_AUTO, DEFS_FORMAT_JSON, DEFS_FORMAT_YAML };

// The format of the definitions input named `fname`: the option's choice,
// else the file name's suffix (.json, .yaml, .yml); DEFS_FORMAT_AUTO for
// the definitions language.
defs_format_t data_defs_format(const char* fname);

// When the outermost scan context (base_ctx, `len` bytes of text) holds
// JSON or YAML, build the definition tree from it and return true.
bool read_data_defs(size_t len);

// Readers (defJson.cpp, defYaml.cpp).  The text may be written over; JSON
// needs `pad` readable bytes after the text (json_defs_padding()).
size_t json_defs_padding();
void read_json_defs(char* text, size_t len, const char* fname);
void read_yaml_defs(const char* text, size_t len, const char* fname);

// Free the texts kept for the tree (for tests and fuzzing).
void data_release_kept();

// The name of the top-level member that names the template.
extern const char data_tpl_member[];
enum { DATA_MAX_DEPTH = 256 };  // objects and arrays nested in each other

// Building the tree.  Positions are 1-based lines and byte columns.
class data_builder {
public:
    explicit data_builder(const char* fname);
    ~data_builder();

    // A member of the object being built; `name` is NUL-terminated and
    // must stay (it is put into canonical form in place).
    void member(char* name, int line, int col);
    // Values: of the pending member, or the next element of an array.
    // A text value (must stay); `string`: written as a string, not as a
    // number or boolean.
    void text(char* value, int line, int col, bool string = true);
    void null_value(int line, int col);
    void begin_object(int line, int col);
    void end_object();
    void begin_array(int line, int col);
    void end_array();
    // Finish: the tree becomes the definitions root.
    void finish();

    // Keep a copy of a text for the run (NUL added).
    static char* keep(const char* text, size_t len);
    [[noreturn]] void fail(int line, int col, const char* msg) const;
    // "$.a.b[3].c" for the value being read
    std::string path() const;
    int depth() const { return static_cast<int>(frames.size()); }
    bool at_top() const { return frames.size() == 1 && !frames[0].is_array; }

private:
    struct frame_t {
        const char* name;  // the member (as written) this object or array is
        bool is_array;
        long index;        // arrays: index of the element being read
    };
    def_ent_t* new_entry(int line, int col, val_typ_t type);
    void value_done();

    const char* fname;
    std::vector<frame_t> frames;
    std::vector<def_ent_t*> blocks;  // what ent_stack holds while building
    def_ent_t** saved_stack;
    const char* pending = nullptr;       // canonical name of the member
    const char* pending_raw = nullptr;   // as written, for paths
    bool tpl_member = false;             // the pending member names the template
    int tpl_line = 0;                    // where that member was
};
