// reil through the binary: its help, the height checks, and that it gives
// exactly the chroma of a direct upsampling in the new mode.
#include <gtest/gtest.h>

#include <string>

#include "help_check.h"
#include "run.h"
#include "texts.h"

namespace {

// Runs the built binary on generated 4:2:0 streams and compares exit status, error text and output
// bytes with fixed expectations or a second run. The help text below must match exactly, line
// breaks included. The height cases pin down which frame heights are refused and in what order the
// checks come. The last test needs no stored reference pictures: it runs each stream once with
// reil and once with an import already in the wanted mode, and the two outputs must be identical.
constexpr const char *reil_help =
    "** reil: Change the chroma planes upsampling method\n"
    "- Author: Tamrix\n"
    "- Version: 0.2\n"
    "    The function of this filter is the same as downsample chroma planes\n"
    "    and then upsample them using given interlacing mode.\n"
    "  Parameters:\n"
    "  * il: New interlacing mode of chroma planes\n"
    "  - Values: 0, 1\n"
    "  - Default: 0\n"
    "    0 - convert to progressive;\n"
    "    1 - convert to interlaced.\n"
    "\n";

TEST(ReilE2e, Help) {
    expect_filter_help({"reil"}, reil_help);
    expect_in_full_help(reil_help);
}

TEST(ReilE2e, HeightChecks) {
    struct height_case {
        int h;
        const char *import_il;
        std::string error;  // empty: accepted
    };
    // A height of 6 breaks both rules, being below 8 and not a multiple of 4, yet only the first
    // is reported, so the minimum is tested before the multiple. The 10 and 14 rows get past the
    // minimum and reach the second check.
    const height_case cases[] = {
        {2, "0", "[reil] Error: Frame height too small: h=2 < 8 !\n"},
        {4, "1", "[reil] Error: Frame height too small: h=4 < 8 !\n"},
        {6, "0", "[reil] Error: Frame height too small: h=6 < 8 !\n"},
        {10, "0", "[reil] Error: Frame height isn't multiple of 4: h=10 !\n"},
        {14, "0", "[reil] Error: Frame height isn't multiple of 4: h=14 !\n"},
        {8, "0", ""},
        {8, "1", ""},
        {12, "0", ""},
    };
    // The three spellings cover the default, a bare il and an explicit il=0; the height rule must
    // hold whichever mode is asked for.
    for (const height_case &c : cases)
        for (const char *reil : {"reil", "reil:il", "reil:il=0"}) {
            const std::string import =
                "420p:w=4,h=" + std::to_string(c.h) + ",il=" + c.import_il;
            // The input is empty, so an accepted height ends with status 0 and no messages without
            // a frame being processed.
            const run_result r = run_fyrn({"-i", import, "-f", reil, "-o", "420p"}, "");
            const std::string label = import + " " + reil;
            if (c.error.empty()) {
                EXPECT_EQ(r.status, 0) << label;
                EXPECT_EQ(r.err, "") << label;
            } else {
                EXPECT_EQ(r.status, 1) << label;
                // A refusal gives two lines, the filter's own reason and then the one from the
                // program's init, which names the filter without its parameters.
                EXPECT_EQ(r.err, c.error + "[fyrn_init] Error: Init failed on 'reil'!\n") << label;
            }
        }
}

// This returns a value, so it can't use the ASSERT macros, which need a void function. A failed
// run is recorded and its output still returned.
std::string run_ok(const std::vector<std::string> &args, const std::string &input) {
    const run_result r = run_fyrn(args, input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
}

// Re-interlacing what the import upsampled one way equals importing the
// other way; a frame already in the wanted mode passes untouched.
TEST(ReilE2e, EqualsTheDirectUpsamplingInTheNewMode) {
    struct source {
        const char *name;
        std::string bytes;
    };
    const source sources[] = {
        {"cartoon", run_clipgen({"-w", "64", "-h", "32", "-n", "4", "-s", "3"})},
        {"interlaced cartoon",
         run_clipgen({"-w", "64", "-h", "32", "-n", "4", "-s", "4", "--interlaced", "--noise", "6"})},
        {"random", random_bytes(64 * 32 * 3 / 2 * 4, 21)},
    };
    struct mode_case {
        const char *import_il;
        const char *reil;
        const char *export_il;
        const char *direct_il;  // the import that needs no reil
    };
    // In the first row a progressive import is turned interlaced and exported with il=1, and must
    // equal an interlaced import exported the same way. The last two rows ask for the mode the
    // frame already has.
    const mode_case cases[] = {
        {"0", "reil:il", "1", "1"},
        {"1", "reil", "0", "0"},
        // The export follows the flag that reil leaves behind.
        {"0", "reil:il", "-1", "1"},
        {"1", "reil", "-1", "0"},
        {"0", "reil", "-1", "0"},
        {"1", "reil:il", "-1", "1"},
    };
    for (const source &s : sources)
        for (const char *mpeg1 : {"0", "1"})
            for (const mode_case &c : cases) {
                const std::string size = "420p:w=64,h=32,mpeg1=" + std::string(mpeg1) + ",il=";
                const std::string out = "420p:mpeg1=" + std::string(mpeg1) + ",il=";
                const std::string reiled = run_ok(
                    {"-i", size + c.import_il, "-f", c.reil, "-o", out + c.export_il}, s.bytes);
                const std::string direct =
                    run_ok({"-i", size + c.direct_il, "-o", out + c.export_il}, s.bytes);
                // Stops two empty or equally truncated outputs from counting as a match.
                ASSERT_EQ(reiled.size(), s.bytes.size());
                EXPECT_TRUE(reiled == direct)
                    << s.name << " mpeg1=" << mpeg1 << " il=" << c.import_il << " " << c.reil
                    << " export il=" << c.export_il;
            }
}

}  // namespace
