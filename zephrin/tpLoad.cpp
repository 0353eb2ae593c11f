// Template files: the search path, loading a file into one template block
// (record, macro array, text pool), named templates and the teardown.
#include "tpLoad.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "defFind.h"
#include "defLoad.h"
#include "funcFor.h"
#include "functions.h"
#include "loadPseudo.h"
#include "tpParse.h"
#include "zpDep.h"
#include "zpEpoch.h"

// Finds template files, turns each into a single heap block and frees the blocks when the run
// ends. tpl_load searches, maps the file and hands the text to digest_tpl, which sizes the block
// from a count of start markers, lets parse_tpl fill the records and then shrinks the block. The
// text pool sits directly behind the macro array, so a change in the record count moves the pool
// as well. Loading leaves current_tpl on the new template, and callers must allow for that.
templ_t* current_tpl = nullptr;
macro_t* cur_macro = nullptr;
templ_t* named_tpls = nullptr;
time_t outfile_time = 0;

const tlib_mark_t magic_marker = {{{'Z', 'P', 'L', 'B'}}, 1, 0xF1DE};

// Leaves room for a suffix in the 1024-byte buffer: the longest name, 1015 characters, plus ".tpl"
// and its NUL takes 1020 bytes.
#define NAME_LIMIT 1016  // longest name or directory/name searched


// ---- search ----

int read_okay(const char* path) {
    // stat follows symbolic links, so a link to a regular file passes. access tests with the real
    // user id, not the effective one.
    struct stat sb;
    return stat(path, &sb) == 0 && S_ISREG(sb.st_mode) && access(path, R_OK) == 0;
}

// A candidate is taken when readable; a template must also have content.
static bool candidate_ok(const char* path, bool need_text) {
    if (!read_okay(path)) return false;
    // An empty file does not end a template search; the next suffix or directory is tried instead.
    if (!need_text) return true;
    struct stat sb;
    return stat(path, &sb) == 0 && sb.st_size > 0;
}

// Try `path` (length `len`, in a ZP_PATH_MAX buffer), then with each suffix.
static bool try_path(char* path, size_t len, const char* const* sfx_list, bool has_sfx,
                     bool need_text) {
    if (candidate_ok(path, need_text)) return true;
    if (has_sfx || sfx_list == nullptr) return false;
    for (const char* const* s = sfx_list; *s != nullptr; s++) {
        // snprintf returns the length it wanted to write, so a result that reaches the room left
        // means the suffix was cut, and that candidate is not tested.
        int n = snprintf(path + len, ZP_PATH_MAX - len, ".%s", *s);
        if (n > 0 && static_cast<size_t>(n) < ZP_PATH_MAX - len && candidate_ok(path, need_text))
            return true;
    }
    // Takes off the last suffix tried, so that a failed call leaves the path as it came in.
    path[len] = '\0';
    return false;
}

// A `templ-dirs` entry starting with "$" is expanded on first use and the
// entry replaced; one that cannot be expanded becomes ".".
static const char* expand_dir(std::string& dir) {
    if (!dir.empty() && dir[0] == '$') {
        if (dir.size() == 1) zp_abend_fmt("Cannot expand directory name:  '%s'", dir.c_str());
        char buf[ZP_PATH_MAX];
        if (optionMakePath(buf, sizeof(buf), dir.c_str(), zephrinOptions.prog_path))
            dir = buf;
        else
            dir = ".";
    }
    return dir.c_str();
}

static int find_file_impl(const char* in_name, char* res_name, const char* const* sfx_list,
                          const char* referring_tpl, bool need_text) {
    // The order is the name as given, then the templ-dirs entries from last to first, then the
    // directory of the referring template. The result is 0 with the path in res_name, or -1.
    if (strlen(in_name) >= NAME_LIMIT) return -1;

    std::string name(in_name);
    if (in_name[0] == '$') {
        if (!optionMakePath(res_name, ZP_PATH_MAX, in_name, zephrinOptions.prog_path)) return -1;
        name = res_name;
        // Expansion can lengthen the name, so the limit is checked a second time.
        if (name.size() >= NAME_LIMIT) return -1;
    }

    const char* last = strrchr(name.c_str(), '/');
    // Only the part after the last slash counts: "lib.d/list" has no suffix and is also tried as
    // "list.tpl", while "list.x" is tried only as it stands.
    bool has_sfx = strchr(last != nullptr ? last + 1 : name.c_str(), '.') != nullptr;

    size_t len = name.size();
    memcpy(res_name, name.c_str(), len + 1);
    if (try_path(res_name, len, sfx_list, has_sfx, need_text)) return 0;
    if (name[0] == '/') return -1;

    // Gives 0 when found, 1 to go on with the next directory and -1 when the joined name is too
    // long. The callers return on -1, so one overlong directory ends the whole search.
    auto try_dir = [&](const char* dir) -> int {
        int n = snprintf(res_name, NAME_LIMIT, "%s/%s", dir, name.c_str());
        if (n < 0 || n >= NAME_LIMIT) return -1;
        return try_path(res_name, static_cast<size_t>(n), sfx_list, has_sfx, need_text) ? 0 : 1;
    };

    std::vector<std::string>& dirs = STACK_OPT(TEMPL_DIRS);
    for (size_t i = dirs.size(); i-- > 0;) {
        int r = try_dir(expand_dir(dirs[i]));
        if (r <= 0) return r;
    }

    if (referring_tpl != nullptr) {
        const char* slash = strrchr(referring_tpl, '/');
        if (slash != nullptr) {
            std::string dir(referring_tpl, static_cast<size_t>(slash - referring_tpl));
            int r = try_dir(dir.c_str());
            if (r <= 0) return r;
        }
    }
    return -1;
}

