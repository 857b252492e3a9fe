// Builds the manual page from a template and the program's own help: the
// OPTIONS section from the usage text, one section per module from the
// module help of --full-help, and the version from --version. Run at build
// time, so the page cannot drift from what the program prints.
//
//   manpage FYRN TEMPLATE OUTPUT
//
// The template is roff with three placeholders: a line "@OPTIONS@", a line
// "@MODULES@", and "@VERSION@" anywhere.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

extern char **environ;

namespace {

// Standard output of program run with one argument, or nothing on failure.
bool capture(const std::string &program, const char *arg, std::string &out) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", 0, 0);
    char *argv[] = {const_cast<char *>(program.c_str()), const_cast<char *>(arg), nullptr};
    pid_t pid;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return false;
    }
    char chunk[65536];
    for (ssize_t got; (got = read(fds[0], chunk, sizeof chunk)) != 0;) {
        if (got > 0) out.append(chunk, static_cast<size_t>(got));
        else if (errno != EINTR) break;
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        lines.push_back(text.substr(0, nl));
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    }
    return lines;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Text for a roff line: backslashes and hyphens escaped, and a leading
// period or apostrophe kept from being read as a request.
std::string roff(std::string_view text) {
    std::string out;
    if (!text.empty() && (text[0] == '.' || text[0] == '\'')) out = "\\&";
    for (const char c : text) {
        if (c == '\\') out += "\\e";
        else if (c == '-') out += "\\-";
        else out += c;
    }
    return out;
}

// "-h|--help - display ..." and its indented continuation lines become one
// tagged paragraph per option group.
std::string options_section(const std::vector<std::string_view> &usage) {
    std::string out;
    size_t i = 0;
    while (i < usage.size() && usage[i] != "OPTIONS:") ++i;
    for (++i; i < usage.size() && !usage[i].empty(); ++i) {
        const std::string_view line = usage[i];
        if (starts_with(line, "    ")) {
            out += roff(line.substr(4)) + "\n";
            continue;
        }
        const size_t dash = line.find(" - ");
        const std::string_view head = line.substr(0, dash);
        const size_t blank = head.find(' ');
        std::string tag;
        std::string_view names = head.substr(0, blank);
        for (bool first = true; !names.empty(); first = false) {
            const size_t bar = names.find('|');
            tag += (first ? "" : ", ") + std::string("\\fB") + roff(names.substr(0, bar)) + "\\fR";
            names = bar == std::string_view::npos ? std::string_view{} : names.substr(bar + 1);
        }
        if (blank != std::string_view::npos) tag += " \\fI" + roff(head.substr(blank + 1)) + "\\fR";
        out += ".TP\n" + tag + "\n";
        if (dash != std::string_view::npos) out += roff(line.substr(dash + 3)) + "\n";
    }
    return out;
}

// One section per module of --full-help: its title, author and version,
// its description, and a tagged paragraph per parameter. The help's line
// breaks are kept, since value lists are laid out line by line.
std::string module_sections(const std::vector<std::string_view> &help) {
    std::string out;
    std::string kind;
    bool in_param = false;
    bool line_before = false;  // a text line ends right above: the next one breaks
    bool paragraph = false;    // the module's description is yet to start its paragraph
    auto text_line = [&](std::string_view text) {
        if (paragraph) out += ".PP\n";
        else if (line_before) out += ".br\n";
        paragraph = false;
        out += roff(text) + "\n";
        line_before = true;
    };
    size_t i = 0;
    while (i < help.size() && !starts_with(help[i], "*** ")) ++i;
    for (; i < help.size(); ++i) {
        const std::string_view line = help[i];
        if (starts_with(line, "*** ")) {
            // "*** FILTER MODULES:" names the kind of the modules that follow.
            std::string_view k = line.substr(4);
            k = k.substr(0, k.find(" MODULES:"));
            kind = k == "FILTER" ? "FILTER" : std::string(k) + " MODULE";
        } else if (starts_with(line, "** ")) {
            const std::string_view rest = line.substr(3);
            const size_t colon = rest.find(": ");
            out += ".SH \"" + kind + " " + roff(rest.substr(0, colon)) + "\"\n";
            if (colon != std::string_view::npos) out += roff(rest.substr(colon + 2)) + ".\n";
            in_param = false;
            line_before = false;
        } else if (starts_with(line, "- Author: ")) {
            out += ".br\nAuthor: " + roff(line.substr(10)) + "\n";
        } else if (starts_with(line, "- Version: ")) {
            out += ".br\nVersion: " + roff(line.substr(11)) + "\n";
            paragraph = true;
        } else if (line == "  Parameters:") {
            out += ".SS Parameters\n";
            paragraph = false;
        } else if (starts_with(line, "  * ")) {
            const std::string_view rest = line.substr(4);
            const size_t colon = rest.find(": ");
            out += ".TP\n.B " + roff(rest.substr(0, colon)) + "\n";
            if (colon != std::string_view::npos) out += roff(rest.substr(colon + 2)) + "\n";
            in_param = true;
            line_before = true;
        } else if (in_param && starts_with(line, "  - ")) {
            text_line(line.substr(4));
        } else if (starts_with(line, "    ")) {
            text_line(line.substr(4));
        }
    }
    return out;
}

std::string replaced(std::string text, std::string_view token, std::string_view by) {
    for (size_t at; (at = text.find(token)) != std::string::npos;) text.replace(at, token.size(), by);
    return text;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::cerr << "Usage: manpage FYRN TEMPLATE OUTPUT\n";
        return 2;
    }
    std::string help, version;
    if (!capture(argv[1], "--full-help", help) || !capture(argv[1], "--version", version)) {
        std::cerr << "[manpage] Error: Can't run '" << argv[1] << "'!\n";
        return 1;
    }
    std::ifstream in(argv[2]);
    if (!in) {
        std::cerr << "[manpage] Error: Can't read '" << argv[2] << "'!\n";
        return 1;
    }
    std::stringstream page;
    page << in.rdbuf();
    if (!version.empty() && version.back() == '\n') version.pop_back();

    const std::vector<std::string_view> help_lines = lines_of(help);
    std::string out;
    for (const std::string_view line : lines_of(page.view())) {
        if (line == "@OPTIONS@") out += options_section(help_lines);
        else if (line == "@MODULES@") out += module_sections(help_lines);
        else out += replaced(std::string(line), "@VERSION@", version) + "\n";
    }
    std::ofstream file(argv[3]);
    file << out;
    file.close();
    if (!file) {
        std::cerr << "[manpage] Error: Can't write '" << argv[3] << "'!\n";
        return 1;
    }
    return 0;
}
