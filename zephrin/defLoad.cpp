// The definition tree store and the definitions input.
#include "defLoad.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "defFind.h"
#include "defLex.h"
#include "defMap.h"
#include "defParse-fsm.h"
#include "tpLoad.h"
#include "zephrin.h"
#include "zpDep.h"
#include "zpCgi.h"
#include "zpEpoch.h"
#include "zpInit.h"

// ---- entry pool --------------------------------------------------------------

// Entries come in blocks of DEF_ENT_POOL_CT; a run that makes many more
// gets them in big blocks whose pages are made present at once.
enum { DEF_ENT_POOL_CT = 102, DEF_ENT_SMALL_BLOCKS = 64 };
static def_ent_t* free_ents = nullptr;  // recycled entries
static def_ent_t* pool_next = nullptr;  // the unused rest of the last block
static size_t pool_left = 0;
static int ent_blocks = 0;

// ---- name index --------------------------------------------------------------
//
// A block with many names gets a hash index over its heads, so that finding
// a name's head and appending a new head do not walk the chain.  The index
// is keyed by the block's first entry (what lookups start from) and kept in
// step with the chain by insert_ent and delete_ent; the chain itself stays
// exactly as without it.

namespace {
// At most half the slots are in use, so a probe reaches either its name or a null slot and ends.
// Only heads are stored; entries of the same name hang off the head by de_twin.
struct blk_index_t {
    std::vector<def_ent_t*> slots;  // open addressing; size a power of two
    size_t used = 0;
    def_ent_t* tail = nullptr;  // last head of the chain
};
}  // namespace

static std::unordered_map<const def_ent_t*, blk_index_t*> blk_indexes;
enum { BLK_INDEX_MIN = 24 };  // heads a block must have to get an index

// Hashes the exact bytes, which agrees with the strcmp in bx_slot. The cast keeps bytes above 127
// from being sign-extended where char is signed.
static size_t name_hash(const char* s) {
    size_t h = 1469598103934665603ULL;
    for (; *s != '\0'; s++) h = (h ^ static_cast<unsigned char>(*s)) * 1099511628211ULL;
    return h;
}

static void bx_put(blk_index_t* bx, def_ent_t* head);

// A new size means a new mask, so each head has to be placed afresh. The bx_put calls made here
// cannot grow the table again, as the old heads fill at most a quarter of the doubled one.
static void bx_grow(blk_index_t* bx) {
    std::vector<def_ent_t*> old;
    old.swap(bx->slots);
    bx->slots.assign(old.empty() ? 64 : old.size() * 2, nullptr);
    bx->used = 0;
    for (def_ent_t* e : old)
        if (e != nullptr) bx_put(bx, e);
}

// Does not look for an equal name, so the caller must know that the name is absent.
static void bx_put(blk_index_t* bx, def_ent_t* head) {
    // Also makes the first table, since an empty one has no valid mask. With 64 slots the 33rd
    // head triggers growth: (32 + 1) * 2 = 66 > 64.
    if ((bx->used + 1) * 2 > bx->slots.size()) bx_grow(bx);
    size_t mask = bx->slots.size() - 1;
    for (size_t i = name_hash(head->de_name) & mask;; i = (i + 1) & mask) {
        if (bx->slots[i] == nullptr) {
            bx->slots[i] = head;
            bx->used++;
            return;
        }
    }
}

// Names are short: a loop in line beats a call of the library's comparison.
static bool same_name(const char* a, const char* b) {
    for (; *a == *b; a++, b++)
        if (*a == '\0') return true;
    return false;
}

static def_ent_t** bx_slot(blk_index_t* bx, const char* name) {
    size_t mask = bx->slots.size() - 1;
    for (size_t i = name_hash(name) & mask;; i = (i + 1) & mask) {
        def_ent_t** s = &bx->slots[i];
        if (*s == nullptr || same_name((*s)->de_name, name)) return s;
    }
}

