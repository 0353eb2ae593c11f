// CGI form input.
#include "zpCgi.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "defLex.h"
#include "zephrin.h"

// Turns the form data of a web request into a definitions text and leaves it in base_ctx for the
// parser. loadCgi drives the work: it redirects standard error, fills this table from the
// environment, picks the bytes by request method and hands them to parseInput. That runs
// cgi_run_fsm, a state machine steered by cgi_trans_table, behind a fixed header. Malformed input
// ends in a fatal error rather than a returned code, so the redirection has to come first. The
// table is indexed by tNameIdx, and its rows must keep that order.
tNameMap nameValueMap[NAME_CT] = {
    {"SERVER_SOFTWARE", ""}, {"SERVER_NAME", ""},     {"GATEWAY_INTERFACE", ""},
    {"SERVER_PROTOCOL", ""}, {"SERVER_PORT", ""},     {"REQUEST_METHOD", ""},
    {"PATH_INFO", ""},       {"PATH_TRANSLATED", ""}, {"SCRIPT_NAME", ""},
    {"QUERY_STRING", ""},    {"REMOTE_HOST", ""},     {"REMOTE_ADDR", ""},
    {"AUTH_TYPE", ""},       {"REMOTE_USER", ""},     {"REMOTE_IDENT", ""},
    {"CONTENT_TYPE", ""},    {"CONTENT_LENGTH", ""},  {"HTTP_ACCEPT", ""},
    {"HTTP_USER_AGENT", ""}, {"HTTP_REFERER", ""}};

// Set by loadCgi once standard error has been redirected, before the request is examined; nothing
// in this file clears it.
static bool cgi_active = false;

bool cgi_mode() { return cgi_active; }

static const char cgi_header[] = "Zephrin Definitions cgi;\n";

// ---- the conversion machine --------------------------------------------------

#define CGI_INV {CGI_ST_INVALID, CGI_TR_INVALID}

// Columns: alpha name_char = + % other & end
const cgi_transition_t cgi_trans_table[CGI_STATE_CT][CGI_EVENT_CT] = {
    /* init */
    {{CGI_ST_NAME, CGI_TR_STASH}, CGI_INV, CGI_INV, CGI_INV, CGI_INV, CGI_INV, CGI_INV, CGI_INV},
    /* name */
    {{CGI_ST_NAME, CGI_TR_STASH}, {CGI_ST_NAME, CGI_TR_STASH}, {CGI_ST_VALUE, CGI_TR_NAME_EQUAL},
     CGI_INV, CGI_INV, CGI_INV, CGI_INV, CGI_INV},
    /* value */
    {{CGI_ST_VALUE, CGI_TR_STASH}, {CGI_ST_VALUE, CGI_TR_STASH}, {CGI_ST_VALUE, CGI_TR_STASH},
     {CGI_ST_VALUE, CGI_TR_STASH}, {CGI_ST_VALUE, CGI_TR_VALUE_ESCAPE},
     {CGI_ST_VALUE, CGI_TR_STASH}, {CGI_ST_INIT, CGI_TR_SEPARATE}, {CGI_ST_DONE, CGI_TR_SEPARATE}},
};

// Only the states that have a table row are named here, so cgi_state_name reports the done and
// invalid states as out of range.
static const char* const cgi_state_names[CGI_STATE_CT] = {"init", "name", "value"};
static const char* const cgi_event_names[CGI_EV_INVALID + 1] = {
    "alpha", "name_char", "=", "+", "%", "other", "&", "end", "invalid"};

const char* cgi_state_name(int st) {
    return (st >= 0 && st < CGI_STATE_CT) ? cgi_state_names[st] : "** OUT-OF-RANGE **";
}

const char* cgi_event_name(int ev) {
    // The bound is inclusive because the name array has one extra slot for CGI_EV_INVALID.
    return (ev >= 0 && ev <= CGI_EV_INVALID) ? cgi_event_names[ev] : "** OUT-OF-RANGE **";
}

// Does not return, since zp_abend_fmt is noreturn; cgi_run_fsm relies on this where no break
// follows the call.
void cgi_invalid_transition(te_cgi_state st, te_cgi_event ev) {
    char* fsm = aprf("FSM Error:  in state %d (%s), event %d (%s) is invalid\n", st,
                     cgi_state_name(st), ev, cgi_event_name(ev));
    zp_abend_fmt("CGI parsing error:  %s", fsm);
}

