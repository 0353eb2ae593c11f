// The template header scanner: a table-driven state machine over the
// pseudo-macro that declares the markers and the output suffixes.
#include "loadPseudo.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <sys/stat.h>

#include "expGuile.h"
#include "funcEval.h"
#include "pseudo-fsm.h"
#include "tpProcess.h"
#include "zephrin.h"
#include "zpShell.h"

// Reads a template's header and finds where its body begins. load_pseudo_mac loops over a state
// machine: next_pm_token skips blanks and comment lines and classifies what follows,
// pm_trans_table maps state and event to an action and a next state, and a helper consumes the
// token. The start marker has to be stored before the end marker, because templ_marker compares
// the two. Suffixes become output specifications in do_suffix, and Scheme code, whether standing
// alone or as a suffix format, is evaluated through header_eval. tpl_line is kept in step
// throughout, so that errors name the right line.
char   st_mac_mark[8];
size_t st_mac_len;
char   end_mac_mark[8];
size_t end_mac_len;
int    tpl_line = 1;

// Header evaluation goes through this pointer, so replacing it affects both standalone expressions
// and suffix formats.
SCM (*pm_scm_eval)(const char*, const char*, int) = zp_scm_c_eval_string_from_file_line;

// The header text being scanned (null outside load_pseudo_mac).
static const char* pm_text_start;
static const char* pm_text_end;

#define CC(c) ZP_CLASS(CC_##c)

static inline bool is_cls(unsigned char ch, zp_char_map_mask_t m) { return is_zp_char_map_char(ch, m); }

[[noreturn]] static void pm_fail(const char* fname, const char* why) {
    zp_abend_fmt("bad template marker in %s on line %d:\n\t%s", fname, tpl_line, why);
}

static const char* pm_name(int v, int ct, const char* const* names) {
    return (v >= 0 && v < ct) ? names[v] : PM_OUT_OF_RANGE_NAME;
}

// Only prints the state and event; the caller then ends the run with the message for that state.
static void pm_invalid_transition(te_pm_state st, te_pm_event ev) {
    fprintf(stderr, "FSM Error:  in state %d (%s), event %d (%s) is invalid\n", st,
            pm_name(st, PM_STATE_CT, pm_state_names), ev,
            pm_name(ev, PM_EVENT_CT + 1, pm_event_names));
}

// A "#!/path" comment line names the server shell when the path is an
// executable file.  Returns the newline that ends the comment.
static const char* handle_hash_line(const char* scan, const char* fname) {
    const char* nl = strchr(scan, '\n');
    // A comment that runs to the end of the text leaves no room for a body, so it is fatal.
    if (nl == nullptr) zp_abend_at("Invalid template file");
    (void)fname;
    if (scan[1] == '!' && scan[2] == '/') {
        // Starts at the slash, so the path is absolute, and stops at the first character that
        // cannot be in a file name, which leaves out any shell arguments.
        const char* p = scan + 2;
        const char* e = spn_zp_char_map_chars(p, CC_FILE_NAME_CHAR);
        char* path = static_cast<char*>(fw_malloc(static_cast<size_t>(e - p) + 1));
        memcpy(path, p, static_cast<size_t>(e - p));
        path[e - p] = '\0';
        struct stat sb;
        if (stat(path, &sb) == 0 && S_ISREG(sb.st_mode) && access(path, X_OK) == 0) {
            putenv(aprf("%s=%s", "SHELL", path));  // the environment keeps it
            // Both globals now share this allocation, so it is freed only on the branch where the
            // file was not accepted.
            shell_program = path;
            server_args[0] = path;
        } else {
            free(path);
        }
    }
    // Returns the newline itself, not the character after it, so that next_pm_token counts the
    // line and accepts another comment directly below.
    return nl;
}