// Remove a head (linear probing: re-place the run after it).
static void bx_remove(blk_index_t* bx, def_ent_t* head) {
    def_ent_t** s = bx_slot(bx, head->de_name);
    if (*s != head) return;
    size_t mask = bx->slots.size() - 1;
    size_t i = static_cast<size_t>(s - bx->slots.data());
    bx->slots[i] = nullptr;
    bx->used--;
    // A head pushed past the cleared slot by a collision would be lost, because bx_slot stops at
    // the first null. If two names hash to slot 5, the second sits in 6; once 5 is cleared it must
    // move back there.
    for (i = (i + 1) & mask; bx->slots[i] != nullptr; i = (i + 1) & mask) {
        def_ent_t* e = bx->slots[i];
        bx->slots[i] = nullptr;
        // Counting the entry out first keeps bx_put below its growth limit, so the slots and the
        // mask stay valid during this loop.
        bx->used--;
        bx_put(bx, e);
    }
}

// Lookups come in runs on one block: the last answer is kept until the
// index map changes.
static const def_ent_t* bx_last_first = nullptr;
static blk_index_t* bx_last = nullptr;

static void bx_forget() { bx_last_first = nullptr; }

[[gnu::noinline]] static blk_index_t* bx_lookup(const def_ent_t* first) {
    if (first == bx_last_first) return bx_last;
    auto it = blk_indexes.find(first);
    bx_last_first = first;
    bx_last = it == blk_indexes.end() ? nullptr : it->second;
    return bx_last;
}

// Most runs index no block: that answer is kept in line.
static inline blk_index_t* bx_find(const def_ent_t* first) {
    return first == nullptr || blk_indexes.empty() ? nullptr : bx_lookup(first);
}

static void bx_build(def_ent_t* first) {
    blk_index_t* bx = new blk_index_t;
    for (def_ent_t* h = first; h != nullptr; h = h->de_next) {
        bx_put(bx, h);
        bx->tail = h;
    }
    blk_indexes[first] = bx;
    bx_forget();
}

static void bx_rekey(const def_ent_t* old_first, def_ent_t* new_first) {
    auto it = blk_indexes.find(old_first);
    if (it == blk_indexes.end()) return;
    blk_index_t* bx = it->second;
    blk_indexes.erase(it);
    bx_forget();
    if (new_first != nullptr)
        blk_indexes[new_first] = bx;
    else
        delete bx;
}

def_ent_t* find_head_ent(def_ent_t* first, const char* name) {
    if (blk_index_t* bx = bx_find(first)) return *bx_slot(bx, name);
    for (def_ent_t* h = first; h != nullptr; h = h->de_next)
        if (same_name(h->de_name, name)) return h;
    return nullptr;
}

// ---- file names ----------------------------------------------------------------

namespace {
std::vector<const char*> file_names{nullptr};
std::unordered_map<const char*, unsigned> file_ix;
const char* last_file = nullptr;
unsigned last_fx = 0;
}  // namespace

unsigned def_file_index(const char* name) {
    if (name == last_file) return last_fx;
    auto [it, added] = file_ix.try_emplace(name, static_cast<unsigned>(file_names.size()));
    if (added) {
        // An entry holds the number in 24 bits: more names would alias.
        if (file_names.size() >= (1u << 24)) zp_abend_fmt("more than %u definitions files", 1u << 24);
        file_names.push_back(name);
    }
    last_file = name;
    last_fx = it->second;
    return last_fx;
}

const char* def_file_name(unsigned fx) { return file_names[fx]; }

// ---- pool --------------------------------------------------------------------

def_ent_t* new_def_ent() {
    if (free_ents != nullptr) {  // a recycled entry
        def_ent_t* de = free_ents;
        free_ents = de->de_next;
        memset(de, 0, sizeof(*de));
        return de;
    }
    if (pool_left == 0) {
        // Blocks come zeroed, so that a fresh entry needs no clearing.
        if (ent_blocks++ < DEF_ENT_SMALL_BLOCKS) {
            pool_left = DEF_ENT_POOL_CT;
            pool_next = static_cast<def_ent_t*>(fw_calloc(pool_left * sizeof(def_ent_t)));
        } else {
            pool_left = FW_BIG_BLOCK / sizeof(def_ent_t);
            pool_next = static_cast<def_ent_t*>(fw_big_alloc(FW_BIG_BLOCK));
        }
    }
    pool_left--;
    return pool_next++;
}

