// make-gperf and gperf: a small program per key list that maps each key to
// its number with a perfect hash function that gperf generates.  The
// program is built in a working directory of the server shell's (held in
// the shell variable gpdir), which is removed when the run ends.
#include "expGperf.h"

#include <cstdlib>
#include <cstring>

#include "expGuile.h"
#include "expString.h"
#include "zephrin.h"
#include "zpShell.h"

#ifndef ZP_MAKE_PROGRAM
// Default for builds that define no other program; the script runs it by this bare name, so the
// shell looks it up on its PATH.
#define ZP_MAKE_PROGRAM "make"
#endif

// Arguments: %1$s the make program, %2$s the name, %3$s the key list.
static const char make_gperf_fmt[] =
    "gperf --version > /dev/null 2>&1 || die 'no gperf program'\n"
    "test -z ${gpdir} && {\n"
    "  gpdir=`mktemp -d ./.gperf.XXXXXX` 2>/dev/null\n"
    "  test -z \"${gpdir}\" && gpdir=.gperf.$$\n"
    "  test -d ${gpdir} || mkdir ${gpdir} || die \"cannot mkdir ${gpdir}\"\n"
    "}\n"
    "cd ${gpdir} || die cannot cd into ${gpdir}\n"
    "gpdir=`pwd`\n"
    "gperf_%2$s=${gpdir}/%2$s\n"
    "\n"
    "{\n"
    "  cat << \\_EOF_\n"
    "%%{\n"
    "#include <stdio.h>\n"
    "%%}\n"
    "struct %2$s_index { char const * name; int const idx; };\n"
    "%%%%\n"
    "_EOF_\n"
    "\n"
    "  idx=1\n"
    "  while read f\n"
    "  do echo \"${f}, ${idx}\"\n"
    "     idx=`expr ${idx} + 1`\n"
    "  done << \\_EOLIST_\n"
    "%3$s\n"
    "_EOLIST_\n"
    "\n"
    "  cat << \\_EOF_\n"
    "%%%%\n"
    "int main(int argc, char** argv) {\n"
    "    char*    pz = argv[1];\n"
    "    struct %2$s_index const * pI = %2$s_find( pz, strlen( pz ));\n"
    "    if (pI == NULL)\n"
    "        return 1;\n"
    "    printf( \"0x%%02X\\n\", pI->idx );\n"
    "    return 0;\n"
    "}\n"
    "_EOF_\n"
    "} > %2$s.gperf\n"
    "\n"
    "exec 2> %2$s.log\n"
    "gperf --language=ANSI-C -H %2$s_hash -N %2$s_find \\\n"
    "      -C -E -I -t %2$s.gperf > %2$s-temp.c || \\\n"
    "   die \"gperf failed on ${gpdir}/%2$s.gperf\n"
    "      `cat %2$s.log`\"\n"
    "egrep -v '^[^#].*_inline' %2$s-temp.c > %2$s.c\n"
    "export CFLAGS=-g\n"
    "%1$s %2$s 1>&2\n"
    "test $? -eq 0 -a -x ${gperf_%2$s} || \\\n"
    "  die \"could not '%1$s %2$s' gperf program\n"
    "      `cat %2$s.log`\"\n"
    "exec 2>&8\n";

// `name` becomes part of a shell variable, C identifiers and file names, so it must be letters,
// digits and underscores and not start with a digit. Keys are numbered from 1 in list order:
// "red\nblue" gives the entries "red, 1" and "blue, 2", and the built program prints 0x02 for
// blue.
std::string gperf_build_script(const char* make_prog, const char* name, const char* keys) {
    fv_arg_t args[] = {fv_str(make_prog), fv_str(name), fv_str(keys)};
    char* text = nullptr;
    if (fv_asprintfv(&text, make_gperf_fmt, args, 3) < 0 || text == nullptr)
        zp_abend_at("cannot format the gperf build script");
    // Copied so that the malloc'ed text can be freed before returning.
    std::string r(text);
    free(text);
    return r;
}

// `text` in single quotes for the shell.
static std::string shell_quote(const char* text) {
    std::string r = "'";
    for (const char* p = text; *p != '\0'; p++) {
        // Nothing can be escaped inside single quotes, so a quote closes the string, adds \' and
        // opens it again: it's becomes 'it'\''s'.
        if (*p == '\'')
            r += "'\\''";
        else
            r += *p;
    }
    return r + "'";
}

std::string gperf_lookup_cmd(const char* name, const char* key) {
    // Must match the variable the build script sets; the lookup works only in the same shell,
    // after that script has run for this name.
    std::string var = std::string("gperf_") + name;
    std::string r;
    r += "test -n \"${" + var + "}\" || die 'no gperf program: " + var + " is not set'\n";
    // Double quotes around this message let the shell put in the program's path, while the message
    // before it shows just the variable's name.
    r += "test -x \"${" + var + "}\" || die \"gperf program ${" + var + "} is not executable\"\n";
    r += "\"${" + var + "}\" " + shell_quote(key);
    return r;
}

SCM zp_scm_make_gperf(SCM name, SCM hlist) {
    static bool cleanup_added = false;
    const char* nm = zp_scm2zchars(name, "gp nm");
    // One key per line, as the script's `read` loop expects.
    SCM joined = zp_scm_join(scm_from_latin1_string("\n"), hlist);
    const char* keys = zp_scm2zchars(joined, "hash list");

    std::string script = gperf_build_script(ZP_MAKE_PROGRAM, nm, keys);
    // The script is run for its effects in the shell, so its output is dropped.
    free(shell_cmd(script.c_str()));

    // Later builds reuse the directory in gpdir, so one removal covers them all. The command keeps
    // ${gpdir} unexpanded because the value is known only to the shell.
    if (!cleanup_added) {
        cleanup_added = true;
        static const char add_cmd[] = "(add-cleanup \"rm -rf ${gpdir}\")";
        zp_scm_c_eval_string_from_file_line(add_cmd, __FILE__, __LINE__);
    }
    return SCM_BOOL_T;
}

SCM zp_scm_gperf(SCM name, SCM key) {
    const char* nm = zp_scm2zchars(name, "gperf name");
    const char* k = zp_scm2zchars(key, "key-to-hash");
    char* out = shell_cmd(gperf_lookup_cmd(nm, k).c_str());
    // For an unknown key the program prints nothing and exits with 1, so empty output gives an
    // undefined value. A hit is returned as hexadecimal text, not as a Scheme number. The string
    // is a copy, made before `out` is freed.
    SCM r = (out != nullptr && *out != '\0') ? scm_from_latin1_string(out) : SCM_UNDEFINED;
    free(out);
    return r;
}
