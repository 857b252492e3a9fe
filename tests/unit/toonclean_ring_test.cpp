// The frame ring of toonclean and its temporal mean.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "modules/toonclean.h"
#include "bands.h"

using toonclean::noise_levels;
using toonclean::ring_view;

namespace {

// Checks the temporal mean of a ring of frames by working it out a second time with a slow, direct
// loop and demanding identical samples. The buffer types pair owned storage with the image or view
// that points into it, so the library works on memory the tests can compare whole. A random case
// stores an incoming frame in one slot, derives the expected frame from that ring, and only then
// averages, because averaging overwrites the frame. The resulting frame and ring are then the
// standard for the call that stores and averages at once. The 16-bit half takes the same path, but
// judges nearness by rounded code values.
struct frame_buffer {
    std::vector<uint8_t> pixels;
    fyrn_image image;
    frame_buffer(int w, int h) : pixels(3 * static_cast<size_t>(w) * h) {
        const int n = w * h;
        image = {w, h, n, n, 3 * n, pixels.data(), pixels.data() + n, pixels.data() + 2 * n, 0, fyrn_depth_8};
    }
    // Delegating first gives the copy its own storage and plane pointers; a memberwise copy would
    // leave image pointing into the other buffer. The assignment then copies between vectors of
    // equal size, so those pointers stay valid.
    frame_buffer(const frame_buffer &other) : frame_buffer(other.image.width, other.image.height) {
        pixels = other.pixels;
    }
};

struct ring_buffer {
    std::vector<uint8_t> pixels;
    ring_view view;
    ring_buffer(int w, int h, int slots) : pixels(3 * static_cast<size_t>(w) * h * slots) {
        view = {pixels.data(), w, h, slots};
    }
    // Builds a fresh view over the copy's own storage, for the same reason as in frame_buffer.
    // Only the dimensions and the pixels are carried over.
    ring_buffer(const ring_buffer &other) : ring_buffer(other.view.width, other.view.height, other.view.slots) {
        pixels = other.pixels;
    }
    // Each slot holds the three planes of a frame back to back.
    uint8_t &at(int slot, int p, int plane) {
        // With 5 x 2 frames a plane has 10 samples, so pixel 3 of plane 1 in slot 2 is at (3 * 2 +
        // 1) * 10 + 3 = 73.
        const size_t count = static_cast<size_t>(view.width) * view.height;
        return pixels[(3 * static_cast<size_t>(slot) + plane) * count + p];
    }
};

// The temporal mean as plainly stated, from slot c's point of view.
std::vector<uint8_t> reference_mean(ring_buffer &ring, int c, const noise_levels &lv) {
    const int count = ring.view.width * ring.view.height;
    std::vector<uint8_t> out(3 * static_cast<size_t>(count));
    const int level[3] = {lv.luma, lv.blue, lv.red};
    for (int p = 0; p < count; ++p) {
        // The centre is counted from the start, so taken is at least 1 and the division below
        // never meets zero. The loop over the slots has to skip c, or the centre would weigh
        // double.
        int sum[3], taken = 1;
        for (int i = 0; i < 3; ++i) sum[i] = ring.at(c, p, i);
        for (int k = 0; k < ring.view.slots; ++k) {
            if (k == c) continue;
            bool near = true;
            // The limit is inclusive, and one plane out of range rejects the slot for all three.
            // Each slot is compared with the centre, not with the running mean, so the order of
            // the slots does not matter.
            for (int i = 0; i < 3; ++i) near = near && std::abs(ring.at(k, p, i) - ring.at(c, p, i)) <= level[i];
            if (!near) continue;
            for (int i = 0; i < 3; ++i) sum[i] += ring.at(k, p, i);
            ++taken;
        }
        // Adding half the divisor rounds to nearest, with halves going up: a sum of 205 over 2
        // slots gives (205 + 1) / 2 = 103.
        for (int i = 0; i < 3; ++i) out[i * static_cast<size_t>(count) + p] = static_cast<uint8_t>((sum[i] + taken / 2) / taken);
    }
    return out;
}

TEST(TooncleanRing, ASlotIsTakenOrLeftForAllThreePlanesTogether) {
    ring_buffer ring(1, 1, 3);
    const uint8_t slots[3][3] = {{100, 128, 128}, {104, 128, 128}, {106, 140, 128}};
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 3; ++i) ring.at(k, 0, i) = slots[k][i];
    frame_buffer out(1, 1);
    // Slot 2 is near in luma but its blue is 12 away: left out entirely.
    toonclean::temporal_average(out.image, ring.view, 1, noise_levels{5, 5, 5}, whole_band);
    // Slots 0 and 1 are taken, so luma is (100 + 104 + 1) / 2 = 102 in integer division.
    EXPECT_EQ(out.pixels, (std::vector<uint8_t>{102, 128, 128}));
    toonclean::temporal_average(out.image, ring.view, 1, noise_levels{5, 12, 0}, whole_band);
    // A blue level of 12 just admits slot 2, and a red level of 0 still admits equal samples. Luma
    // is (100 + 104 + 106 + 1) / 3 = 103 and blue is (128 + 128 + 140 + 1) / 3 = 132.
    EXPECT_EQ(out.pixels, (std::vector<uint8_t>{103, 132, 128}));
}

