/*
 * Turns text into a printable form in a buffer of fixed size, building each escape apart before
 * storing it whole.
 */
#include "image/text.h"

#include <cstdio>

int escape_text(std::string_view text, char *out, int size) {
    if (size <= 0) return 0;
    int n = 0;
    for (const char c : text) {
        // Where char is signed, bytes above ASCII are negative and would pass for control bytes
        // below 0x20.
        const auto byte = static_cast<unsigned char>(c);
        char piece[5];
        int length = 1;
        piece[0] = c;
        if (c == '\\' || c == '\r' || c == '\n' || c == '\t' || c == '\0') {
            piece[0] = '\\';
            piece[1] = c == '\r' ? 'r' : c == '\n' ? 'n' : c == '\t' ? 't' : c == '\0' ? '0' : '\\';
            length = 2;
        } else if (byte < 0x20 || byte == 0x7f) {
            std::snprintf(piece, sizeof piece, "\\x%02x", byte);
            length = 4;
        }
        // One byte stays free for the NUL: with size 4, two letters and a newline store just the
        // letters, as 2 + 2 > 3.
        if (n + length > size - 1) break;
        for (int k = 0; k < length; ++k) out[n++] = piece[k];
    }
    out[n] = '\0';
    return n;
}