// Releases the entry alone, not the name or value it points to. de_next is overwritten, so a
// caller walking a chain must read it beforehand.
void free_def_ent(def_ent_t* de) {
    // The address may be handed out again as the first entry of another block, which would then
    // pick up the wrong index.
    if (!blk_indexes.empty()) bx_rekey(de, nullptr);  // never leave a stale index key
    de->de_next = free_ents;
    free_ents = de;
}

// ---- creating and inserting --------------------------------------------------

long def_index_value(const char* index_text) {
    if (index_text == nullptr) return NO_INDEX;
    // Base 0 accepts C notation: "12" gives 12, "0x10" gives 16 and "010" gives 8.
    if (is_zp_char_map_char(*index_text, ZP_CLASS(CC_DIGIT_HYPHEN_TILDE)))
        return strtol(index_text, nullptr, 0);
    // a name: its value in the define list or the environment
    const char* end = spn_zp_char_map_chars(index_text, CC_VALUE_NAME_CHAR);
    // The copy ends the name without writing to the definitions text. A name with no value or an
    // empty one counts as no index given.
    std::string name(index_text, end);
    const char* val = get_define_str(name.c_str(), true);
    if (val == nullptr || *val == '\0') return NO_INDEX;
    return strtol(val, nullptr, 0);
}

def_ent_t* number_and_insert_ent(char* name, const char* index_text) {
    def_ent_t* de = new_def_ent();
    de->de_name = name;
    de->de_index = def_index_value(index_text);
    option_strtransform(name, name);
    de->de_type = VALTYP_UNKNOWN;
    if (cctx != nullptr) {
        set_def_file(de, cctx->scx_fname);
        de->de_line = cctx->scx_line;
    }
    curr_ent = insert_ent(de);
    return curr_ent;
}

static long next_index(const def_ent_t* last) {
    if (last->de_index == LONG_MAX)
        zp_abend_fmt("Value index for %s overflows:  %ld", last->de_name, last->de_index);
    return last->de_index + 1;
}

[[noreturn]] static void dup_index(const def_ent_t* de) {
    zp_abend_fmt("Duplicate value index for %s:  %ld", de->de_name, de->de_index);
}

static void link_after(def_ent_t* head, def_ent_t* prev, def_ent_t* de) {
    de->de_ptwin = prev;
    de->de_twin = prev->de_twin;
    if (de->de_twin != nullptr)
        de->de_twin->de_ptwin = de;
    else
        set_def_last_twin(head, de);
    prev->de_twin = de;
}

