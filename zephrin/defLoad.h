// The definition tree store: entries, their pool, insertion and removal in
// the block being parsed, and reading the definitions input.
#pragma once

#include <cstddef>

enum val_typ_t : unsigned char {
    VALTYP_UNKNOWN = 0,
    VALTYP_TEXT = 1,
    VALTYP_BLOCK = 2
};

// The index of an entry that was given none.
#define NO_INDEX (-8531L)

struct def_entry;
typedef struct def_entry def_ent_t;

union def_val_u {
    char*      dvu_text;   // VALTYP_TEXT
    def_ent_t* dvu_entry;  // VALTYP_BLOCK: the block's first entry
};

// The entries of one name in a block (its twins) are a list in ascending
// index order through de_twin, starting at the name's head: the one entry of
// the name on the block's de_next chain.  de_ptwin means two things:
//   - on a head, the last entry of the name, or null when it has no twins;
//   - on any other entry, the entry before it.
// So a head's slot is never its predecessor, and an entry is a head exactly
// when its de_ptwin is null or does not link back to it through de_twin.
// Outside the code that links entries, use the accessors below.
struct def_entry {
    def_ent_t*  de_next;   // next head of a different name in this block
    def_ent_t*  de_twin;   // next entry of this name (ascending index)
    def_ent_t*  de_ptwin;  // head: last entry of this name; others: previous
    char*       de_name;   // canonical name
    long        de_index;
    def_val_u   de_val;
    int         de_line;
    unsigned    de_fx : 24;  // scan context name, as a def_file_index()
    val_typ_t   de_type : 8;
};

static_assert(sizeof(def_ent_t) <= 56);

// The last entry of the name whose head is `head`: the head itself when it
// has no twins.
inline def_ent_t* def_last_twin(const def_ent_t* head) {
    return head->de_ptwin != nullptr ? head->de_ptwin : const_cast<def_ent_t*>(head);
}

// Record `last` as the last entry of the name whose head is `head`.
inline void set_def_last_twin(def_ent_t* head, def_ent_t* last) {
    head->de_ptwin = last != head ? last : nullptr;
}

// The entry before `de` among its twins, or null when `de` is the head.
inline def_ent_t* def_prev_twin(const def_ent_t* de) {
    def_ent_t* p = de->de_ptwin;
    return p != nullptr && p->de_twin == de ? p : nullptr;
}

// Entries name their file through a small table so that an entry stays
// within 56 bytes: the number of `name` (registered on first use; null
// is 0) and back.
unsigned def_file_index(const char* name);
const char* def_file_name(unsigned fx);
inline const char* def_file(const def_ent_t* de) { return def_file_name(de->de_fx); }
inline void set_def_file(def_ent_t* de, const char* name) { de->de_fx = def_file_index(name) & 0xFFFFFFu; }

enum input_kind_t {
    INPUT_DONE = 0,   // tree built already, or no input
    INPUT_STDIN = 1,  // read in chunks until end of data
    INPUT_FILE = 2    // read a known size
};

def_ent_t* new_def_ent();
void free_def_ent(def_ent_t* de);

// Create an entry named `name` (canonicalized in place) in the block being
// parsed, indexed by `index_text` (null: none); it becomes curr_ent.
def_ent_t* number_and_insert_ent(char* name, const char* index_text);
def_ent_t* insert_ent(def_ent_t* de);
void delete_ent(def_ent_t* de);
void print_ent(def_ent_t* de);

input_kind_t ready_def_input(const char** file_name, size_t* size);
void read_defs();
void unload_defs();

// The index of an index text: a number (automatic base) or a `define`
// name whose value is one; NO_INDEX for a name without a value.
long def_index_value(const char* index_text);

// The head of `name` (canonical) in the chain starting at `first`, through
// the block's name index when it has one, else by walking the chain.
def_ent_t* find_head_ent(def_ent_t* first, const char* name);

