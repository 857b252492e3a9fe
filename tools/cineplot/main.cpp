// cineplot: draws a tooncine decision log as a PNG picture.
//
//   cineplot LOG -o PLOT.png [--width PIXELS] [--frames [out:]FIRST-LAST]
//
// The frames run left to right in strips, one under the other. Each strip
// shows, over its frame axis: the section (film or video) as a coloured
// band, the frames an override file forced, the comb cost of the three
// weaves (p, c, n) on a log scale with the chosen one marked, the match
// chosen (grey where none fitted), and the frames dropped. The axis gives
// the input frame numbers and, under them, the output frame numbers and
// times of the log, so that a stretch of a long episode found in the output
// can be drawn alone (--frames).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "image/png.h"
#include "image/text.h"

#include "font.h"

namespace {

[[noreturn]] void fail(const std::string &message) {
    // The names and lines it quotes reach the terminal escaped.
    std::fprintf(stderr, "[cineplot] Error: %s!\n", shown_text(message).c_str());
    std::exit(1);
}

constexpr const char *usage =
    "Usage: cineplot LOG -o PLOT.png [--width PIXELS] [--frames [out:]FIRST-LAST]\n"
    "Draws the decision log that tooncine writes with log=LOG: per input frame\n"
    "the section, the forced decisions, the costs of the three weaves, the match\n"
    "chosen and the drops, over the input frame numbers, with the output frame\n"
    "numbers and times under them.\n"
    "  -o PLOT.png      the picture to write\n"
    "  --width PIXELS   width of the plot area (default 1200, 200 ... 20000)\n"
    "  --frames A-B     only input frames A to B (from 1, as in the log);\n"
    "                   out:A-B the input frames of output frames A to B\n";

struct row {
    int32_t frame;
    char match;           // p, c, n or u
    int64_t cost[3];      // p, c, n; -1: not measured
    bool dropped;
    bool video;
    bool forced;
    int64_t output;   // output frame number, 0: dropped or not in the log
    double time_ms;   // its time, < 0: none
};

// Splits at tabs into at most `most` fields (the last one keeps any tabs
// beyond); returns how many there are.
int fields(std::string_view line, std::string_view *out, int most) {
    int n = 0;
    while (n < most) {
        const size_t tab = line.find('\t');
        out[n++] = line.substr(0, tab);
        if (tab == std::string_view::npos) break;
        line = line.substr(tab + 1);
    }
    return n;
}

// Takes plain digits only, so a sign or a space fails. The limit of 18 digits keeps the sum within
// int64_t without an overflow test in the loop. On failure value may already hold the digits read
// so far.
bool number(std::string_view text, int64_t &value) {
    if (text.empty() || text.size() > 18) return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// A time in milliseconds as the log writes it: digits, a point, digits.
bool decimal(std::string_view text, double &value) {
    const size_t point = text.find('.');
    int64_t whole = 0, part = 0;
    if (!number(text.substr(0, point), whole)) return false;
    value = static_cast<double>(whole);
    if (point == std::string_view::npos) return true;
    const std::string_view digits = text.substr(point + 1);
    if (!number(digits, part)) return false;
    value += static_cast<double>(part) / std::pow(10.0, static_cast<double>(digits.size()));
    return true;
}

std::vector<row> read_log(const char *path) {
    std::FILE *in = std::fopen(path, "rb");
    if (!in) fail(std::string("Can't read '") + path + "'");
    std::vector<row> rows;
    std::string line;
    int line_no = 0;
    for (int c = 0; c != EOF;) {
        line.clear();
        while ((c = std::getc(in)) != EOF && c != '\n') line += static_cast<char>(c);
        if (c == EOF && line.empty()) break;
        ++line_no;
        if (line.empty() || line[0] == '#') continue;
        std::string_view f[12];
        auto bad = [&](const char *what) {
            std::fclose(in);
            fail(std::string("'") + path + "', line " + std::to_string(line_no) + ": " + what);
        };
        const int count = fields(line, f, 12);
        if (count < 9) bad("not a decision log line (9 or more tab-separated fields)");
        row r{};
        int64_t frame = 0;
        if (!number(f[0], frame) || frame < 1 || frame > INT32_MAX) bad("bad frame number");
        r.frame = static_cast<int32_t>(frame);
        if (f[1].size() != 1 || !std::strchr("pcnu", f[1][0])) bad("bad match");
        r.match = f[1][0];
        for (int k = 0; k < 3; ++k) {
            if (f[2 + k] == "-") r.cost[k] = -1;
            else if (!number(f[2 + k], r.cost[k])) bad("bad cost");
        }
        if (f[5] != "keep" && f[5] != "drop") bad("bad action");
        r.dropped = f[5] == "drop";
        if (f[7] != "film" && f[7] != "video") bad("bad section");
        r.video = f[7] == "video";
        r.forced = f[8] != "-";
        // The output number and time, in logs that have them.
        r.output = 0;
        r.time_ms = -1;
        if (count >= 11) {
            if (f[9] != "-" && (!number(f[9], r.output) || r.output < 1)) bad("bad output frame");
            if (f[10] != "-" && !decimal(f[10], r.time_ms)) bad("bad time");
        }
        if (!rows.empty() && r.frame <= rows.back().frame) bad("frame numbers must grow");
        rows.push_back(r);
    }
    const bool error = std::ferror(in);
    std::fclose(in);
    if (error) fail(std::string("Can't read '") + path + "'");
    if (rows.empty()) fail(std::string("'") + path + "' holds no decision");
    return rows;
}

struct rgb {
    uint8_t r, g, b;
};
constexpr rgb white{255, 255, 255}, black{0, 0, 0}, grid{225, 225, 225}, axis{90, 90, 90};
constexpr rgb film_col{70, 120, 200}, video_col{235, 160, 40}, forced_col{200, 40, 200};
constexpr rgb match_col[3] = {{50, 90, 220}, {40, 160, 60}, {215, 50, 40}};  // p, c, n
constexpr rgb drop_col{20, 20, 20}, keep_col{235, 235, 235}, none_col{190, 190, 190};

// Three bytes per pixel, rows from the top down without padding, all white at the start.
struct canvas {
    int w, h;
    std::vector<uint8_t> px;
    canvas(int width, int height) : w(width), h(height), px(static_cast<size_t>(width) * height * 3, 255) {}
    // Drops points outside the picture. All other drawing goes through here, so callers may pass
    // shapes that stick out over an edge.
    void put(int x, int y, rgb c) {
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        uint8_t *p = &px[(static_cast<size_t>(y) * w + x) * 3];
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
    }
    void fill(int x0, int y0, int ww, int hh, rgb c) {
        for (int y = y0; y < y0 + hh; ++y)
            for (int x = x0; x < x0 + ww; ++x) put(x, y, c);
    }
    void line(int x0, int y0, int x1, int y1, rgb c) {
        // Stepping along the longer axis leaves no holes. From (0, 0) to (4, 2) there are 4 steps
        // and y runs 0, 0, 1, 1, 2. Equal end points give 0 steps, and the tests below then avoid
        // dividing by zero.
        const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
        for (int s = 0; s <= steps; ++s) {
            const int x = steps ? x0 + (x1 - x0) * s / steps : x0;
            const int y = steps ? y0 + (y1 - y0) * s / steps : y0;
            put(x, y, c);
        }
    }
    // Text with its top-left corner at (x, y); returns the width drawn.
    int text(int x, int y, std::string_view s, rgb c) {
        // Each character takes 6 columns, even one the font lacks, which just stays blank.
        for (size_t i = 0; i < s.size(); ++i) {
            for (const cineplot::glyph &g : cineplot::font)
                if (g.c == s[i])
                    for (int r = 0; r < cineplot::glyph_h; ++r)
                        for (int k = 0; k < cineplot::glyph_w; ++k)
                            if (g.rows[r][k] == '#') put(x + static_cast<int>(i) * 6 + k, y + r, c);
        }
        return static_cast<int>(s.size()) * 6;
    }
};

void write_png(const char *path, const canvas &c) {
    std::string error;
    if (!png::write_rgb_file(path, c.w, c.h, c.px.data(), error)) fail(error);
}

// Layout of one strip, top down.
constexpr int left = 48, right = 16, top_margin = 34;
constexpr int section_h = 10, forced_h = 5, cost_h = 90, match_h = 8, drop_h = 8, axis_h = 40, gap = 14;
constexpr int strip_h = section_h + forced_h + 2 + cost_h + 2 + match_h + 2 + drop_h + axis_h + gap;

}  // namespace

// "1:02.5", "1:02:03.5": minutes and seconds, hours where there are any.
std::string time_text(double ms) {
    const int64_t tenths = static_cast<int64_t>(ms / 100 + 0.5);
    const int64_t h = tenths / 36000, m = tenths / 600 % 60, sec = tenths / 10 % 60, t = tenths % 10;
    char text[40];
    if (h > 0) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%lld", static_cast<long long>(h),
                      static_cast<long long>(m), static_cast<long long>(sec), static_cast<long long>(t));
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld.%lld", static_cast<long long>(m), static_cast<long long>(sec),
                      static_cast<long long>(t));
    }
    return text;
}

