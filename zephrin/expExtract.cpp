// Text extraction and file search: whole-file reading.
#include "expExtract.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "defLoad.h"
#include "zephrin.h"
#include "zpDep.h"
#include "zpEpoch.h"

char* load_file(const char* fname) {
    // A named pipe (which would hold up a plain open) has no text of a
    // known size: it cannot be read.
    struct stat sb;
    int fd = fw_open_input(fname, &sb);
    if (fd < 0) return nullptr;
    FILE* fp = S_ISFIFO(sb.st_mode) ? nullptr : fdopen(fd, "r");
    if (fp == nullptr) {
        close(fd);
        return nullptr;
    }
    size_t size = static_cast<size_t>(sb.st_size);
    char* text = static_cast<char*>(fw_malloc(size + 1));
    outfile_time_raise(sb);

    size_t got = 0;
    while (got < size) {
        size_t n = fread(text + got, 1, size - got, fp);
        if (n == 0) {
            int err = ferror(fp) ? errno : EIO;
            put_oops_pfx();
            fprintf(stderr, "Error %d (%s) reading %d bytes of %s\n", err, strerror(err),
                    static_cast<int>(size - got), fname);
            zp_abend_at("read failure");
        }
        got += n;
    }
    text[got] = '\0';
    fclose(fp);
    add_source_file(fname);
    return text;
}

// ---- extraction of hand-written sections and file search ----------------

#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "expGuile.h"
#include "expPrint.h"
#include "tpLoad.h"

// The last file loaded for extraction.
static char* last_fname = nullptr;
// Belongs to last_fname: both are set or both are null between calls. Loading another file frees
// it.
static char* file_text = nullptr;

// The old text of output files this run removed to write them anew, by
// name and by resolved path (the directory resolved, the last part as is).
struct kept_output_t {
    std::string name;
    std::string path;
    std::string text;
    bool        used;    // extraction has drawn on it
    bool        absent;  // there was no text to extract from before the run
};
// Adding an element may move the others, so pointers from find_kept_output and into their texts
// hold only until the next addition.
static std::vector<kept_output_t> kept_outputs;

// Resolves just the directory, because the file itself may already be gone. With /w as the current
// directory, "a.c" and "./a.c" both give "/w/a.c".
static std::string resolved_path(const char* fname) {
    const char* slash = strrchr(fname, '/');
    // For a file directly under the root the slash itself is kept, as the directory would
    // otherwise be empty.
    std::string dir = slash == nullptr ? "." : std::string(fname, slash == fname ? 1 : slash - fname);
    char buf[PATH_MAX];
    if (realpath(dir.c_str(), buf) == nullptr) return std::string();
    return std::string(buf) + "/" + (slash == nullptr ? fname : slash + 1);
}

static kept_output_t* find_kept_output(const char* fname) {
    if (kept_outputs.empty()) return nullptr;
    for (kept_output_t& k : kept_outputs)
        if (k.name == fname) return &k;
    // The same file may be spelled differently from the name it was saved under.
    std::string path = resolved_path(fname);
    // An empty path would match any saved output whose own directory could not be resolved.
    if (path.empty()) return nullptr;
    for (kept_output_t& k : kept_outputs)
        if (k.path == path) return &k;
    return nullptr;
}

void keep_replaced_output(const char* fname) {
    // A second replacement in one run replaces our own text: the first one
    // holds what was there before the run.
    if (find_kept_output(fname) != nullptr) return;
    // An output that had nothing to extract from before the run stays so:
    // extraction must not read back the text this run is writing.
    struct stat sb;
    if (stat(fname, &sb) != 0 || !S_ISREG(sb.st_mode) || sb.st_size < 10) {
        kept_outputs.push_back(kept_output_t{fname, resolved_path(fname), std::string(), false, true});
        return;
    }
    text_file_t f = text_read_file(fname);
    if (f.text == nullptr) return;
    std::string text(f.text, f.size);
    free(f.text);
    kept_outputs.push_back(kept_output_t{fname, resolved_path(fname), std::move(text), false, false});
}

