// The command line, help channels and error statuses of the fyrn binary.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "run.h"
#include "texts.h"

namespace {

// Runs the fyrn binary as a whole process and holds its exit status, standard output, standard
// error and log file against expected texts. A case passes an argument list, and input bytes where
// frames matter, to run_fyrn and reads the run_result that comes back. Together the tests cover
// option parsing and module lookup, then module init, then the frames themselves; the bracketed
// prefix of a message tells which module or function spoke. The tests share only this constant and
// can run in any order, as those that need a log file get its name from temp_path and remove it at
// the end. Help texts come from texts.h, but messages are spelled out here, so rewording one in
// the program means changing it here too.
const std::string usage = usage_text;

}  // namespace

TEST(DriverE2e, LogFileTakesEveryChannel) {
    const std::string log = temp_path("log1");
    // With nothing but a log option the run still fails at init, and the error is expected twice,
    // on standard error and in the log. Warnings behave differently, as the last run of this test
    // shows.
    run_result r = run_fyrn({"-l", log});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "[fyrn_init] Error: Missing import module!\n");
    EXPECT_EQ(read_file(log), "[fyrn_init] Error: Missing import module!\n");

    // Help goes to the log only; nothing reaches standard output.
    r = run_fyrn({"--log", log, "-h"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // The log is the same file as in the run before, so usage standing at its very start also
    // proves that each run starts the log afresh instead of appending.
    EXPECT_EQ(read_file(log).substr(0, usage.size()), usage);

    // Warnings go to the log instead of standard error.
    r = run_fyrn({"-l", log, "-i", "420p:w=4,h=4", "-o", "null"}, std::string(10, 'x'));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(log), "[420p] Warning: Frame 1 - partial frame read!\n");
    std::remove(log.c_str());
}

TEST(DriverE2e, LogOptionErrors) {
    run_result r = run_fyrn({"-i", "420p:w=4,h=4", "-l"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "[fyrn] Error: Missing log file name!\n");

    // The log is opened before help is printed: when that fails, the run ends with nothing on
    // standard output although -h was given.
    r = run_fyrn({"-l", "/nonexistent-dir/fyrn.log", "-h"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "[fyrn_set_log] Error: Can't create log file '/nonexistent-dir/fyrn.log'!\n");
    EXPECT_EQ(r.out, "");

    // Only the first log option opens the log; the second is no option at all.
    const std::string a = temp_path("loga"), b = temp_path("logb");
    r = run_fyrn({"-l", a, "-l", b});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "[fyrn] Error: Invalid option: '-l'!\n");
    // The first log is already open when the second -l is rejected, so the message must be found
    // in it.
    EXPECT_EQ(read_file(a), "[fyrn] Error: Invalid option: '-l'!\n");
    std::remove(a.c_str());
    std::remove(b.c_str());
}

TEST(DriverE2e, FullHelpIgnoresEverythingElse) {
    // All three spellings must win over an unknown module before them and an invalid option after
    // them, neither of which may leave a message.
    for (const char *option : {"--full-help", "--fullhelp", "--full_help"}) {
        run_result r = run_fyrn({"-i", "nosuch", option, "-x"});
        EXPECT_EQ(r.status, 0) << option;
        EXPECT_EQ(r.err, "");
        const std::string imports = std::string("*** INPUT MODULES:\n\n") + import_411p_help + import_420p_help +
                                    import_422p_help + import_444p_help + import_y4m_help +
                                    "*** OUTPUT MODULES:\n\n" + export_411p_help + export_420p_help +
                                    export_422p_help + export_444p_help + export_null_help + export_png_help + export_y4m_help +
                                    "*** FILTER MODULES:\n\n";
        // Only the start of the output is compared, up to the filter heading. A new import or
        // export module changes the expected text above; a new filter does not.
        EXPECT_EQ(r.out.substr(0, usage.size() + imports.size()), usage + imports);
    }
}

TEST(DriverE2e, VersionOnStandardOutput) {
    // Anywhere on the line, and ahead of everything else but the log option.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--version"}, {"-i", "420p:w=640", "--version", "-h", "--full-help"}}) {
        const run_result r = run_fyrn(args, {}, without_stdin());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "fyrnwork 0.2\n");
        EXPECT_EQ(r.err, "");
    }
}

