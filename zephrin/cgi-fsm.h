// The state machine that turns URL-encoded form data into definitions.
#pragma once

#include <cstddef>

enum te_cgi_state {
    CGI_ST_INIT,
    CGI_ST_NAME,
    CGI_ST_VALUE,
    CGI_ST_INVALID,
    CGI_ST_DONE
};
#define CGI_STATE_CT 3  // working states

enum te_cgi_event {
    CGI_EV_ALPHA,
    CGI_EV_NAME_CHAR,
    CGI_EV_EQUAL,
    CGI_EV_SPACE,
    CGI_EV_ESCAPE,
    CGI_EV_OTHER,
    CGI_EV_SEPARATOR,
    CGI_EV_END,
    CGI_EV_INVALID
};
#define CGI_EVENT_CT 8  // events the table has columns for

enum te_cgi_trans {
    CGI_TR_INVALID,
    CGI_TR_NAME_EQUAL,
    CGI_TR_SEPARATE,
    CGI_TR_STASH,
    CGI_TR_VALUE_ESCAPE
};

struct cgi_transition_t {
    te_cgi_state next_state;
    te_cgi_trans trans;
};

extern const cgi_transition_t cgi_trans_table[CGI_STATE_CT][CGI_EVENT_CT];

const char* cgi_state_name(int st);
const char* cgi_event_name(int ev);

// Convert `length` bytes at `source` into at most `space` bytes at
// `output` (NUL included); returns the final state.
te_cgi_state cgi_run_fsm(const char* source, size_t length, char* output, size_t space);
[[noreturn]] void cgi_invalid_transition(te_cgi_state st, te_cgi_event ev);
