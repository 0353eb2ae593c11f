// Boilerplate for generated files.  The banner names the output, the
// definitions and the template; licence notices come from licence files
// whose paragraphs (separated by the first blank lines) are the notice, the
// description and the licence's name, with the markers <program>, <PFX>,
// <owner> and <years> filled in.  Intermediate texts live in scratch memory.
#include "expFormat.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "expGuile.h"
#include "flagwise.h"
#include "scribble.h"
#include "tpLoad.h"
#include "tpProcess.h"
#include "zephrin.h"
#include "zpCgi.h"
#include "zpDep.h"
#include "zpEpoch.h"

namespace {

const char* const lic_sfx[] = {"lic", nullptr};

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_white(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

// printf into scratch memory.
__attribute__((format(printf, 1, 2))) char* scribble_fmt(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list cp;
    va_copy(cp, ap);
    int len = vsnprintf(nullptr, 0, fmt, cp);
    va_end(cp);
    if (len < 0) len = 0;
    char* buf = scribble_get(static_cast<size_t>(len));
    vsnprintf(buf, static_cast<size_t>(len) + 1, fmt, ap);
    va_end(ap);
    return buf;
}

// A scratch copy of `len` bytes at `p`.
char* scribble_copy(const char* p, size_t len) {
    char* buf = scribble_get(len);
    memcpy(buf, p, len);
    buf[len] = '\0';
    return buf;
}

const char* cur_output_name() {
    return cur_fpstack != nullptr && cur_fpstack->stk_fname != nullptr ? cur_fpstack->stk_fname
                                                                       : "";
}

// ---- the banner --------------------------------------------------------------

const char* defs_name() {
    if (!HAVE_OPT(DEFINITIONS)) return "<<no definitions>>";
    if (cgi_mode()) return "<<CGI-definitions>>";
    const char* f = OPT_ARG(DEFINITIONS);
    return f == nullptr || strcmp(f, "-") == 0 ? "stdin" : f;
}

const char* tpl_base_name() {
    if (tpl_fname == nullptr) return "";
    const char* slash = strrchr(tpl_fname, '/');
    return slash != nullptr ? slash + 1 : tpl_fname;
}

// ---- error -------------------------------------------------------------------

// No recovery point outside template processing: the run ends there.
[[noreturn]] void end_suffix(bool warning) {
    if (warning && (processing_state == PROC_STATE_EMITTING ||
                    processing_state == PROC_STATE_INCLUDING))
        throw zp_abandon_output{};
    processing_state = PROC_STATE_ABORTING;
    throw zp_fatal_exit{};
}

// ---- licence texts -----------------------------------------------------------

// The whole file, in scratch memory.
char* read_lic_file(const char* path, size_t* len) {
    struct stat sb;
    if (stat(path, &sb) != 0) zp_fserr(errno, "stat file", path);
    if (!S_ISREG(sb.st_mode)) zp_fserr(EINVAL, "read full file", path);
    text_file_t f = text_read_file(path);
    if (f.text == nullptr) zp_fserr(f.err, f.opened ? "read full file" : "open", path);
    char* text = scribble_get(f.size);
    memcpy(text, f.text, f.size + 1);
    free(f.text);
    *len = f.size;
    return text;
}

const char* skip_newlines(const char* p) {
    while (*p == '\n') p++;
    return p;
}

// Paragraph 2: from the first non-white character after paragraph 1 up to
// the next blank line, trailing white space removed.  `para_end` is the
// blank line that ends paragraph 1.
void trim_lic_name(const char* para_end, const char** start, size_t* len) {
    const char* p = para_end;
    while (is_white(*p)) p++;
    const char* e = strstr(p, "\n\n");
    if (e == nullptr) e = p + strlen(p);
    while (e > p && is_white(e[-1])) e--;
    *start = p;
    *len = static_cast<size_t>(e - p);
}

// Paragraph 1 with its newline, a line holding only the prefix (trailing
// white space removed), then paragraph 2.
char* assemble_full_desc(const char* text, const char* para_end, const char* prefix) {
    size_t info_len = static_cast<size_t>(para_end - text) + 1;
    size_t pfx_len = strlen(prefix);
    while (pfx_len > 0 && is_white(prefix[pfx_len - 1])) pfx_len--;
    const char* desc;
    size_t desc_len;
    trim_lic_name(para_end, &desc, &desc_len);
    char* res = scribble_get(info_len + pfx_len + 1 + desc_len);
    char* p = res;
    memcpy(p, text, info_len);
    p += info_len;
    memcpy(p, prefix, pfx_len);
    p += pfx_len;
    *p++ = '\n';
    memcpy(p, desc, desc_len);
    p[desc_len] = '\0';
    return res;
}

// The licence's name: what follows the blank line after paragraph 2.
const char* get_lic_name(const char* para_end) {
    const char* p = skip_newlines(para_end);
    const char* e = strstr(p, "\n\n");
    if (e == nullptr) return "an unknown license";
    return skip_newlines(e);
}

// The text of one segment of licence `lic`, or null when there is no such
// licence file.
char* find_lic_text(lic_segment_e_t segment, SCM lic, size_t* len, const char* prefix) {
    const char* name = zp_scm2zchars(lic, "license");
    if (strcmp(name, "bsd") == 0) name = "mbsd";
    char path[1024];
    if (find_file(name, path, lic_sfx, nullptr) != 0) return nullptr;

    size_t size;
    char* text = read_lic_file(path, &size);
    if (HAVE_OPT(MAKE_DEP)) add_source_file(path);

    const char* blank = strstr(text, "\n\n");
    if (blank == nullptr) zp_abend_fmt("invalid license file: %s", path);

    char* res;
    switch (segment) {
    case LSEG_INFO:
        res = scribble_copy(text, static_cast<size_t>(blank - text) + 1);
        break;
    case LSEG_DESC: {
        const char* p;
        size_t n;
        trim_lic_name(blank, &p, &n);
        res = scribble_copy(p, n);
        break;
    }
    case LSEG_FULL:
        res = assemble_full_desc(text, blank, prefix);
        break;
    case LSEG_NAME:
    default: {
        const char* p = get_lic_name(blank);
        res = scribble_copy(p, strlen(p));
        break;
    }
    }
    *len = strlen(res);
    return res;
}

// `text` with every `marker` replaced by `repl`, in new scratch memory
// (or `text` itself when the marker does not occur).
char* replace_marker(char* text, const char* marker, const char* repl) {
    size_t mlen = strlen(marker), rlen = strlen(repl);
    size_t ct = 0;
    for (const char* p = strstr(text, marker); p != nullptr; p = strstr(p + mlen, marker)) ct++;
    if (ct == 0) return text;
    char* res = scribble_get(strlen(text) - ct * mlen + ct * rlen);
    char* w = res;
    const char* r = text;
    for (const char* p = strstr(r, marker); p != nullptr; p = strstr(r, marker)) {
        memcpy(w, r, static_cast<size_t>(p - r));
        w += p - r;
        memcpy(w, repl, rlen);
        w += rlen;
        r = p + mlen;
    }
    strcpy(w, r);
    return res;
}

const char* opt_text(SCM v) { return scm_is_string(v) ? zp_scm2zchars(v, "repl text") : ""; }

SCM construct_license(lic_segment_e_t segment, SCM lic, SCM prog, SCM prefix, SCM owner,
                      SCM years) {
    const char* pfx = zp_scm2zchars(prefix, "lic-prefix");
    if (!scm_is_string(lic)) zp_abend_at("license name is not a string");
    size_t len;
    char* text = find_lic_text(segment, lic, &len, pfx);
    if (text == nullptr) zp_abend_fmt("There is no %s license.", zp_scm2zchars(lic, "lic"));

    const char* prog_txt = zp_scm2zchars(prog, "repl text");
    const char* owner_txt = opt_text(owner);
    const char* years_txt = opt_text(years);
    text = replace_marker(text, "<program>", prog_txt);
    text = replace_marker(text, "<PFX>", pfx);
    text = replace_marker(text, "<owner>", owner_txt);
    text = replace_marker(text, "<years>", years_txt);
    return scm_from_latin1_string(trim_trailing_white(text));
}

enum { SHORT_GPL, SHORT_AGPL, SHORT_LGPL, SHORT_MBSD };

// The licence names the shortcuts pass, made once and kept for the run.
SCM short_lic(int which) {
    static SCM names[4];
    static bool made = false;
    if (!made) {
        static const char* const texts[4] = {"gpl", "agpl", "lgpl", "mbsd"};
        for (int i = 0; i < 4; i++)
            names[i] = scm_gc_protect_object(scm_from_latin1_string(texts[i]));
        made = true;
    }
    return names[which];
}

// `license`: the one licence file currently mapped.
tmap_info_t lic_map;
char* lic_map_path = nullptr;

constexpr size_t LIC_ARG_MAX = 256;

}  // namespace

char* trim_trailing_white(char* text) {
    char* w = text;
    const char* r = text;
    while (*r != '\0') {
        if (is_blank(*r)) {
            const char* e = r;
            while (is_blank(*e)) e++;
            if (*e == '\n') {
                r = e;
                continue;
            }
            while (r < e) *w++ = *r++;
            continue;
        }
        *w++ = *r++;
    }
    *w = '\0';
    return text;
}

SCM zp_scm_dne(SCM prefix, SCM first, SCM third) {
    if (!scm_is_string(prefix)) return SCM_UNDEFINED;
    const char* pfx = zp_scm2zchars(prefix, "dne-prefix");
    bool no_date = strcmp(pfx, "-d") == 0;
    if (no_date) {
        pfx = zp_scm2zchars(first, "dne-prefix");
        first = third;
    }
    bool read_only = !HAVE_OPT(WRITABLE);

    const char* block = "";
    if (scm_is_string(first)) {
        const char* line1 = zp_scm2zchars(first, "pfx-1");
        block = read_only ? scribble_fmt("%s -*- buffer-read-only: t -*- vi: set ro:\n%s\n", line1,
                                         pfx)
                          : scribble_fmt("%s\n", line1);
    }

    char date[256] = "";
    if (!no_date) {
        time_t now = output_date();
        struct tm tm_now;
        output_date_tm(now, &tm_now);
        strftime(date, sizeof(date), "  %B %e, %Y at %r by Zephrin " ZP_VERSION, &tm_now);
    }

    static const char ro_fmt[] =
        "%6$s%1$sDO NOT EDIT THIS FILE   (%2$s)\n%1$s\n%1$sIt has been Zephrin-ed%3$s\n"
        "%1$sFrom the definitions    %4$s\n%1$sand the template file   %5$s";
    static const char rw_fmt[] =
        "%6$s%1$sEDIT THIS FILE WITH CAUTION  (%2$s)\n%1$s\n%1$sIt has been Zephrin-ed%3$s\n"
        "%1$sFrom the definitions    %4$s\n%1$sand the template file   %5$s";
    const fv_arg_t args[6] = {fv_str(pfx),         fv_str(cur_output_name()), fv_str(date),
                              fv_str(defs_name()), fv_str(tpl_base_name()),   fv_str(block)};
    char* text = nullptr;
    if (fv_asprintfv(&text, read_only ? ro_fmt : rw_fmt, args, 6) < 0 || text == nullptr)
        zp_abend_at("Allocating Do-Not-Edit string");
    SCM res = scm_from_latin1_string(trim_trailing_white(text));
    free(text);
    return res;
}

SCM zp_scm_error(SCM value) {
    const char* msg = nullptr;
    bool warning = false;
    switch (zp_scm_type_e(value)) {
    case GH_TYPE_BOOLEAN:
        warning = scm_is_false(value);
        break;
    case GH_TYPE_NUMBER:
        msg = zp_scm2zchars(scm_number_to_string(value, SCM_UNDEFINED), "error string");
        warning = scm_is_true(scm_zero_p(value));
        break;
    case GH_TYPE_CHAR: {
        scm_t_wchar c = SCM_CHAR(value);
        char* buf = scribble_get(1);
        buf[0] = c < 256 ? static_cast<char>(c) : '?';
        buf[1] = '\0';
        msg = buf;
        warning = c == 0 || c == '0';
        break;
    }
    case GH_TYPE_STRING: {
        const char* s = zp_scm2zchars(value, "error string");
        while (is_white(*s)) s++;
        msg = s;
        warning = *s == '\0' || (isdigit(static_cast<unsigned char>(*s)) && strtol(s, nullptr, 0) == 0);
        break;
    }
    default:
        msg = "??? indecipherable error message ???";
        break;
    }

    if (msg != nullptr && *msg != '\0') {
        char* text = aprf("DEFINITIONS %s in %s line %d for %s:\n\t%s\n",
                          warning ? "Warning" : "ERROR",
                          current_tpl != nullptr ? current_tpl->td_file : "",
                          cur_macro != nullptr ? cur_macro->md_line : 0, cur_output_name(), msg);
        if (!warning) zp_abend_at(text);
        fputs(text, trace_fp);
        fflush(trace_fp);
        free(text);
    }
    end_suffix(warning);
}

SCM zp_scm_license_full(SCM lic, SCM prog, SCM prefix, SCM owner, SCM years) {
    return construct_license(LSEG_FULL, lic, prog, prefix, owner, years);
}

SCM zp_scm_license_info(SCM lic, SCM prog, SCM prefix, SCM owner, SCM years) {
    return construct_license(LSEG_INFO, lic, prog, prefix, owner, years);
}

SCM zp_scm_license_description(SCM lic, SCM prog, SCM prefix, SCM owner) {
    return construct_license(LSEG_DESC, lic, prog, prefix, owner, SCM_UNDEFINED);
}

SCM zp_scm_license_name(SCM lic) {
    size_t len;
    char* text = find_lic_text(LSEG_NAME, lic, &len, "");
    if (text == nullptr) return lic;
    char* e = text + len;
    while (e > text && is_white(e[-1])) e--;
    while (text < e && is_white(*text)) text++;
    return scm_from_latin1_stringn(text, static_cast<size_t>(e - text));
}

SCM zp_scm_gpl(SCM prog, SCM prefix) {
    return construct_license(LSEG_DESC, short_lic(SHORT_GPL), prog, prefix, SCM_UNDEFINED,
                             SCM_UNDEFINED);
}

SCM zp_scm_agpl(SCM prog, SCM prefix) {
    return construct_license(LSEG_DESC, short_lic(SHORT_AGPL), prog, prefix, SCM_UNDEFINED,
                             SCM_UNDEFINED);
}

SCM zp_scm_lgpl(SCM prog, SCM owner, SCM prefix) {
    return construct_license(LSEG_DESC, short_lic(SHORT_LGPL), prog, prefix, owner,
                             SCM_UNDEFINED);
}

SCM zp_scm_bsd(SCM prog, SCM owner, SCM prefix) {
    return construct_license(LSEG_DESC, short_lic(SHORT_MBSD), prog, prefix, owner,
                             SCM_UNDEFINED);
}

SCM zp_scm_license(SCM lic, SCM prog, SCM owner, SCM prefix) {
    const char* pfx = zp_scm2zchars(prefix, "line pfx");
    const char* pname = zp_scm2zchars(prog, "p name");
    const char* own = zp_scm2zchars(owner, "owner");
    if (!scm_is_string(lic)) return SCM_UNDEFINED;
    const char* name = zp_scm2zchars(lic, "lic file");

    char path[1024];
    if (find_file(name, path, lic_sfx, nullptr) != 0)
        zp_abend_fmt("There is no %s license.", name);

    if (lic_map_path != nullptr && strcmp(lic_map_path, path) != 0) {
        text_munmap(&lic_map);
        free(lic_map_path);
        lic_map_path = nullptr;
    }
    if (lic_map_path == nullptr) {
        if (text_mmap(path, PROT_READ | PROT_WRITE, MAP_PRIVATE, &lic_map) == MAP_FAILED)
            zp_abend_fmt("Could not open license file '%s'", name);
        if (HAVE_OPT(MAKE_DEP)) add_source_file(path);
        lic_map_path = fw_strdup(path);
    }

    // The mapping is private: cutting the trailing white space leaves the
    // file alone.
    char* fmt = static_cast<char*>(lic_map.txt_data);
    char* e = fmt + strlen(fmt);
    while (e > fmt && is_white(e[-1])) e--;
    *e = '\0';

    const struct { const char* what; const char* text; } limits[] = {
        {"program name length", pname}, {"prefix length", pfx}, {"owner length", own}};
    for (const auto& l : limits)
        if (strlen(l.text) >= LIC_ARG_MAX)
            zp_abend_fmt("%s may not exceed %d chars\n", l.what, static_cast<int>(LIC_ARG_MAX));

    // The file's conversions may take only the two texts.
    const fv_arg_t args[2] = {fv_str(pname), fv_str(own)};
    char* body = nullptr;
    int blen = fv_asprintfv(&body, fmt, args, 2);
    if (blen < 0 || body == nullptr) zp_abend_fmt("invalid license file: %s", path);

    size_t plen = strlen(pfx), nl = 0;
    for (const char* p = body; *p; p++) nl += *p == '\n';
    char* res = scribble_get(plen * (nl + 1) + static_cast<size_t>(blen));
    char* w = res;
    memcpy(w, pfx, plen);
    w += plen;
    for (const char* p = body; *p; p++) {
        *w++ = *p;
        if (*p == '\n') {
            memcpy(w, pfx, plen);
            w += plen;
        }
    }
    *w = '\0';
    free(body);
    return scm_from_latin1_stringn(res, static_cast<size_t>(w - res));
}