// Random rings, and rings of 0 and 255 only, for window sizes on both
// sides of the reciprocal table's limit, frames smaller than one vector
// block and of several blocks, and centres anywhere in the ring; storing
// while averaging must give the same ring and the same frame as storing
// first.
TEST(TooncleanRing, MeansMatchThePlainComputation) {
    const int slot_counts[] = {1, 3, 5, 7, 9, 63, 65, 67};
    // Two bytes differ by at most 255, so larger levels must act like 255. Cutting them to a byte
    // would show up here: 300 would become 44 and 256 would become 0.
    const noise_levels levels[] = {{0, 0, 0}, {4, 2, 2}, {30, 10, 200}, {255, 255, 255}, {1000, 300, 256}};
    const struct {
        int w, h;
    } sizes[] = {{7, 5}, {3, 3}, {20, 9}};
    // The fixed seed makes a failure repeatable. All cases draw from this one generator in turn,
    // so adding or removing a case changes the data of those after it.
    std::mt19937 rng(99);
    for (const auto size : sizes) {
        for (const int n : slot_counts) {
            for (int extremes = 0; extremes < 2; ++extremes) {
                const int w = size.w, h = size.h;
                ring_buffer ring(w, h, n);
                for (uint8_t &v : ring.pixels)
                    v = extremes ? ((rng() & 1) ? 255 : 0) : static_cast<uint8_t>(128 + rng() % 41 - 20);
                frame_buffer incoming(w, h);
                for (uint8_t &v : incoming.pixels) v = static_cast<uint8_t>(rng());
                for (const noise_levels &lv : levels) {
                    for (const int c : {n / 2, 0, n - 1}) {
                        // For odd n this is the slot n / 2 places before the centre, wrapping
                        // round: n = 5 and c = 2 give slot 0, c = 0 gives slot 3. With a single
                        // slot it is the centre itself, so the incoming frame is then its own
                        // mean.
                        const int fresh = (c + n / 2 + 1) % n;
                        const std::string at = "slots " + std::to_string(n) + " centre " + std::to_string(c) +
                                               " level " + std::to_string(lv.luma) + " size " +
                                               std::to_string(w) + "x" + std::to_string(h);

                        ring_buffer stored = ring;
                        frame_buffer separate = incoming;
                        toonclean::store_slot(stored.view, fresh, separate.image);
                        // Must be computed after the store, since the fresh slot takes part in the
                        // mean.
                        const std::vector<uint8_t> expected = reference_mean(stored, c, lv);
                        toonclean::temporal_average(separate.image, stored.view, c, lv, whole_band);
                        ASSERT_EQ(separate.pixels, expected) << at;

                        // Stored while averaging, whole and in bands.
                        for (const std::vector<int> &starts : {std::vector<int>{}, {1}, {2, 3, 4}}) {
                            // Set before each run, also for the empty list, which clears the
                            // starts left by the previous round.
                            band_starts = starts;
                            ring_buffer fused = ring;
                            // The image is both the frame to store and the destination of the
                            // mean, so every split needs an unspoilt copy of it and of the ring.
                            frame_buffer together = incoming;
                            toonclean::store_and_average(together.image, fused.view, fresh, c, lv,
                                                         threaded_bands);
                            ASSERT_EQ(together.pixels, expected) << at << " bands " << starts.size() + 1;
                            ASSERT_EQ(fused.pixels, stored.pixels) << at << " bands " << starts.size() + 1;
                        }
                    }
                }
            }
        }
    }
}

