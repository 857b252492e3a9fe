// The two small languages of a module specification: the parameter list
// after ':' and the frame-range list after '@'.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "host/host.h"
#include "image/text.h"

namespace {

// Turns the text behind a module name into data. Parameters go from text into a caller's record,
// at the offsets its table gives: defaults first, then each item in turn. Ranges take two calls:
// one checks the syntax and counts the ints to reserve, the other fills that space with sorted,
// disjoint pairs closed by -1. Errors are logged under the caller's name and come back as 0 or
// nullptr.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads digits at p, saturating at the largest int; returns where they end.
const char *read_frame_number(const char *p, int64_t *value) {
    // 64 bits wide, so the step before the clamp, at most ten times INT_MAX plus 9, cannot
    // overflow.
    int64_t v = 0;
    while (is_digit(*p)) {
        v = v * 10 + (*p - '0');
        if (v > INT_MAX) v = INT_MAX;
        ++p;
    }
    *value = v;
    // Equal to the p passed in when there was no digit; callers test for that, since *value is 0
    // then too.
    return p;
}

// A null table counts as empty, and a row with a null name ends it. Of two rows with one name the
// first is found.
const fyrn_param *find_row(const fyrn_param *table, std::string_view name) {
    for (const fyrn_param *row = table; row && row->name; ++row)
        if (name == row->name) return row;
    return nullptr;
}

}  // namespace

int fyrn_parse_args(void *priv, const char *args, const fyrn_param *table, const char *name) {
    if (!name) name = "fyrn_parse_args";
    auto *base = static_cast<uint8_t *>(priv);
    for (const fyrn_param *row = table; row && row->name; ++row) {
        if (row->kind == fyrn_param_string) {
            // The row's def is not used for strings. Because an empty value is refused below, a
            // null pointer reliably means that the parameter was not given.
            const fyrn_string none = {nullptr, 0};
            std::memcpy(base + row->offset, &none, sizeof none);
        } else {
            std::memcpy(base + row->offset, &row->def, sizeof(int));
        }
    }
    if (!args) return 1;

    const char *item = args;
    // A trailing comma is accepted: after "a=1," the next item starts at the NUL and the loop
    // ends.
    while (*item) {
        const char *name_end = item;
        while (*name_end && *name_end != ',' && *name_end != '=') ++name_end;
        std::string_view item_name(item, static_cast<size_t>(name_end - item));

        // A string value is taken as it stands, up to the next ','; only a
        // missing or empty one is bad. Every other name goes the int way,
        // which examines the value before it looks the name up.
        const fyrn_param *string_row = find_row(table, item_name);
        // An int row is dropped here and looked up again after its value has been read.
        if (string_row && string_row->kind != fyrn_param_string) string_row = nullptr;
        if (string_row) {
            const char *value_end = name_end;
            while (*value_end && *value_end != ',') ++value_end;
            if (*name_end != '=' || value_end == name_end + 1) {
                log_error("[%s] Error: Bad parameter value: '%s'\n", name,
                          shown_text({item, static_cast<size_t>(value_end - item)}).c_str());
                return 0;
            }
            // The value points into args and has no NUL of its own: "path=ab,x=1" gives length 2,
            // with ",x=1" still behind it. The text must outlive the record.
            const fyrn_string value = {name_end + 1, static_cast<int>(value_end - name_end - 1)};
            std::memcpy(base + string_row->offset, &value, sizeof value);
            if (*value_end != ',') return 1;
            item = value_end + 1;
            continue;
        }

        // A bare name means 1, so "flag" and "flag=1" are the same.
        int value = 1;
        const char *item_end = name_end;
        if (*name_end == '=') {
            const char *number = name_end + 1;
            char *stop = nullptr;
            errno = 0;
            long v = std::strtol(number, &stop, 10);
            // The number has to fill the whole item: "x=" has no digits and "x=5k" stops at the k,
            // so both are refused.
            if (stop == number || (*stop != ',' && *stop != '\0')) {
                const char *shown_end = stop;
                while (*shown_end && *shown_end != ',') ++shown_end;
                log_error("[%s] Error: Bad parameter value: '%s'\n", name,
                          shown_text({item, static_cast<size_t>(shown_end - item)}).c_str());
                return 0;
            }
            if (v > INT_MAX) v = INT_MAX;
            if (v < INT_MIN) v = INT_MIN;
            value = static_cast<int>(v);
            item_end = stop;
        }

        const fyrn_param *found = find_row(table, item_name);
        if (!found) {
            log_error("[%s] Error: Unknown parameter: '%s'\n", name, shown_text(item_name).c_str());
            return 0;
        }
        // A repeated name overwrites the earlier value. When a later item fails, the values stored
        // so far stay in the record.
        std::memcpy(base + found->offset, &value, sizeof(int));

        if (*item_end != ',') return 1;
        item = item_end + 1;
    }
    return 1;
}