// --frames: "A-B" of input frames, or "out:A-B" of output frames.
struct frame_choice {
    bool output = false;
    int64_t first = 0, last = 0;
};

bool parse_choice(std::string_view text, frame_choice &c) {
    if (text.substr(0, 4) == "out:") {
        c.output = true;
        text = text.substr(4);
    }
    const size_t dash = text.find('-');
    if (dash == std::string_view::npos) return false;
    return number(text.substr(0, dash), c.first) && number(text.substr(dash + 1), c.last) && c.first >= 1 &&
           c.first <= c.last;
}

// The rows of the input frames chosen: for output frames, from the first
// input frame passed on as one of them to the last.
std::vector<row> choose(const std::vector<row> &rows, const frame_choice &c, const std::string &text) {
    int64_t first = c.first, last = c.last;
    if (c.output) {
        first = INT64_MAX;
        last = 0;
        for (const row &r : rows)
            if (r.output >= c.first && r.output <= c.last) {
                first = std::min<int64_t>(first, r.frame);
                last = std::max<int64_t>(last, r.frame);
            }
    }
    std::vector<row> chosen;
    for (const row &r : rows)
        if (r.frame >= first && r.frame <= last) chosen.push_back(r);
    if (chosen.empty()) fail("No decision in the frames " + text);
    return chosen;
}