static te_pm_event next_pm_token(const char** p_scan, te_pm_state st, const char* fname) {
    const char* scan = *p_scan;
    // A '#' opens a comment only after a newline has been skipped in this call; elsewhere it is
    // classified like any other character and may be part of a marker.
    bool after_nl = false;
    for (;;) {
        unsigned char ch = static_cast<unsigned char>(*scan);
        if (ch == '\n') {
            tpl_line++;
            scan++;
            // After the end marker, one newline is swallowed and the body starts on the next line.
            // If other text follows on the same line, the body starts at that text instead.
            if (st == PM_ST_END_MARK) {
                *p_scan = scan;
                return PM_EV_END_PSEUDO;
            }
            after_nl = true;
        } else if (is_cls(ch, CC(WHITE_SPACE))) {
            scan++;
        } else if (ch == '#' && after_nl) {
            scan = handle_hash_line(scan, fname);
        } else {
            break;
        }
    }
    *p_scan = scan;
    if (st == PM_ST_END_MARK) return PM_EV_END_PSEUDO;

    unsigned char ch = static_cast<unsigned char>(*scan);
    // Only the two keywords are consumed here. For a suffix, marker, expression or edit-mode event
    // the scan stays at the token's first character, where the matching helper expects it. Since a
    // keyword needs white space after it, "template.h" is taken as a suffix.
    if (is_cls(ch, CC(NAME_START))) {
        // A keyword match implies eight characters before the NUL.
        auto keyword = [scan](const char* kw) {
            return option_strneqvcmp(scan, kw, 8) == 0 &&
                   is_cls(static_cast<unsigned char>(scan[8]), CC(WHITE_SPACE));
        };
        if (keyword("zephrin5")) {
            *p_scan = scan + 8;
            return PM_EV_ZEPHRIN;
        }
        if (keyword("template")) {
            *p_scan = scan + 8;
            return PM_EV_TEMPLATE;
        }
        return PM_EV_SUFFIX;
    }
    // Until the start marker is known, '(' and "-*-" get no special meaning and are left to the
    // class tests below.
    if (st != PM_ST_INIT) {
        if (ch == '(') return PM_EV_SCHEME;
        if (scan[0] == '-' && scan[1] == '*' && scan[2] == '-') return PM_EV_ED_MODE;
    }
    // Tested before punctuation, so a character in both classes begins a suffix, not a marker.
    if (is_cls(ch, CC(SUFFIX_CHAR))) return PM_EV_SUFFIX;
    if (is_cls(ch, CC(PUNCTUATION_CHAR))) return PM_EV_MARKER;
    zp_abend_fmt("Invalid template file: %s", fname);
}

static void copy_mark(const char** p_scan, char* mark, size_t* len, const char* fname) {
    const char* scan = *p_scan;
    size_t n = 0;
    while (is_cls(static_cast<unsigned char>(scan[n]), CC(PUNCTUATION_CHAR))) {
        // Seven characters and the NUL fill the 8-byte mark arrays. The test comes before the
        // store, so an eighth character ends the run without being written.
        if (n == 7) pm_fail(fname, "start/end macro mark too long");
        mark[n] = scan[n];
        n++;
    }
    mark[n] = '\0';
    *len = n;
    *p_scan = scan + n;
    ZP_TRACE(TRACE_EXPRESSIONS, "marker '%s' loaded\n", mark);
}

static void templ_marker(const char** p_scan, const char* fname) {
    copy_mark(p_scan, end_mac_mark, &end_mac_len, fname);
    // An end marker written against the first macro's start marker.
    if (end_mac_len == 2 * st_mac_len &&
        memcmp(end_mac_mark + st_mac_len, st_mac_mark, st_mac_len) == 0) {
        // With "[+" as start marker, an end marker directly followed by a macro is read as "+][+".
        // It is cut to "+]" and the scan moves back two characters, so that the body opens with
        // that macro.
        end_mac_len = st_mac_len;
        end_mac_mark[end_mac_len] = '\0';
        *p_scan -= st_mac_len;
    }
    // Neither marker may contain the other, or a search for one could stop inside the other.
    // Identical markers are rejected as well.
    if (strstr(end_mac_mark, st_mac_mark) != nullptr)
        pm_fail(fname, "start marker contained in end marker");
    if (strstr(st_mac_mark, end_mac_mark) != nullptr)
        pm_fail(fname, "end marker contained in start marker");
}

