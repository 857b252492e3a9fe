// The program driver: the command line, the usage text and help modes, and
// the outcome of building, initialising and running the chain.
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string_view>

#include "host/host.h"
#include "image/text.h"

namespace {

// Kinds 0 to 6 index both option_help and the counts in print_option_table, so their values must
// stay in step with that array. opt_version is 7, one past its end, so version_options must not be
// handed to print_option_table. opt_end fills the closing row of each table and is also what
// kind_of returns for an argument it does not know.
enum option_kind : int {
    opt_help = 0,
    opt_full_help = 1,
    opt_input = 2,
    opt_output = 3,
    opt_filter = 4,
    opt_log = 5,
    opt_test = 6,
    opt_version = 7,  // beside the usage text, never printed in it
    opt_end = -1,
};

// One spelling of an option. Spellings of the same option are rows sharing a kind, and a table
// ends at the row whose text is null, which is what the loops test for.
struct option_row {
    const char *text;
    int kind;
};

constexpr option_row help_options[] = {{"-h", opt_help}, {"--help", opt_help}, {nullptr, opt_end}};
constexpr option_row full_help_options[] = {
    {"--full-help", opt_full_help}, {"--fullhelp", opt_full_help}, {"--full_help", opt_full_help},
    {nullptr, opt_end}};
// Kept apart from main_options because fyrn_main handles the log before its main loop and blanks
// both arguments.
constexpr option_row log_options[] = {{"-l", opt_log}, {"--log", opt_log}, {nullptr, opt_end}};
constexpr option_row main_options[] = {
    {"-i", opt_input},  {"--input", opt_input}, {"-o", opt_output}, {"--output", opt_output},
    {"-f", opt_filter}, {"--filter", opt_filter}, {"-t", opt_test},   {"--test", opt_test},
    {nullptr, opt_end}};

constexpr int option_kinds = 7;
// Indexed by option_kind. Each text starts with a space because it is printed directly after the
// spellings, and ends its own line.
constexpr const char *option_help[option_kinds] = {
    (" - display this help text.\n"
     "    If you need a help for specific module, add the module specification\n"
     "    to the command line: fyrn -h -o 420p -o null -f timecode\n"),
    " - display the help for all modules.\n",
    " in[:arg] - select the input module. This is a mandatory option.\n",
    " out[:arg] - select the output module. This is a mandatory option.\n",
    (" filter[@frames][:arg] - append the filter module\n"
     "    to a filter chain. This option may be used multiple times.\n"),
    " log_file - log all messages to a file.\n",
    " - initialize the filter chain, but don't process any input.\n",
};

constexpr const char *product = "fyrnwork 0.2";

constexpr option_row version_options[] = {{"--version", opt_version}, {nullptr, opt_end}};

// The lines carry no newline of their own; print_usage adds one to each.
constexpr const char *banner[] = {
    product,
    "",
    "Call: fyrn -i in[:arg] -o out[:arg] [-f filter[@frames][:arg] ...] [options]",
    "  or: fyrn -h [-i in ...] [-o out ...] [-f filter ...] [options]",
    "  or: fyrn --full-help [options]",
    "",
    "SYNTAX:",
    "in - specifies an input module (i.e., 420p).",
    "out - specifies an output module (i.e., null).",
    "filter - specifies a filter module (i.e., timecode).",
    "arg - presents a list of module parameters in the form:",
    "    name1=value1,name2=value2 and so on.",
    "    If a value is 1, it may be omitted (name2 means name2=1).",
    "frames - presents a list of frame ranges in the form: f1-f2,f3-f4 and so on.",
    "    The frame numbering starts from 1, ranges are inclusive",
    "    (11-20 means process 10 frames including frames 11 and 20).",
    "    The 1-frame range may be specified with a single number",
    "    (11-11 is equal to just 11).",
    "    The frames are counted for each filter individually, so if some filter",
    "    in the chain changes a frame rate (adds or drops frames)",
    "    the frame numbering will be shifted. I.e., after an inverse telecine filter",
    "    the 30th frame becomes the 24th frame for consecutive filters.",
    "",
    "Full fyrn command line may look like this:",
    "fyrn -i 420p:w=640,h=480 -o 420p -f toonclean:demo -f timecode@100-200:x=10,y=10",
    "",
};

// Prints one entry for each kind present in the table, in the order of the enum rather than of the
// rows. For main_options, kind 2 has two rows, so "-i" and "--input" are joined as "-i|--input",
// followed by option_help[2].
void print_option_table(const option_row *table) {
    int counts[option_kinds] = {};
    for (const option_row *row = table; row->text; ++row) ++counts[row->kind];
    for (int kind = 0; kind < option_kinds; ++kind) {
        // Without this, a table such as log_options would also print the help of the six kinds it
        // does not hold.
        if (!counts[kind]) continue;
        bool first = true;
        for (const option_row *row = table; row->text; ++row) {
            if (row->kind != kind) continue;
            log_help(first ? "%s" : "|%s", row->text);
            first = false;
        }
        log_help("%s", option_help[kind]);
    }
}

void print_usage() {
    for (const char *line : banner) log_help("%s\n", line);
    log_help("OPTIONS:\n");
    for (const option_row *table : {help_options, full_help_options, log_options, main_options})
        print_option_table(table);
    log_help("\n");
}

void print_usage_modules() {
    print_usage();
    log_help("INPUT MODULES:\n");
    list_modules(import_registry(), true);
    log_help("\nOUTPUT MODULES:\n");
    list_modules(export_registry(), true);
    log_help("\nFILTER MODULES:\n");
    list_modules(filter_registry(), true);
    log_help("\n");
}

// Position of the first argument equal to any text of the table, or 0.
int find_option(int argc, char **argv, const option_row *table) {
    // The program name at index 0 is passed over, which leaves 0 free to mean "not found".
    // Arguments are compared whole, so "-lfile" does not match "-l".
    for (int i = 1; i < argc; ++i)
        for (const option_row *row = table; row->text; ++row)
            if (std::strcmp(argv[i], row->text) == 0) return i;
    return 0;
}

// Knows only the options of main_options. The log and help options must therefore be blanked
// before the main loop, or they would come back as opt_end and be reported as invalid.
int kind_of(const char *arg) {
    for (const option_row *row = main_options; row->text; ++row)
        if (std::strcmp(arg, row->text) == 0) return row->kind;
    return opt_end;
}

// Frames written to a terminal are screenfuls of noise that can leave it
// garbled, and nobody means them: refused before anything is read (the y4m
// import reads its header when the chain starts). The null export writes
// only its report lines, the png export its files.
bool frames_to_terminal(const fyrn_chain *chain) {
    // The order of the tests matters: out->module is read only once out is known to be an export.
    // A chain that lacks an import at its head or an export at its tail is not judged here and
    // goes on to fyrn_init.
    const fyrn_ctx *out = chain->last;
    if (!fyrn_is_import(chain->first) || !fyrn_is_export(out) || std::strcmp(out->module->name, "null") == 0 ||
        std::strcmp(out->module->name, "png") == 0 || !::isatty(STDOUT_FILENO))
        return false;
    log_error("[%s] Error: Standard output is a terminal: redirect it to a file or a pipe!\n",
              out->module->name);
    return true;
}

// Every way out of the driver: output that could not be written turns any
// outcome into a failure, reported while the log is still open.
int finish(fyrn_chain *chain, int status) {
    // The chain is released first, so that output written during its release is still covered by
    // the check below. The status is only ever raised to 1, never reset, and the chain may be
    // null, as it is in the help modes.
    fyrn_free(chain);
    if (!fyrn_check_output()) status = 1;
    if (!fyrn_set_log(nullptr)) status = 1;
    return status;
}

}  // namespace