// Digits and the underscore count as name characters but not as alpha, so a name cannot begin with
// one. Characters such as "." and "-" fall to the default and are accepted only inside a value.
static te_cgi_event cgi_classify(unsigned char ch) {
    if (is_zp_char_map_char(ch, ZP_CLASS(CC_LETTER))) return CGI_EV_ALPHA;
    if (is_zp_char_map_char(ch, ZP_CLASS(CC_DECIMAL_DIGIT)) || ch == '_') return CGI_EV_NAME_CHAR;
    switch (ch) {
    case '=': return CGI_EV_EQUAL;
    case '+': return CGI_EV_SPACE;
    case '%': return CGI_EV_ESCAPE;
    case '&': return CGI_EV_SEPARATOR;
    default:  return CGI_EV_OTHER;
    }
}

static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Converts `len` bytes at `src` to NUL-terminated text in `out`. For example, "a=x+y&b=1" becomes
// a='x y'; and b='1'; on separate lines. Empty input, or a "&" at the very end, meets the end
// event in the init state and is fatal.
te_cgi_state cgi_run_fsm(const char* src, size_t len, char* out, size_t space) {
    static const char exhausted[] = "output space exhausted\n";
    const size_t space0 = space;
    char* dst = out;
    te_cgi_state st = CGI_ST_INIT;
    // A value byte that would end the text (NUL) ends that value: what
    // follows it up to the separator is dropped.
    bool value_cut = false;

    while (st < CGI_ST_INVALID) {
        te_cgi_event ev;
        unsigned char ch = '\0';
        // three bytes is the most one event appends; one more for the NUL
        if (space < 4) {
            // The message takes 24 bytes with its NUL, so it replaces the output only when the
            // buffer can hold it; a smaller buffer gets an empty string.
            if (space0 > 24) memcpy(out, exhausted, sizeof(exhausted));
            else if (space0 > 0) *out = '\0';
            return CGI_ST_INVALID;
        }
        if (len == 0) {
            ev = CGI_EV_END;
        } else {
            ch = static_cast<unsigned char>(*src++);
            len--;
            ev = cgi_classify(ch);
        }
        const cgi_transition_t& tr = cgi_trans_table[st][ev];
        switch (tr.trans) {
        case CGI_TR_STASH:
            // Only a literal "+" becomes a space; "%2B" arrives as an escape event and stays a
            // plus.
            if (ev == CGI_EV_SPACE) ch = ' ';
            goto stash;
        case CGI_TR_NAME_EQUAL:
            *dst++ = '=';
            *dst++ = '\'';
            space -= 2;
            break;
        // The end of input takes this path too, so the last value is closed without a trailing
        // "&".
        case CGI_TR_SEPARATE:
            memcpy(dst, "';\n", 3);
            dst += 3;
            space -= 3;
            value_cut = false;
            break;
        case CGI_TR_VALUE_ESCAPE: {
            // With fewer than two bytes left both digits are -1, so a cut-off escape such as "%4"
            // is fatal and nothing past the input is read.
            int hi = len >= 2 ? hex_digit(src[0]) : -1;
            int lo = len >= 2 ? hex_digit(src[1]) : -1;
            if (hi < 0 || lo < 0) cgi_invalid_transition(st, ev);
            // "%27" gives 2 * 16 + 7 = 39, a single quote, which the stash step then escapes like
            // a literal one.
            ch = static_cast<unsigned char>(hi * 16 + lo);
            src += 2;
            len -= 2;
            goto stash;
        }
        case CGI_TR_INVALID:
        default:
            cgi_invalid_transition(st, ev);
        }
        st = tr.next_state;
        continue;

    stash:
        if (st == CGI_ST_VALUE) {
            if (ch == '\0') value_cut = true;
            if (value_cut) {
                st = tr.next_state;
                continue;
            }
            // the value is single-quoted: its quote and backslash are escaped
            if (ch == '\'' || ch == '\\') {
                *dst++ = '\\';
                space--;
            }
        }
        *dst++ = static_cast<char>(ch);
        space--;
        st = tr.next_state;
    }
    *dst = '\0';
    return st;
}