static void skip_ed_mode(const char** p_scan, const char* fname) {
    const char* open = *p_scan + 3;
    const char* nl = strchr(open, '\n');
    // The closing "-*-" must be on the same line as the opening one, so the search is limited to
    // that line.
    const char* line_end = nl != nullptr ? nl : open + strlen(open);
    const char* close = static_cast<const char*>(
        memmem(open, static_cast<size_t>(line_end - open), "-*-", 3));
    if (close == nullptr) pm_fail(fname, "invalid edit mode marker");
    *p_scan = close + 3;
}

static const char* text_end(const char* text) {
    // Text inside the header uses the end recorded by load_pseudo_mac, which avoids measuring the
    // rest of the template for each expression. Text from elsewhere, such as an option value, is
    // measured directly.
    if (pm_text_start != nullptr && text >= pm_text_start && text <= pm_text_end)
        return pm_text_end;
    return text + strlen(text);
}

// Evaluate the balanced Scheme expression at *p_scan, attributed to `fname`
// at the current line; the result is discarded.
const char* pm_scheme_file = nullptr;
const char* pm_scheme_text = nullptr;

// A header expression runs with a stand-in macro record (code -1), so that
// an error report names the template file, the line and the expression.
static SCM header_eval(const char* expr, const char* fname, int line) {
    // The members save the globals when r is created, before the assignments below change them,
    // and the destructor puts them back. This matters because cur_macro would otherwise keep
    // pointing at a local record after the return.
    struct restore_t {
        macro_t tmp{};
        macro_t* mac = cur_macro;
        const char* file = pm_scheme_file;
        const char* text = pm_scheme_text;
        ~restore_t() {
            cur_macro = mac;
            pm_scheme_file = file;
            pm_scheme_text = text;
        }
    } r;
    r.tmp.md_code = -1;
    r.tmp.md_line = line;
    cur_macro = &r.tmp;
    pm_scheme_file = fname;
    pm_scheme_text = expr;
    return pm_scm_eval(expr, fname, line);
}

static void do_scheme_expr(char** p_scan, const char* fname) {
    char* expr = *p_scan;
    char* end = const_cast<char*>(skip_scheme(expr, text_end(expr)));
    // The evaluator takes a NUL-terminated string, so the character after the expression is
    // replaced for the duration of the call. This is why the template text must be writable.
    char saved = *end;
    *end = '\0';

    header_eval(expr, fname, tpl_line);

    // Counted after the evaluation, so errors report the line where the expression starts, and
    // before the saved character returns, so the count stops at the expression's end.
    tpl_line += count_nl(expr);
    *end = saved;
    *p_scan = end;
}

