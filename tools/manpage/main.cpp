// Builds a manual page from a template and the program's own help, at
// build time, so that the page cannot drift from what the program prints.
//
//   manpage FYRN TEMPLATE OUTPUT [PAGE...]
//   manpage --tool TOOL FYRN TEMPLATE OUTPUT [PAGE...]
//
// For fyrn: the OPTIONS section from the usage text, one section per module
// from the module help of --full-help, and the version from --version. For
// a tool beside it (clipgen, yuvpng, cineplot): the synopsis, description
// and options from its --help, and fyrn's version. PAGE... are the pages
// installed with this one: the line "@SEE_ALSO@ EXTRA..." becomes SEE ALSO
// entries for each of them but the page's own program, then for EXTRA.
// The help's source paths of these programs (tools/NAME) become their
// installed names.
//
// The template is roff with the placeholders "@VERSION@" anywhere and the
// lines "@OPTIONS@", "@MODULES@" (fyrn), "@SYNOPSIS@", "@DESCRIPTION@"
// (tools; a tool's "@OPTIONS@" makes the section heading too, where it has
// options) and "@SEE_ALSO@".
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

// A tool's help: "Usage: NAME ARGS" with indented continuation lines, the
// description, then options "  -x ARG   text" whose text starts at one
// column, continued on lines indented to it.
struct ToolHelp {
    std::vector<std::string_view> usage, description, options;
};

ToolHelp split_tool_help(const std::vector<std::string_view> &help) {
    ToolHelp parts;
    size_t i = 0;
    if (i < help.size() && starts_with(help[i], "Usage: ")) {
        parts.usage.push_back(help[i].substr(7));
        for (++i; i < help.size() && starts_with(help[i], "  ") && !starts_with(help[i], "  -"); ++i)
            parts.usage.push_back(help[i]);
    }
    for (; i < help.size() && !starts_with(help[i], "  -"); ++i)
        if (!help[i].empty()) parts.description.push_back(help[i]);
    for (; i < help.size(); ++i)
        if (!help[i].empty()) parts.options.push_back(help[i]);
    return parts;
}

size_t indent_of(std::string_view line) {
    const size_t text = line.find_first_not_of(' ');
    return text == std::string_view::npos ? line.size() : text;
}

std::string trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

std::string tool_synopsis(const ToolHelp &parts) {
    std::string out;
    for (size_t i = 0; i < parts.usage.size(); ++i) {
        const std::string line = trimmed(parts.usage[i]);
        if (i == 0) {
            const size_t blank = line.find(' ');
            out += ".B " + roff(line.substr(0, blank)) + "\n";
            if (blank != std::string::npos) out += roff(line.substr(blank + 1)) + "\n";
        } else {
            out += roff(line) + "\n";  // filled on with the first line
        }
    }
    return out;
}

std::string tool_description(const ToolHelp &parts) {
    std::string out;
    for (const std::string_view line : parts.description) out += roff(line) + "\n";
    return out;
}

// One tagged paragraph per option: the option bold, its argument italic;
// the help's line breaks are kept, as value lists are laid out by line.
std::string tool_options(const ToolHelp &parts) {
    // The column of the texts: that of the continuation lines, else the
    // first gap of two blanks on each option's line.
    size_t column = 0;
    for (const std::string_view line : parts.options)
        if (!starts_with(line, "  -") && (column == 0 || indent_of(line) < column)) column = indent_of(line);
    // A tool whose options are all in its synopsis has no section of them.
    std::string out = parts.options.empty() ? "" : ".SH OPTIONS\n";
    for (const std::string_view line : parts.options) {
        if (!starts_with(line, "  -")) {
            out += ".br\n" + roff(trimmed(line)) + "\n";
            continue;
        }
        size_t split = column;
        if (split == 0 || split > line.size() || line[split - 1] != ' ') {
            split = line.find("  ", 2);
            if (split == std::string_view::npos) split = line.size();
        }
        const std::string head = trimmed(line.substr(0, split));
        const size_t blank = head.find(' ');
        out += ".TP\n\\fB" + roff(head.substr(0, blank)) + "\\fR";
        if (blank != std::string::npos) out += " \\fI" + roff(head.substr(blank + 1)) + "\\fR";
        out += "\n";
        if (split < line.size()) out += roff(trimmed(line.substr(split))) + "\n";
    }
    return out;
}