int find_file(const char* in_name, char* res_name, const char* const* sfx_list,
              const char* referring_tpl) {
    return find_file_impl(in_name, res_name, sfx_list, referring_tpl, false);
}

// ---- loading ----

// Records needed at most: a text record and a macro record per start
// marker, one trailing text record and one spare.
static int cnt_macros(const char* text, size_t len, const char* mark, size_t mark_len) {
    // With one marker the count is 2 + 2 = 4: the text before the macro, the macro, the text after
    // it and the spare.
    int ct = 2;
    const char* end = text + len;
    const char* p = text;
    while (p < end) {
        p = find_mark(p, end, mark, mark_len);
        if (p == nullptr) break;
        ct += 2;
        p += mark_len;
    }
    return ct;
}

// Frees a template block that is not complete when loading is abandoned,
// and puts back the loader table an abandoned block left in force.
struct tpl_guard_t {
    templ_t* tpl;
    templ_t* prev_current;
    const char* prev_end;
    const load_proc_p_t* prev_table;
    // Runs on success too. By then digest_tpl has cleared tpl, so the block is kept, but the text
    // end and loader table are still put back for an outer template whose parsing is under way.
    ~tpl_guard_t() {
        tpl_text_end = prev_end;
        load_proc_table = prev_table;
        if (tpl == nullptr) return;
        free(const_cast<char*>(tpl->td_file));
        free(tpl);
        current_tpl = prev_current;
    }
};

// Parse the body into tpl's records; returns the number used.
static int load_macs(templ_t* tpl, const char* fname, const char* body, size_t body_len) {
    tpl->td_file = fw_strdup(fname);
    char* pool = reinterpret_cast<char*>(tpl->td_macros + tpl->td_mac_ct);
    memcpy(pool, "*template file*", 16);
    tpl->td_name = pool;
    // The name is 15 characters long, so td_text points at its NUL and the first free byte is at
    // offset 1. Offset 0 can thus stand for "no text".
    tpl->td_text = pool + 15;
    tpl->td_scan = pool + 16;
    current_tpl = tpl;

    tpl_text_end = body + body_len;
    const char* scan = body;
    macro_t* end = parse_tpl(tpl->td_macros, &scan);
    if (scan != nullptr) zp_abend_at("Template parse ended unexpectedly");
    return static_cast<int>(end - tpl->td_macros);
}

templ_t* digest_tpl(char* text, const char* fname) {
    const char* body = load_pseudo_mac(text, fname);
    size_t body_len = strlen(body);
    int ct = cnt_macros(body, body_len, st_mac_mark, st_mac_len);

    // Each stored text takes its bytes and at most two NULs; the markers
    // dropped give back at least two bytes per macro.
    size_t head = offsetof(templ_t, td_macros) + static_cast<size_t>(ct) * sizeof(macro_t);
    size_t size = head + body_len + 2 * static_cast<size_t>(ct) + strlen(fname) + 64 + 16;
    // Rounding down drops at most 15 bytes, fewer than the 16 added above for it: 1003 becomes
    // 992, a loss of 11.
    size &= ~static_cast<size_t>(15);
    size = std::max(size, sizeof(templ_t));

    templ_t* tpl = static_cast<templ_t*>(fw_malloc(size));
    memset(tpl, 0, head);  // the pool is written before it is read
    tpl_guard_t guard{tpl, current_tpl, tpl_text_end, load_proc_table};
    tpl->td_magic = magic_marker;
    tpl->td_size = size;
    tpl->td_mac_ct = ct;
    // find_macro reads the markers from the block, so each template is parsed with its own pair.
    memcpy(tpl->td_start_mac, st_mac_mark, sizeof(tpl->td_start_mac));
    memcpy(tpl->td_end_mac, end_mac_mark, sizeof(tpl->td_end_mac));

    int used = load_macs(tpl, fname, body, body_len);

    // Squeeze out the records not used, then shrink the block.
    char* pool = tpl->td_name;
    size_t pool_len = static_cast<size_t>(tpl->td_scan - pool);
    char* new_pool = reinterpret_cast<char*>(tpl->td_macros + used);
    if (new_pool != pool) {
        // The areas may overlap, hence memmove. With 8 records reserved and 5 used, the pool moves
        // down by three records, and td_name and td_text must follow.
        memmove(new_pool, pool, pool_len);
        ptrdiff_t diff = pool - new_pool;
        tpl->td_name -= diff;
        tpl->td_text -= diff;
        tpl->td_mac_ct = used;
    }
    size_t keep = std::max(static_cast<size_t>(new_pool + pool_len - reinterpret_cast<char*>(tpl)),
                           sizeof(templ_t));
    tpl->td_size = keep;
    // The write position is no longer needed, and the field serves next as the link in the list of
    // named templates.
    tpl->td_scan = nullptr;

    // Taken as offsets before the realloc, because the block may move and leave the old pointers
    // invalid.
    ptrdiff_t name_off = tpl->td_name - reinterpret_cast<char*>(tpl);
    ptrdiff_t text_off = tpl->td_text - reinterpret_cast<char*>(tpl);
    templ_t* moved = static_cast<templ_t*>(fw_realloc(tpl, keep));
    moved->td_name = reinterpret_cast<char*>(moved) + name_off;
    moved->td_text = reinterpret_cast<char*>(moved) + text_off;
    guard.tpl = nullptr;
    current_tpl = moved;
    return moved;
}

