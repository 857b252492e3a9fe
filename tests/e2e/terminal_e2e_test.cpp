// A terminal at either end of the program: frames are never written to
// one, and input awaited from one is announced, not waited for in silence.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run.h"

namespace {

const std::string waiting =
    "[fyrn] Warning: Standard input is a terminal, waiting for frames from it: "
    "redirect a file or a pipe to it (Ctrl-D ends the input)!\n";
const std::string ctrl_d = "\x04";

}  // namespace

TEST(TerminalE2e, NoFramesToATerminal) {
    const std::string frame(96, 'x');
    struct row {
        std::vector<std::string> args;
        std::string input;  // empty: standard input is the terminal too
        std::string err;
    };
    const row rows[] = {
        {{"-i", "420p:w=8,h=8", "-o", "420p"}, frame,
         "[420p] Error: Standard output is a terminal: redirect it to a file or a pipe!\n"},
        {{"-i", "420p:w=8,h=8", "-f", "toonclean", "-o", "y4m"}, frame,
         "[y4m] Error: Standard output is a terminal: redirect it to a file or a pipe!\n"},
        // Before anything is read: the header of the y4m import, or input
        // from the terminal, which would be waited for first.
        {{"-i", "y4m", "-o", "y4m"}, "not a stream\n",
         "[y4m] Error: Standard output is a terminal: redirect it to a file or a pipe!\n"},
        {{"-i", "y4m", "-o", "420p"}, "",
         "[420p] Error: Standard output is a terminal: redirect it to a file or a pipe!\n"},
    };
    for (const row &r : rows) {
        tty_run how;
        how.stdout_terminal = true;
        how.stdin_terminal = r.input.empty();
        how.input = r.input;
        tty_result t = run_fyrn_on_terminal(r.args, how);
        EXPECT_EQ(t.r.status, 1) << r.args[3];
        EXPECT_EQ(t.r.err, r.err) << r.args[3];
        EXPECT_EQ(t.terminal, "") << r.args[3];
    }

    // Text for the terminal is fine, and test mode writes no frames.
    tty_run how;
    how.stdout_terminal = true;
    how.input = frame;
    tty_result t = run_fyrn_on_terminal({"-i", "420p:w=8,h=8", "-o", "null"}, how);
    EXPECT_EQ(t.r.status, 0) << t.r.err;
    EXPECT_NE(t.terminal.find("FRAMES=1"), std::string::npos) << t.terminal;
    t = run_fyrn_on_terminal({"-t", "-i", "420p:w=8,h=8", "-o", "420p"}, how);
    EXPECT_EQ(t.r.status, 0) << t.r.err;
    EXPECT_EQ(t.r.err, "");
}

TEST(TerminalE2e, InputFromATerminalIsAnnouncedOnce) {
    for (const char *threads : {"FYRN_THREADS=1", "FYRN_THREADS=3"}) {
        tty_run how;
        how.stdin_terminal = true;
        how.typed = ctrl_d;  // typed only once the program says it waits
        how.typed_after = waiting;
        how.env = {threads};
        tty_result t = run_fyrn_on_terminal({"-i", "420p:w=8,h=8", "-o", "420p"}, how);
        EXPECT_EQ(t.r.status, 0) << threads;
        EXPECT_EQ(t.r.err, waiting) << threads;
        EXPECT_EQ(t.r.out, "") << threads;

        t = run_fyrn_on_terminal({"-i", "y4m", "-o", "null"}, how);
        EXPECT_EQ(t.r.status, 1) << threads;
        EXPECT_EQ(t.r.err, waiting + "[y4m] Error: Missing YUV4MPEG2 stream header!\n"
                                     "[fyrn_init] Error: Init failed on 'y4m'!\n")
            << threads;
    }

    // Test mode reads nothing, so it waits for nothing.
    tty_run how;
    how.stdin_terminal = true;
    tty_result t = run_fyrn_on_terminal({"-t", "-i", "420p:w=8,h=8", "-o", "420p"}, how);
    EXPECT_EQ(t.r.status, 0);
    EXPECT_EQ(t.r.err, "");
}
