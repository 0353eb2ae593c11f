// Flagwise usage texts: full and abbreviated usage, the pager, the version.
#include "flagwise.h"
#include "options_int.h"

#include <cstdlib>
#include <cstring>

namespace {
// Builds the usage text from the option table and prints it to a stream. fw_print_usage writes the
// title, walks the table in order and ends with preset information or a hint at the help option;
// the full form adds group headers, detail text and notes under each option. optionUsage picks the
// form and the stream from the exit status, while optionPagedUsage sends the full form through a
// pager. Both finish by calling fw_exit.
constexpr size_t DESC_COLUMN = 30;  // where the option descriptions start
const char* const NOTE_INDENT = "                                - ";
}  // namespace

// Write `text` with every "%s" replaced by the program name ("%%" is "%").
static void put_title(FILE* fp, const char* text, const char* prog) {
    for (const char* s = text; *s; ++s) {
        // Looking at s[1] stays in bounds because s[0] is not the NUL. A '%' before any other
        // character, or at the end of the text, is printed as it stands.
        if (s[0] == '%' && s[1] == 's') {
            fputs(prog, fp);
            ++s;
        } else if (s[0] == '%' && s[1] == '%') {
            fputc('%', fp);
            ++s;
        } else {
            fputc(*s, fp);
        }
    }
}

static void put_text(FILE* fp, const char* text) {
    fputs(text, fp);
    size_t n = strlen(text);
    if (n && text[n - 1] != '\n') fputc('\n', fp);
}

static const char* arg_placeholder(const fw_desc_t& d) {
    if (d.arg_name) return d.arg_name;
    switch (d.arg_type) {
    case FW_ARG_NUMBER: return "NUM";
    case FW_ARG_KEYWORD: return "KEYWORD";
    default: return "TEXT";
    }
}

// Callers test this before option_line and option_notes, which use the name and usage text without
// checking them for null.
static bool shown(const fw_desc_t& d) {
    return !(d.flags & (FWF_DOC | FWF_OMITTED)) && d.usage_text && d.name;
}

static void option_line(FILE* fp, const fw_desc_t& d) {
    std::string left = "  ";
    if (d.flag) {
        left += '-';
        left += d.flag;
        left += ", ";
    } else {
        left += "    ";
    }
    left += "--";
    left += d.name;
    if (d.arg_type != FW_ARG_NONE) {
        bool opt = d.flags & FWF_ARG_OPTIONAL;
        left += opt ? "[=" : "=";
        left += arg_placeholder(d);
        if (opt) left += ']';
    }
    // Keeps at least two spaces before the description. "  -v, --verbose" has 15 characters and is
    // padded to 30; a left part of 28 still fits, but one of 29 pushes the description onto its
    // own line, indented to the same column.
    if (left.size() + 2 > DESC_COLUMN)
        left += "\n" + std::string(DESC_COLUMN, ' ');
    else
        left.resize(DESC_COLUMN, ' ');
    fprintf(fp, "%s%s\n", left.c_str(), d.usage_text);
}

static void name_list(std::string* out, const fw_options_t* opts, const int* list) {
    // The list of option indexes ends at the first negative entry.
    for (const int* j = list; *j >= 0; ++j) {
        if (j != list) *out += ", ";
        *out += fw_opt_label(opts->descs[*j], false);
    }
}

// The notes under an option in the full usage.
static void option_notes(FILE* fp, const fw_options_t* opts, int i) {
    const fw_desc_t& d = opts->descs[i];
    auto note = [fp](const std::string& s) { fprintf(fp, "%s%s\n", NOTE_INDENT, s.c_str()); };
    if (d.disable_name) note("disabled as '--" + std::string(d.disable_name) + "'");
    if (d.flags & FWF_ENABLED) note("enabled by default");
    // Left out when the description already contains the word, so it isn't said twice.
    if ((d.flags & FWF_DEPRECATED) && !strstr(d.usage_text, "deprecated")) note("deprecated");
    if (d.ranges && d.range_ct > 0) note("it must be " + fw_range_text(d.ranges, d.range_ct));
    if (d.keywords && d.keyword_ct > 0) note("one of: " + fw_keyword_text(d.keywords, d.keyword_ct));
    // A limit of 0 means no limit, and 3 gives "may appear up to 3 times". A limit of 1 prints
    // nothing.
    if (d.max_ct == 0 || d.max_ct > 1)
        note(d.max_ct == 0 ? std::string("may appear multiple times")
                           : "may appear up to " + std::to_string(d.max_ct) + " times");
    // True only when FWF_NO_PRESET is set and FWF_IMMEDIATE is clear; an option with both flags
    // gets no note.
    if ((d.flags & (FWF_NO_PRESET | FWF_IMMEDIATE)) == FWF_NO_PRESET) note("may not be preset");
    // Options sharing a non-negative equiv value form one group. The others are collected first,
    // so an option alone in its group gets no note.
    if (d.equiv >= 0) {
        std::string others;
        for (int j = 0; j < opts->desc_ct; ++j)
            if (j != i && opts->descs[j].equiv == d.equiv) {
                if (!others.empty()) others += ", ";
                others += fw_opt_label(opts->descs[j], false);
            }
        if (!others.empty()) note("may not be combined with " + others);
    }
    // An empty list holds just its negative end mark; testing the first entry avoids a bare
    // "requires ".
    if (d.must && d.must[0] >= 0) {
        std::string s = "requires ";
        name_list(&s, opts, d.must);
        note(s);
    }
    if (d.cant && d.cant[0] >= 0) {
        std::string s = "may not be combined with ";
        name_list(&s, opts, d.cant);
        note(s);
    }
    if (opts->default_opt == i) note("operands are taken as this option");
    if (d.usage_note != nullptr) note(d.usage_note);
}