TEST(TooncleanRing, SlotCopiesAndLeftHalves) {
    const int w = 5, h = 2, n = 3;
    ring_buffer ring(w, h, n);
    frame_buffer frame(w, h);
    // The samples run from 1 to 30 and none is 0, so a zero found later can only be storage that
    // was not written.
    for (size_t i = 0; i < frame.pixels.size(); ++i) frame.pixels[i] = static_cast<uint8_t>(i + 1);

    toonclean::store_slot(ring.view, 2, frame.image);
    // The destination slot comes before the source. Slot 1 must still be zero in the checks below,
    // which is why they run before the left half is saved there.
    toonclean::copy_slot_pixels(ring.view, 0, 2);
    for (int p = 0; p < w * h; ++p)
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(ring.at(0, p, i), frame.pixels[i * w * h + p]);
            EXPECT_EQ(ring.at(1, p, i), 0);
        }

    // The left half of an odd width is columns 0 and 1; the middle column
    // belongs to the right.
    frame_buffer other(w, h);
    toonclean::save_left_half(ring.view, 1, frame.image);
    toonclean::restore_left_half(other.image, ring.view, 1);
    for (int i = 0; i < 3; ++i)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const size_t at = i * w * h + y * w + x;
                EXPECT_EQ(other.pixels[at], x < 2 ? frame.pixels[at] : 0) << i << " " << x << " " << y;
            }
}

}  // namespace

// ---- 16 bits ----

