// The make dependency file: the `make-dep` option and its environment
// variables, the lists of files read and written, and the file itself,
// written under a temporary name and moved into place at the end of a run
// that completed.
#include "zpDep.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zephrin.h"
#include "zpDepPlain.h"
#include "zpInit.h"

FILE* dep_fp = nullptr;
char* dep_file = nullptr;
char* dep_target = nullptr;
int dep_phonies = 0;
char* pz_targ_base = nullptr;
flist_t* src_flist = nullptr;
flist_t* targ_flist = nullptr;

// The target as a file name: a Q target without its dollars doubled.
static char* dep_target_file = nullptr;
// The N type: one plain rule rather than make variables.
static bool dep_plain = false;
// A T or Q target was given (the plain rule then names it alone).
static bool dep_target_given = false;
static int dep_argc = 0;
static char** dep_argv = nullptr;

static const char dep_head_fmt[] =
    "# Makefile dependency file created by:\t\t-*- Mode: Makefile -*-\n"
    "# %s\n"
    "# with the following command line arguments:\n";
static const char dep_rules_fmt[] =
    "\n%2$s : $(%1$s_SList)\n\n$(%1$s_TList) : %2$s\n\t@:\n";
static const char dep_phony_fmt[] =
    "\n.PHONY : clean-%1$s\n\nclean-%1$s :\n\trm -f %3$s $(%2$s_TList)\n"
    "\t@-touch -t 199912312359 %1$s\n";

// ---- the make-dep option -------------------------------------------------

[[noreturn]] static void dep_usage(const char* fmt, const char* arg) {
    char* msg = aprf(fmt, arg);
    usage_message("invalid make dependency option:  %s\n", msg);
}

static char* dep_dup(const char* text, bool quote) {
    return quote ? make_quote_str(text) : fw_strdup(text);
}

void config_dep(fw_options_t*, fw_desc_t* desc) {
    if ((desc->state & FWS_RESET) != 0 || desc->arg == nullptr) return;
    const char* p = desc->arg;
    while (*p == 'M') p++;
    p = spn_zp_char_map_chars(p, CC_WHITE_SPACE);
    const char* cmd = p;
    const char* val = *p == '\0' ? p : spn_zp_char_map_chars(p + 1, CC_WHITE_SPACE);

    // A name or target left out would give a file no one can use.
    if (strchr("FTQ", *cmd) != nullptr && *cmd != '\0' && *val == '\0') {
        char c[2] = {*cmd, '\0'};
        dep_usage("%s needs an argument", c);
    }
    switch (*cmd) {
    case '\0': case 'D': case 'G':
        break;
    case 'F':
        if (dep_file != nullptr) dep_usage("%s", "duplicate make target");
        dep_file = fw_strdup(val);
        break;
    case 'N':
        dep_plain = true;
        break;
    case 'P':
        dep_phonies = 1;
        break;
    case 'T':
    case 'Q':
        if (dep_target != nullptr) dep_usage("%s", "duplicate make target");
        dep_target = dep_dup(val, *cmd == 'Q');
        dep_target_file = fw_strdup(val);
        dep_target_given = true;
        break;
    default:
        dep_usage("unknown dependency type:  %s", cmd);
    }
}

// Act as if `make-dep` had been given with `arg` (null: no argument).
static void apply_make_dep(const char* arg) {
    fw_desc_t& d = DESC(MAKE_DEP);
    d.count++;
    d.state |= FWS_SET;
    d.arg = arg;
    config_dep(&zephrinOptions, &d);
    d.arg = nullptr;
}

// Is `val` one of the words `word` (compared ignoring case)?
static bool is_word(const char* val, const char* word) { return strcasecmp(val, word) == 0; }

void check_make_dep_env() {
    const char* val = getenv("ZEPHRIN_MAKE_DEP");
    if (val == nullptr) val = getenv("DEPENDENCIES_OUTPUT");
    if (val == nullptr) return;

    if (*val == '\0' || *val == '0' || is_word(val, "no") || is_word(val, "false")) return;
    if (strcmp(val, "1") == 0 || is_word(val, "yes") || is_word(val, "true")) {
        apply_make_dep(nullptr);
        return;
    }

    // A file name, optionally followed by white space and a make target.
    val = spn_zp_char_map_chars(val, CC_WHITE_SPACE);
    if (*val == '\0') return;
    const char* end = brk_zp_char_map_chars(val, CC_WHITE_SPACE);
    std::string cmd = "F";
    cmd.append(val, static_cast<size_t>(end - val));
    apply_make_dep(cmd.c_str());

    const char* tgt = spn_zp_char_map_chars(end, CC_WHITE_SPACE);
    if (*tgt == '\0') return;
    end = brk_zp_char_map_chars(tgt, CC_WHITE_SPACE);
    cmd = "T";
    cmd.append(tgt, static_cast<size_t>(end - tgt));
    apply_make_dep(cmd.c_str());
}