def_ent_t* insert_ent(def_ent_t* de) {
    def_ent_t* blk = ent_stack[ent_stack_depth];
    def_ent_t* first = blk->de_val.dvu_entry;

    if (first == nullptr) {
        if (de->de_index == NO_INDEX) de->de_index = 0;
        blk->de_val.dvu_entry = de;
        return de;
    }

    def_ent_t* head = nullptr;
    blk_index_t* bx = bx_find(first);
    if (bx != nullptr) {
        head = *bx_slot(bx, de->de_name);
    } else {
        size_t ct = 0;
        def_ent_t* last = nullptr;
        for (def_ent_t* h = first; h != nullptr; h = h->de_next, ct++) {
            last = h;
            if (same_name(h->de_name, de->de_name)) {
                head = h;
                break;
            }
        }
        if (head == nullptr) {
            if (de->de_index == NO_INDEX) de->de_index = 0;
            last->de_next = de;
            if (ct + 1 >= BLK_INDEX_MIN) bx_build(first);
            return de;
        }
    }

    if (head == nullptr) {  // new name in an indexed block
        if (de->de_index == NO_INDEX) de->de_index = 0;
        bx->tail->de_next = de;
        bx->tail = de;
        bx_put(bx, de);
        return de;
    }

    def_ent_t* last = def_last_twin(head);
    if (de->de_index == NO_INDEX) {
        de->de_index = next_index(last);
        link_after(head, last, de);
        return de;
    }

    if (de->de_index < head->de_index) {
        // the head stays on the chain: it takes the new contents and the
        // new entry takes the old ones, right after it
        std::swap(de->de_name, head->de_name);
        std::swap(de->de_index, head->de_index);
        std::swap(de->de_val, head->de_val);
        std::swap(de->de_line, head->de_line);
        unsigned fx = de->de_fx;
        de->de_fx = head->de_fx;
        head->de_fx = fx;
        val_typ_t ty = de->de_type;
        de->de_type = head->de_type;
        head->de_type = ty;
        link_after(head, head, de);
        return head;
    }

    if (de->de_index > last->de_index) {  // beyond the last: append
        link_after(head, last, de);
        return de;
    }
    for (def_ent_t* t = head; t != nullptr; t = t->de_twin) {
        if (t->de_index == de->de_index) dup_index(de);
        if (t->de_twin == nullptr || t->de_twin->de_index > de->de_index) {
            link_after(head, t, de);
            break;
        }
    }
    return de;
}

void delete_ent(def_ent_t* de) {
    def_ent_t* blk = ent_stack[ent_stack_depth];
    def_ent_t* first = blk->de_val.dvu_entry;
    def_ent_t* prev_head = nullptr;
    def_ent_t* head = nullptr;
    blk_index_t* bx = bx_find(first);
    if (bx != nullptr) {
        head = *bx_slot(bx, de->de_name);
        if (head != nullptr && head != first)
            for (prev_head = first; prev_head->de_next != head;) prev_head = prev_head->de_next;
    } else {
        for (def_ent_t* h = first; h != nullptr; prev_head = h, h = h->de_next)
            if (strcmp(h->de_name, de->de_name) == 0) {
                head = h;
                break;
            }
    }
    bool listed = false;
    for (def_ent_t* t = head; t != nullptr && !listed; t = t->de_twin) listed = (t == de);
    if (!listed) zp_abend_at("attempt to remove unrecorded def entry\n");

    def_ent_t* replacement = nullptr;  // what takes the head's place on the chain
    if (de == head) {
        if (head->de_twin == nullptr) {
            replacement = head->de_next;
        } else {
            replacement = head->de_twin;
            replacement->de_next = head->de_next;
            set_def_last_twin(replacement, def_last_twin(head));
        }
        if (prev_head != nullptr)
            prev_head->de_next = replacement;
        else
            blk->de_val.dvu_entry = replacement;
        if (bx != nullptr) {
            bx_remove(bx, head);
            if (replacement != nullptr && replacement != head->de_next) bx_put(bx, replacement);
            if (bx->tail == head)
                bx->tail = (replacement != nullptr && replacement != head->de_next) ? replacement
                                                                                   : prev_head;
            if (prev_head == nullptr) bx_rekey(head, blk->de_val.dvu_entry);
        }
    } else {
        def_ent_t* prev = def_prev_twin(de);
        prev->de_twin = de->de_twin;
        if (de->de_twin != nullptr)
            de->de_twin->de_ptwin = prev;
        else
            set_def_last_twin(head, prev);
    }
    free_def_ent(de);
}

void print_ent(def_ent_t* de) {
    static const char* const type_names[] = {"unknown", "text", "block"};
    int indent = ent_stack_depth * 2;
    if (indent > 32) indent = 32;
    const char* tname = (de->de_type >= VALTYP_UNKNOWN && de->de_type <= VALTYP_BLOCK)
                            ? type_names[de->de_type]
                            : "INVALID";
    fprintf(trace_fp, "%*s%s[%u] (%s) from %s/%d at %p\n", indent, "", de->de_name,
            static_cast<unsigned>(de->de_index), tname, def_file(de), de->de_line,
            static_cast<void*>(de));
}