TEST(DriverE2e, HelpForNamedModules) {
    // Parameters after the colon play no part in help, and repeated -o options each give their
    // text, in command line order. This differs from a run, where the last -o wins.
    run_result r = run_fyrn({"-h", "-i", "420p:w=640", "-o", "null", "-o", "420p"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Stops the test when no module help follows the usage, before the unsigned subtraction below
    // relies on the length of the output.
    ASSERT_GT(r.out.size(), usage.size());
    const std::string tail = std::string(import_420p_help) + export_null_help + export_420p_help;
    EXPECT_EQ(r.out.substr(0, usage.size()), usage);
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);

    // Unknown modules are reported in command line order, here the filter before the import, and
    // leave the status at 0. Module names are case-sensitive, so 420P is not 420p.
    r = run_fyrn({"--help", "-f", "nosuch", "-i", "420P"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "[fyrn_help_filter] Error: Unknown module: 'nosuch'!\n"
              "[fyrn_help_import] Error: Unknown module: '420P'!\n");

    r = run_fyrn({"-h", "-o", ":x"});
    EXPECT_EQ(r.err,
              "[fyrn_help_export] Error: Empty module name: ':x'!\n"
              "[fyrn_help_export] Error: Unknown module: ':x'!\n");

    // The usage is still printed before the repeated option is refused, so this run has both help
    // output and status 1.
    r = run_fyrn({"-h", "-h"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.substr(0, usage.size()), usage);
    EXPECT_EQ(r.err, "[fyrn] Error: Invalid option: '-h'!\n");
}

TEST(DriverE2e, CommandLineErrors) {
    struct error_case {
        std::vector<std::string> args;
        std::string err;
    };
    // Where the name itself is malformed, create_module gives the cause and its caller adds a
    // second line with the whole specification. The long name has 26 + 6 = 32 characters, which is
    // already too many. A range after @ is refused for imports and exports, while the filter row
    // with @5 fails only because its name is unknown.
    const error_case cases[] = {
        {{"-i"}, "[fyrn] Error: Missing input module name!\n"},
        {{"-i", "420p:w=4,h=4", "-o"}, "[fyrn] Error: Missing output module name!\n"},
        {{"--filter"}, "[fyrn] Error: Missing filter module name!\n"},
        {{"-x"}, "[fyrn] Error: Invalid option: '-x'!\n"},
        {{"-i", "420p:w=4,h=4", "foo"}, "[fyrn] Error: Invalid option: 'foo'!\n"},
        // The argument after -i is its specification, whatever it looks like.
        {{"-i", "-o", "null"}, "[fyrn_create_import] Error: Unknown import module: '-o'!\n"},
        {{"-i", "420P:w=4,h=4"}, "[fyrn_create_import] Error: Unknown import module: '420P:w=4,h=4'!\n"},
        {{"-o", "nosuch"}, "[fyrn_create_export] Error: Unknown export module: 'nosuch'!\n"},
        {{"-f", "nosuch@5:x=1"}, "[fyrn_create_filter] Error: Unknown filter module: 'nosuch@5:x=1'!\n"},
        {{"-i", ":w=640"},
         "[create_module] Error: Empty module name: ':w=640'!\n"
         "[fyrn_create_import] Error: Unknown import module: ':w=640'!\n"},
        {{"-f", "@5"},
         "[create_module] Error: Empty module name: '@5'!\n"
         "[fyrn_create_filter] Error: Unknown filter module: '@5'!\n"},
        {{"-o", "abcdefghijklmnopqrstuvwxyz012345:x=1"},
         "[create_module] Error: Module name too long: 'abcdefghijklmnopqrstuvwxyz012345'!\n"
         "[fyrn_create_export] Error: Unknown export module: 'abcdefghijklmnopqrstuvwxyz012345:x=1'!\n"},
        {{"-i", "420p@5"},
         "[create_module] Error: Range can't be used here: '420p@5'!\n"
         "[fyrn_create_import] Error: Unknown import module: '420p@5'!\n"},
        {{"-o", "null@1-2:x"},
         "[create_module] Error: Range can't be used here: 'null@1-2:x'!\n"
         "[fyrn_create_export] Error: Unknown export module: 'null@1-2:x'!\n"},
        {{"-i", "420p:w=4,h=4"}, "[fyrn_init] Error: Missing export module!\n"},
        {{"-o", "null"}, "[fyrn_init] Error: Missing import module!\n"},
    };
    for (const error_case &c : cases) {
        run_result r = run_fyrn(c.args);
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

TEST(DriverE2e, ModuleInitErrors) {
    struct error_case {
        std::string import, export_spec, err;
    };
    // Each failure gives the module's own message and then the init line naming that module.
    // Parameter errors come ahead of the size check: 'w=' and 'x=5' leave the size unset, yet no
    // frame size message appears. Numbers must be whole, so '12x' is refused and not read as 12.
    // Height 482 is even but leaves 2 when divided by 4, which interlaced 4:2:0 can't take. In the
    // last two rows the import is valid and the export fails.
    const error_case cases[] = {
        {"420p", "null",
         "[420p] Error: Incorrect frame size: 0 x 0 !\n[fyrn_init] Error: Init failed on '420p'!\n"},
        {"420p:w=640,h=-2", "null",
         "[420p] Error: Incorrect frame size: 640 x -2 !\n[fyrn_init] Error: Init failed on '420p'!\n"},
        {"420p:w=641,h=480", "null",
         "[420p] Error: Uneven frame size: 641 x 480!\n[fyrn_init] Error: Init failed on '420p'!\n"},
        {"420p:w=640,h=482", "null",
         "[420p] Error: Height of interlaced frame must be multiple of 4: height=482 !\n"
         "[fyrn_init] Error: Init failed on '420p'!\n"},
        {"420p:w=640,h=480,fps=0", "null",
         "[420p] Error: Incorrect FPS: 0 !\n[fyrn_init] Error: Init failed on '420p'!\n"},
        {"420p:w=640,h=480,fps_div=-1", "null",
         "[420p] Error: Incorrect FPS_DIV: -1 !\n[fyrn_init] Error: Init failed on '420p'!\n"},
        {"420p:w=abc,h=4", "null",
         "[420p] Error: Bad parameter value: 'w=abc'\n[fyrn_init] Error: Init failed on '420p'!\n"},
        {"420p:w=12x,h=4", "null",
         "[420p] Error: Bad parameter value: 'w=12x'\n[fyrn_init] Error: Init failed on '420p'!\n"},
        {"420p:w=", "null",
         "[420p] Error: Bad parameter value: 'w='\n[fyrn_init] Error: Init failed on '420p'!\n"},
        {"420p:x=5", "null",
         "[420p] Error: Unknown parameter: 'x'\n[fyrn_init] Error: Init failed on '420p'!\n"},
        {"420p:wx=5", "null",
         "[420p] Error: Unknown parameter: 'wx'\n[fyrn_init] Error: Init failed on '420p'!\n"},
        {"420p:w=4,h=6,il=0", "420p:il=1",
         "[420p] Error: Height must be multiple of 4 for interlacing: h=6 !\n"
         "[fyrn_init] Error: Init failed on '420p'!\n"},
        {"420p:w=4,h=4", "420p:mpeg1=x",
         "[420p] Error: Bad parameter value: 'mpeg1=x'\n[fyrn_init] Error: Init failed on '420p'!\n"},
    };
    for (const error_case &c : cases) {
        run_result r = run_fyrn({"-i", c.import, "-o", c.export_spec}, {}, without_stdin());
        EXPECT_EQ(r.status, 1) << c.import;
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(DriverE2e, TestModeInitialisesWithoutReading) {
    // The input holds two full frames of 640 * 480 * 3 / 2 = 460800 bytes, yet the report has no
    // FRAMES line, unlike that of a normal run with the null export.
    run_result r = run_fyrn({"-t", "-i", "420p:w=640,h=480,fps=30000,fps_div=1001", "-o", "null"},
                            std::string(460800 * 2, 'x'));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "WIDTH=640\nHEIGHT=480\nFPS=30000\nFPS_DIV=1001\n");
    EXPECT_EQ(r.err, "");
}

TEST(DriverE2e, OptionOrderAndLastStreamModuleWin) {
    const std::string input = random_bytes(24 * 3, 5);  // three 4 x 4 frames
    run_result a = run_fyrn({"-i", "420p:w=4,h=4", "-o", "null"}, input);
    EXPECT_EQ(a.out, "WIDTH=4\nHEIGHT=4\nFPS=25\nFPS_DIV=1\nFRAMES=3\n");
    run_result b = run_fyrn({"-o", "null", "-i", "420p:w=4,h=4"}, input);
    EXPECT_EQ(b.out, a.out);
    // Had the first import won, 8 x 8 frames of 96 bytes would turn these 72 bytes into one
    // partial frame; the equal report shows that the last -i and the last -o are used.
    run_result c = run_fyrn({"-o", "420p", "-i", "420p:w=8,h=8", "-o", "null", "-i", "420p:w=4,h=4"}, input);
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.out, a.out);
}

TEST(DriverE2e, NullExportReport) {
    // The null export accepts any parameters. Empty input is a clean end with zero frames, so no
    // partial frame warning may appear.
    run_result r = run_fyrn({"-i", "420p:w=640,h=480", "-o", "null:anything=1,goes"}, {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "WIDTH=640\nHEIGHT=480\nFPS=25\nFPS_DIV=1\nFRAMES=0\n");
    EXPECT_EQ(r.err, "");
}

TEST(DriverE2e, PartialFrameEndsTheInput) {
    const std::string input = random_bytes(24 * 2 + 12, 9);  // two and a half 4 x 4 frames
    run_result r = run_fyrn({"-i", "420p:w=4,h=4", "-o", "420p"}, input);
    EXPECT_EQ(r.status, 0);
    // The input is 60 bytes: the two whole frames, 48 bytes, come out unchanged and the 12 left
    // over are dropped. Frames are counted from 1 in messages, so the broken one is number 3.
    EXPECT_EQ(r.out, input.substr(0, 48));
    EXPECT_EQ(r.err, "[420p] Warning: Frame 3 - partial frame read!\n");
}

TEST(DriverE2e, ExportInterlacingRules) {
    // Height 6 cannot be interlaced: a warning, then progressive frames pass.
    const std::string frames = random_bytes(4 * 6 * 3 / 2 * 2, 11);
    run_result r = run_fyrn({"-i", "420p:w=4,h=6,il=0", "-o", "420p"}, frames);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "[420p] Warning: Interlacing impossible (h=6).\n");
    EXPECT_EQ(r.out, frames);
    // An explicit il=0 asks for progressive output, so the same frames pass without the warning.
    r = run_fyrn({"-i", "420p:w=4,h=6,il=0", "-o", "420p:il=0"}, frames);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, frames);
    // With il=2 the warning is followed by a failure. No init line follows it, unlike il=1 in
    // ModuleInitErrors, which is refused at init.
    r = run_fyrn({"-i", "420p:w=4,h=6,il=0", "-o", "420p:il=2"}, frames);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "[420p] Warning: Interlacing impossible (h=6).\n"
              "[420p] Error: Can't process interlaced frame!\n");
    EXPECT_EQ(r.out, "");
}

TEST(DriverE2e, ClosedPipeIsAWriteFailure) {
    const std::string frames = random_bytes(64 * 64 * 3 / 2 * 4, 3);
    run_result r = run_fyrn({"-i", "420p:w=64,h=64", "-o", "420p"}, frames, stdout_closed());
    EXPECT_EQ(r.status, 1);
    // Four frames are offered but a single message is expected: the run stops at the first failed
    // write and reports it as an ordinary error with status 1.
    EXPECT_EQ(r.err, "[420p] Error: Frame 1 - write failed!\n");
}

TEST(DriverE2e, FrameSizesBeyondMemoryEndCleanly) {
    // 65536 * 65536 is 2 to the 32nd, which wraps to 0 in 32 bits, so a size computed that way
    // would look harmless. The second width is the largest even int; its height of 2 needs il=0,
    // because interlaced heights must be multiples of 4.
    for (const char *spec : {"420p:w=65536,h=65536", "420p:w=2147483646,h=2,il=0"}) {
        run_result r = run_fyrn({"-i", spec, "-o", "420p"}, {}, without_stdin());
        EXPECT_EQ(r.status, 1) << spec;
        EXPECT_EQ(r.err, "\n[420p] Out of memory!\n") << spec;
        EXPECT_EQ(r.out, "");
    }
    // The 420p form fits an int, the internal 4:4:4 work frame does not.
    run_result r = run_fyrn({"-i", "420p:w=32768,h=32768", "-o", "null"}, {}, without_stdin());
    EXPECT_EQ(r.status, 1);
    // 32768 * 32768 * 3 / 2 is 1610612736, below the int limit of 2147483647, while three full
    // planes need 3221225472. The message therefore comes from fyrn_run and not from the module.
    EXPECT_EQ(r.err, "\n[fyrn_run] Out of memory!\n");
}
