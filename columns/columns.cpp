// columns: the program.  Processes the options, opens the input and runs
// the layout.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "columns.h"
#include "zp_std_fds.h"

namespace {

// The layout keeps these pointers without copying the text, so the options record is released only
// after the run.
const char* text_opt(int index) {
    return fw_have(&columnsOptions, index) ? columnsOptions.descs[index].arg : nullptr;
}

long num_opt(int index, long dflt) {
    return fw_have(&columnsOptions, index) ? columnsOptions.descs[index].num : dflt;
}

col_opts_t options_from_record() {
    col_opts_t o;
    // The struct's own default is passed as the fallback, so an option not given leaves it
    // unchanged.
    o.width = num_opt(INDEX_OPT_WIDTH, o.width);
    o.tab_width = num_opt(INDEX_OPT_TAB_WIDTH, o.tab_width);
    o.columns = num_opt(INDEX_OPT_COLUMNS, 0);
    o.col_width = num_opt(INDEX_OPT_COL_WIDTH, 0);
    o.spread = num_opt(INDEX_OPT_SPREAD, 0);
    o.fill = HAVE_OPT(FILL);
    o.by_columns = HAVE_OPT(BY_COLUMNS);
    o.sort = HAVE_OPT(SORT);
    o.indent = text_opt(INDEX_OPT_INDENT);
    o.first_indent = text_opt(INDEX_OPT_FIRST_INDENT);
    o.format = text_opt(INDEX_OPT_FORMAT);
    o.separation = text_opt(INDEX_OPT_SEPARATION);
    o.line_separation = text_opt(INDEX_OPT_LINE_SEPARATION);
    o.ending = text_opt(INDEX_OPT_ENDING);
    return o;
}

}  // namespace

int columns_main(int argc, char** argv) {
    zp_open_std_fds();
    optionProcess(&columnsOptions, argc, argv);
    col_opts_t o = options_from_record();

    // Must come before the run, because col_add_line hands this text to snprintf unchecked.
    if (o.format && !col_format_ok(o.format)) {
        fprintf(stderr,
                "%s error:  the format `%s' must hold exactly one string conversion "
                "(%%s) and no other\n",
                columnsOptions.prog_name ? columnsOptions.prog_name : "columns", o.format);
        optionUsage(&columnsOptions, 1);
    }

    if (HAVE_OPT(INPUT)) {
        const char* name = OPT_ARG(INPUT);
        if (freopen(name, "r", stdin) == nullptr) {
            // Saved at once, since the calls that print the message may change errno.
            int err = errno;
            fprintf(stderr, "Error %d (%s) opening %s\n", err, strerror(err), name);
            optionUsage(&columnsOptions, 1);
        }
        o.input_name = name;
    }

    // Static because stdout goes on using the buffer after this function returns, until the stream
    // is closed at exit. It has to be set before the first output.
    static char out_buf[1 << 16];
    setvbuf(stdout, out_buf, _IOFBF, sizeof out_buf);
    if (columns_run(o, stdin, stdout) == COL_NO_INPUT) {
        fputs("columns warning:  no input text was read\n", stderr);
        return 0;
    }
    // Buffered data may fail only when flushed, so the flush comes first. ferror then catches a
    // write that failed earlier, during the layout.
    if (fflush(stdout) != 0 || ferror(stdout)) fserr_die("error writing the output text");
    optionFree(&columnsOptions);
    return 0;
}