// ---- the definitions input -----------------------------------------------------

enum { STDIN_INITIAL_SIZE = 16360, STDIN_GROWTH_MIN = 4096 };
// Needed because a FIFO is also reported as INPUT_STDIN, yet has to be opened by name.
static bool input_is_stdin = false;  // set by ready_def_input

input_kind_t ready_def_input(const char** file_name, size_t* size) {
    if (!HAVE_OPT(DEFINITIONS)) {
        base_ctx = cctx = new_scan_ctx(0, "@@ No-Definitions @@", 1);
        if (!HAVE_OPT(SOURCE_TIME)) outfile_time_now();
        return INPUT_DONE;
    }
    const char* fname = OPT_ARG(DEFINITIONS);
    if (fname == nullptr) fname = "-";
    ZP_TRACE(TRACE_EXPRESSIONS, "Definition Load:\n");

    if (strcmp(fname, "-") == 0) {
        DESC(DEFINITIONS).arg = "stdin";
        *file_name = "stdin";
        input_is_stdin = true;
        if (getenv("REQUEST_METHOD") != nullptr) {
            loadCgi();
            cctx = base_ctx;
            dp_run_fsm();
            return INPUT_DONE;
        }
        outfile_time_now();
        *size = STDIN_INITIAL_SIZE;
        return INPUT_STDIN;
    }

    *file_name = fname;
    input_is_stdin = false;
    struct stat sb;
    if (stat(fname, &sb) != 0) zp_fserr(errno, "stat", fname);
    if (S_ISREG(sb.st_mode)) {
        *size = static_cast<size_t>(sb.st_size);
        outfile_time = 0;
        if (HAVE_OPT(SOURCE_TIME))
            outfile_time_raise(sb);
        else
            outfile_time_now();
        return INPUT_FILE;
    }
    if (S_ISFIFO(sb.st_mode)) {
        *size = STDIN_INITIAL_SIZE;
        outfile_time_now();
        return INPUT_STDIN;
    }
    zp_fserr(EINVAL, "open non-regular file", fname);
}

void read_defs() {
    const char* fname = nullptr;
    size_t size = 0;
    input_kind_t kind = ready_def_input(&fname, &size);
    if (kind == INPUT_DONE) return;

    FILE* fp = stdin;
    if (!input_is_stdin) {
        fp = fopen(fname, "rte");
        if (fp == nullptr) zp_fserr(errno, "open", fname);
        add_source_file(fname);
    }

    scan_ctx_t* ctx = new_scan_ctx(size, nullptr, 1);
    size_t got = 0;
    for (;;) {
        if (got == size) {
            if (kind == INPUT_FILE) break;
            // Grow geometrically, so that input of any size is read in
            // linear time; the record moves with its buffer.
            size_t grow = size / 2 > size_t(STDIN_GROWTH_MIN) ? size / 2 : size_t(STDIN_GROWTH_MIN);
            size += grow;
            ctx = static_cast<scan_ctx_t*>(fw_realloc(ctx, sizeof(scan_ctx_t) + size + 1));
            ctx->scx_data = reinterpret_cast<char*>(ctx + 1);
            ctx->scx_scan = ctx->scx_data;
        }
        size_t n = fread(ctx->scx_data + got, 1, size - got, fp);
        if (n == 0) {
            if (ferror(fp) && kind == INPUT_FILE) zp_fserr(errno, "read", fname);
            break;
        }
        got += n;
    }
    if (got == 0) zp_abend_at("No definition data were read");
    ctx->scx_data[got] = '\0';
    ctx->scx_fname = fw_strdup(fname);
    if (fp != stdin) fclose(fp);
    base_ctx = cctx = ctx;
    if (!read_data_defs(got)) dp_run_fsm();
}

void unload_defs() {}
