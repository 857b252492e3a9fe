// Reading the override file: one pass over it, which checks every line and
// keeps its decision, so that a pipe or a device is read as a file is. The
// limits of a line and of the file stop the reading at the byte that goes
// beyond them, so that a file without newlines (a device of NUL bytes, a
// stream without end) ends at once with a message, never in a wait or in
// exhausted memory.
// Where lines of one kind overlap, the later one holds: a sweep over the
// lines' bounds keeps, for each stretch of frames, the latest line covering
// it, which a user who appends a correction to the end of the file expects.
#include "modules/tooncine_override.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "image/text.h"
#include "modules/module.h"

namespace tooncine {
namespace {

static_assert(override_line_max == 4096 && override_file_max == int64_t{64} << 20,
              "the help and the README give the limits");

struct entry {
    int32_t first;
    int32_t last;
    int32_t line;  // the order of the lines: the later holds
    int8_t kind;
    int8_t value;
};

struct word_meaning {
    std::string_view word;
    int8_t kind;
    int8_t value;
};
constexpr word_meaning words[] = {
    {"c", 0, force_c},       {"p", 0, force_p},       {"n", 0, force_n},       {"drop", 1, force_drop},
    {"keep", 1, force_keep}, {"film", 2, force_film}, {"video", 2, force_video},
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// A frame number: digits only, 1 ... INT32_MAX.
bool frame_number(std::string_view text, int32_t &value) {
    if (text.empty() || text.size() > 10) return false;
    int64_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < 1 || v > INT32_MAX) return false;
    value = static_cast<int32_t>(v);
    return true;
}

struct reader {
    const fyrn_host &services;
    const char *module;
    const char *path;

    bool fail(int line, const char *what, std::string_view text) const {
        if (text.data())
            return FYRN_FAIL(services, module, "Override file '%s', line %d: %s '%s'!\n", shown_text(path).c_str(),
                             line, what, shown_text(text).c_str());
        return FYRN_FAIL(services, module, "Override file '%s', line %d: %s!\n", shown_text(path).c_str(), line,
                         what);
    }

    // Parses one line into e; false after a message. An empty or comment
    // line sets e.kind to -1.
    bool parse(std::string_view text, int line, entry &e) const {
        e.kind = -1;
        const size_t hash = text.find('#');
        if (hash != std::string_view::npos) text = text.substr(0, hash);
        std::string_view tokens[3];
        int count = 0;
        size_t at = 0;
        while (at < text.size()) {
            while (at < text.size() && is_blank(text[at])) ++at;
            if (at == text.size()) break;
            size_t end = at;
            while (end < text.size() && !is_blank(text[end])) ++end;
            if (count == 2) return fail(line, "unexpected text", text.substr(at, end - at));
            tokens[count++] = text.substr(at, end - at);
            at = end;
        }
        if (count == 0) return true;
        const std::string_view range = tokens[0];
        const size_t dash = range.find('-');
        int32_t first = 0, last = 0;
        if (!frame_number(range.substr(0, dash), first) ||
            (dash != std::string_view::npos && !frame_number(range.substr(dash + 1), last)))
            return fail(line, "bad frame range (FIRST or FIRST-LAST, counted from 1)", range);
        if (dash == std::string_view::npos) last = first;
        if (last < first) return fail(line, "range ends before it starts", range);
        if (count < 2) return fail(line, "no decision after the frames (c, p, n, keep, drop, film or video)", {});
        for (const word_meaning &w : words)
            if (w.word == tokens[1]) {
                e = entry{first, last, line, w.kind, w.value};
                return true;
            }
        return fail(line, "unknown decision (c, p, n, keep, drop, film or video)", tokens[1]);
    }