void zp_make_dep_setup(int argc, char** argv) {
    dep_argc = argc;
    dep_argv = argv;
    check_make_dep_env();
    if (HAVE_OPT(MAKE_DEP)) start_dep_file();
}

// ---- opening ----------------------------------------------------------------

void start_dep_file() {
    static const char tmp_sfx[] = "-XXXXXX";
    std::string name;
    if (dep_file != nullptr) {
        name = dep_file;
    } else {
        name = OPT_ARG(BASE_NAME);
        name += ".d";
    }
    if (dep_target == nullptr) {
        dep_target = fw_strdup(dep_file != nullptr ? dep_file : OPT_ARG(BASE_NAME));
        dep_target_file = fw_strdup(dep_target);
    }
    name += tmp_sfx;

    free(dep_file);
    dep_file = fw_strdup(name.c_str());
    // Failures name the pattern: mkstemp may have changed the name.
    int fd = mkostemp(dep_file, O_CLOEXEC);
    if (fd < 0) zp_fserr(errno, "fopen for write", name.c_str());
    dep_fp = fdopen(fd, "w");
    if (dep_fp == nullptr) {
        int err = errno;
        close(fd);
        unlink(dep_file);
        errno = err;
        zp_fserr(errno, "fopen for write", name.c_str());
    }

    if (dep_plain) return;  // the plain rule has no head and no variables
    fprintf(dep_fp, dep_head_fmt, dep_argc > 0 ? dep_argv[0] : zephrinOptions.prog_upper);
    for (int i = 1; i < dep_argc; i++) {
        if (i > 1) fputs(" \\\n", dep_fp);
        fprintf(dep_fp, "#   %s", dep_argv[i]);
    }
    if (dep_argc > 1) fputc('\n', dep_fp);

    // PROG_TARGET, the target from its first "/" on dropped, every
    // character other than a letter or digit made an underscore.
    const char* t = strchr(dep_target, '/');
    t = t != nullptr ? t + 1 : dep_target;
    std::string base = zephrinOptions.prog_upper;
    base += '_';
    base += t;
    for (char& c : base)
        if (!is_zp_char_map_char(static_cast<unsigned char>(c), ZP_CLASS(CC_LETTER_OR_DIGIT)))
            c = '_';
    pz_targ_base = fw_strdup(base.c_str());
}

// ---- the lists --------------------------------------------------------------

static flist_t** flist_find(flist_t** list, const char* name) {
    for (; *list != nullptr; list = &(*list)->next)
        if (strcmp((*list)->fname, name) == 0) return list;
    return list;  // the null link at the end
}

static void flist_add(flist_t** list, const char* name) {
    flist_t** at = flist_find(list, name);
    if (*at != nullptr) return;
    size_t len = strlen(name);
    flist_t* e = static_cast<flist_t*>(fw_malloc(sizeof(flist_t) + len));
    e->next = nullptr;
    memcpy(e->fname, name, len + 1);
    *at = e;
}

static void flist_remove(flist_t** list, const char* name) {
    flist_t** at = flist_find(list, name);
    flist_t* e = *at;
    if (e == nullptr) return;
    *at = e->next;
    free(e);
}

void add_source_file(const char* name) {
    if (dep_fp == nullptr) return;
    ZP_TRACE(TRACE_SERVER_SHELL, "add source dep:  %s\n", name);
    if (*flist_find(&targ_flist, name) != nullptr) return;
    flist_add(&src_flist, name);
}

void rm_source_file(const char* name) {
    if (dep_fp == nullptr) return;
    ZP_TRACE(TRACE_SERVER_SHELL, "remove source dep:  %s\n", name);
    flist_remove(&src_flist, name);
}

