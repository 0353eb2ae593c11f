// Bash completion from an options record: the long option names, keyword
// values, and file or directory names for arguments whose placeholder says
// so, both as "--name=VALUE" and as the word after a required argument.
#include <cctype>
#include <cstdio>
#include <string>

#include "flagwise.h"

namespace {

// What an argument completes to.
enum class arg_kind { none, keywords, files, dirs };

// Only the text is lowered, so the word must be given in lower case. It matches anywhere: "dir" is
// found in "SRCDIR" and in "directory".
bool contains_word(const char* text, const char* word) {
    std::string t;
    for (const char* p = text; *p != '\0'; ++p) t += static_cast<char>(tolower(static_cast<unsigned char>(*p)));
    return t.find(word) != std::string::npos;
}

// Keyword lists are settled first; after that only string arguments are judged, by their
// placeholder. A keyword option with an empty list completes to nothing.
arg_kind kind_of(const fw_desc_t& d) {
    if (d.arg_type == FW_ARG_KEYWORD && d.keywords != nullptr && d.keyword_ct > 0) return arg_kind::keywords;
    if (d.arg_type != FW_ARG_STRING || d.arg_name == nullptr) return arg_kind::none;
    // Directories are tested before files, so a placeholder such as "dir-path" offers directories
    // only.
    if (contains_word(d.arg_name, "dir")) return arg_kind::dirs;
    if (contains_word(d.arg_name, "file") || contains_word(d.arg_name, "path")) return arg_kind::files;
    return arg_kind::none;
}

// An entry needs both a name and a usage text to be offered; documentation and omitted entries are
// left out.
bool listed(const fw_desc_t& d) {
    return (d.flags & (FWF_DOC | FWF_OMITTED)) == 0 && d.name != nullptr && d.usage_text != nullptr;
}

// The shell command that sets COMPREPLY to the completions of the value $2.
std::string reply_for(const fw_desc_t& d, const std::string& fn) {
    switch (kind_of(d)) {
    case arg_kind::keywords: {
        std::string words;
        for (int k = 0; k < d.keyword_ct; ++k) words += (k ? " " : "") + std::string(d.keywords[k]);
        // compgen -W splits the list at blanks and the list stands in single quotes, so each
        // keyword must be one word without a single quote.
        return "mapfile -t COMPREPLY < <(compgen -W '" + words + "' -- \"$2\")";
    }
    case arg_kind::files: return fn + "_files -f \"$2\"";
    case arg_kind::dirs: return fn + "_files -d \"$2\"";
    case arg_kind::none: break;
    }
    // The empty string tells the caller to write no case arm for this option.
    return "";
}

}  // namespace

// Collects three texts in one pass over the options, then prints them into a fixed script. Shell
// function names cannot take every character of a program name, so all but letters and digits
// become underscores: "my-prog" gives "_my_prog_complete".
void fw_print_bash_completion(const fw_options_t* opts, const char* prog, FILE* fp) {
    std::string fn = "_";
    for (const char* p = prog; *p != '\0'; ++p) fn += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    fn += "_complete";

    // The first is the word list for option names, the second the case arms for --name=VALUE, the
    // third those for a value in the following word.
    std::string names, attached, separate;
    for (int i = 0; i < opts->desc_ct; ++i) {
        const fw_desc_t& d = opts->descs[i];
        if (!listed(d)) continue;
        bool takes_arg = d.arg_type != FW_ARG_NONE;
        bool required = takes_arg && (d.flags & FWF_ARG_OPTIONAL) == 0;
        // A required argument puts "=" after the name, so that completing it leaves the cursor
        // ready for the value; an optional one leaves the name bare.
        names += std::string(names.empty() ? "" : " ") + "--" + d.name + (required ? "=" : "");
        if (d.disable_name != nullptr) names += std::string(" --") + d.disable_name;
        std::string reply = reply_for(d, fn);
        // Without an arm the script's lookup returns 1. The "=" form then offers nothing, while a
        // following word falls through to plain file names.
        if (reply.empty()) continue;
        attached += std::string("        --") + d.name + ") " + reply + " ;;\n";
        // An optional argument is completed only in the "=" form; the word after such an option is
        // treated as an ordinary one.
        if (!required) continue;
        std::string pat = std::string("--") + d.name;
        // The flag joins the pattern only if it is a letter or digit, as other characters could be
        // special in a case pattern. Flag f with name "file" gives "-f|--file".
        if (d.flag != 0 && isalnum(static_cast<unsigned char>(d.flag))) pat = std::string("-") + d.flag + "|" + pat;
        separate += "        " + pat + ") " + reply + " ;;\n";
    }

    // Numbered conversions let prog and fn recur, and %%%% prints as the shell's %%. For the
    // single word "--mode=fa", opt is "--mode" and val is "fa", and a reply "fast" is turned back
    // into "--mode=fast". When bash has split at "=", only the last word is replaced, so the
    // replies stay without the prefix.
    fprintf(fp,
            "# bash completion for %1$s, made from its option table when it was built.\n"
            "# File (-f) or directory (-d) names; only these are quoted as file names.\n"
            "%2$s_files() {\n"
            "    compopt -o filenames 2>/dev/null\n"
            "    mapfile -t COMPREPLY < <(compgen \"$1\" -- \"$2\")\n"
            "}\n"
            "# Complete $2 as the value of option $1; false when it takes none.\n"
            "%2$s_value() {\n"
            "    case $1 in\n"
            "%3$s"
            "        *) return 1 ;;\n"
            "    esac\n"
            "}\n"
            "# The same for the word after an option whose argument is required.\n"
            "%2$s_separate() {\n"
            "    case $1 in\n"
            "%4$s"
            "        *) return 1 ;;\n"
            "    esac\n"
            "}\n"
            "%2$s() {\n"
            "    local cur=${COMP_WORDS[COMP_CWORD]} prev='' opt val\n"
            "    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD-1]}\n"
            "    COMPREPLY=()\n"
            "    # --name=VALUE as one word, or split at '=' (COMP_WORDBREAKS).\n"
            "    if [[ $cur == --*=* ]]; then\n"
            "        opt=${cur%%%%=*}; val=${cur#*=}\n"
            "        %2$s_value \"$opt\" \"$val\" && COMPREPLY=(\"${COMPREPLY[@]/#/$opt=}\")\n"
            "        return 0\n"
            "    fi\n"
            "    if [[ $cur == = ]] || { [[ $prev == = ]] && ((COMP_CWORD > 1)); }; then\n"
            "        if [[ $cur == = ]]; then opt=$prev; val=''; else opt=${COMP_WORDS[COMP_CWORD-2]}; val=$cur; fi\n"
            "        %2$s_value \"$opt\" \"$val\"\n"
            "        return 0\n"
            "    fi\n"
            "    if [[ $cur == -* ]]; then\n"
            "        mapfile -t COMPREPLY < <(compgen -W '%5$s' -- \"$cur\")\n"
            "        if [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && type compopt >/dev/null 2>&1; then\n"
            "            compopt -o nospace 2>/dev/null\n"
            "        fi\n"
            "        return 0\n"
            "    fi\n"
            "    %2$s_separate \"$prev\" \"$cur\" && return 0\n"
            "    %2$s_files -f \"$cur\"\n"
            "}\n"
            "complete -F %2$s %1$s\n",
            prog, fn.c_str(), attached.c_str(), separate.c_str(), names.c_str());
}
