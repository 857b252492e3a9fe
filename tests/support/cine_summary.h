// The summary a match=1 run of tooncine ends with on standard error.
#pragma once

#include <cstdlib>
#include <sstream>
#include <string>

struct cine_summary {
    bool found = false;    // the text holds exactly the summary's lines, and nothing else
    long in = -1, out = -1;
    std::string frames;    // the first line
    std::string rebuilt;   // the second line, empty where nothing was rebuilt
};

inline cine_summary parse_cine_summary(const std::string &err) {
    cine_summary s;
    std::istringstream lines(err);
    const std::string frames = "[tooncine] Frames: ", rebuilt = "[tooncine] Rebuilt from one field: ";
    std::string line;
    if (!std::getline(lines, line) || line.rfind(frames, 0) != 0 || line.back() != '.') return s;
    s.frames = line;
    char *end = nullptr;
    s.in = std::strtol(line.c_str() + frames.size(), &end, 10);
    if (std::string(end).rfind(" in, ", 0) != 0) return s;
    s.out = std::strtol(end + 5, &end, 10);
    if (std::string(end).rfind(" out; dropped:", 0) != 0) return s;
    if (std::getline(lines, line)) {
        if (line.rfind(rebuilt, 0) != 0 || line.back() != '.') return s;
        s.rebuilt = line;
        if (std::getline(lines, line)) return s;
    }
    s.found = err.back() == '\n';
    return s;
}
