// The helpers every module source shares: the parameter rows and the help
// made of them, the frame window's bookkeeping, the per-worker scratch.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "harness.h"
#include "help_check.h"
#include "host/host.h"
#include "modules/frame_window.h"
#include "modules/module.h"
#include "modules/param_rows.h"
#include "modules/worker_scratch.h"

namespace {


struct sample_priv {
    int32_t n, flag, mode, five;
    fyrn_string out;
    int32_t bare;
};

constexpr param_row rows[] = {
    int_row("n", -3, offsetof(sample_priv, n), "Any number", "One line", INT_MIN, INT_MAX),
    bool_row("flag", 1, offsetof(sample_priv, flag), "A switch", "", "- off", "- on"),
    enum_row("mode", 2, offsetof(sample_priv, mode), "Choice", "Two\nlines",
             {{0, "zero"}, {1, ""}, {2, nullptr}, {3, "three\n"}}),
    enum_row("five", -1, offsetof(sample_priv, five), "Many", "",
             {{-1, "a"}, {0, "b"}, {1, "c"}, {2, "d"}, {3, "e"}, {4, "f"}}),
    string_row("out", offsetof(sample_priv, out), "Where to write", "Created anew.", "file name"),
    bare_row("bare", 7, offsetof(sample_priv, bare)),
};

// The same parameters as hand-written help functions: the rows must print
// exactly what these print.
void hand_n(const fyrn_param *row, const fyrn_printer *p) {
    p->print_int(row->name, "Any number", "One line", row->def, INT_MIN, INT_MAX);
}
void hand_flag(const fyrn_param *row, const fyrn_printer *p) {
    p->print_bool(row->name, "A switch", "", row->def, "- off", "- on");
}
void hand_mode(const fyrn_param *row, const fyrn_printer *p) {
    p->print_enum(row->name, "Choice", "Two\nlines", row->def, 4, 0, "zero", 1, "", 2, nullptr, 3, "three\n");
}
void hand_five(const fyrn_param *row, const fyrn_printer *p) {
    p->print_enum(row->name, "Many", "", row->def, 6, -1, "a", 0, "b", 1, "c", 2, "d", 3, "e", 4, "f");
}
void hand_out(const fyrn_param *row, const fyrn_printer *p) {
    p->print_string(row->name, "Where to write", "Created anew.", "file name");
}

constexpr fyrn_param hand_table[] = {
    {"n", -3, offsetof(sample_priv, n), hand_n},
    {"flag", 1, offsetof(sample_priv, flag), hand_flag},
    {"mode", 2, offsetof(sample_priv, mode), hand_mode},
    {"five", -1, offsetof(sample_priv, five), hand_five},
    {"out", 0, offsetof(sample_priv, out), hand_out, fyrn_param_string},
    {"bare", 7, offsetof(sample_priv, bare), nullptr},
    {nullptr, 0, 0, nullptr},
};

}  // namespace

TEST(ModuleParamRows, TableMatchesTheRows) {
    constexpr auto &table = param_table<rows>;
    static_assert(table.size() == std::size(rows) + 1);
    static_assert(table.back().name == nullptr);
    for (size_t i = 0; i <= std::size(rows); ++i) {
        SCOPED_TRACE(i);
        const fyrn_param &got = table[i], &want = hand_table[i];
        if (!want.name) {
            EXPECT_EQ(got.name, nullptr);
            continue;
        }
        EXPECT_STREQ(got.name, want.name);
        EXPECT_EQ(got.def, want.def);
        EXPECT_EQ(got.offset, want.offset);
        EXPECT_EQ(got.kind, want.kind);
        EXPECT_EQ(got.help == nullptr, want.help == nullptr);
    }
    static_assert(row_index<rows>("mode") == 2 && row_index<rows>("bare") == 5 && row_index<rows>("mod") == -1);
}

TEST(ModuleParamRows, HelpIsThatOfHandWrittenFunctions) {
    const auto module = [](const fyrn_param *table) {
        return printed([table] { fyrn_full_printer.print_module("m", "0.2", "me", "Title", "Desc", table); });
    };
    const std::string want = module(hand_table);
    EXPECT_EQ(module(param_table<rows>.data()), want);
    EXPECT_NE(want.find("    3 three\n"), std::string::npos);  // the comparison saw every kind

    // A copy of the table, whose defaults a module may move at run time,
    // still finds its rows' help and shows the moved default.
    auto copy = param_table<rows>;
    copy[0].def = 5;
    const std::string moved = module(copy.data());
    EXPECT_NE(moved.find("  * n: Any number\n  - Value range: -oo ... oo\n  - Default: 5\n"), std::string::npos);

    // Parsing reads the same table: defaults, then the given values.
    sample_priv priv{};
    ASSERT_EQ(fyrn_parse_args(&priv, "flag=0,five=4,out=x.txt", param_table<rows>.data(), "m"), 1);
    EXPECT_EQ(priv.n, -3);
    EXPECT_EQ(priv.flag, 0);
    EXPECT_EQ(priv.mode, 2);
    EXPECT_EQ(priv.five, 4);
    EXPECT_EQ(std::string(priv.out.text, static_cast<size_t>(priv.out.length)), "x.txt");
    EXPECT_EQ(priv.bare, 7);
}

