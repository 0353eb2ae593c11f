// CASE selection: the selection codes of the clauses, the matching
// procedures, and the Scheme comparison procedures with the same meanings.
#pragma once

#include <libguile.h>

#include "zephrin.h"

// Selection codes.  Low bits: 1 a leading "*", 2 a trailing "*", 4 a single
// operator character (equivalence), 8 a tilde (regular expression).
enum {
    FTYP_SELECT_COMPARE_FULL          = 0x8000,
    FTYP_SELECT_COMPARE_SKP_START     = 0x8001,
    FTYP_SELECT_COMPARE_SKP_END       = 0x8002,
    FTYP_SELECT_COMPARE               = 0x8003,
    FTYP_SELECT_EQUIVALENT_FULL       = 0x8004,
    FTYP_SELECT_EQUIVALENT_SKP_START  = 0x8005,
    FTYP_SELECT_EQUIVALENT_SKP_END    = 0x8006,
    FTYP_SELECT_EQUIVALENT            = 0x8007,
    FTYP_SELECT_MATCH_FULL            = 0x8008,
    FTYP_SELECT_MATCH_SKP_START       = 0x8009,
    FTYP_SELECT_MATCH_SKP_END         = 0x800A,
    FTYP_SELECT_MATCH                 = 0x800B,
    FTYP_SELECT_EQV_MATCH_FULL        = 0x800C,  // parsing only
    FTYP_SELECT_EQV_MATCH_SKP_START   = 0x800D,
    FTYP_SELECT_EQV_MATCH_SKP_END     = 0x800E,
    FTYP_SELECT_EQV_MATCH             = 0x800F,
    FTYP_SELECT_MATCH_ANYTHING        = 0x801C,
    FTYP_SELECT_MATCH_EXISTENCE       = 0x801D,
    FTYP_SELECT_MATCH_NONEXISTENCE    = 0x801E
};

enum tSuccess { SUCCESS = 0, FAILURE = -1 };

// Loading state of the CASE block being parsed.
struct tCaseStack {
    macro_t* pCase;    // the CASE macro
    macro_t* pSelect;  // the macro whose md_sib_idx the next clause fills
};
extern tCaseStack current_case;

// ---- Scheme comparison procedures (text, value) ----
SCM zp_scm_string_contains_p(SCM text, SCM substr);           // *==*
SCM zp_scm_string_ends_with_p(SCM text, SCM substr);          // *==
SCM zp_scm_string_starts_with_p(SCM text, SCM substr);        // ==*
SCM zp_scm_string_equals_p(SCM text, SCM substr);             // ==
SCM zp_scm_string_contains_eqv_p(SCM text, SCM substr);       // *=*
SCM zp_scm_string_ends_eqv_p(SCM text, SCM substr);           // *=
SCM zp_scm_string_starts_eqv_p(SCM text, SCM substr);         // =*
SCM zp_scm_string_eqv_p(SCM text, SCM substr);                // =
SCM zp_scm_string_has_match_p(SCM text, SCM re);              // *~~*
SCM zp_scm_string_end_match_p(SCM text, SCM re);              // *~~
SCM zp_scm_string_start_match_p(SCM text, SCM re);            // ~~*
SCM zp_scm_string_match_p(SCM text, SCM re);                  // ~~
SCM zp_scm_string_has_eqv_match_p(SCM text, SCM re);          // *~*
SCM zp_scm_string_end_eqv_match_p(SCM text, SCM re);          // *~
SCM zp_scm_string_start_eqv_match_p(SCM text, SCM re);        // ~*
SCM zp_scm_string_eqv_match_p(SCM text, SCM re);              // ~
