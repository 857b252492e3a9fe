// tooncine field matching: the rules alone, on made-up measures: clips told
// by the picture of each field, and the thresholds at their bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "modules/tooncine_match_rules.h"

namespace {

using tooncine::match_decision;
using tooncine::match_kind;
using tooncine::match_limits;
using tooncine::match_measure;
using tooncine::measure_view;
using tooncine::no_cost;

// ---- decisions on clips told by the picture of each field ----

// Fields in time order, two a frame (first field, second field); the same
// number means the same picture, or identical drawings.
struct model_clip {
    std::vector<int> picture;
    int64_t detail;  // comb energy every weave has (still fine detail)
    int64_t motion;  // the energy a weave of two different pictures adds
};

constexpr match_limits limits{2, 10};

std::vector<match_measure> measures_of(const model_clip &clip) {
    const auto &pic = clip.picture;
    const int64_t frames = static_cast<int64_t>(pic.size() / 2);
    std::vector<match_measure> m(64);
    while (static_cast<int64_t>(m.size()) < frames) m.resize(m.size() * 2);
    const auto weave = [&](int64_t a, int64_t b) {
        // A little variation from frame to frame, as detail moves.
        return clip.detail + (a / 2 % 3) * (clip.detail / 200) + (pic[a] == pic[b] ? 0 : clip.motion);
    };
    const auto change = [&](int64_t a) { return pic[a] == pic[a + 2] ? int64_t{0} : int64_t{5000}; };
    for (int64_t k = 0; k < frames; ++k) {
        match_measure &x = m[k];
        x.cost[0] = k > 0 ? weave(2 * k, 2 * k - 1) : no_cost;
        x.cost[1] = weave(2 * k, 2 * k + 1);
        x.cost[2] = k + 1 < frames ? weave(2 * k, 2 * k + 3) : no_cost;
        x.change[0] = k > 0 ? change(2 * k - 2) : no_cost;
        x.change[1] = k > 0 ? change(2 * k - 1) : no_cost;
    }
    return m;
}

// Decides the clip cycle by cycle as the filter does, five frames of
// lookahead measured before each; returns the decisions of every frame.
std::vector<match_decision> decide(const model_clip &clip, const tooncine::match_hooks *hooks = nullptr) {
    const std::vector<match_measure> m = measures_of(clip);
    const int64_t frames = static_cast<int64_t>(clip.picture.size() / 2);
    std::vector<match_decision> all;
    int32_t credit = 0;
    match_kind cadence[5] = {match_kind::none, match_kind::none, match_kind::none, match_kind::none,
                             match_kind::none};
    for (int64_t first = 0; first < frames; first += 5) {
        const int count = static_cast<int>(std::min<int64_t>(5, frames - first));
        const int64_t end = std::min(frames, first + 10);
        const measure_view v{m.data(), static_cast<int64_t>(m.size()) - 1, 0, end};
        match_decision d[5];
        tooncine::decide_cycle(v, first, count, limits, credit, end == frames, first + count == frames, hooks, d,
                               cadence);
        EXPECT_GE(credit, -1);
        EXPECT_LE(credit, 1);
        all.insert(all.end(), d, d + count);
    }
    return all;
}

// The picture each passed frame shows: its first field's, -1 for a mixed
// frame (woven with a field of another picture).
std::vector<int> shown(const model_clip &clip, const std::vector<match_decision> &d) {
    std::vector<int> out;
    for (const match_decision &x : d) {
        if (!x.kept) continue;
        const int64_t f = 2 * x.frame;
        const int first = clip.picture[f];
        int64_t second = -1;
        if (x.match == match_kind::p) second = f - 1;
        if (x.match == match_kind::c) second = f + 1;
        if (x.match == match_kind::n) second = f + 3;
        out.push_back(second < 0 || clip.picture[second] == first ? first : -1);
    }
    return out;
}

// 3:2 pulldown of pictures from `first` on, starting `phase` frames into
// the pattern A A B B B C C D D D.
std::vector<int> pulldown(int frames, int phase, int first = 0, int hold = 1) {
    static constexpr int pattern[10] = {0, 0, 1, 1, 1, 2, 2, 3, 3, 3};
    std::vector<int> f;
    for (int s = 2 * phase; static_cast<int>(f.size()) < 2 * frames; ++s)
        f.push_back(first + (4 * (s / 10) + pattern[s % 10]) / hold);
    return f;
}

// Pictures the clip holds whole: a field of either parity.
std::map<int, int> whole_pictures(const std::vector<int> &pic) {
    std::map<int, int> parity_seen;
    for (size_t i = 0; i < pic.size(); ++i) parity_seen[pic[i]] |= 1 << (i % 2);
    std::map<int, int> whole;
    for (const auto &[p, seen] : parity_seen)
        if (seen == 3) whole[p] = 1;
    return whole;
}

std::string describe(const model_clip &clip, const std::vector<match_decision> &d) {
    std::string s;
    for (const match_decision &x : d)
        s += std::to_string(x.frame) + ":" + std::to_string(clip.picture[2 * x.frame]) + "/" +
             std::to_string(clip.picture[2 * x.frame + 1]) + tooncine::match_letter(x.match) + (x.kept ? "" : "-") + " ";
    return s;
}

void expect_every_picture_once(const model_clip &clip, const std::string &what) {
    const std::vector<match_decision> d = decide(clip);
    const std::vector<int> got = shown(clip, d);
    SCOPED_TRACE(describe(clip, d));
    std::map<int, int> count;
    for (const int p : got) ++count[p];
    EXPECT_EQ(count.count(-1), 0u) << what << ": mixed frames";
    for (const auto &[p, one] : whole_pictures(clip.picture)) EXPECT_EQ(count[p], 1) << what << ", picture " << p;
}

// Comb energy of the weaves: a plain cartoon; fine still detail that
// outweighs the motion seven to one; and detail fifty times the motion, where
// only the cadence (the repeated fields) tells the pictures apart.
struct energy {
    const char *what;
    int64_t detail, motion;
    bool complete;  // every whole picture comes back, not only no mixed frame
};
constexpr energy energies[] = {
    {"plain", 0, 20000, true},
    {"detail", 1000000, 150000, true},
    {"detail fifty to one", 1000000, 20000, false},
};

void expect_no_mixed(const model_clip &clip, const std::string &what) {
    const std::vector<match_decision> d = decide(clip);
    SCOPED_TRACE(describe(clip, d));
    for (const int p : shown(clip, d)) EXPECT_NE(p, -1) << what;
}

int kept_of(const std::vector<match_decision> &d) {
    int kept = 0;
    for (const match_decision &x : d) kept += x.kept;
    return kept;
}

TEST(TooncineMatchDecision, CleanCadenceGivesEveryPictureOnce) {
    for (const energy &e : energies)
        for (int phase = 0; phase < 5; ++phase) {
            const model_clip clip{pulldown(40, phase), e.detail, e.motion};
            const std::string what = std::string(e.what) + ", phase " + std::to_string(phase);
            if (e.complete) {
                expect_every_picture_once(clip, what);
            } else {
                expect_no_mixed(clip, what);
            }
            // Four of five, or one more or fewer where the stream ends.
            EXPECT_NEAR(kept_of(decide(clip)), 32, 1) << what;
        }
}

TEST(TooncineMatchDecision, CutsFollowedAtOnce) {
    struct row {
        const char *what;
        std::vector<std::pair<int, int>> cuts;  // at field, fields dropped
    };
    const row rows[] = {
        {"one field: an orphan", {{41, 1}}},
        {"two fields", {{40, 2}}},
        {"three fields", {{33, 3}}},
        {"several", {{17, 1}, {46, 4}, {73, 7}}},
    };
    for (const row &r : rows)
        for (const energy &e : energies) {
            std::vector<int> pic = pulldown(60, 0);
            for (auto it = r.cuts.rbegin(); it != r.cuts.rend(); ++it)
                pic.erase(pic.begin() + it->first, pic.begin() + it->first + it->second);
            pic.resize(pic.size() / 2 * 2);
            const model_clip clip{pic, e.detail, e.motion};
            const std::string what = std::string(r.what) + ", " + e.what;
            if (e.complete) {
                expect_every_picture_once(clip, what);
            } else {
                expect_no_mixed(clip, what);
            }
            // An orphan first field is never woven: its frame is dropped or rebuilt.
            for (const match_decision &d : decide(clip)) {
                const int64_t f = 2 * d.frame;
                const bool orphan = (f == 0 || pic[f - 1] != pic[f]) && (f + 1 >= static_cast<int64_t>(pic.size()) ||
                                                                       pic[f + 1] != pic[f]);
                if (orphan) {
                    EXPECT_EQ(d.match, match_kind::none) << r.what << ", frame " << d.frame;
                }
            }
        }
}

TEST(TooncineMatchDecision, PlainVideoIsNeverWoven) {
    // Film, ten frames of video (every field its own moment), film again.
    std::vector<int> pic = pulldown(20, 0);
    for (int i = 0; i < 20; ++i) pic.push_back(1000 + i);
    const std::vector<int> more = pulldown(20, 2, 100);
    pic.insert(pic.end(), more.begin(), more.end());
    for (const energy &e : energies) {
        const model_clip clip{pic, e.detail, e.motion};
        const std::vector<match_decision> d = decide(clip);
        for (const match_decision &x : d)
            if (x.frame >= 20 && x.frame < 30) {
                EXPECT_EQ(x.match, match_kind::none) << e.what << ", frame " << x.frame;
                if (x.frame < 22 || x.frame > 27) continue;  // next to the film
                EXPECT_EQ(x.section, tooncine::section_kind::video) << x.frame;
                if (!x.kept) {
                    EXPECT_EQ(x.reason, tooncine::drop_reason::no_pattern) << x.frame;
                }
            }
        for (const int p : shown(clip, d)) EXPECT_NE(p, -1) << e.what;
        EXPECT_NEAR(kept_of(d), 40, 1) << e.what;
    }
}

TEST(TooncineMatchDecision, ProgressiveVideoWeavesItsOwnFields) {
    // Film, twenty frames of 30p (both fields of a frame one moment, every
    // frame a new one, as credits), film again.
    std::vector<int> pic = pulldown(20, 0);
    for (int i = 0; i < 20; ++i) pic.insert(pic.end(), {1000 + i, 1000 + i});
    const std::vector<int> more = pulldown(20, 2, 100);
    pic.insert(pic.end(), more.begin(), more.end());
    for (const energy &e : energies) {
        const model_clip clip{pic, e.detail, e.motion};
        const std::vector<match_decision> d = decide(clip);
        SCOPED_TRACE(describe(clip, d));
        // Where the own weave combs far less than the others it is taken;
        // under heavy detail the frames are rebuilt as before, never mixed.
        if (e.detail == 0) {
            for (const match_decision &x : d) {
                if (x.frame >= 20 && x.frame < 40) {
                    EXPECT_EQ(x.match, match_kind::c) << x.frame;
                }
            }
        }
        for (const int p : shown(clip, d)) EXPECT_NE(p, -1) << e.what;
        EXPECT_NEAR(kept_of(d), 48, 1) << e.what;
    }
}

TEST(TooncineMatchDecision, HeldDrawingsKeepTheirFrames) {
    // On twos and threes a drawing lasts two or three film frames: it comes
    // back that many times, whichever of its identical frames go.
    for (const int hold : {2, 3})
        for (int phase = 0; phase < 5; ++phase) {
            const model_clip clip{pulldown(60, phase, 0, hold), 0, 20000};
            std::map<int, int> count;
            for (const int p : shown(clip, decide(clip))) ++count[p];
            EXPECT_EQ(count.count(-1), 0u);
            // Every drawing but the first and last, which the clip cuts.
            for (const auto &[p, n] : count)
                if (p > clip.picture.front() && p < clip.picture.back()) {
                    EXPECT_EQ(n, hold) << hold << " phase " << phase << " " << p;
                }
        }
}

TEST(TooncineMatchDecision, HooksSeeAndForceDecisions) {
    struct log {
        std::vector<int64_t> matched, output;
        int cycles = 0;
    };
    log seen;
    const tooncine::match_hooks hooks{
        &seen,
        [](void *arg, match_decision &d) {
            static_cast<log *>(arg)->matched.push_back(d.frame);
            if (d.frame == 7) {
                d.match = match_kind::none;
                d.forced = true;
            }
            // A field the buffer cannot weave falls back on the frame's own.
            if (d.frame == 0) d.match = match_kind::p;
        },
        [](void *arg, match_decision *cycle, int count) {
            ++static_cast<log *>(arg)->cycles;
            // Keep every frame of the second cycle.
            if (cycle[0].frame == 5)
                for (int j = 0; j < count; ++j) cycle[j].kept = true;
        },
        nullptr,
    };
    const model_clip clip{pulldown(15, 0), 0, 20000};
    const std::vector<match_decision> d = decide(clip, &hooks);
    EXPECT_EQ(seen.matched.size(), 15u);
    EXPECT_EQ(seen.cycles, 3);
    EXPECT_EQ(d[0].match, match_kind::none);
    EXPECT_EQ(d[7].match, match_kind::none);
    EXPECT_TRUE(d[7].forced);
    for (int k = 5; k < 10; ++k) EXPECT_TRUE(d[k].kept) << k;
    // The credit went one frame into debt; the last cycle has only one
    // frame to spare, so the stream ends one frame longer.
    EXPECT_EQ(kept_of(d), 13);
}

TEST(TooncineMatchRules, TiesFollowTheCadence) {
    // A still picture: every field repeats, every weave is vouched for and
    // costs the same; the weave follows the one five frames back, else the
    // frame's own.
    const model_clip still{std::vector<int>(40, 7), 0, 20000};
    const std::vector<match_measure> m = measures_of(still);
    const measure_view v{m.data(), static_cast<int64_t>(m.size()) - 1, 0, 20};
    tooncine::section_kind section{};
    EXPECT_EQ(tooncine::choose_match(v, 8, limits, section, match_kind::none), match_kind::c);
    EXPECT_EQ(tooncine::choose_match(v, 8, limits, section, match_kind::p), match_kind::p);
    EXPECT_EQ(tooncine::choose_match(v, 8, limits, section, match_kind::c), match_kind::c);
    // Where the measures tell them apart the cadence has no say.
    std::vector<match_measure> apart = m;
    apart[8].cost[0] += 1;
    const measure_view w{apart.data(), static_cast<int64_t>(apart.size()) - 1, 0, 20};
    EXPECT_EQ(tooncine::choose_match(w, 8, limits, section, match_kind::p), match_kind::c);
}

TEST(TooncineMatchRules, ACycleHeldForFilmLosesAFrameWhateverTheCredit) {
    // Plain video, every field its own moment: each first field stands
    // alone, so a cycle may lose a frame or none as the credit needs. One
    // frame too many went before (credit 1): none goes, unless a hook holds
    // the cycle for film; then one, and never more than its spare frames.
    std::vector<int> pic;
    for (int i = 0; i < 60; ++i) pic.push_back(1000 + i);
    const model_clip video{pic, 0, 20000};
    const std::vector<match_measure> m = measures_of(video);
    const measure_view v{m.data(), static_cast<int64_t>(m.size()) - 1, 0, 30};
    for (const bool film : {false, true})
        for (const int32_t before : {-1, 0, 1}) {
            match_decision d[5];
            for (int j = 0; j < 5; ++j) {
                d[j] = match_decision{};
                d[j].frame = 10 + j;
                d[j].match = match_kind::none;
                d[j].section = tooncine::section_kind::video;
                d[j].one_drop = film && j == 2;
            }
            int32_t credit = before;
            tooncine::decide_drops(v, d, 5, limits, credit, 0, false, false);
            int drops = 0;
            for (const match_decision &x : d) drops += !x.kept;
            if (film) {
                EXPECT_EQ(drops, before < 0 ? 2 : 1) << before;
            } else {
                EXPECT_EQ(drops, 1 - before) << before;
            }
            EXPECT_GE(credit, -1);
            EXPECT_LE(credit, 1);
        }
}

TEST(TooncineMatchRules, DetailedProgressiveVideoIsWovenAndInterlacedIsNot) {
    // Film, twenty frames of video whose pictures comb by themselves (detail
    // twenty times the change from picture to picture), film again: as 30p
    // (both fields of a frame one picture) the frames are woven whole away
    // from the film's edges; as 60i (every field its own moment) never.
    for (const bool progressive : {true, false}) {
        std::vector<int> pic = pulldown(20, 0);
        for (int i = 0; i < 20; ++i) {
            if (progressive) {
                pic.insert(pic.end(), {1000 + i, 1000 + i});
            } else {
                pic.insert(pic.end(), {1000 + 2 * i, 1001 + 2 * i});
            }
        }
        const std::vector<int> more = pulldown(20, 2, 100);
        pic.insert(pic.end(), more.begin(), more.end());
        const model_clip clip{pic, 1000000, 50000};
        const std::vector<match_decision> d = decide(clip);
        SCOPED_TRACE(describe(clip, d));
        for (const match_decision &x : d)
            if (x.frame >= 23 && x.frame < 37) {
                EXPECT_EQ(x.match, progressive ? match_kind::c : match_kind::none) << x.frame;
            }
        for (const int p : shown(clip, d)) EXPECT_NE(p, -1);
    }
}

TEST(TooncineMatchRules, ThresholdsHoldAtTheirBounds) {
    using tooncine::within;
    // Cross-multiplied: exactly at the bound is within it, one more is not;
    // the slack is on the level's side.
    EXPECT_TRUE(within(900, 800, tooncine::alike));
    EXPECT_FALSE(within(901, 800, tooncine::alike));
    EXPECT_TRUE(within(901, 800, tooncine::alike, 1));
    EXPECT_TRUE(within(33, 32, tooncine::best_of_first));
    EXPECT_FALSE(within(34, 32, tooncine::best_of_first));

    // A frame two after a duplicate holds a three-field picture: p and c
    // alike both ways.
    const auto decided = [](int64_t p, int64_t c, int64_t n, match_kind m) {
        match_decision d{};
        d.match = m;
        d.cost[0] = p;
        d.cost[1] = c;
        d.cost[2] = n;
        d.kept = true;
        return d;
    };
    EXPECT_TRUE(tooncine::on_pattern(decided(900, 800, 5000, match_kind::c), 2));
    EXPECT_FALSE(tooncine::on_pattern(decided(901, 800, 5000, match_kind::c), 2));
    EXPECT_FALSE(tooncine::on_pattern(decided(800, 901, 5000, match_kind::p), 2));
    // One after it the weave with the previous field, chosen or alike.
    EXPECT_TRUE(tooncine::on_pattern(decided(5000, 800, 5000, match_kind::p), 1));
    EXPECT_FALSE(tooncine::on_pattern(decided(5000, 800, 5000, match_kind::c), 1));
    EXPECT_FALSE(tooncine::on_pattern(decided(5000, 800, 5000, match_kind::none), 3));

    // The own weave of a video frame: at most half of both neighbours'; an
    // unmeasured neighbour does not count against it, unless strict and it
    // is the previous one.
    EXPECT_TRUE(tooncine::own_weave_clean(decided(200, 100, 200, match_kind::none), true));
    EXPECT_FALSE(tooncine::own_weave_clean(decided(199, 100, 200, match_kind::none), true));
    EXPECT_FALSE(tooncine::own_weave_clean(decided(200, 100, 199, match_kind::none), false));
    EXPECT_TRUE(tooncine::own_weave_clean(decided(200, 100, no_cost, match_kind::none), true));
    EXPECT_FALSE(tooncine::own_weave_clean(decided(no_cost, 100, 200, match_kind::none), true));
    EXPECT_TRUE(tooncine::own_weave_clean(decided(no_cost, 100, 200, match_kind::none), false));
}

}  // namespace