char* parseInput(const char* text, size_t length) {
    const size_t hdr = sizeof(cgi_header) - 1;
    // Each input byte yields at most three output bytes ("&" becomes "';\n"),
    // then the closing "';\n" and the NUL.
    size_t space = 3 * length + 4;
    // owned here until converted (a fatal error may unwind through us)
    std::unique_ptr<char, void (*)(void*)> res(static_cast<char*>(fw_malloc(hdr + space)), free);
    memcpy(res.get(), cgi_header, hdr);
    cgi_run_fsm(text, length, res.get() + hdr, space);
    // strlen finds the true end because no NUL can be stored earlier: a value is cut at one, and
    // in a name it is an invalid event.
    size_t used = hdr + strlen(res.get() + hdr) + 1;
    return static_cast<char*>(fw_realloc(res.release(), used));
}

// ---- the request -----------------------------------------------------------------

// Exactly `len` bytes from standard input (read as they come, so that a
// false length cannot make us allocate more than arrives).
static char* read_post_data(size_t len) {
    size_t have = 0;
    size_t cap = len < 65536 ? len : 65536;
    char* buf = static_cast<char*>(fw_malloc(cap + 1));
    while (have < len) {
        if (have == cap) {
            // Doubles up to the claimed length: for 200000 bytes the capacities are 65536, 131072
            // and 200000.
            cap = (cap * 2 < len) ? cap * 2 : len;
            buf = static_cast<char*>(fw_realloc(buf, cap + 1));
        }
        size_t n = fread(buf + have, 1, cap - have, stdin);
        // Input that stops before `len` bytes is fatal, reported as EIO when errno holds nothing.
        if (n == 0) zp_fserr(errno != 0 ? errno : EIO, "read", "CGI text");
        have += n;
    }
    buf[len] = '\0';
    return buf;
}

void loadCgi() {
    // Error reports must reach the client: a header first, and everything
    // written to standard error collected in a file that the end-of-run
    // check copies to standard output.
    dup2(STDOUT_FILENO, STDERR_FILENO);
    oops_pfx = "Content-type: text/plain\n\nZephrin form processing error:\n";
    char tmpl[] = "/tmp/cgi-stderr-XXXXXX";
    int fd = mkostemp(tmpl, O_CLOEXEC);
    if (fd < 0) zp_abend_fmt("mkstemp failed on `%s'", tmpl);
    cgi_stderr = fw_strdup(tmpl);
    // Text still buffered must go to the old destination before the descriptor is switched.
    fflush(stderr);
    dup2(fd, STDERR_FILENO);
    // Standard error keeps its own duplicate, which dup2 makes without the close-on-exec flag.
    close(fd);
    cgi_active = true;

    for (tNameMap& nv : nameValueMap) {
        const char* v = getenv(nv.pzName);
        // An unset variable becomes an empty string, so the uses below need no null test. Other
        // values point into the environment itself and are not owned here.
        nv.pzValue = (v != nullptr) ? v : "";
    }

    size_t len = strtoul(nameValueMap[CONTENT_LENGTH_IDX].pzValue, nullptr, 0);
    const char* method = nameValueMap[REQUEST_METHOD_IDX].pzValue;
    char* text;
    if (strcasecmp(method, "POST") == 0) {
        if (len == 0) zp_abend_at("No CGI data were received");
        char* data = read_post_data(len);
        text = parseInput(data, len);
        free(data);
    } else if (strcasecmp(method, "GET") == 0) {
        const char* qs = nameValueMap[QUERY_STRING_IDX].pzValue;
        size_t qlen = strlen(qs);
        // A missing or too large length means the whole query string; a smaller one cuts it, so
        // "a=1&b=2" with length 3 yields only "a=1".
        if (len == 0 || len > qlen) len = qlen;
        text = parseInput(qs, len);
    } else {
        zp_abend_fmt("invalid CGI request method: ''%s''", method);
    }

    size_t tlen = strlen(text);
    base_ctx = new_scan_ctx(tlen, "@@ CGI Definitions @@", 1);
    memcpy(base_ctx->scx_data, text, tlen);
    free(text);
}

void cgi_write_output(FILE* fp, const char* text, size_t len) {
    static const char html_hdr[] = "content-type: text/html\n\n";
    // 13 is the length of "content-type:", so only the header name and colon are compared. Testing
    // `len` first keeps the comparison inside short text, which always gets the header.
    if (len < 13 || strncasecmp(text, html_hdr, 13) != 0) fputs(html_hdr, fp);
    fwrite(text, 1, len, fp);
}
