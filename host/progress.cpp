// The progress line on standard error: frames read, their rate, the time
// elapsed and, when the input is a regular file, the total and time left.
//
// The line is redrawn in place with a carriage return, never more often than
// redraw_interval, and only between two frames of the import, when every
// message line of the frame before is complete. Messages of the program
// clear it first (progress_pause), so they always start at the beginning of
// a line; the next redraw puts it back below them.
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "host/host.h"
#include "image/text.h"

namespace {

using progress_clock = std::chrono::steady_clock;
constexpr auto redraw_interval = std::chrono::milliseconds(250);
constexpr int line_capacity = 128;

// Bytes handed to the modules through the read_input service so far. Atomic
// because a reader may run beside the chain on another thread.
std::atomic<int64_t> input_bytes{0};
// Offset of standard input before the first read (0 where it has none).
std::atomic<int64_t> input_start{-1};

struct progress_state {
    bool active = false;
    progress_clock::time_point start;
    progress_clock::time_point next_draw;
    int64_t frames = 0;
    int64_t run_start_bytes = 0;  // what init read (a stream header) stays out of the frames
    int64_t frame_bytes = 0;      // the bytes the first frame took; 0 until it is read
    int64_t total = 0;            // frames the input holds; 0 while unknown
    int columns = 0;              // terminal width, 0 when unknown
    int drawn = 0;                // characters of the line now on the screen
};

std::mutex line_lock;  // guards state and the screen line between redraws and messages
progress_state state;

// FYRN_PROGRESS: "1" forces the line on, "0" off; unset or empty leaves it to
// whether standard error is a terminal.
bool wanted() {
    const char *value = std::getenv("FYRN_PROGRESS");
    const std::string_view v = value ? value : "";
    if (v == "1") return true;
    if (v == "0") return false;
    if (!v.empty())
        log_warning("[fyrn] Warning: FYRN_PROGRESS must be 0 or 1, not '%s': ignored!\n", shown_text(v).c_str());
    return ::isatty(STDERR_FILENO) != 0;
}

// Bytes of standard input that follow its starting offset, or -1 when the
// input is not a regular file (a pipe, a terminal, a device).
int64_t input_file_bytes() {
    struct stat st{};
    const int64_t at = input_start.load();
    if (at < 0 || ::fstat(STDIN_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return st.st_size > at ? st.st_size - at : 0;
}

int append(char *line, int used, const char *fmt, ...) FYRN_PRINTF(3, 4);
int append(char *line, int used, const char *fmt, ...) {
    if (used >= line_capacity) return used;
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(line + used, static_cast<size_t>(line_capacity - used), fmt, args);
    va_end(args);
    return n < 0 ? used : std::min(used + n, line_capacity - 1);
}

int append_time(char *line, int used, int64_t seconds) {
    if (seconds >= 3600)
        return append(line, used, "%ld:%02ld:%02ld", static_cast<long>(seconds / 3600),
                      static_cast<long>(seconds / 60 % 60), static_cast<long>(seconds % 60));
    return append(line, used, "%ld:%02ld", static_cast<long>(seconds / 60),
                  static_cast<long>(seconds % 60));
}

int format_line(char *line, progress_clock::time_point now, bool final) {
    const double elapsed = std::chrono::duration<double>(now - state.start).count();
    const int64_t frames = state.frames;
    // A file that grew, or a last frame of another size, outruns the estimate.
    const int64_t total = state.total >= frames ? state.total : 0;
    int used = append(line, 0, "[fyrn] %ld", static_cast<long>(frames));
    if (total > 0)
        used = append(line, used, "/%ld frames (%ld%%)", static_cast<long>(total),
                      static_cast<long>(frames * 100 / total));
    else
        used = append(line, used, frames == 1 ? " frame" : " frames");
    if (elapsed > 0 && frames > 0) used = append(line, used, ", %.1f fps", frames / elapsed);
    used = append(line, used, ", ");
    used = append_time(line, used, static_cast<int64_t>(elapsed));
    used = append(line, used, " elapsed");
    if (!final && total > 0 && frames > 0) {
        const auto left = static_cast<int64_t>(elapsed * static_cast<double>(total - frames) /
                                               static_cast<double>(frames) + 0.5);
        used = append(line, used, ", ");
        used = append_time(line, used, left);
        used = append(line, used, " left");
    }
    // A line as wide as the terminal wraps, and the carriage return would
    // then only go back to the start of its last row.
    if (state.columns > 0 && used >= state.columns) used = state.columns - 1;
    return used;
}

void put(const char *text, size_t size) {
    if (size) std::fwrite(text, 1, size, stderr);
}

void put_blanks(int count) {
    static constexpr auto blanks = [] {
        std::array<char, line_capacity> row{};
        row.fill(' ');
        return row;
    }();
    put(blanks.data(), static_cast<size_t>(std::clamp(count, 0, line_capacity)));
}

// Caller holds line_lock.
void draw(progress_clock::time_point now, bool final) {
    // Asked at every redraw, which is rare, so that a resized terminal is
    // followed.
    winsize size{};
    state.columns = ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
    if (state.columns > line_capacity) state.columns = 0;
    char line[line_capacity];
    const int used = format_line(line, now, final);
    put("\r", 1);
    put(line, static_cast<size_t>(used));
    put_blanks(state.drawn - used);  // the tail of a longer line before
    state.drawn = used;
    if (final) {
        put("\n", 1);
        state.drawn = 0;
    }
    std::fflush(stderr);
}

}  // namespace

int counted_read_input(void *buffer, int size) {
    if (input_start.load() < 0) {
        const off_t at = ::lseek(STDIN_FILENO, 0, SEEK_CUR);
        input_start.store(at >= 0 ? static_cast<int64_t>(at) : 0);
        // A forgotten "< file" would otherwise look like a program that hangs.
        if (::isatty(STDIN_FILENO))
            log_notice("[fyrn] Warning: Standard input is a terminal, waiting for frames from it: "
                       "redirect a file or a pipe to it (Ctrl-D ends the input)!\n");
    }
    const int got = read_input(buffer, size);
    if (got > 0) input_bytes += got;
    return got;
}

void progress_start() {
    const bool on = wanted();
    const std::lock_guard<std::mutex> hold(line_lock);
    state = progress_state{};
    state.active = on;
    if (!on) return;
    state.start = progress_clock::now();
    state.next_draw = state.start + redraw_interval;
    state.run_start_bytes = input_bytes.load();
}

void progress_frame() {
    if (!state.active) return;
    const std::lock_guard<std::mutex> hold(line_lock);
    ++state.frames;
    if (state.frames == 1) {
        // The first frame's bytes measure every frame, whatever the format:
        // a stream header was read during init, a frame marker is part of
        // each frame.
        state.frame_bytes = input_bytes.load() - state.run_start_bytes;
        const int64_t file = input_file_bytes();
        if (file >= 0 && state.frame_bytes > 0)
            state.total = (file - state.run_start_bytes) / state.frame_bytes;
    }
    const auto now = progress_clock::now();
    if (now < state.next_draw) return;
    state.next_draw = now + redraw_interval;
    draw(now, false);
}

void progress_retract(int64_t frames) {
    if (!state.active) return;
    const std::lock_guard<std::mutex> hold(line_lock);
    state.frames -= frames;
}

void progress_end() {
    if (!state.active) return;
    const std::lock_guard<std::mutex> hold(line_lock);
    draw(progress_clock::now(), true);
    state.active = false;
}

std::unique_lock<std::mutex> progress_pause() {
    std::unique_lock<std::mutex> hold(line_lock);
    if (state.drawn > 0) {
        put("\r", 1);
        put_blanks(state.drawn);
        put("\r", 1);
        std::fflush(stderr);
        state.drawn = 0;
    }
    return hold;
}
