// The template body parser: text records, macro boundaries, function
// designators, and the loop that hands each macro to its loader.
#include "tpParse.h"
#include "tpProcess.h"

#include <cstring>

#include "functions.h"
#include "loadPseudo.h"

// Cuts template text at the start and end marks into consecutive macro records, one for a run of
// plain text and one for a macro. parse_tpl drives the loop: find_macro takes the next piece,
// func_code turns its designator into a function code, and the loader chosen by that code returns
// the next free record, or null to end the block. Nested blocks recurse into parse_tpl. Progress
// is shared through the caller's scan pointer and the global tpl_line, which has to count each
// newline exactly once for error reports to name the right line.
const char* tpl_text_end;

// Two runs, each sorted by byte value: single punctuation characters, then
// the keywords.
const fn_name_type_t fn_name_types[FN_NAME_TYPE_CT] = {
    {1, "!", FTYP_SELECT},  {1, "\"", FTYP_EXPR},   {1, "#", FTYP_COMMENT},
    {1, "%", FTYP_EXPR},    {1, "'", FTYP_EXPR},    {1, "(", FTYP_EXPR},
    {1, "*", FTYP_SELECT},  {1, "+", FTYP_SELECT},  {1, "-", FTYP_EXPR},
    {1, ".", FTYP_EXPR},    {1, ";", FTYP_EXPR},    {1, "=", FTYP_SELECT},
    {1, "?", FTYP_EXPR},    {1, "`", FTYP_EXPR},    {1, "{", FTYP_EXPR},
    {1, "~", FTYP_SELECT},
    {5, "BREAK", FTYP_BREAK},       {4, "CASE", FTYP_CASE},
    {8, "CONTINUE", FTYP_CONTINUE}, {5, "DEBUG", FTYP_DEBUG},
    {6, "DEFINE", FTYP_DEFINE},     {4, "ELIF", FTYP_ELIF},
    {4, "ELSE", FTYP_ELSE},         {6, "ENDDEF", FTYP_ENDDEF},
    {6, "ENDFOR", FTYP_ENDFOR},     {5, "ENDIF", FTYP_ENDIF},
    {8, "ENDWHILE", FTYP_ENDWHILE}, {4, "ESAC", FTYP_ESAC},
    {3, "FOR", FTYP_FOR},           {2, "IF", FTYP_IF},
    {7, "INCLUDE", FTYP_INCLUDE},   {6, "INVOKE", FTYP_INVOKE},
    {6, "RETURN", FTYP_RETURN},     {5, "WHILE", FTYP_WHILE},
};

#define CC(c) ZP_CLASS(CC_##c)

// The cast keeps bytes above 127 from turning into negative values where char is signed.
static inline bool is_cls(char ch, zp_char_map_mask_t m) {
    return is_zp_char_map_char(static_cast<unsigned char>(ch), m);
}

static int count_nl_n(const char* p, const char* e) {
    int n = 0;
    while ((p = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(e - p)))) != nullptr) {
        n++;
        p++;
    }
    return n;
}

const char* find_mark(const char* from, const char* to, const char* mark, size_t len) {
    // memchr on the first character outruns memmem on template text.
    const char first = mark[0];
    while (static_cast<size_t>(to - from) >= len) {
        // Searching len - 1 bytes short of the end keeps the memcmp inside the range: with 10
        // bytes left and a 2-byte mark, the last candidate is at offset 8.
        const char* p = static_cast<const char*>(
            memchr(from, first, static_cast<size_t>(to - from) - len + 1));
        if (p == nullptr) return nullptr;
        if (memcmp(p + 1, mark + 1, len - 1) == 0) return p;
        from = p + 1;
    }
    return nullptr;
}

mac_func_t func_code(templ_t* tpl, macro_t* mac, const char** p_scan) {
    const char* scan = *p_scan;
    char ch = *scan;

    if (is_cls(ch, CC(PUNCTUATION_CHAR))) {
        int lo = 0, hi = FN_NAME_PUNCT_CT - 1;
        while (lo <= hi) {
            int mid = (lo + hi) / 2;
            unsigned char key = static_cast<unsigned char>(fn_name_types[mid].pName[0]);
            // *p_scan is not moved here, so the punctuation character stays as the first character
            // of the macro's text.
            if (key == static_cast<unsigned char>(ch)) return fn_name_types[mid].fType;
            if (key < static_cast<unsigned char>(ch))
                lo = mid + 1;
            else
                hi = mid - 1;
        }
        return FTYP_BOGUS;
    }
    if (!is_cls(ch, CC(NAME_START))) return FTYP_BOGUS;

    int lo = FN_NAME_PUNCT_CT, hi = FN_NAME_TYPE_CT - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        const fn_name_type_t* row = fn_name_types + mid;
        int cmp = option_strneqvcmp(scan, row->pName, static_cast<int>(row->cmpLen));
        if (cmp == 0) {
            // IFFY equals IF over two characters, but the F that follows makes it a name. The
            // search can stop because no keyword in the table is a prefix of another.
            if (is_cls(scan[row->cmpLen], CC(NAME_CHAR))) break;  // a longer name
            *p_scan = scan + row->cmpLen;
            return row->fType;
        }
        if (cmp > 0)
            lo = mid + 1;
        else
            hi = mid - 1;
    }

    // A name: the definition or macro it designates, without a final colon.
    const char* end = spn_zp_char_map_chars(scan, CC_VALUE_NAME_CHAR);
    // Only one colon is dropped, and a lone character is kept whatever it is. The scan resumes at
    // the dropped colon, so it becomes part of the macro's text.
    if (end > scan + 1 && end[-1] == ':') end--;
    mac->md_name_off = pool_add(tpl, scan, static_cast<size_t>(end - scan));
    *p_scan = end;
    return FTYP_UNKNOWN;
}