void fw_print_usage(fw_options_t* opts, FILE* fp, bool full) {
    const char* prog = fw_prog(opts);
    if (opts->usage_title) {
        put_title(fp, opts->usage_title, prog);
        size_t n = strlen(opts->usage_title);
        if (n && opts->usage_title[n - 1] != '\n') fputc('\n', fp);
    }
    if (full && opts->detail) {
        fputc('\n', fp);
        put_text(fp, opts->detail);
    }
    fputc('\n', fp);
    bool after_blank = true;  // one blank line ahead of each group header
    for (int i = 0; i < opts->desc_ct; ++i) {
        const fw_desc_t& d = opts->descs[i];
        // A documentation entry is a group header, not an option. It appears only in the full
        // usage, and its name stands in when it has no usage text.
        if (d.flags & FWF_DOC) {
            const char* head = d.usage_text ? d.usage_text : d.name;
            if (full && head) {
                // The blank line printed before the loop already serves a header that comes first,
                // so only later ones add their own.
                if (!after_blank) fputc('\n', fp);
                put_text(fp, head);
                after_blank = false;
            }
            continue;
        }
        if (!shown(d)) continue;
        option_line(fp, d);
        after_blank = false;
        if (full) option_notes(fp, opts, i);
    }
    if (full) {
        if (opts->rc_name && opts->rc_dirs && opts->rc_dirs[0]) {
            fprintf(fp, "\nOptions are preset from the configuration file %s, searched in:", opts->rc_name);
            for (const char* const* e = opts->rc_dirs; *e; ++e) fprintf(fp, " %s", *e);
            fputc('\n', fp);
        }
        if (opts->prog_upper)
            fprintf(fp, "Options may also be preset from environment variables named %s_<OPTION>.\n",
                    opts->prog_upper);
        if (opts->explain) {
            fputc('\n', fp);
            put_text(fp, opts->explain);
        }
    } else {
        for (int i = 0; i < opts->desc_ct; ++i)
            if (fw_std_handler(opts->descs[i]) == optionHelp && shown(opts->descs[i])) {
                fprintf(fp, "\nUse '%s --%s' for more information.\n", prog, opts->descs[i].name);
                break;
            }
    }
}

void optionUsage(fw_options_t* opts, int status) {
    // Settled before FW_USAGE_ABBREVIATED is turned into 0, so that status gives the short text on
    // stdout with exit status 0. Other non-zero statuses give the short text on stderr, unless
    // option_usage_fp names another stream.
    bool abbreviated = status != 0;
    if (status == FW_USAGE_ABBREVIATED) status = 0;
    FILE* fp = option_usage_fp ? option_usage_fp : (status == 0 ? stdout : stderr);
    fflush(stdout);
    fw_print_usage(opts, fp, !abbreviated);
    fflush(fp);
    fw_exit(status);
}

void optionPagedUsage(fw_options_t* opts, fw_desc_t* desc) {
    // On a describe request or a reset the handler must return without printing or exiting.
    if (fw_describe_request(opts) || (desc->state & FWS_RESET)) return;
    const char* pager = getenv("PAGER");
    if (!pager || !*pager) pager = "more";
    // Output still buffered has to go out before the pager starts writing to the same terminal.
    fflush(stdout);
    FILE* fp = popen(pager, "w");
    if (!fp) optionUsage(opts, 0);  // no pager: plain output
    fw_print_usage(opts, fp, true);
    // Waits for the pager to finish, so the program doesn't exit while the user is still reading.
    pclose(fp);
    fw_exit(0);
}
