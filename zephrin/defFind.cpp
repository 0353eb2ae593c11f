// Definition lookup by name.  Canonicalization works in one fixed buffer,
// and lookups allocate nothing (the shared list grows only when full).
#include "defFind.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include "zephrin.h"
#include "zpInit.h"

// Finds definitions by name, either one entry (find_def) or a null-terminated list of matches
// (get_def_list). A name is brought to canonical form in zDefinitionName, split at ".", "[" and
// "]", and its first component searched from the inner context outwards; further components lead
// down into blocks. Entries of one name hang together as twins in index order. The name buffer,
// list array and level counters are static, so a list lasts only until the next get_def_list.
// Separately, add_string gathers looked-up names for print_used_defines.
def_ctx_t root_def_ctx = {nullptr, nullptr};
def_ctx_t curr_def_ctx = {nullptr, nullptr};
// find_def leaves this untouched for plain names and nested calls, so it need not hold the name
// looked up last.
char zDefinitionName[DEF_NAME_BUF_SIZE];

static def_ent_list_t def_list = {0, 0, nullptr, 0};
// Nonzero while a find_def is under way. A find_def called in that time takes its name as already
// canonical and looks in the given context alone.
static int find_def_lvl = 0;

hash_name_t** hash_table = nullptr;
// Must be a power of two, because add_string masks the hash with this count less one.
int hash_table_ct = 0;

static const char* tpl_file_name() {
    return (current_tpl != nullptr && current_tpl->td_file != nullptr) ? current_tpl->td_file : "";
}
static int tpl_line() { return cur_macro != nullptr ? cur_macro->md_line : 0; }

[[noreturn]] static void ill_formed_fatal(const char* name) {
    zp_abend_fmt("Ill formed name '%s' in %s line %d\n", name, tpl_file_name(), tpl_line());
}

// ---- canonical names -------------------------------------------------------