// Once a template extracts hand-written sections from a file, its outputs
// are left writable, unless the user or the template (set-writable) chose
// either way.
static void extraction_makes_writable() {
    fw_desc_t& d = DESC(WRITABLE);
    if (GIVEN_OPT(WRITABLE) || (d.state & (FWS_SET | FWS_DISABLED)) != 0) return;
    d.state = (d.state | FWS_SET) & ~FWS_DISABLED;
}

static const char* load_extract_file(const char* fname) {
    if (fname == nullptr) return nullptr;
    if (kept_output_t* k = find_kept_output(fname)) {
        if (k->absent) return nullptr;
        if (!k->used) {
            k->used = true;
            extraction_makes_writable();
        }
        return k->text.c_str();
    }
    if (last_fname != nullptr && strcmp(fname, last_fname) == 0) return file_text;

    struct stat sb;
    if (stat(fname, &sb) != 0 || !S_ISREG(sb.st_mode) || sb.st_size < 10) return nullptr;
    free(last_fname);
    free(file_text);
    file_text = nullptr;
    last_fname = fw_strdup(fname);
    extraction_makes_writable();
    file_text = load_file(fname);
    if (file_text == nullptr) {
        free(last_fname);
        last_fname = nullptr;
    }
    return file_text;
}

// The section from the start of `start` through the end of `end`, or null.
static SCM get_text(const char* text, const char* start, const char* end) {
    const char* s = strstr(text, start);
    if (s == nullptr) return SCM_BOOL_F;
    // The search starts past the start mark, so the end mark cannot match inside it.
    const char* e = strstr(s + strlen(start), end);
    if (e == nullptr) return SCM_BOOL_F;
    e += strlen(end);
    return scm_from_latin1_stringn(s, static_cast<size_t>(e - s));
}

// With marks A and B and default text x the result is "A\nx\nB"; without a default it is "A\nB".
static SCM mk_empty_text(const char* start, const char* end, SCM def) {
    std::string res(start);
    res += '\n';
    if (scm_is_string(def)) {
        res += zp_scm2zchars(def, "dft extr str");
        res += '\n';
    }
    res += end;
    return scm_from_latin1_stringn(res.data(), res.size());
}

SCM zp_scm_extract(SCM file, SCM marker, SCM caveat, SCM def) {
    if (!scm_is_string(file) || !scm_is_string(marker)) return SCM_UNDEFINED;
    const char* text = load_extract_file(zp_scm2zchars(file, "extr"));
    const char* mark = zp_scm2zchars(marker, "mark");
    // Used when the caveat is absent or an empty string.
    const char* cav = "DO NOT CHANGE THIS COMMENT";
    if (scm_is_string(caveat) && scm_c_string_length(caveat) > 0) cav = zp_scm2zchars(caveat, "caveat");

    char* start = nullptr;
    char* end = nullptr;
    fv_arg_t args[2] = {fv_str("START"), fv_str(cav)};
    safePrintf(&start, mark, args, 2);
    std::string start_mark(start);
    free(start);
    // Padded to the five characters of START, so the two marks line up. The spaces are part of the
    // mark that is searched for.
    args[0] = fv_str("END  ");
    safePrintf(&end, mark, args, 2);
    std::string end_mark(end);
    free(end);

    // Marks must match the old text exactly; after a change of marker or caveat the old section is
    // not found and the default takes its place.
    SCM res = text != nullptr ? get_text(text, start_mark.c_str(), end_mark.c_str()) : SCM_BOOL_F;
    if (scm_is_false(res)) res = mk_empty_text(start_mark.c_str(), end_mark.c_str(), def);
    return res;
}

SCM zp_scm_find_file(SCM file, SCM suffix) {
    if (!scm_is_string(file)) zp_scm_wrong_type("find-file", 1, file);
    const char* name = zp_scm2zchars(file, "file-name");
    // The second null ends the list when a suffix is given.
    const char* sfx[2] = {nullptr, nullptr};
    const char* const* sfx_list = nullptr;
    if (scm_is_string(suffix)) {
        sfx[0] = zp_scm2zchars(suffix, "file suffix");
        sfx_list = sfx;
    }
    char path[ZP_PATH_MAX];
    if (find_file(name, path, sfx_list, nullptr) != 0) return SCM_UNDEFINED;
    return scm_from_latin1_string(path);
}
