// CGI form input: the form data of a GET or POST request become the
// definitions, and error reports are arranged to reach the web client.
#pragma once

#include <cstddef>
#include <cstdio>

#include "cgi-fsm.h"

enum tNameIdx {
    SERVER_SOFTWARE_IDX, SERVER_NAME_IDX, GATEWAY_INTERFACE_IDX, SERVER_PROTOCOL_IDX,
    SERVER_PORT_IDX, REQUEST_METHOD_IDX, PATH_INFO_IDX, PATH_TRANSLATED_IDX,
    SCRIPT_NAME_IDX, QUERY_STRING_IDX, REMOTE_HOST_IDX, REMOTE_ADDR_IDX,
    AUTH_TYPE_IDX, REMOTE_USER_IDX, REMOTE_IDENT_IDX, CONTENT_TYPE_IDX,
    CONTENT_LENGTH_IDX, HTTP_ACCEPT_IDX, HTTP_USER_AGENT_IDX, HTTP_REFERER_IDX,
    NAME_CT
};

struct tNameMap {
    const char* pzName;
    const char* pzValue;
};
extern tNameMap nameValueMap[NAME_CT];

// Build base_ctx from the request (the caller runs the parser on it).
void loadCgi();
// A new definitions text (malloc) for `length` bytes of form data.
char* parseInput(const char* text, size_t length);

// True once the definitions came from a CGI request.
bool cgi_mode();
// CGI output of a template written to standard output: the text, preceded
// by "content-type: text/html\n\n" unless it starts with a content-type
// line of its own (the header name and colon, in any letter case).
void cgi_write_output(FILE* fp, const char* text, size_t len);
