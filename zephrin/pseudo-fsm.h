// The template header ("pseudo-macro") state machine: states, events,
// transitions and the transition table.
#pragma once

enum te_pm_state {
    PM_ST_INIT = 0,
    PM_ST_ST_MARK = 1,
    PM_ST_ZEPH = 2,
    PM_ST_TEMPL = 3,
    PM_ST_END_MARK = 4,
    PM_ST_INVALID = 5,
    PM_ST_DONE = 6
};
#define PM_STATE_CT 5  // the real states, those with table rows

enum te_pm_event {
    PM_EV_ED_MODE = 0,
    PM_EV_MARKER = 1,
    PM_EV_END_PSEUDO = 2,
    PM_EV_ZEPHRIN = 3,
    PM_EV_TEMPLATE = 4,
    PM_EV_SUFFIX = 5,
    PM_EV_SCHEME = 6,
    PM_EV_INVALID = 7
};
#define PM_EVENT_CT 7  // the real events, those with table columns

enum te_pm_trans {
    PM_TR_INIT_MARKER = 0,
    PM_TR_INVALID = 1,
    PM_TR_NOOP = 2,
    PM_TR_SKIP_ED_MODE = 3,
    PM_TR_TEMPL_MARKER = 4,
    PM_TR_TEMPL_SCHEME = 5,
    PM_TR_TEMPL_SUFFIX = 6
};

struct pm_transition {
    te_pm_state next_state;
    te_pm_trans transition;
};

#define PM_BAD {PM_ST_INVALID, PM_TR_INVALID}

// Indexed by [state][event].
static const pm_transition pm_trans_table[PM_STATE_CT][PM_EVENT_CT] = {
    /* PM_ST_INIT */
    {{PM_ST_INIT, PM_TR_SKIP_ED_MODE}, {PM_ST_ST_MARK, PM_TR_INIT_MARKER},
     PM_BAD, PM_BAD, PM_BAD, PM_BAD, PM_BAD},
    /* PM_ST_ST_MARK */
    {{PM_ST_ST_MARK, PM_TR_SKIP_ED_MODE}, PM_BAD, PM_BAD,
     {PM_ST_ZEPH, PM_TR_NOOP}, PM_BAD, PM_BAD, PM_BAD},
    /* PM_ST_ZEPH */
    {{PM_ST_ZEPH, PM_TR_SKIP_ED_MODE}, PM_BAD, PM_BAD, PM_BAD,
     {PM_ST_TEMPL, PM_TR_NOOP}, PM_BAD, PM_BAD},
    /* PM_ST_TEMPL */
    {{PM_ST_TEMPL, PM_TR_SKIP_ED_MODE}, {PM_ST_END_MARK, PM_TR_TEMPL_MARKER},
     PM_BAD, PM_BAD, PM_BAD, {PM_ST_TEMPL, PM_TR_TEMPL_SUFFIX},
     {PM_ST_TEMPL, PM_TR_TEMPL_SCHEME}},
    /* PM_ST_END_MARK */
    {PM_BAD, PM_BAD, {PM_ST_DONE, PM_TR_NOOP}, PM_BAD, PM_BAD, PM_BAD, PM_BAD},
};

#undef PM_BAD

static const char* const pm_state_names[PM_STATE_CT] = {
    "init", "st_mark", "zeph", "templ", "end_mark"};
static const char* const pm_event_names[PM_EVENT_CT + 1] = {
    "-*-", "marker", "end_pseudo", "zephrin", "template", "suffix", "scheme", "invalid"};
#define PM_OUT_OF_RANGE_NAME "** OUT-OF-RANGE **"

// The complaint for an invalid transition, by the state it happened in.
static const char* const pm_state_errors[PM_STATE_CT] = {
    "need start marker", "need zephrin5 marker", "need template marker",
    "need end marker", "need end of line"};
