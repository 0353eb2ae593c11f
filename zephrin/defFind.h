// Definition lookup by compound name (a.b[3].c) through the definition
// contexts, and the record of names looked up for `used-defines`.
#pragma once

#include "defLoad.h"

struct def_ctx_t {
    def_ent_t* dcx_defent;  // first entry of the block looked in
    def_ctx_t* dcx_prev;    // the enclosing context
};

extern def_ctx_t root_def_ctx;
extern def_ctx_t curr_def_ctx;

enum teConState {
    CN_START_NAME,
    CN_NAME_ENDED,
    CN_INDEX,
    CN_INDEX_CLOSE,
    CN_INDEX_ENDED
};

// The canonical form of a looked-up name (built by find_def).
enum { DEF_NAME_BUF_SIZE = 1024 };
extern char zDefinitionName[DEF_NAME_BUF_SIZE];

// Write the canonical form of the first `length` characters of `source`
// into `dest` (DEF_NAME_BUF_SIZE bytes); returns the characters left when
// the name ended, or length + 1 for an ill-formed name.
int canonical_name(char* dest, const char* source, int length);

// An entry with no value and no index hides its name: a lookup that
// reaches it finds nothing, enclosing contexts included (the iterator of a
// FOR range at an index without a value).
inline bool def_ent_hides(const def_ent_t* de) {
    return de->de_type == VALTYP_UNKNOWN && de->de_index == NO_INDEX;
}

def_ent_t* find_def_ent(const char* name, bool* indexed);
def_ent_t* find_def(const char* name, def_ctx_t* ctx, bool* indexed);
def_ent_t** find_def_ent_list(const char* name);
def_ent_t** get_def_list(const char* name, def_ctx_t* ctx);
def_ent_t* find_by_index(def_ent_t* head, const char* index_text);

// The list result of get_def_list, reused by every list lookup.
struct def_ent_list_t {
    int         del_alloc_ct;
    int         del_used_ct;
    def_ent_t** del_def_ent_ary;
    int         del_level;
};

struct hash_name_t {
    hash_name_t* hn_next;
    char         hn_str[1];  // the name, allocated to its length
};
extern hash_name_t** hash_table;
extern int hash_table_ct;

// Record a looked-up name (its last component) for `used-defines`.
void add_string(const char* name);
void print_used_defines();