int main(int argc, char **argv) {
    const char *log_path = nullptr, *png_path = nullptr;
    int plot_w = 1200;
    frame_choice choice;
    std::string choice_text;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(usage, stdout);
            return 0;
        } else if (a == "-o" && i + 1 < argc) {
            png_path = argv[++i];
        } else if (a == "--width" && i + 1 < argc) {
            int64_t v = 0;
            if (!number(argv[++i], v) || v < 200 || v > 20000) fail("Bad width: '" + std::string(argv[i]) + "'");
            plot_w = static_cast<int>(v);
        } else if (a == "--frames" && i + 1 < argc) {
            choice_text = argv[++i];
            if (!parse_choice(choice_text, choice)) fail("Bad frames: '" + choice_text + "'");
        } else if (!log_path && !a.empty() && a[0] != '-') {
            log_path = argv[i];
        } else {
            std::fputs(usage, stderr);
            return 2;
        }
    }
    if (!log_path || !png_path) {
        std::fputs(usage, stderr);
        return 2;
    }
    std::vector<row> rows = read_log(log_path);
    if (!choice_text.empty()) rows = choose(rows, choice, choice_text);
    // For the axis: the output number and time of the first frame passed on
    // at or after each row.
    std::vector<size_t> next_kept(rows.size(), rows.size());
    for (size_t k = rows.size(); k-- > 0;)
        next_kept[k] = rows[k].output > 0 ? k : k + 1 < rows.size() ? next_kept[k + 1] : rows.size();
    const int32_t first = rows.front().frame, last = rows.back().frame;
    const int64_t span = int64_t{last} - first + 1;

    // Frames per strip: at least two pixels a frame, at most 24, and no
    // more than 12 strips' worth of height before frames share a pixel.
    int px_per_frame = static_cast<int>(std::clamp<int64_t>(plot_w / std::max<int64_t>(1, span), 2, 24));
    int64_t per_strip = plot_w / px_per_frame;
    int64_t strips = (span + per_strip - 1) / per_strip;
    if (strips > 12) {
        px_per_frame = 1;
        per_strip = std::max<int64_t>(plot_w, (span + 11) / 12);
        strips = (span + per_strip - 1) / per_strip;
    }
    const int64_t height = top_margin + strips * strip_h;
    if (height > 60000 || per_strip > 60000) fail("Too many frames for one picture");
    canvas c(left + plot_w + right, static_cast<int>(height));
    // With more frames than pixels, several frames share a column.
    const double frames_per_px = px_per_frame == 1 ? static_cast<double>(per_strip) / plot_w : 0;
    auto x_of = [&](int64_t offset) {
        return left + static_cast<int>(frames_per_px > 0 ? offset / frames_per_px : offset * px_per_frame);
    };
    const int col_w = std::max(1, px_per_frame);

    int64_t max_cost = 1;
    for (const row &r : rows)
        for (const int64_t v : r.cost) max_cost = std::max(max_cost, v);
    const double log_max = std::log10(static_cast<double>(max_cost) + 1);

    // Legend.
    int x = left;
    x += c.text(x, 8, "tooncine decisions: frames ", black);
    x += c.text(x, 8, std::to_string(first) + "-" + std::to_string(last), black);
    int64_t out_first = 0, out_last = 0;
    for (const row &r : rows)
        if (r.output > 0) {
            if (out_first == 0) out_first = r.output;
            out_last = r.output;
        }
    if (out_first > 0) x += c.text(x, 8, ", output " + std::to_string(out_first) + "-" + std::to_string(out_last), black);
    x += 18;
    auto legend = [&](rgb col, std::string_view name) {
        c.fill(x, 8, 10, 7, col);
        x += 14;
        x += c.text(x, 8, name, black) + 14;
    };
    legend(film_col, "film");
    legend(video_col, "video");
    legend(forced_col, "forced");
    legend(match_col[0], "p");
    legend(match_col[1], "c");
    legend(match_col[2], "n");
    legend(none_col, "u");
    legend(drop_col, "drop");
    c.text(x, 8, "cost: log scale to " + std::to_string(max_cost), black);

    std::vector<int> prev_y(3, -1);
    int64_t prev_offset_strip = -1;
    for (size_t index = 0; index < rows.size(); ++index) {
        const row &r = rows[index];
        const int64_t offset = int64_t{r.frame} - first;
        const int64_t s = offset / per_strip, in = offset % per_strip;
        const int y0 = top_margin + static_cast<int>(s) * strip_h;
        const int xf = x_of(in);
        int y = y0;
        c.fill(xf, y, col_w, section_h, r.video ? video_col : film_col);
        y += section_h;
        if (r.forced) c.fill(xf, y, col_w, forced_h, forced_col);
        y += forced_h + 2;
        const int cost_top = y;
        if (s != prev_offset_strip) {
            // The strip's frame: grid lines of the cost plot and its axis.
            c.fill(left, cost_top, x_of(per_strip) - left, cost_h, white);
            for (int g = 0; g <= 4; ++g) c.fill(left, cost_top + g * (cost_h - 1) / 4, x_of(per_strip) - left, 1, grid);
            c.text(4, cost_top, "cost", axis);
            c.text(4, cost_top + cost_h + 2, "match", axis);
            c.text(4, cost_top + cost_h + 4 + match_h, "drop", axis);
            const int axis_top = cost_top + cost_h + 4 + match_h + drop_h;
            c.text(4, axis_top + 8, "in", axis);
            c.text(4, axis_top + 17, "out", axis);
            c.text(4, axis_top + 26, "time", axis);
            std::fill(prev_y.begin(), prev_y.end(), -1);
            prev_offset_strip = s;
        }
        for (int k = 0; k < 3; ++k) {
            if (r.cost[k] < 0) {
                prev_y[k] = -1;
                continue;
            }
            const double v = std::log10(static_cast<double>(r.cost[k]) + 1) / log_max;
            const int yy = cost_top + cost_h - 1 - static_cast<int>(v * (cost_h - 1));
            const int xm = xf + col_w / 2;
            if (prev_y[k] >= 0) c.line(xm - col_w, prev_y[k], xm, yy, match_col[k]);
            else c.put(xm, yy, match_col[k]);
            prev_y[k] = yy;
            if (r.match == "pcn"[k]) c.fill(xm - 1, yy - 1, 3, 3, black);
        }
        y = cost_top + cost_h + 2;
        const int m = r.match == 'p' ? 0 : r.match == 'c' ? 1 : r.match == 'n' ? 2 : -1;
        c.fill(xf, y, col_w, match_h, m >= 0 ? match_col[m] : none_col);
        y += match_h + 2;
        c.fill(xf, y, col_w, drop_h, r.dropped ? drop_col : keep_col);
        y += drop_h;
        // Ticks every 10 frames, numbers where they fit.
        const int64_t label_every = px_per_frame >= 12 ? 10 : px_per_frame >= 4 ? 50 : px_per_frame >= 2 ? 100 : 500;
        if (r.frame % 10 == 0 || (frames_per_px > 0 && r.frame % 50 == 0)) {
            const bool labelled = r.frame % label_every == 0;
            c.fill(xf, y + 1, 1, labelled ? 5 : 3, axis);
            if (labelled) {
                // Centred under the tick, but clear of the row names.
                const auto at = [&](const std::string &t) { return std::max(left, xf - static_cast<int>(t.size()) * 3); };
                const std::string t = std::to_string(r.frame);
                c.text(at(t), y + 8, t, black);
                // Where the output stands there: the frame passed on at
                // or after this one.
                const size_t k = next_kept[index];
                if (k < rows.size()) {
                    const std::string o = std::to_string(rows[k].output);
                    c.text(at(o), y + 17, o, axis);
                    if (rows[k].time_ms >= 0) {
                        const std::string tt = time_text(rows[k].time_ms);
                        c.text(at(tt), y + 26, tt, axis);
                    }
                }
            }
        }
    }
    write_png(png_path, c);
    return 0;
}