int fyrn_main(int argc, char **argv) {
    // A reader that goes away must show as a failed write with a message,
    // not as a silent death by signal.
    std::signal(SIGPIPE, SIG_IGN);
    // Must run before any file is opened: the system hands out the lowest free descriptor, so with
    // standard output closed a log or module file could otherwise become descriptor 1 and receive
    // the frames.
    fyrn_hold_std_descriptors();

    // Comes before every path that lists or looks up modules, since those read the registries.
    register_builtin_modules();

    // Prints the same text as -h, but as a failure: the status is 1 here and 0 there.
    if (argc < 2) {
        log_error("[%s] Error: Missing mandatory options!\n", "fyrn");
        print_usage_modules();
        return finish(nullptr, 1);
    }

    // Stands in for arguments already dealt with; the main loop skips empty ones. It is static
    // because argv still points to it after this function returns.
    static char empty[] = "";
    // Handled before the other options, wherever it stands on the command line, so that later
    // messages and help text reach the log. With "--version -l out.txt" the version goes to
    // out.txt.
    if (const int at = find_option(argc, argv, log_options)) {
        if (at + 1 >= argc) {
            log_error("[%s] Error: Missing log file name!\n", "fyrn");
            return finish(nullptr, 1);
        }
        if (!fyrn_set_log(argv[at + 1])) return finish(nullptr, 1);
        argv[at] = empty;
        argv[at + 1] = empty;
    }

    // Tested before the help options, so it wins when both are given, and the remaining arguments
    // are not examined.
    if (find_option(argc, argv, version_options)) {
        log_help("%s\n", product);
        return finish(nullptr, 0);
    }

    // Takes precedence over -h and over any module options, which are left unread.
    if (find_option(argc, argv, full_help_options)) {
        print_usage();
        log_help("*** INPUT MODULES:\n\n");
        list_modules(import_registry(), false);
        log_help("*** OUTPUT MODULES:\n\n");
        list_modules(export_registry(), false);
        log_help("*** FILTER MODULES:\n\n");
        list_modules(filter_registry(), false);
        return finish(nullptr, 0);
    }

    // Stays null in help mode, where specifications are only explained and no chain is built.
    fyrn_chain *chain = nullptr;
    const bool help_mode = find_option(argc, argv, help_options) != 0;
    if (help_mode) {
        print_usage_modules();
        argv[find_option(argc, argv, help_options)] = empty;
    } else {
        chain = fyrn_create();
    }

    bool test_mode = false;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (!*arg) continue;
        const int kind = kind_of(arg);
        if (kind == opt_input || kind == opt_output || kind == opt_filter) {
            if (i + 1 >= argc) {
                log_error(kind == opt_input    ? "[%s] Error: Missing input module name!\n"
                          : kind == opt_output ? "[%s] Error: Missing output module name!\n"
                                               : "[%s] Error: Missing filter module name!\n",
                          "fyrn");
                return finish(chain, 1);
            }
            // Takes the value along with its option, so the loop does not judge it as an option
            // itself, even if it starts with a dash.
            const char *spec = argv[++i];
            // An unknown module is reported by the help call but does not stop the loop or change
            // the exit status, as these functions return nothing.
            if (help_mode) {
                if (kind == opt_input) fyrn_help_import(spec);
                else if (kind == opt_output) fyrn_help_export(spec);
                else fyrn_help_filter(spec);
                continue;
            }
            const int added = kind == opt_input    ? fyrn_add_import(chain, spec)
                              : kind == opt_output ? fyrn_add_export(chain, spec)
                                                   : fyrn_add_filter(chain, spec);
            if (!added) return finish(chain, 1);
        } else if (kind == opt_test) {
            test_mode = true;
        } else {
            log_error("[%s] Error: Invalid option: '%s'!\n", "fyrn", shown_text(arg).c_str());
            return finish(chain, 1);
        }
    }

    if (help_mode) return finish(chain, 0);
    // A test run is let through because it ends before any frame is processed.
    if (!test_mode && frames_to_terminal(chain)) return finish(chain, 1);
    if (!fyrn_init(chain)) return finish(chain, 1);
    if (test_mode) return finish(chain, 0);
    // Reached only once the chain has initialised and frames are about to be processed. A test run
    // returns above, so a log that has received no message is not emptied by it.
    fyrn_start_log();
    // The watch covers the run alone. During setup and the final release a signal keeps its
    // earlier handling, so a single one is not merely noted in a flag.
    fyrn_watch_interrupts();
    const int ran = fyrn_run(chain);
    fyrn_unwatch_interrupts();
    return finish(chain, ran ? 0 : 1);
}