bool find_macro(templ_t* tpl, macro_t** pp_mac, const char** p_scan) {
    const char* scan = *p_scan;
    const char* text_end = tpl_text_end;
    const size_t st_len = strlen(tpl->td_start_mac);
    const size_t end_len = strlen(tpl->td_end_mac);

    const char* start = find_mark(scan, text_end, tpl->td_start_mac, st_len);
    const char* text_stop = start != nullptr ? start : text_end;
    if (text_stop > scan) {
        macro_t* txt = (*pp_mac)++;
        txt->md_code = FTYP_TEXT;
        txt->md_line = tpl_line;
        txt->md_txt_off = pool_add(tpl, scan, static_cast<size_t>(text_stop - scan));
        txt->md_res = strlen(pool_text(tpl, txt->md_txt_off));  // what is written of it
        tpl_line += count_nl_n(scan, text_stop);
    }
    if (start == nullptr) {
        *p_scan = text_end;
        return false;
    }

    macro_t* mac = *pp_mac;
    // zp_abend_at takes its line from cur_macro, so a missing end mark is reported at the line
    // where the macro began.
    cur_macro = mac;
    const char* p = start + st_len;
    while (is_cls(*p, CC(WHITE_SPACE))) tpl_line += (*p++ == '\n');
    mac->md_line = tpl_line;

    const char* end;
    if (static_cast<size_t>(text_end - p) >= end_len && memcmp(p, tpl->td_end_mac, end_len) == 0) {
        mac->md_code = FTYP_COMMENT;
        end = p;
        fprintf(trace_fp, "WARNING: empty macro in %s line %d\n", tpl->td_file, tpl_line);
    } else {
        mac->md_code = func_code(tpl, mac, &p);
        end = find_mark(p, text_end, tpl->td_end_mac, end_len);
        if (end == nullptr) zp_abend_at("macro has no end");
    }

    const char* txt_end = end;
    // A backslash just before the end mark is not part of the text; it joins the macro to what
    // follows, as handled below.
    bool joined = (end > p && end[-1] == '\\');
    if (joined) txt_end--;
    if (find_mark(start + st_len, txt_end, tpl->td_start_mac, st_len) != nullptr)
        zp_abend_at("macros cannot nest");

    // Newlines ahead of the designator were counted while skipping white space, so counting starts
    // after it.
    tpl_line += count_nl_n(p, txt_end);
    const char* t = p;
    while (t < txt_end && is_cls(*t, CC(WHITE_SPACE))) t++;
    const char* te = txt_end;
    while (te > t && is_cls(te[-1], CC(WHITE_SPACE))) te--;
    if (te > t) {
        // Unlike a text record's pool offset, this is the raw address of unterminated text in the
        // template buffer, with its length in md_res. Running a template reads md_txt_off through
        // pool_text, so the address must be replaced before then.
        mac->md_txt_off = reinterpret_cast<uintptr_t>(t);
        mac->md_res = static_cast<uintptr_t>(te - t);
    } else {
        mac->md_txt_off = 0;
        mac->md_res = 0;
    }

    const char* next = end + end_len;
    if (joined) {
        while (is_cls(*next, CC(WHITE_SPACE_BUT_NEWLINE))) next++;
        // At most one newline is swallowed, so a blank line after a joined macro survives.
        if (*next == '\n') {
            next++;
            tpl_line++;
        }
    }
    *p_scan = next;
    return true;
}

macro_t* parse_tpl(macro_t* mac, const char** p_scan) {
    // Block loaders parse their bodies through here: bound the nesting.
    static int depth = 0;
    nesting_guard guard(depth, "template blocks");
    templ_t* tpl = current_tpl;
    while (find_macro(tpl, &mac, p_scan)) {
        int code = mac->md_code;
        load_proc_p_t load = load_proc_table[(code >= 0 && code < FUNC_CT) ? code : FTYP_BOGUS];
        macro_t* next = load(tpl, mac, p_scan);
        // The macro that ended the block gives its slot back: mac is returned as the first unused
        // record, and *p_scan stays non-null to tell this from running out of text.
        if (next == nullptr) return mac;
        mac = next;
    }
    *p_scan = nullptr;
    return mac;
}