// "@SEE_ALSO@ EXTRA...": the pages installed with this one, then EXTRA.
std::string see_also(std::string_view line, const std::vector<std::string> &pages, std::string_view self) {
    std::vector<std::string> names;
    for (const std::string &page : pages)
        if (page != self) names.push_back(page);
    std::istringstream extra{std::string(line.substr(std::string_view("@SEE_ALSO@").size()))};
    for (std::string name; extra >> name;) names.push_back(name);
    std::string out;
    for (size_t i = 0; i < names.size(); ++i)
        out += ".BR " + roff(names[i]) + " (1)" + (i + 1 < names.size() ? "," : "") + "\n";
    return out;
}

std::string replaced(std::string text, std::string_view token, std::string_view by) {
    for (size_t at; (at = text.find(token)) != std::string::npos;) text.replace(at, token.size(), by);
    return text;
}

// A help that names a program installed beside fyrn by its source path
// (tools/NAME) gets its installed name on the page.
std::string installed_names(std::string text, const std::vector<std::string> &pages) {
    for (const std::string &page : pages)
        text = replaced(text, "tools/" + page, page);
    return text;
}

}  // namespace

int main(int argc, char **argv) {
    const bool tool = argc > 1 && std::string_view(argv[1]) == "--tool";
    const int first = tool ? 2 : 1;  // the program the page is of
    const int fyrn_arg = tool ? 3 : 1;
    if (argc < first + (tool ? 4 : 3)) {
        std::cerr << "Usage: manpage FYRN TEMPLATE OUTPUT [PAGE...]\n"
                     "       manpage --tool TOOL FYRN TEMPLATE OUTPUT [PAGE...]\n";
        return 2;
    }
    const char *template_path = argv[fyrn_arg + 1];
    const char *output_path = argv[fyrn_arg + 2];
    const std::vector<std::string> pages(argv + fyrn_arg + 3, argv + argc);
    std::string self = argv[first];
    self = self.substr(self.find_last_of('/') + 1);

    std::string help, version;
    if (!capture(argv[first], tool ? "--help" : "--full-help", help) ||
        !capture(argv[fyrn_arg], "--version", version)) {
        std::cerr << "[manpage] Error: Can't run '" << argv[first] << "'!\n";
        return 1;
    }
    help = installed_names(help, pages);
    std::ifstream in(template_path);
    if (!in) {
        std::cerr << "[manpage] Error: Can't read '" << template_path << "'!\n";
        return 1;
    }
    std::stringstream page;
    page << in.rdbuf();
    if (!version.empty() && version.back() == '\n') version.pop_back();

    const std::vector<std::string_view> help_lines = lines_of(help);
    const ToolHelp parts = tool ? split_tool_help(help_lines) : ToolHelp{};
    std::string out;
    for (const std::string_view line : lines_of(page.view())) {
        if (line == "@OPTIONS@") out += tool ? tool_options(parts) : options_section(help_lines);
        else if (line == "@MODULES@") out += module_sections(help_lines);
        else if (line == "@SYNOPSIS@") out += tool_synopsis(parts);
        else if (line == "@DESCRIPTION@") out += tool_description(parts);
        else if (starts_with(line, "@SEE_ALSO@")) out += see_also(line, pages, self);
        else out += replaced(std::string(line), "@VERSION@", version) + "\n";
    }
    std::ofstream file(output_path);
    file << out;
    file.close();
    if (!file) {
        std::cerr << "[manpage] Error: Can't write '" << output_path << "'!\n";
        return 1;
    }
    return 0;
}