// Gives an upper bound on the ints fyrn_parse_ranges writes, two per item and one for the -1:
// "5,7-9" gives 5. Only the syntax is checked, so "0" and "9-3" pass here and fail there. A valid
// list gives at least 3, which leaves 0 free to mean an error.
int fyrn_count_ranges(const char *spec, const char *name) {
    if (!name) name = "fyrn_count_ranges";
    int items = 0;
    const char *p = spec;
    for (;;) {
        if (!is_digit(*p)) break;
        while (is_digit(*p)) ++p;
        if (*p == '-') {
            ++p;
            if (!is_digit(*p)) break;
            while (is_digit(*p)) ++p;
        }
        // A command line cannot hold enough items to overflow this.
        ++items;
        if (*p == ',') {
            ++p;
            continue;
        }
        if (*p == '\0' || *p == ':') return 2 * items + 1;
        break;
    }
    log_error("[%s] Error: Invalid range specification: '%s'\n", name, shown_text(spec).c_str());
    return 0;
}

// The list needs room for as many ints as fyrn_count_ranges returned. The result points at the ':'
// or NUL that ended the ranges, so the caller can go on from there.
const char *fyrn_parse_ranges(int *list, const char *spec, const char *name) {
    if (!name) name = "fyrn_parse_ranges";
    auto fail = [&]() -> const char * {
        log_error("[%s] Error: Invalid range specification: '%s'\n", name, shown_text(spec).c_str());
        return nullptr;
    };
    list[0] = -1;
    int pairs = 0;
    const char *p = spec;
    for (;;) {
        int64_t first = 0, last = 0;
        const char *after = read_frame_number(p, &first);
        // Frame numbers start at 1, so 0 is refused like a missing number.
        if (after == p || first <= 0) return fail();
        p = after;
        last = first;
        if (*p == '-') {
            ++p;
            after = read_frame_number(p, &last);
            if (after == p || last < first) return fail();
            p = after;
        }

        // Insert in order, merging into the first pair it overlaps or touches;
        // 64-bit bounds keep first - 1 and last + 1 exact at the int limits.
        int at = 0;
        while (at < pairs && list[2 * at + 1] < first - 1) ++at;
        // With 5-7 in the list, 3-4 touches it (5 <= 4 + 1) and the pair becomes 3-7.
        if (at < pairs && list[2 * at] <= last + 1) {
            if (first < list[2 * at]) list[2 * at] = static_cast<int>(first);
            if (last > list[2 * at + 1]) list[2 * at + 1] = static_cast<int>(last);
        } else {
            // The odd int in the count is the closing -1, which moves along with the pairs.
            std::memmove(list + 2 * at + 2, list + 2 * at,
                         sizeof(int) * static_cast<size_t>(2 * (pairs - at) + 1));
            list[2 * at] = static_cast<int>(first);
            list[2 * at + 1] = static_cast<int>(last);
            ++pairs;
        }

        if (*p == ',') {
            ++p;
            continue;
        }
        if (*p == '\0' || *p == ':') break;
        return fail();
    }

    // An insertion may have grown a pair into the ones after it: join them.
    int kept = 0;
    // For "1-2,5-6,9-10,3-8" the last item grows the first pair to 1-8; this pass then absorbs 5-6
    // and 9-10 and leaves 1-10. Since kept stays below i, no pair is overwritten before it is
    // read.
    for (int i = 1; i < pairs; ++i) {
        if (static_cast<int64_t>(list[2 * i]) <= static_cast<int64_t>(list[2 * kept + 1]) + 1) {
            if (list[2 * i + 1] > list[2 * kept + 1]) list[2 * kept + 1] = list[2 * i + 1];
        } else {
            ++kept;
            list[2 * kept] = list[2 * i];
            list[2 * kept + 1] = list[2 * i + 1];
        }
    }
    list[pairs > 0 ? 2 * kept + 2 : 0] = -1;
    return p;
}