void add_target_file(const char* name) {
    if (dep_fp == nullptr) return;
    ZP_TRACE(TRACE_SERVER_SHELL, "add target dep:  %s\n", name);
    flist_remove(&src_flist, name);
    flist_add(&targ_flist, name);
}

void rm_target_file(const char* name) {
    if (dep_fp == nullptr) return;
    ZP_TRACE(TRACE_SERVER_SHELL, "remove target dep:  %s\n", name);
    flist_remove(&targ_flist, name);
}

// ---- completing -------------------------------------------------------------

// Only files still readable and outside the temporary directory are listed.
static bool listable(const char* name, const std::string& tmp_pfx) {
    if (strncmp(name, tmp_pfx.c_str(), tmp_pfx.size()) == 0) return false;
    return access(name, R_OK) == 0;
}

// Move the listable names of `list` into `out`, releasing the list.
static void take_flist(flist_t** list, const std::string& tmp_pfx, std::vector<std::string>* out) {
    while (flist_t* e = *list) {
        *list = e->next;
        if (listable(e->fname, tmp_pfx)) out->emplace_back(e->fname);
        free(e);
    }
}

static void write_flist(flist_t** list, const std::string& tmp_pfx) {
    std::vector<std::string> names;
    take_flist(list, tmp_pfx, &names);
    for (const std::string& n : names) fprintf(dep_fp, " \\\n\t%s", n.c_str());
}


// The N type: the given target, else the files written, else the default
// target, depending on every file read.
static void write_plain_depfile(const std::string& tmp_pfx) {
    std::vector<std::string> targets, prereqs;
    take_flist(&targ_flist, tmp_pfx, &targets);
    take_flist(&src_flist, tmp_pfx, &prereqs);
    if (dep_target_given || targets.empty()) targets.assign(1, dep_target_file);
    write_plain_rule(dep_fp, targets, prereqs, dep_phonies != 0);
}

// Release the names once the file is done with.
static void tidy_dep_file() {
    free(dep_file);
    free(dep_target);
    free(dep_target_file);
    dep_target_file = nullptr;
    dep_plain = dep_target_given = false;
    free(pz_targ_base);
    dep_file = dep_target = pz_targ_base = nullptr;
    dep_fp = nullptr;
}

void wrap_up_depends() {
    if (dep_fp == nullptr) return;
    const char* tmpdir = getenv("TMPDIR");
    std::string tmp_pfx = (tmpdir != nullptr && *tmpdir != '\0') ? tmpdir : "/tmp";
    tmp_pfx += '/';

    // The final name: the temporary suffix from the last "-" on removed.
    std::string fin(dep_file, static_cast<size_t>(strrchr(dep_file, '-') - dep_file));
    if (dep_plain) {
        write_plain_depfile(tmp_pfx);
    } else {
        fprintf(dep_fp, "%s_TList =", pz_targ_base);
        write_flist(&targ_flist, tmp_pfx);
        fprintf(dep_fp, "\n\n%s_SList =", pz_targ_base);
        write_flist(&src_flist, tmp_pfx);
        fprintf(dep_fp, dep_rules_fmt, pz_targ_base, dep_target);
    }
    if (dep_phonies && !dep_plain)
        fprintf(dep_fp, dep_phony_fmt, dep_target, pz_targ_base,
                fin == dep_target_file ? "" : fin.c_str());

    // A file that could not be written whole stays under its temporary name.
    if (fflush(dep_fp) != 0 || ferror(dep_fp)) zp_fserr(errno, "write", dep_file);
    if (rename(dep_file, fin.c_str()) != 0) zp_fserr(errno, "rename to final name", dep_file);
    free(dep_file);
    dep_file = fw_strdup(fin.c_str());
    fchmod(fileno(dep_fp), 0644);
    if (fclose(dep_fp) != 0) {
        dep_fp = nullptr;
        zp_fserr(errno, "close", dep_file);
    }
    dep_fp = nullptr;

    struct utimbuf tb;
    tb.actime = time(nullptr);
    tb.modtime = start_time;
    utime(dep_file, &tb);

    // A plain rule names the written files themselves, unless given a target.
    if (fin != dep_target_file && (!dep_plain || dep_target_given)) {
        if (access(dep_target_file, R_OK) != 0) {
            int fd = open(dep_target_file, O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            if (fd >= 0) {
                fchmod(fd, 0644);
                close(fd);
            }
        }
        utime(dep_target_file, &tb);
    }
    tidy_dep_file();
}
