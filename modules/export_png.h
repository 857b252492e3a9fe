// The file names of the png export: a path with one frame number field,
// taken apart once so that no text of the user ever reaches a printf format.
#pragma once

#include <cstddef>
#include <string_view>

namespace export_png {

// "out/f-%06d.png" is prefix "out/f-", width 6, suffix ".png"; "%%" stands
// for a '%' in either literal part.
struct name_pattern {
    // The literal parts, "%%" already turned into '%', stored in the text
    // the caller gives (its size at least that of the path).
    char *prefix;
    size_t prefix_length;
    char *suffix;
    size_t suffix_length;
    int width;      // digits at least; 0 for a plain %d
    size_t folder;  // length of the folder part of prefix, its last '/' included; 0: the working folder
};

// Longest zero padding of the field (%010d): as many digits as an int has.
inline constexpr int max_width = 10;

// Parses path into pattern over text (path.size() + 1 bytes or more);
// returns null, or why the path is refused.
const char *parse_pattern(std::string_view path, char *text, name_pattern &pattern);

// Writes the name of frame `number` (not negative) and a NUL into out;
// returns its length, or 0 when it needs more than size bytes.
size_t format_name(const name_pattern &pattern, int number, char *out, size_t size);

}  // namespace export_png