namespace {

// Rounds a 16-bit sample to the nearest multiple of 256: 383 gives 1 and 384 gives 2. The result
// runs from 0 to 256, not 255, because 65408 and above round up to 256.
int code_of(int v) { return (v + 128) >> 8; }

struct deep_ring {
    std::vector<uint16_t> samples;
    ring_view view;
    deep_ring(int w, int h, int slots) : samples(3 * static_cast<size_t>(w) * h * slots) {
        view = {reinterpret_cast<uint8_t *>(samples.data()), w, h, slots, 2};
    }
    // The view is built anew, so a held_codes set on the other ring is not carried over; the test
    // sets it again after each copy.
    deep_ring(const deep_ring &other) : deep_ring(other.view.width, other.view.height, other.view.slots) {
        samples = other.samples;
    }
    uint16_t at(int slot, int p, int plane) const {
        const size_t count = static_cast<size_t>(view.width) * view.height;
        return samples[(3 * static_cast<size_t>(slot) + plane) * count + p];
    }
};

struct deep_frame {
    std::vector<uint16_t> samples;
    fyrn_image image;
    // Plane offsets are in bytes, twice the sample count: a 7 x 5 frame has 35 samples per plane,
    // and its planes start at bytes 0, 70 and 140.
    deep_frame(int w, int h) : samples(3 * static_cast<size_t>(w) * h) {
        const int n = w * h;
        auto *bytes = reinterpret_cast<uint8_t *>(samples.data());
        image = {w, h, n, 2 * n, 6 * n, bytes, bytes + 2 * n, bytes + 4 * n, 0, fyrn_depth_16};
    }
    deep_frame(const deep_frame &other) : deep_frame(other.image.width, other.image.height) {
        samples = other.samples;
    }
};

// A slot is taken by the distance of its code values from the centre's;
// the mean keeps 16 bits, with held within the code value of the rounded
// mean of the code values.
std::vector<uint16_t> deep_reference_mean(const deep_ring &ring, int c, const noise_levels &lv, bool held) {
    const int count = ring.view.width * ring.view.height;
    std::vector<uint16_t> out(3 * static_cast<size_t>(count));
    const int level[3] = {lv.luma, lv.blue, lv.red};
    for (int p = 0; p < count; ++p) {
        int sum[3] = {0, 0, 0}, codes[3] = {0, 0, 0}, taken = 0;
        // Unlike the 8-bit reference, this loop lets the centre pass the test itself. Its distance
        // is 0, so levels must not be negative, or taken would stay 0 and the division would fail.
        for (int k = 0; k < ring.view.slots; ++k) {
            bool near = true;
            for (int i = 0; i < 3; ++i)
                near = near && std::abs(code_of(ring.at(k, p, i)) - code_of(ring.at(c, p, i))) <= level[i];
            if (!near) continue;
            for (int i = 0; i < 3; ++i) {
                sum[i] += ring.at(k, p, i);
                codes[i] += code_of(ring.at(k, p, i));
            }
            ++taken;
        }
        for (int i = 0; i < 3; ++i) {
            int mean = (sum[i] + taken / 2) / taken;
            const int code = (codes[i] + taken / 2) / taken;
            // Holding matters when the two means round apart. Samples 127, 127 and 383 have codes
            // 0, 0 and 1: the free mean is 212, of code 1, but the mean code is 0, so the result
            // is held to 127. The lower bound of -128 at code 0 has no effect, as a mean is never
            // negative.
            if (held) mean = std::clamp(mean, 256 * code - 128, 256 * code + 127);
            out[i * static_cast<size_t>(count) + p] = static_cast<uint16_t>(mean);
        }
    }
    return out;
}

// Random rings, rings of 0 and 65535, of samples at the edges of their code
// values (256 k - 128 and 256 k + 127) low and at the top, and of soft
// noise; every window size the vector kernels serve and a few others;
// stored while averaging, in bands, the same; the means free and held to
// their codes'.
TEST(TooncleanRingDeep, MeansMatchThePlainComputation) {
    // Code values can lie 256 apart, as 0 and 65535 do, so a level of 256 takes every slot while
    // 255 still leaves such a pair out.
    const noise_levels levels[] = {{0, 0, 0}, {1, 1, 1}, {4, 2, 2}, {30, 10, 200}, {256, 256, 256}, {1000, 300, 255}};
    std::mt19937 rng(17);
    for (const auto &size : {std::pair{7, 5}, std::pair{3, 3}, std::pair{41, 9}, std::pair{70, 4}}) {
        const int w = size.first, h = size.second;
        for (const int n : {1, 3, 5, 7, 9, 65}) {
            for (int kind = 0; kind < 5; ++kind) {
                deep_ring ring(w, h, n);
                for (uint16_t &v : ring.samples) {
                    // Both are drawn for every sample, whatever the kind, so the random sequence
                    // moves on even where they go unused. For kind 2 they give samples from 128 to
                    // 895, which lie on the edges of codes 1 to 3; for kind 3 the top edge of code
                    // 256 is cut to 65535.
                    const int k = static_cast<int>(rng() % 3), edge = (rng() & 1) ? -128 : 127;
                    if (kind == 0) v = static_cast<uint16_t>(rng());
                    else if (kind == 1) v = (rng() & 1) ? 65535 : 0;
                    else if (kind == 2) v = static_cast<uint16_t>(256 * (1 + k) + edge);
                    else if (kind == 3) v = static_cast<uint16_t>(std::min(65535, 256 * (254 + k) + edge));
                    else v = static_cast<uint16_t>(32768 + rng() % 2049 - 1024);
                }
                deep_frame incoming(w, h);
                for (uint16_t &v : incoming.samples) v = static_cast<uint16_t>(rng());
                for (const noise_levels &lv : levels) {
                    for (const int c : {n / 2, 0, n - 1}) for (const bool held : {false, true}) {
                        const int fresh = (c + n / 2 + 1) % n;
                        const std::string at = "slots " + std::to_string(n) + " centre " + std::to_string(c) +
                                               " kind " + std::to_string(kind) + " level " +
                                               std::to_string(lv.luma) + " size " + std::to_string(w) + "x" +
                                               std::to_string(h) + (held ? " held" : "");
                        deep_ring stored = ring;
                        // Has to follow the copy, which does not bring the flag along, and precede
                        // the averaging that it governs.
                        stored.view.held_codes = held;
                        deep_frame separate = incoming;
                        toonclean::store_slot(stored.view, fresh, separate.image);
                        const std::vector<uint16_t> expected = deep_reference_mean(stored, c, lv, held);
                        toonclean::temporal_average(separate.image, stored.view, c, lv, whole_band);
                        ASSERT_EQ(separate.samples, expected) << at;
                        for (const std::vector<int> &starts : {std::vector<int>{}, {1}, {2, 3, 4}}) {
                            band_starts = starts;
                            deep_ring fused = ring;
                            fused.view.held_codes = held;
                            deep_frame together = incoming;
                            toonclean::store_and_average(together.image, fused.view, fresh, c, lv, threaded_bands);
                            ASSERT_EQ(together.samples, expected) << at << " bands " << starts.size() + 1;
                            ASSERT_EQ(fused.samples, stored.samples) << at << " bands " << starts.size() + 1;
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
