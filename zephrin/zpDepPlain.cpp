// The plain dependency file: escaping and the rule itself.
#include "zpDepPlain.h"

// Prints one make rule from lists of raw file names. write_plain_rule passes each name through
// dep_escape just before printing it, so a name escaped by the caller would be escaped twice.
std::string dep_escape(const char* name) {
    std::string out;
    size_t backslashes = 0;  // the run of backslashes just copied
    for (const char* p = name; *p != '\0'; p++) {
        char c = *p;
        switch (c) {
        case ' ':
        case '\t':
        case '#':
            // With the backslashes already copied this makes 2n+1: a blank after one backslash
            // comes out after three.
            out.append(backslashes + 1, '\\');
            break;
        case '$':
            out += '$';
            break;
        case ':':
            out += '\\';
            break;
        default:
            break;
        }
        out += c;
        backslashes = c == '\\' ? backslashes + 1 : 0;
    }
    return out;
}

void write_plain_rule(FILE* fp, const std::vector<std::string>& targets,
                      const std::vector<std::string>& prereqs, bool phonies) {
    const char* sep = "";
    for (const std::string& t : targets) {
        fprintf(fp, "%s%s", sep, dep_escape(t.c_str()).c_str());
        sep = " ";
    }
    fputc(':', fp);
    // Each prerequisite gets a continuation line; without prerequisites the rule ends at the
    // colon.
    for (const std::string& p : prereqs) fprintf(fp, " \\\n %s", dep_escape(p.c_str()).c_str());
    fputc('\n', fp);
    if (!phonies) return;
    for (const std::string& p : prereqs) fprintf(fp, "\n%s:\n", dep_escape(p.c_str()).c_str());
}