// The `select-suffix` arguments are the suffixes of the run, in place of
// the main template's own.
static void select_suffixes() {
    static bool done = false;
    // Applies once, and only while the main template is being loaded; a library template loaded
    // from an option neither uses the suffixes nor marks them as done.
    if (done || processing_state != PROC_STATE_LOAD_TPL || !HAVE_OPT(SELECT_SUFFIX)) return;
    done = true;
    for (const std::string& spec : STACK_OPT(SELECT_SUFFIX))
        if (!spec.empty()) do_suffix(spec.c_str(), nullptr, -1);
}

templ_t* tpl_load(const char* fname, const char* referrer) {
    static const char* const sfx_list[] = {"tpl", "zpl", nullptr};
    char path[ZP_PATH_MAX];
    select_suffixes();
    if (find_file_impl(fname, path, sfx_list, referrer, true) != 0) {
        errno = ENOENT;
        zp_fserr(errno, "map data file", fname);
    }

    struct stat sb;
    if (stat(path, &sb) != 0) zp_fserr(errno, "stat file", path);
    if (!S_ISREG(sb.st_mode)) {
        errno = EINVAL;
        zp_fserr(errno, "not regular file", path);
    }
    outfile_time_raise(sb);

    tmap_info_t mi;
    void* text = text_mmap(path, PROT_READ | PROT_WRITE, MAP_PRIVATE, &mi);
    if (text == MAP_FAILED) zp_abend_fmt("Could not open template '%s'", path);
    struct unmap_t {
        tmap_info_t* mi;
        ~unmap_t() { text_munmap(mi); }
    } unmap{&mi};

    if (HAVE_OPT(MAKE_DEP)) add_source_file(path);

    macro_t* saved_mac = cur_macro;
    cur_macro = nullptr;
    templ_t* tpl = digest_tpl(static_cast<char*>(text), path);
    cur_macro = saved_mac;
    return tpl;
}

void tpl_unload(templ_t* tpl) {
    for (int i = 0; i < tpl->td_mac_ct; i++) {
        int code = tpl->td_macros[i].md_code;
        // A code outside the table borrows the FTYP_SELECT entry. These calls come before the
        // frees because they work on records inside the block.
        unload_proc_p_t proc = unload_procs[(code >= 0 && code < FUNC_CT) ? code : FTYP_SELECT];
        if (proc != nullptr) proc(tpl->td_macros + i);
    }
    free(const_cast<char*>(tpl->td_file));
    free(tpl);
}

templ_t* find_tpl(const char* name) {
    for (templ_t* t = named_tpls; t != nullptr; t = reinterpret_cast<templ_t*>(t->td_scan))
        if (option_streqvcmp(name, t->td_name) == 0) return t;
    return nullptr;
}

void unload_named_tpls() {
    while (named_tpls != nullptr) {
        templ_t* t = named_tpls;
        named_tpls = reinterpret_cast<templ_t*>(t->td_scan);
        tpl_unload(t);
    }
    current_tpl = nullptr;
    cur_macro = nullptr;
}

void cleanup(templ_t* tpl) {
    if (HAVE_OPT(USED_DEFINES)) print_used_defines();
    if (HAVE_OPT(MAKE_DEP)) wrap_up_depends();
    optionFree(&zephrinOptions);

    tpl_unload(tpl);
    unload_named_tpls();

    free_for_context(1);
    unload_defs();
}