TEST(ModuleFail, PrintsTheNameAndGivesZero) {
    testing::internal::CaptureStderr();
    const fyrn_host &host = host_services();
    const int plain = FYRN_FAIL(host, "mod", "Plain!\n");
    const int with_args = FYRN_FAIL(host, "mod", "Frame height too small: h=%d < %d !\n", 6, 8);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[mod] Error: Plain!\n[mod] Error: Frame height too small: h=6 < 8 !\n");
    EXPECT_EQ(plain, 0);
    EXPECT_EQ(with_args, 0);
}

namespace {

// Runs a stream of frames 0 ... n - 1 through a window of 2 depth + 1 slots,
// the slots holding frame numbers, and gives for every frame passed on the
// frames of its window, past to future. flush_after lists where a range
// ends (a flush) inside the stream, as a count of frames.
std::vector<std::vector<int>> windows_of(int depth, int n, const std::vector<int> &flush_after = {}) {
    frame_window w;
    w.start(2 * depth + 1);
    std::vector<int> slot(static_cast<size_t>(w.slots), -1);
    auto copy = [&](int dst, int src) { slot[static_cast<size_t>(dst)] = slot[static_cast<size_t>(src)]; };
    std::vector<std::vector<int>> out;
    auto emit = [&] {
        std::vector<int> seen;
        for (int k = -depth; k <= depth; ++k) seen.push_back(slot[static_cast<size_t>(w.at(k))]);
        out.push_back(seen);
        w.advance();
    };
    auto flush = [&] {
        while (w.pending > 0) {
            w.close_future(copy);
            emit();
        }
        w.reset();
    };
    for (int f = 0; f < n; ++f) {
        slot[static_cast<size_t>(w.write_slot)] = f;
        if (w.take(copy)) emit();
        for (int end : flush_after)
            if (f + 1 == end) flush();
    }
    flush();
    return out;
}

}  // namespace

TEST(ModuleFrameWindow, EndsStandInForTheMissingNeighbours) {
    for (int depth = 0; depth <= 3; ++depth) {
        for (int n = 1; n <= 9; ++n) {
            SCOPED_TRACE(testing::Message() << "depth " << depth << ", " << n << " frames");
            const auto got = windows_of(depth, n);
            ASSERT_EQ(got.size(), static_cast<size_t>(n));
            for (int f = 0; f < n; ++f) {
                std::vector<int> want;
                for (int k = -depth; k <= depth; ++k) want.push_back(std::clamp(f + k, 0, n - 1));
                EXPECT_EQ(got[static_cast<size_t>(f)], want) << "frame " << f;
            }
        }
    }
}

TEST(ModuleFrameWindow, FlushStartsAfresh) {
    // A range that ends after frames 2 and 3: three windows, each with its
    // own first and last frame.
    const auto got = windows_of(1, 6, {2, 3});
    const std::vector<std::vector<int>> want = {{0, 0, 1}, {0, 1, 1}, {2, 2, 2}, {3, 3, 4}, {3, 4, 5}, {4, 5, 5}};
    EXPECT_EQ(got, want);
    // The centre of a window of three is due one frame after it came.
    frame_window w;
    w.start(3);
    auto none = [](int, int) {};
    EXPECT_FALSE(w.completes());
    EXPECT_FALSE(w.take(none));
    EXPECT_TRUE(w.completes());
    EXPECT_TRUE(w.take(none));
}

TEST(ModuleWorkerScratch, PartsOnLinesOfTheirOwnInsideTheBlock) {
    for (int workers : {1, 2, 3, 7}) {
        for (int64_t bytes : {1, 63, 64, 65, 330}) {
            SCOPED_TRACE(testing::Message() << workers << " workers, " << bytes << " bytes");
            const int64_t size = worker_scratch_bytes(workers, bytes);
            // Wherever the scratch starts in the module's block.
            for (int shift : {0, 1, 17, 48}) {
                std::vector<uint8_t> block(static_cast<size_t>(size + shift));
                uint8_t *at = block.data() + shift;
                const worker_scratch s = worker_scratch::place(at, bytes);
                for (int k = 0; k < workers; ++k) {
                    const uint8_t *part = s.part(k);
                    EXPECT_EQ(reinterpret_cast<uintptr_t>(part) % cache_line, 0u);
                    EXPECT_GE(part, at);
                    EXPECT_LE(part + bytes, at + size);
                    if (k) {
                        EXPECT_GE(part - s.part(k - 1), bytes);
                    }
                }
            }
        }
    }
    EXPECT_LT(worker_scratch_bytes(2, -1), 0);
    EXPECT_LT(worker_scratch_bytes(-1, 8), 0);
}
