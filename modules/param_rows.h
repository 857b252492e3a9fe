// One row per parameter: a module lists its parameters once, with their help
// texts, and gets from that list both the fyrn_param table that parse_args
// reads and the help function of every row. Nothing is kept in step by hand:
// no help function per parameter, no parallel text table, no row numbers.
//
//   constexpr param_row rows[] = {
//       int_row("motion", 32, offsetof(chromalock_priv, motion), "Motion detection sensitivity",
//               "With smaller values ...", 0, max_motion),
//       bool_row("show", 0, offsetof(chromalock_priv, show), "Show moving areas ...", "",
//                "- Perform a chroma blending", "- Mark moving areas"),
//   };
//   constexpr const fyrn_param *params = param_table<rows>.data();
//
// A range check in m_init reads the same constant as its row (max_motion),
// so the help and the check cannot drift apart.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <utility>

#include "include/fyrn.h"

// A value of an enumeration and the text the help prints beside it.
struct value_name {
    int value;
    const char *text;
};

// Enumerations of parameters list at most this many values.
inline constexpr int max_value_names = 6;

enum class param_kind : uint8_t {
    integer,  // print_int: title, description, value range
    flag,     // print_bool: the texts for 0 and 1
    choice,   // print_enum: the values and their texts
    text,     // a string parameter (print_string with a label of its value)
    bare,     // no help function: the help prints the name and the default
};

struct param_row {
    const char *name;
    int def;
    int offset;
    param_kind kind;
    const char *title;
    const char *description;
    int min;  // integer rows
    int max;
    int value_count;  // flag and choice rows
    value_name values[max_value_names];
};

constexpr param_row int_row(const char *name, int def, size_t offset, const char *title,
                            const char *description, int min, int max) {
    return {name, def, static_cast<int>(offset), param_kind::integer, title, description, min, max, 0, {}};
}

constexpr param_row bool_row(const char *name, int def, size_t offset, const char *title,
                             const char *description, const char *text0, const char *text1) {
    return {name,        def, static_cast<int>(offset), param_kind::flag, title,
            description, 0,   1,
            2,           {{0, text0}, {1, text1}}};
}

template <size_t n>
constexpr param_row enum_row(const char *name, int def, size_t offset, const char *title,
                             const char *description, const value_name (&values)[n]) {
    static_assert(n >= 1 && n <= max_value_names, "enum_row: 1 ... max_value_names values");
    param_row row{name, def, static_cast<int>(offset), param_kind::choice, title, description, 0, 0,
                  static_cast<int>(n), {}};
    for (size_t i = 0; i < n; ++i) row.values[i] = values[i];
    return row;
}

// A string parameter; value names what its value is ("file name").
constexpr param_row string_row(const char *name, size_t offset, const char *title, const char *description,
                               const char *value) {
    return {name, 0, static_cast<int>(offset), param_kind::text, title, description, 0, 0, 1, {{0, value}}};
}

// A parameter without help texts.
constexpr param_row bare_row(const char *name, int def, size_t offset) {
    return {name, def, static_cast<int>(offset), param_kind::bare, nullptr, nullptr, 0, 0, 0, {}};
}

template <const auto &rows>
void param_row_help(const fyrn_param *row, const fyrn_printer *printer);

namespace param_rows_detail {

template <const auto &rows>
constexpr auto make_table() {
    constexpr size_t n = std::size(rows);
    std::array<fyrn_param, n + 1> table{};
    for (size_t i = 0; i < n; ++i) {
        const param_row &r = rows[i];
        table[i].name = r.name;
        table[i].def = r.def;
        table[i].offset = r.offset;
        table[i].help = r.kind == param_kind::bare ? nullptr : param_row_help<rows>;
        table[i].kind = r.kind == param_kind::text ? fyrn_param_string : fyrn_param_int;
    }
    table[n] = {nullptr, 0, 0, nullptr};
    return table;
}

// print_enum takes its (value, text) pairs as variable arguments: element
// j of the expansion is the value (even j) or the text (odd j) of pair j / 2.
template <size_t j>
constexpr auto pair_part(const param_row &r) {
    if constexpr (j % 2 == 0) return r.values[j / 2].value;
    else return r.values[j / 2].text;
}

template <size_t... j>
void print_choice(const fyrn_printer *printer, const fyrn_param *row, const param_row &r,
                  std::index_sequence<j...>) {
    printer->print_enum(row->name, r.title, r.description, row->def, static_cast<int>(sizeof...(j) / 2),
                        pair_part<j>(r)...);
}

template <size_t... count>
void print_choice_of(const fyrn_printer *printer, const fyrn_param *row, const param_row &r,
                     std::index_sequence<count...>) {
    // One call for the row's count, chosen among 1 ... max_value_names.
    (void)((r.value_count == static_cast<int>(count) + 1 &&
            (print_choice(printer, row, r, std::make_index_sequence<2 * (count + 1)>{}), true)) ||
           ...);
}

}  // namespace param_rows_detail

// The fyrn_param table of a list of rows, ended by the null row.
template <const auto &rows>
inline constexpr auto param_table = param_rows_detail::make_table<rows>();

// The place of the row of that name, for a module that changes its table at
// run time (a default that moves): row_index<rows>("y").
template <const auto &rows>
constexpr int row_index(std::string_view name) {
    for (size_t i = 0; i < std::size(rows); ++i)
        if (name == rows[i].name) return static_cast<int>(i);
    return -1;
}

// The help function of every row of param_table<rows>, and of copies of it:
// it finds its row by the name, which the table took from the row.
template <const auto &rows>
void param_row_help(const fyrn_param *row, const fyrn_printer *printer) {
    const param_row *found = nullptr;
    for (const param_row &r : rows)
        if (r.name == row->name) found = &r;
    if (!found) return;
    const param_row &r = *found;
    switch (r.kind) {
    case param_kind::integer:
        printer->print_int(row->name, r.title, r.description, row->def, r.min, r.max);
        break;
    case param_kind::flag:
        printer->print_bool(row->name, r.title, r.description, row->def, r.values[0].text, r.values[1].text);
        break;
    case param_kind::choice:
        param_rows_detail::print_choice_of(printer, row, r, std::make_index_sequence<max_value_names>{});
        break;
    case param_kind::text:
        printer->print_string(row->name, r.title, r.description, r.values[0].text);
        break;
    case param_kind::bare:
        break;
    }
}