int canonical_name(char* dest, const char* src, int len) {
    // A state machine copies the name without blanks: "Foo-Bar [ 2 ].Baz" becomes
    // "foo_bar[2].baz". The result is the number of source characters left over, so "foo bar"
    // gives "foo" and 3. Failure returns len + 1, more than a good name can leave, hence the
    // callers' test for > len.
    const char* const src0 = src;
    const int len0 = len;
    char* d = dest;
    // Holds back one byte for the NUL, which the return paths write without a check.
    char* const dlim = dest + DEF_NAME_BUF_SIZE - 1;

    // On failure dest receives the raw name, cut to the buffer, for the message; it is not
    // canonical then.
    auto ill = [&]() {
        int n = len0 < DEF_NAME_BUF_SIZE - 1 ? len0 : DEF_NAME_BUF_SIZE - 1;
        memcpy(dest, src0, static_cast<size_t>(n));
        dest[n] = '\0';
        fprintf(trace_fp, "Ill formed name '%s' in %s line %d\n", dest, tpl_file_name(),
                tpl_line());
        return len0 + 1;
    };
    auto skip_ws = [&]() {
        while (len > 0 && is_zp_char_map_char(*src, ZP_CLASS(CC_WHITE_SPACE))) src++, len--;
    };
    auto put = [&](char c) {
        if (d >= dlim) return false;
        *d++ = c;
        src++;
        len--;
        return true;
    };
    // a component or index word: hyphen and caret become underscore
    auto word = [&](bool lower) {
        // Index words keep their case, since find_by_index looks them up as define names.
        while (len > 0 && is_zp_char_map_char(*src, ZP_CLASS(CC_VALUE_NAME_CHAR))) {
            char c = *src;
            if (c == '-' || c == '^')
                c = '_';
            else if (lower && c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
            if (d >= dlim) return false;
            *d++ = c;
            src++;
            len--;
        }
        return true;
    };

    skip_ws();
    if (len > 0 && *src == '.' && !put('.')) return ill();

    teConState st = CN_START_NAME;
    for (;;) {
        skip_ws();
        char c = len > 0 ? *src : '\0';
        switch (st) {
        case CN_START_NAME:
            if (!is_zp_char_map_char(c, ZP_CLASS(CC_NAME_START)) || !word(true)) return ill();
            st = CN_NAME_ENDED;
            break;
        case CN_NAME_ENDED:
            if (c != '[' && c != '.') {
                *d = '\0';
                return len;
            }
            if (!put(c) || len == 0) return ill();
            st = (c == '[') ? CN_INDEX : CN_START_NAME;
            break;
        case CN_INDEX:
            // Each accepted form leads to the closing bracket: a word, "$", or nothing. For "a[]"
            // the "]" is not consumed here but left for the next state to copy.
            st = CN_INDEX_CLOSE;
            if (is_zp_char_map_char(c, ZP_CLASS(CC_LETTER_OR_DIGIT))) {
                if (!word(false)) return ill();
            } else if (c == '$') {
                if (!put(c)) return ill();
            } else if (c != ']') {
                return ill();
            }
            break;
        case CN_INDEX_CLOSE:
            if (c != ']' || !put(c)) return ill();
            if (len == 0) {
                *d = '\0';
                return 0;
            }
            st = CN_INDEX_ENDED;
            break;
        case CN_INDEX_ENDED:
            // A component takes one index. Anything but a dot ends the name, so "a[1][2]" yields
            // "a[1]" with 3 characters left over.
            if (c != '.') {
                *d = '\0';
                return len;
            }
            if (!put(c)) return ill();
            st = CN_START_NAME;
            break;
        }
    }
}

// ---- index selection ---------------------------------------------------------

static const char* skip_ws_c(const char* p) { return spn_zp_char_map_chars(p, CC_WHITE_SPACE); }

// `idx` points behind the "[" and any blanks. An empty index selects the head, "$" the last twin,
// and a number, or a define whose value is a number, the twin with that index. Malformed or
// unmatched indexes give null.
def_ent_t* find_by_index(def_ent_t* head, const char* idx) {
    long want;
    if (*idx == ']') return head;
    if (*idx == '$') {
        if (*skip_ws_c(idx + 1) != ']') return nullptr;
        return def_last_twin(head);
    }
    if (is_zp_char_map_char(*idx, ZP_CLASS(CC_DECIMAL_DIGIT))) {
        char* end;
        want = strtol(idx, &end, 0);
        if (*skip_ws_c(end) != ']') return nullptr;
    } else if (is_zp_char_map_char(*idx, ZP_CLASS(CC_NAME_START))) {
        const char* end = spn_zp_char_map_chars(idx, CC_VALUE_NAME_CHAR);
        if (*skip_ws_c(end) != ']') return nullptr;
        char name[256];
        size_t len = static_cast<size_t>(end - idx);
        if (len >= sizeof(name)) return nullptr;
        memcpy(name, idx, len);
        name[len] = '\0';
        const char* val = get_define_str(name, true);
        if (val == nullptr || *val == '\0') return nullptr;
        char* vend;
        want = strtol(val, &vend, 0);
        // The define's value must be a number to its very end: "3x" matches nothing rather than
        // entry 3.
        if (*vend != '\0') return nullptr;
    } else {
        return nullptr;
    }
    for (def_ent_t* t = head; t != nullptr; t = t->de_twin) {
        if (t->de_index == want) return t;
        // Twins are in ascending order, so a larger index ends the search: looking for 3 among 0,
        // 2 and 5 stops at 5.
        if (t->de_index > want) break;
    }
    return nullptr;
}

// ---- single lookup -----------------------------------------------------------

// Split off the first component of a canonical name into `comp`; returns
// the separator position.
static const char* split_component(const char* nm, char* comp) {
    // `comp` needs DEF_NAME_BUF_SIZE bytes, as the length is not checked here. "a[2].b" yields "a"
    // and a pointer to "[2].b".
    size_t len = strcspn(nm, ".[]");
    memcpy(comp, nm, len);
    comp[len] = '\0';
    return nm + len;
}

// The head of `comp` in the chain at `first`, by the equivalence comparison.
static def_ent_t* find_head_equiv(def_ent_t* first, const char* comp) {
    char canon[DEF_NAME_BUF_SIZE];
    option_strtransform(canon, comp);
    return find_head_ent(first, canon);
}

// The rest of a name after "]": the end, or "." and more; else fatal.
static const char* after_index(const char* sep) {
    // From "[2].b" this returns ".b"; callers add 1 to step over the dot.
    const char* p = strchr(sep, ']');
    p = (p != nullptr) ? p + 1 : sep + strlen(sep);
    if (*p != '\0' && *p != '.') ill_formed_fatal(zDefinitionName);
    return p;
}

static def_ent_t* find_def_in(const char* nm, def_ctx_t* ctx, bool search_up, bool* indexed);

// Look `rest` up inside a block entry's contents.
static def_ent_t* find_in_block(def_ent_t* blk, const char* rest, bool* indexed) {
    if (blk->de_type != VALTYP_BLOCK) return nullptr;
    // The inner context has no outer level, so the rest of a dotted name cannot be met from
    // outside the block.
    def_ctx_t inner = {blk->de_val.dvu_entry, nullptr};
    return find_def_in(rest, &inner, false, indexed);
}

// Resolves the first component and recurses for the rest. *indexed is only set here, not cleared,
// so an index at any depth is remembered; find_def clears it beforehand.
static def_ent_t* find_def_in(const char* nm, def_ctx_t* ctx, bool search_up, bool* indexed) {
    char comp[DEF_NAME_BUF_SIZE];
    const char* sep = split_component(nm, comp);
    if (*sep == '[' && indexed != nullptr) *indexed = true;

    def_ent_t* head = nullptr;
    for (def_ctx_t* c = ctx; c != nullptr; c = search_up ? c->dcx_prev : nullptr) {
        // A level without definitions ends the search, even when outer levels have some.
        if (c->dcx_defent == nullptr) return nullptr;
        head = find_head_equiv(c->dcx_defent, comp);
        if (head != nullptr || !search_up) break;
    }
    // The nearest head decides: if it hides the name, the result is null and no outer entry shows
    // through.
    if (head == nullptr || def_ent_hides(head)) return nullptr;

    switch (*sep) {
    case '\0':
        return head;
    case '[': {
        def_ent_t* t = find_by_index(head, skip_ws_c(sep + 1));
        if (t == nullptr) return nullptr;
        const char* rest = after_index(sep);
        if (*rest == '\0') return t;
        return find_in_block(t, rest + 1, indexed);
    }
    case '.':
        // Without an index, twins are tried in order and the first block that has the rest wins:
        // if a[0] lacks b, "a.b" can find the one in a[1]. A twin that is not a block ends the
        // search.
        for (def_ent_t* t = head; t != nullptr; t = t->de_twin) {
            if (t->de_type != VALTYP_BLOCK) return nullptr;
            def_ent_t* r = find_in_block(t, sep + 1, indexed);
            if (r != nullptr) return r;
        }
        return nullptr;
    default:
        ill_formed_fatal(zDefinitionName);
    }
}

// A name of one component and no index: its head, the name put in the
// equivalence form once for all the levels searched.
static def_ent_t* find_plain(const char* nm, def_ctx_t* ctx) {
    // Follows the same level and hiding rules as find_def_in. The name is used without a copy when
    // the equivalence leaves plain names unchanged.
    char canon_buf[DEF_NAME_BUF_SIZE];
    const char* canon = nm;
    if (!option_strequate_keeps_plain()) {
        option_strtransform(canon_buf, nm);
        canon = canon_buf;
    }
    def_ent_t* head = nullptr;
    for (def_ctx_t* c = ctx; c != nullptr && head == nullptr; c = c->dcx_prev) {
        if (c->dcx_defent == nullptr) return nullptr;
        head = find_head_ent(c->dcx_defent, canon);
    }
    if (head == nullptr || def_ent_hides(head)) return nullptr;
    return head;
}

// A plain name already in canonical form (lower-case letters, digits and
// underscores, starting as a name starts) is its own canonical form: the
// names of template macros and most procedure arguments.  Its length, or -1
// for any other name.
static constexpr std::array<bool, 256> plain_chars = [] {
    std::array<bool, 256> t{};
    for (int c = 'a'; c <= 'z'; c++) t[c] = true;
    for (int c = '0'; c <= '9'; c++) t[c] = true;
    t['_'] = true;
    return t;
}();

// "foo_1" gives 5, while "Foo", "a-b" and "a.b" give -1 and take the full route through
// canonical_name.
static int plain_canonical_len(const char* name) {
    if (!is_zp_char_map_char(static_cast<unsigned char>(*name), ZP_CLASS(CC_NAME_START))) return -1;
    int len = 0;
    while (plain_chars[static_cast<unsigned char>(name[len])]) len++;
    return name[len] == '\0' && len < DEF_NAME_BUF_SIZE - 1 ? len : -1;
}

// Plain names skip canonicalization. A leading dot limits the search to `ctx` itself. find_def_lvl
// must come down again on both routes, or later calls would be taken for nested ones.
def_ent_t* find_def(const char* name, def_ctx_t* ctx, bool* indexed) {
    if (indexed != nullptr) *indexed = false;
    if (find_def_lvl != 0) return find_def_in(name, ctx, false, indexed);
    if (plain_canonical_len(name) > 0) {
        find_def_lvl++;
        def_ent_t* res = find_plain(name, ctx);
        find_def_lvl--;
        return res;
    }
    int len = static_cast<int>(strlen(name));
    if (canonical_name(zDefinitionName, name, len) > len) return nullptr;
    const char* nm = zDefinitionName;
    bool search_up = true;
    if (*nm == '.') {
        nm++;
        search_up = false;
    }
    find_def_lvl++;
    def_ent_t* res = find_def_in(nm, ctx, search_up, indexed);
    find_def_lvl--;
    return res;
}

def_ent_t* find_def_ent(const char* name, bool* indexed) {
    // The name is noted before the lookup, so names that turn out to be undefined are recorded
    // too.
    if (HAVE_OPT(USED_DEFINES)) add_string(name);
    return find_def(name, &curr_def_ctx, indexed);
}

// ---- list lookup ---------------------------------------------------------------

static void list_add(def_ent_t* de) {
    // Grows while one slot is still free, giving sizes 8, 24, 56.
    if (def_list.del_used_ct + 1 >= def_list.del_alloc_ct) {
        def_list.del_alloc_ct = def_list.del_alloc_ct * 2 + 8;
        def_list.del_def_ent_ary = static_cast<def_ent_t**>(
            fw_realloc(def_list.del_def_ent_ary, def_list.del_alloc_ct * sizeof(def_ent_t*)));
    }
    def_list.del_def_ent_ary[def_list.del_used_ct++] = de;
}

static void gather_list(const char* nm, def_ent_t* first);

// Continue into an entry: a non-empty block's contents.
static void gather_into(def_ent_t* de, const char* rest) {
    // Text entries and empty blocks add nothing and the caller goes on to the next twin, whereas
    // find_def_in gives up at a text entry. The raised level makes get_def_list return null if it
    // is called during the walk.
    if (de->de_type == VALTYP_BLOCK && de->de_val.dvu_entry != nullptr) {
        def_list.del_level++;
        gather_list(rest, de->de_val.dvu_entry);
        def_list.del_level--;
    }
}

// What a found head contributes, by the separator after its component.
static void gather_found(def_ent_t* head, const char* sep) {
    switch (*sep) {
    case '\0':
        for (def_ent_t* t = head; t != nullptr; t = t->de_twin) list_add(t);
        break;
    case '[': {
        def_ent_t* t = find_by_index(head, skip_ws_c(sep + 1));
        if (t == nullptr) break;
        const char* rest = after_index(sep);
        if (*rest == '\0')
            list_add(t);
        else
            gather_into(t, rest + 1);
        break;
    }
    case '.':
        // Matches from each block are appended in turn: with two b in a[0] and one in a[1], "a.b"
        // lists three entries.
        for (def_ent_t* t = head; t != nullptr; t = t->de_twin) gather_into(t, sep + 1);
        break;
    default:
        ill_formed_fatal(zDefinitionName);
    }
}

static void gather_list(const char* nm, def_ent_t* first) {
    char comp[DEF_NAME_BUF_SIZE];
    const char* sep = split_component(nm, comp);
    def_ent_t* head = find_head_ent(first, comp);
    if (head != nullptr) gather_found(head, sep);
}

static def_ent_t** list_result() {
    // The null is stored but not counted. The array stays owned by def_list and is reused, so
    // callers must not free it.
    list_add(nullptr);
    def_list.del_used_ct--;
    return def_list.del_def_ent_ary;
}

// Collects matches from the nearest level that has the first component. Null means an ill-formed,
// hidden or unknown name. The list can also be empty: when the head exists but the rest of the
// name does not, or when a name with a leading dot is absent from a context that has definitions.
def_ent_t** get_def_list(const char* name, def_ctx_t* ctx) {
    if (def_list.del_level != 0) return nullptr;  // only reached through recursion
    bool search_up = true;
    if (*name == '.') {
        name = skip_ws_c(name + 1);
        search_up = false;
    }
    if (!is_zp_char_map_char(*name, ZP_CLASS(CC_NAME_START))) {
        char raw[DEF_NAME_BUF_SIZE];
        strncpy(raw, name, sizeof(raw) - 1);
        raw[sizeof(raw) - 1] = '\0';
        ill_formed_fatal(raw);
    }
    int len = static_cast<int>(strlen(name));
    if (canonical_name(zDefinitionName, name, len) > len) return nullptr;
    def_list.del_used_ct = 0;

    char comp[DEF_NAME_BUF_SIZE];
    const char* sep = split_component(zDefinitionName, comp);
    for (def_ctx_t* c = ctx; c != nullptr; c = c->dcx_prev) {
        if (c->dcx_defent == nullptr) return nullptr;
        def_ent_t* head = find_head_ent(c->dcx_defent, comp);
        if (head != nullptr) {
            if (def_ent_hides(head)) return nullptr;
            gather_found(head, sep);
            return list_result();
        }
        if (!search_up) return list_result();
    }
    return nullptr;
}

def_ent_t** find_def_ent_list(const char* name) { return get_def_list(name, &curr_def_ctx); }

// ---- used-defines ----------------------------------------------------------------

void add_string(const char* name) {
    // The table is made on first use, with the largest power of two not above the macro count but
    // at least 256: 1000 macros give 512. If calloc fails, the name is simply not recorded.
    if (hash_table == nullptr) {
        int ct = 256;
        if (current_tpl != nullptr && current_tpl->td_mac_ct >= 256) {
            ct = 256;
            while (ct * 2 <= current_tpl->td_mac_ct) ct *= 2;
        }
        hash_table = static_cast<hash_name_t**>(calloc(static_cast<size_t>(ct), sizeof(hash_name_t*)));
        if (hash_table == nullptr) return;
        hash_table_ct = ct;
    }
    // Only the last component is kept, without its index: "a.b[2]" is noted as "b".
    const char* last = strrchr(name, '.');
    last = (last != nullptr) ? last + 1 : name;
    size_t len = strcspn(last, "[");
    if (len + 1 >= 256) return;
    char buf[256];
    memcpy(buf, last, len);
    buf[len] = '\0';
    // Names that the option code treats as equal become one string here, so they are recorded
    // once.
    option_strtransform(buf, buf);

    unsigned h = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(buf); *p; p++)
        h = h ^ ((h << 3) ^ *p);
    hash_name_t** link = &hash_table[h & static_cast<unsigned>(hash_table_ct - 1)];
    for (; *link != nullptr; link = &(*link)->hn_next) {
        int cmp = strcmp((*link)->hn_str, buf);
        if (cmp == 0) return;
        // At the first smaller name the new one cannot follow any more, so it is linked in at this
        // point.
        if (cmp < 0) break;  // descending order
    }
    hash_name_t* hn = static_cast<hash_name_t*>(fw_malloc(sizeof(hash_name_t) + len));
    memcpy(hn->hn_str, buf, len + 1);
    hn->hn_next = *link;
    *link = hn;
}

void print_used_defines() {
    if (hash_table == nullptr) return;
    bool any = false;
    // Avoids starting a shell to print headings with nothing between them.
    for (int i = 0; i < hash_table_ct && !any; i++) any = hash_table[i] != nullptr;
    if (!any) return;
    // Pending output has to leave before the child writes to the same stdout, or the order would
    // be mixed up.
    fflush(stdout);
    // sed reads the names from the pipe between the two echo commands. The sort is needed because
    // buckets come in hash order; with -u and -f, names differing only in case are merged.
    FILE* fp = popen("echo 'definition names looked up'\n"
                     "sed 's/[-^]/-/g'|sort -u -f\n"
                     "echo 'end of looked up definitions'",
                     "w");
    if (fp == nullptr) return;
    for (int i = 0; i < hash_table_ct; i++)
        for (hash_name_t* hn = hash_table[i]; hn != nullptr; hn = hn->hn_next)
            fprintf(fp, "%s\n", hn->hn_str);
    // Closing the pipe gives sed its end of input, and pclose then waits until the report is
    // complete.
    pclose(fp);
}
