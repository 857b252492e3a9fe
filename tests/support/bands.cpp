/*
 * Runs row jobs in different divisions and orders, so that tests can check that a filter's result
 * does not depend on them. Some runners are used directly; split_rows is installed into a filter
 * context by use_split, and run_split drives that filter over a list of frames and collects its
 * output. The split and the output list are file-level pointers, so only one such run may be
 * active at a time.
 */
#include "bands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <thread>
#include <utility>

#include "host/host.h"
#include "image/image.h"

namespace {

// Set through use_split. split_workers and split_rows read it unchecked, so it must be set while a
// filter runs.
const band_split *current_split = nullptr;
std::vector<test_frame> *captured = nullptr;

int split_workers() { return current_split->workers; }

int capture(fyrn_ctx *, fyrn_image *image) {
    // Copies the planes, because run_split reuses the image buffer for the next frame.
    test_frame f(image->width, image->height, 0, 0, 0, image->interlaced);
    std::memcpy(f.y.data(), image->y_plane, f.y.size());
    std::memcpy(f.cb.data(), image->cb_plane, f.cb.size());
    std::memcpy(f.cr.data(), image->cr_plane, f.cr.size());
    captured->push_back(std::move(f));
    return 1;
}

// Band edges at band_starts within the rows: 0, the starts, rows.
std::vector<int> band_edges(int rows) {
    std::vector<int> edges = {0};
    // Starts at or past the last row are dropped, so bands are not empty when there are rows.
    // Starts of 3 and 8 with 6 rows would give 0, 3, 6.
    for (const int start : band_starts)
        if (start > edges.back() && start < rows) edges.push_back(start);
    edges.push_back(rows);
    return edges;
}

// The fixed seed makes a run repeatable, while successive calls still get different bands.
std::mt19937 shuffle_rng(5);

}  // namespace

void whole_band(fyrn_rows_fn job, void *arg, int rows, int) { job(arg, 0, rows, 0); }

// Runs the last band first, but numbers the bands from the top.
void split_bands(fyrn_rows_fn job, void *arg, int rows, int) {
    const std::vector<int> edges = band_edges(rows);
    for (size_t b = edges.size() - 1; b > 0; --b) job(arg, edges[b - 1], edges[b], static_cast<int>(b - 1));
}

void threaded_bands(fyrn_rows_fn job, void *arg, int rows, int) {
    const std::vector<int> edges = band_edges(rows);
    std::vector<std::thread> threads;
    for (size_t b = 1; b < edges.size(); ++b)
        threads.emplace_back(job, arg, edges[b - 1], edges[b], static_cast<int>(b - 1));
    // The jobs share the caller's arg, so all must finish before returning.
    for (std::thread &t : threads) t.join();
}

void shuffled_bands(fyrn_rows_fn job, void *arg, int rows, int) {
    std::vector<std::pair<int, int>> bands;
    for (int first = 0; first < rows;) {
        // Takes 1 to 7 rows, so the loop always advances.
        const int end = std::min(rows, first + 1 + static_cast<int>(shuffle_rng() % 7));
        bands.emplace_back(first, end);
        first = end;
    }
    std::shuffle(bands.begin(), bands.end(), shuffle_rng);
    for (const auto &[first, end] : bands) job(arg, first, end, 0);
}

// Cycles through sizes: 2, 3, 1 over 8 rows gives 0-2, 2-5, 5-6 and 6-8. Sizes must be positive.
void split_rows(fyrn_rows_fn job, void *arg, int rows, int) {
    struct band {
        int first, end;
    };
    std::vector<band> bands;
    const std::vector<int> &sizes = current_split->sizes;
    for (int first = 0, i = 0; first < rows; ++i) {
        const int end = std::min(rows, first + sizes[i % sizes.size()]);
        bands.push_back({first, end});
        first = end;
    }
    if (current_split->reverse) std::reverse(bands.begin(), bands.end());
    // Worker numbers follow the running order, after any reversal.
    for (size_t b = 0; b < bands.size(); ++b)
        job(arg, bands[b].first, bands[b].end, static_cast<int>(b % static_cast<size_t>(current_split->workers)));
}

const std::vector<band_split> &band_splits() {
    // Static, because use_split keeps a pointer to the split.
    static const std::vector<band_split> splits = {
        {"one band", {1 << 30}, false, 1},
        {"single rows", {1}, false, 3},
        {"single rows backwards", {1}, true, 2},
        {"bands of 2, 3 and 1", {2, 3, 1}, false, 4},
        {"bands of 3 and 5 backwards", {3, 5}, true, 7},
    };
    return splits;
}

void use_split(fyrn_ctx *ctx, const band_split &split) {
    current_split = ctx ? &split : nullptr;
    if (!ctx) return;
    ctx->services.worker_count = split_workers;
    ctx->services.run_rows = split_rows;
}

std::vector<test_frame> run_split(const std::vector<test_frame> &in, const std::string &spec,
                                  const band_split &split) {
    std::vector<test_frame> out;
    if (in.empty()) return out;
    register_test_modules();
    fyrn_ctx *ctx = fyrn_create_filter(spec.c_str());
    if (!ctx) {
        ADD_FAILURE() << "no filter " << spec;
        return out;
    }
    // Comes before m_init, so the services are in place if it asks for them.
    use_split(ctx, split);
    captured = &out;
    ctx->width = in.front().width;
    ctx->height = in.front().height;
    ctx->fps = 25;
    ctx->fps_div = 1;
    if (ctx->m_init(ctx)) {
        ctx->out_image = capture;
        std::vector<uint8_t> buffer(3 * in.front().y.size());
        fyrn_image object{};
        init_image(&object, ctx->width, ctx->height, buffer.data());
        for (const test_frame &f : in) {
            // The filter gets a copy, so it may write in place. Frames must all have the first
            // one's size.
            std::memcpy(object.y_plane, f.y.data(), f.y.size());
            std::memcpy(object.cb_plane, f.cb.data(), f.cb.size());
            std::memcpy(object.cr_plane, f.cr.data(), f.cr.size());
            object.interlaced = f.interlaced;
            EXPECT_EQ(ctx->process_image(ctx, &object), 1) << spec;
        }
        // Frames held back until now are captured too.
        if (ctx->flush) {
            EXPECT_EQ(ctx->flush(ctx, &object), 1) << spec;
        }
        if (ctx->close) ctx->close(ctx);
    } else {
        ADD_FAILURE() << "m_init failed for " << spec;
    }
    mem_free(ctx);
    use_split(nullptr, split);
    // The list is a local, so the pointer must not outlive this call.
    captured = nullptr;
    return out;
}
