// tooncine's end-of-run summary of match=1: what it counts and how it says it.
#include <gtest/gtest.h>

#include <string>

#include "modules/tooncine_summary.h"

namespace {

using tooncine::drop_reason;
using tooncine::match_decision;
using tooncine::match_kind;
using tooncine::section_kind;

match_decision decided(int64_t frame, bool kept, drop_reason reason, match_kind match,
                       section_kind section = section_kind::film, bool forced = false) {
    return match_decision{frame, match, {0, 0, 0}, kept, reason, section, forced};
}

std::string text_of(const tooncine::run_summary &s, size_t size = 1024) {
    char text[1024];
    tooncine::summary_text(s, text, size);
    return text;
}

TEST(TooncineSummary, CountsAndRangesInTheLogsNumbers) {
    tooncine::run_summary s{};
    // Frames 1 ... 10: a cycle of film with a duplicate, then video whose
    // frames 7, 8 and 10 were rebuilt and one went, and a frame the file forced.
    const match_decision frames[] = {
        decided(0, true, drop_reason::kept, match_kind::c),
        decided(1, false, drop_reason::duplicate, match_kind::p),
        decided(2, true, drop_reason::kept, match_kind::p),
        decided(3, true, drop_reason::kept, match_kind::c, section_kind::film, true),
        decided(4, true, drop_reason::kept, match_kind::c),
        decided(5, true, drop_reason::kept, match_kind::c, section_kind::video),
        decided(6, true, drop_reason::kept, match_kind::none, section_kind::video),
        decided(7, true, drop_reason::kept, match_kind::none, section_kind::video),
        decided(8, false, drop_reason::no_pattern, match_kind::none, section_kind::video),
        decided(9, true, drop_reason::kept, match_kind::none, section_kind::video),
    };
    for (const match_decision &d : frames) tooncine::summary_add(s, d);
    EXPECT_EQ(text_of(s),
              "[tooncine] Frames: 10 in, 8 out; dropped: 1 duplicate, 1 without a pattern; forced by the override "
              "file: 1; video: 6-10 (5 frames).\n"
              "[tooncine] Rebuilt from one field: 7-8, 10 (3 frames).\n");
}

TEST(TooncineSummary, NothingDroppedOrRebuiltAndManyRanges) {
    tooncine::run_summary s{};
    for (int64_t k = 0; k < 4; ++k) tooncine::summary_add(s, decided(k, true, drop_reason::kept, match_kind::c));
    EXPECT_EQ(text_of(s), "[tooncine] Frames: 4 in, 4 out; dropped: none; video: none.\n");
    // Every second frame rebuilt: six ranges shown, the rest counted.
    tooncine::run_summary r{};
    for (int64_t k = 0; k < 20; ++k)
        tooncine::summary_add(r, decided(k, true, drop_reason::kept, k % 2 ? match_kind::none : match_kind::c));
    EXPECT_EQ(text_of(r),
              "[tooncine] Frames: 20 in, 20 out; dropped: none; video: none.\n"
              "[tooncine] Rebuilt from one field: 2, 4, 6, 8, 10, 12 and 4 more (10 frames).\n");
    // A short buffer gets what fits, ended.
    EXPECT_EQ(text_of(r, 12), "[tooncine] ");
}

}  // namespace