const char* do_suffix(const char* text, const char* fname, int lineNo) {
    const char* sfx_end = spn_zp_char_map_chars(text, CC_SUFFIX_CHAR);
    const char* end = sfx_end;
    bool has_fmt = (*sfx_end == '=');
    if (has_fmt) {
        const char* fmt = sfx_end + 1;
        if (*fmt == '(')
            end = skip_scheme(fmt, text_end(fmt));
        else if (is_cls(static_cast<unsigned char>(*fmt), CC(SUFFIX_FORMAT_CHAR)))
            end = spn_zp_char_map_chars(fmt, CC_SUFFIX_FORMAT_CHAR);
        else
            zp_abend_at("Empty suffix format");
    }

    // A template's suffixes are parsed but not recorded when the template is not in its loading
    // state or when suffixes were selected by option. The end position is still needed to continue
    // the scan. A null fname marks the option itself, which is recorded.
    if (fname != nullptr &&
        (processing_state != PROC_STATE_LOAD_TPL || HAVE_OPT(SELECT_SUFFIX)))
        return end;

    size_t spec_len = static_cast<size_t>(end - text);
    out_spec_t* sfx_rec = static_cast<out_spec_t*>(fw_malloc(sizeof(out_spec_t) + spec_len));
    memset(sfx_rec, 0, sizeof(out_spec_t) + spec_len);
    memcpy(sfx_rec->os_sfx, text, spec_len);
    sfx_rec->os_sfx[spec_len] = '\0';
    add_out_spec(sfx_rec);

    if (!has_fmt) {
        // A suffix such as "h" gets a dot between the two parts, while ".h" brings its own and is
        // joined directly.
        sfx_rec->os_file_fmt =
            is_cls(static_cast<unsigned char>(sfx_rec->os_sfx[0]), CC(NAME_START)) ? "%s.%s" : "%s%s";
        return end;
    }

    // Splits the copy at the '=': "h=%s.h" becomes the suffix "h" and the format "%s.h", both
    // inside the one record.
    char* fmt = sfx_rec->os_sfx + (sfx_end - text);
    *fmt++ = '\0';
    sfx_rec->os_file_fmt = fmt;
    if (*fmt != '(') return end;

    // Shown as any expression result: #t is "1", a list "** Pair **".
    const char* res = scm2display(header_eval(fmt, fname, lineNo));
    if (*res == '\0') zp_abend_at("Empty suffix format");
    // The result must consist entirely of format characters; the first one that does not is where
    // the message starts.
    const char* bad = spn_zp_char_map_chars(res, CC_SUFFIX_FORMAT_CHAR);
    if (*bad != '\0') zp_abend_fmt("invalid chars in suffix format:  %s", bad);
    // A result no longer than the expression overwrites it in the record. A longer one, such as
    // "%s.h" from a 3-character expression, gets its own allocation, and os_dealloc_fmt records
    // that it must be freed separately.
    if (strlen(res) <= strlen(fmt)) {
        strcpy(fmt, res);
    } else {
        sfx_rec->os_file_fmt = fw_strdup(res);
        sfx_rec->os_dealloc_fmt = 1;
    }
    return end;
}

const char* load_pseudo_mac(char* text, const char* fname) {
    char* scan = text;
    // Bounds of the text for the Scheme scans, cleared on any exit.
    struct range_t {
        range_t(const char* s) { pm_text_start = s; pm_text_end = s + strlen(s); }
        ~range_t() { pm_text_start = pm_text_end = nullptr; }
    } range(text);
    tpl_line = 1;
    te_pm_state st = PM_ST_INIT;

    while (st != PM_ST_DONE) {
        const char* tok = scan;
        te_pm_event ev = next_pm_token(&tok, st, fname);
        scan = const_cast<char*>(tok);
        const pm_transition* tr = &pm_trans_table[st][ev];
        switch (tr->transition) {
        case PM_TR_INIT_MARKER:
            copy_mark(&tok, st_mac_mark, &st_mac_len, fname);
            scan = const_cast<char*>(tok);
            break;
        case PM_TR_TEMPL_MARKER:
            templ_marker(&tok, fname);
            scan = const_cast<char*>(tok);
            break;
        case PM_TR_SKIP_ED_MODE:
            skip_ed_mode(&tok, fname);
            scan = const_cast<char*>(tok);
            break;
        case PM_TR_TEMPL_SUFFIX: {
            const char* e = do_suffix(scan, fname, tpl_line);
            // A format expression can span lines. They are counted after the call, so do_suffix is
            // given the line where the specification starts.
            for (const char* p = scan; p < e; p++) tpl_line += (*p == '\n');
            scan = const_cast<char*>(e);
            break;
        }
        case PM_TR_TEMPL_SCHEME:
            do_scheme_expr(&scan, fname);
            break;
        // Nothing is left to do, as the tokenizer has already moved the scan past whatever it
        // consumed.
        case PM_TR_NOOP:
            break;
        case PM_TR_INVALID:
            pm_invalid_transition(st, ev);
            pm_fail(fname, (st >= 0 && st < PM_STATE_CT) ? pm_state_errors[st] : "BROKEN FSM STATE");
        default:
            pm_fail(fname, "broken pseudo-macro FSM");
        }
        // Reached only when the action succeeded, since failing actions end the run.
        st = tr->next_state;
    }
    return scan;
}