    // Calls take(entry) for every decision line; false after a message.
    template <typename F>
    bool each_line(std::FILE *file, F &&take) const {
        char buffer[override_line_max];
        int line = 0;
        int64_t bytes = 0;
        for (int c = 0; c != EOF;) {
            ++line;
            int length = 0;
            while ((c = getc_unlocked(file)) != EOF && c != '\n') {
                if (c == '\0') return fail(line, "not a text line", {});
                if (length == override_line_max) return fail(line, "line too long (lines up to 4096 bytes)", {});
                buffer[length++] = static_cast<char>(c);
            }
            bytes += length + 1;
            if (bytes > override_file_max)
                return FYRN_FAIL(services, module, "Override file '%s' too large (files up to 64 MiB)!\n",
                                 shown_text(path).c_str());
            if (c == EOF && length == 0) break;
            entry e;
            if (!parse(std::string_view(buffer, static_cast<size_t>(length)), line, e)) return false;
            if (e.kind >= 0 && !take(e)) return false;
        }
        if (std::ferror(file))
            return FYRN_FAIL(services, module, "Can't read override file '%s'!\n", shown_text(path).c_str());
        return true;
    }
};

// The latest line covering each stretch of frames, for entries of one kind
// sorted by first; writes disjoint ascending spans (at most 2n) and returns
// their count. heap has room for n indices.
int32_t sweep(const entry *e, int32_t n, int32_t *heap, forced_span *out) {
    auto later = [&](int32_t a, int32_t b) { return e[a].line < e[b].line; };
    int32_t size = 0, next = 0, spans = 0;
    int64_t at = n ? e[0].first : 0;
    while (next < n || size > 0) {
        // Lines that end before the current frame are done.
        while (size > 0 && e[heap[0]].last < at) {
            std::pop_heap(heap, heap + size, later);
            --size;
        }
        if (size == 0) {
            if (next == n) break;
            at = std::max<int64_t>(at, e[next].first);
        }
        while (next < n && e[next].first <= at) {
            heap[size++] = next++;
            std::push_heap(heap, heap + size, later);
        }
        while (size > 0 && e[heap[0]].last < at) {
            std::pop_heap(heap, heap + size, later);
            --size;
        }
        if (size == 0) continue;
        // The top holds from here until it ends or the next line starts.
        const entry &top = e[heap[0]];
        int64_t end = top.last;
        if (next < n && e[next].first - 1 < end) end = e[next].first - 1;
        if (spans > 0 && out[spans - 1].line == top.line && out[spans - 1].last + int64_t{1} == at)
            out[spans - 1].last = static_cast<int32_t>(end);
        else
            out[spans++] = forced_span{static_cast<int32_t>(at), static_cast<int32_t>(end), top.line, top.value};
        at = end + 1;
    }
    return spans;
}

}  // namespace

bool override_load(override_table &table, const fyrn_host &services, const char *module, const fyrn_string &value) {
    table = override_table{};
    char *path = static_cast<char *>(services.mem_alloc_size(size_t(value.length) + 1, module));
    std::memcpy(path, value.text, static_cast<size_t>(value.length));
    const reader r{services, module, path};
    const int fd = services.open_file(path, fyrn_file_read, "override", module);
    std::FILE *file = fd >= 0 ? ::fdopen(fd, "rb") : nullptr;
    if (!file) {
        if (fd >= 0) {
            ::close(fd);
            FYRN_FAIL(services, module, "Can't read override file '%s'!\n", shown_text(path).c_str());
        }
        services.mem_free(path);
        return false;
    }
    // The decisions as the lines give them, in a list that doubles as it
    // fills (the file's size is not known before it is read).
    entry *list = nullptr;
    size_t total = 0, room = 0;
    bool ok = r.each_line(file, [&](const entry &e) {
        if (total == room) {
            room = room ? 2 * room : 256;
            auto *grown = static_cast<entry *>(services.mem_alloc_size(fyrn_size_mul(room, sizeof(entry)), module));
            if (total) std::memcpy(grown, list, total * sizeof(entry));
            services.mem_free(list);
            list = grown;
        }
        list[total++] = e;
        return true;
    });
    std::fclose(file);
    if (ok && total > 0) {
        int64_t counts[3] = {};
        for (size_t k = 0; k < total; ++k) ++counts[list[k].kind];
        // Entries, a heap of indices, and up to 2n spans per kind.
        const size_t bytes = fyrn_size_add(fyrn_size_mul(total, sizeof(entry) + sizeof(int32_t)),
                                           fyrn_size_mul(2 * total, sizeof(forced_span)));
        auto *block = static_cast<uint8_t *>(services.mem_alloc_size(bytes, module));
        auto *entries = reinterpret_cast<entry *>(block);
        auto *heap = reinterpret_cast<int32_t *>(entries + total);
        auto *spans = reinterpret_cast<forced_span *>(heap + total);
        int64_t filled[3] = {0, counts[0], counts[0] + counts[1]};
        const int64_t starts[3] = {filled[0], filled[1], filled[2]};
        for (size_t k = 0; k < total; ++k) entries[filled[list[k].kind]++] = list[k];
        // The spans are written over the front of the block's span area,
        // kind after kind.
        forced_span *out = spans;
        for (int k = 0; k < 3; ++k) {
            entry *first = entries + starts[k];
            const auto n = static_cast<int32_t>(counts[k]);
            std::sort(first, first + n, [](const entry &a, const entry &b) {
                return a.first != b.first ? a.first < b.first : a.line < b.line;
            });
            table.spans[k] = out;
            table.count[k] = sweep(first, n, heap, out);
            out += table.count[k];
        }
        table.block = block;
    }
    services.mem_free(list);
    services.mem_free(path);
    if (!ok) table = override_table{};
    return ok;
}

forced override_at(const override_table &table, int32_t frame) {
    int8_t values[3];
    forced f;
    for (int k = 0; k < 3; ++k) {
        const forced_span *begin = table.spans[k], *end = begin + table.count[k];
        const forced_span *at = std::upper_bound(begin, end, frame,
                                                 [](int32_t f, const forced_span &s) { return f < s.first; });
        const bool holds = at != begin && (at - 1)->last >= frame;
        values[k] = holds ? (at - 1)->value : none_forced;
        f.line[k] = holds ? (at - 1)->line : 0;
    }
    f.match = values[0];
    f.action = values[1];
    f.section = values[2];
    return f;
}

void override_free(override_table &table, const fyrn_host &services) {
    services.mem_free(table.block);
    table = override_table{};
}

}  // namespace tooncine
