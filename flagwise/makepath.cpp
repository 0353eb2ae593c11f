// Path expansion: "$$" (the program's directory), "$@" (the data directory)
// and "$NAME" / "${NAME}" (an environment variable) at the start of a name.
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "flagwise.h"

// Weak: the option processing module may own the definition as well.
const char* fw_data_dir = nullptr;

namespace {

bool is_exec_file(const std::string& path) {
    struct stat sb;
    return stat(path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The directory holding the program, resolved; empty when it is not found.
std::string program_dir(const char* progpath) {
    if (progpath == nullptr || *progpath == '\0') return {};
    std::string found;
    if (strchr(progpath, '/') != nullptr) {
        found = progpath;
    } else {
        const char* path = getenv("PATH");
        if (path == nullptr) return {};
        for (const char* p = path;; ++p) {
            const char* colon = strchr(p, ':');
            std::string dir(p, colon != nullptr ? colon : p + strlen(p));
            if (dir.empty()) dir = ".";  // an empty entry is the current directory
            std::string cand = dir + "/" + progpath;
            if (is_exec_file(cand)) {
                found = cand;
                break;
            }
            if (colon == nullptr) return {};
            p = colon;
        }
    }
    char* real = realpath(found.c_str(), nullptr);
    if (real == nullptr) return {};
    std::string res(real);
    free(real);
    size_t slash = res.rfind('/');
    res.erase(slash == 0 ? 1 : slash);  // "/prog" lives in "/"
    return res;
}

inline bool is_env_char(char ch) { return isalnum(static_cast<unsigned char>(ch)) || ch == '_'; }

}  // namespace

bool optionMakePath(char* buf, int size, const char* name, const char* progpath) {
    if (buf == nullptr || size <= 0 || name == nullptr) return false;
    std::string res;
    if (name[0] != '$') {
        res = name;
    } else if (name[1] == '$') {
        std::string dir = program_dir(progpath);
        if (dir.empty()) return false;
        res = dir + (name + 2);
    } else if (name[1] == '@') {
        if (fw_data_dir == nullptr || *fw_data_dir == '\0') return false;
        res = std::string(fw_data_dir) + (name + 2);
    } else {
        const char* start = name + 1;
        const char* end;
        const char* rest;
        if (*start == '{') {
            ++start;
            end = strchr(start, '}');
            if (end == nullptr || end == start) return false;
            rest = end + 1;
        } else {
            end = start;
            while (is_env_char(*end)) ++end;
            rest = end;
        }
        if (end == start) {  // "$" without a name: literal
            res = name;
        } else {
            const char* val = getenv(std::string(start, end).c_str());
            if (val == nullptr) return false;
            res = std::string(val) + rest;
        }
    }
    if (res.size() >= static_cast<size_t>(size)) return false;
    memcpy(buf, res.c_str(), res.size() + 1);
    return true;
}
