// The worker pool: thread counts, the split of a pass into bands, and that
// every row of every pass runs exactly once, with distinct worker numbers
// for bands that run at the same time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "host/workers.h"

namespace {

TEST(Workers, ThreadCountTexts) {
    struct row {
        const char *text;
        int count;
    };
    constexpr row cases[] = {{"1", 1},   {"7", 7},    {"64", 64}, {"08", 8},  {"0", 0},
                             {"65", 0},  {"", 0},     {"-1", 0},  {"+4", 0},  {" 4", 0},
                             {"4 ", 0},  {"4x", 0},   {"2.5", 0}, {"0064", 64}, {"99999999999", 0}};
    for (const row &c : cases) EXPECT_EQ(workers::parse_count(c.text), c.count) << "'" << c.text << "'";
}

TEST(Workers, BandSplitDependsOnRowsMinRowsAndWorkers) {
    struct row {
        int rows, min_rows, workers, bands;
    };
    constexpr row cases[] = {
        {0, 1, 8, 0},     {1, 1, 8, 1},     {7, 4, 8, 1},   {8, 4, 8, 2},  {1080, 1, 8, 8},
        {1080, 200, 8, 5}, {1080, 0, 3, 3}, {5, 1, 1, 1},   {270, 16, 16, 16}, {31, 16, 16, 1},
    };
    for (const row &c : cases) {
        const int bands = workers::band_count(c.rows, c.min_rows, c.workers);
        EXPECT_EQ(bands, c.bands) << c.rows << " rows, min " << c.min_rows << ", " << c.workers;
        if (bands == 0) continue;
        EXPECT_EQ(workers::band_first(c.rows, bands, 0), 0);
        EXPECT_EQ(workers::band_first(c.rows, bands, bands), c.rows);
        for (int b = 0; b < bands; ++b) {
            const int size = workers::band_first(c.rows, bands, b + 1) - workers::band_first(c.rows, bands, b);
            EXPECT_GE(size, bands > 1 ? c.min_rows : 1);
        }
    }
}

// Counts the runs of every row and checks that no worker number is in two
// bands at once.
struct tally {
    std::vector<std::atomic<int>> runs;
    std::vector<std::atomic<int>> busy;
    std::atomic<int> clashes{0};
    std::atomic<int> bad_worker{0};
    std::atomic<int> smallest{1 << 30};  // rows of the shortest call
    int workers;
    tally(int rows, int count) : runs(static_cast<size_t>(rows)), busy(static_cast<size_t>(count)), workers(count) {}

    static void job(void *arg, int first, int end, int worker) {
        auto *t = static_cast<tally *>(arg);
        if (worker < 0 || worker >= t->workers) {
            ++t->bad_worker;
            return;
        }
        if (t->busy[static_cast<size_t>(worker)].exchange(1)) ++t->clashes;
        int seen = t->smallest.load();
        while (end - first < seen && !t->smallest.compare_exchange_weak(seen, end - first)) {
        }
        for (int r = first; r < end; ++r) ++t->runs[static_cast<size_t>(r)];
        t->busy[static_cast<size_t>(worker)].store(0);
    }
};

TEST(Workers, EveryRowRunsOnceInEveryPass) {
    for (const int count : {1, 2, 3, 7}) {
        workers::pool pool(count);
        ASSERT_EQ(pool.count(), count);
        for (const int rows : {0, 1, 2, 5, 64, 1080}) {
            for (const int min_rows : {1, 4, 100}) {
                tally t(rows, count);
                // Many passes back to back: the handoff between passes is
                // where a late thread could run a band twice or miss one.
                constexpr int passes = 200;
                for (int p = 0; p < passes; ++p) pool.run(&tally::job, &t, rows, min_rows);
                EXPECT_EQ(t.clashes.load(), 0);
                EXPECT_EQ(t.bad_worker.load(), 0);
                // A band may come in pieces, none shorter than min_rows.
                if (rows >= 2 * min_rows) {
                    EXPECT_GE(t.smallest.load(), min_rows);
                }
                for (int r = 0; r < rows; ++r)
                    ASSERT_EQ(t.runs[static_cast<size_t>(r)].load(), passes)
                        << count << " workers, " << rows << " rows, min " << min_rows << ", row " << r;
            }
        }
    }
}

// A worker held up in its own band does not hold up the pass: the others
// take over the rest of its band, each row still once.
TEST(Workers, OthersTakeOverTheBandOfAHeldUpWorker) {
    workers::pool pool(4);
    struct pass {
        std::vector<std::atomic<int>> runs = std::vector<std::atomic<int>>(400);
        std::vector<std::atomic<int>> by = std::vector<std::atomic<int>>(400);
    } p;
    pool.run(
        [](void *a, int first, int end, int worker) {
            auto *pa = static_cast<pass *>(a);
            // Band 1 is rows 100 ... 199; its owner is slow.
            if (worker == 1) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            for (int r = first; r < end; ++r) {
                ++pa->runs[static_cast<size_t>(r)];
                pa->by[static_cast<size_t>(r)] = worker;
            }
        },
        &p, 400, 10);
    int taken_over = 0;
    for (int r = 0; r < 400; ++r) {
        ASSERT_EQ(p.runs[static_cast<size_t>(r)].load(), 1) << "row " << r;
        if (r >= 100 && r < 200 && p.by[static_cast<size_t>(r)].load() != 1) ++taken_over;
    }
    EXPECT_GT(taken_over, 0);
}

// What the bands of a pass wrote is visible to the caller when run returns.
TEST(Workers, BandResultsAreComplete) {
    workers::pool pool(4);
    std::vector<int> rows(999);
    struct pass {
        std::vector<int> *rows;
        int value;
    };
    for (int p = 1; p <= 100; ++p) {
        pass arg{&rows, p};
        pool.run(
            [](void *a, int first, int end, int) {
                auto *pa = static_cast<pass *>(a);
                for (int r = first; r < end; ++r) (*pa->rows)[static_cast<size_t>(r)] = pa->value + r;
            },
            &arg, static_cast<int>(rows.size()), 1);
        for (size_t r = 0; r < rows.size(); ++r) ASSERT_EQ(rows[r], p + static_cast<int>(r));
    }
}

}  // namespace
