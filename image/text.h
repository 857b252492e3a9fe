// User text as a message quotes it: a parameter, a module specification, a
// file name, a line of a file, a field of a stream header. NUL, CR, LF, tab
// and the other control bytes, and the backslash that escapes them, are
// written as C escapes (\0, \r, \n, \t, \x1b, \\), so that no byte a user
// typed or a file held reaches the terminal raw, and a damaged name does not
// print as one that looks right. Bytes above ASCII stay as they are.
#pragma once

#include <string_view>

// Writes text escaped into out: at most size - 1 bytes and a NUL, cutting
// the text between escapes, never inside one; returns the length written.
int escape_text(std::string_view text, char *out, int size);

// Room that escape_text needs for length bytes of text.
constexpr int escaped_size(int length) { return 4 * length + 1; }

// The escaped text for one message, on the stack: up to shown_text::max
// bytes of the text (a path or a command-line argument of any length the
// system passes), cut after them.
struct shown_text {
    static constexpr int max = 4096;
    explicit shown_text(std::string_view text) { escape_text(text, shown, static_cast<int>(sizeof shown)); }
    const char *c_str() const { return shown; }
    char shown[escaped_size(max)];
};
