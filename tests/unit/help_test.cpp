// The help printers' formatting rules.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>

#include "harness.h"
#include "help_check.h"
#include "host/host.h"

namespace {


// The extreme int values stand for an open range, which the full printer shows as -oo ... oo.
void help_int(const fyrn_param *row, const fyrn_printer *p) {
    p->print_int(row->name, "Any number", "One line", row->def, INT_MIN, INT_MAX);
}
// The count of 4 must match the value and text pairs after it, since the arguments are variadic.
// Values with an empty or null text appear in the list of values but get no line of their own, and
// the newline ending "three\n" adds no blank line.
void help_enum(const fyrn_param *row, const fyrn_printer *p) {
    p->print_enum(row->name, "Choice", "", row->def, 4, 0, "zero", 1, "", 2, nullptr, 3, "three\n");
}
// With a count of zero no pairs follow, and the line of values is printed empty.
void help_none_values(const fyrn_param *row, const fyrn_printer *p) {
    p->print_enum(row->name, "Nothing", "Said.\n", row->def, 0);
}

// No default is passed here, so a string parameter shows "none" whatever its row holds.
void help_path(const fyrn_param *row, const fyrn_printer *p) {
    p->print_string(row->name, "Where to write", "Created anew.", "file name");
}

// The row with a null name ends the table. Rows without a help function are still listed, with "-"
// as title; bare_out shows "none" and not 3 because of its string type.
constexpr fyrn_param rows[] = {
    {"n", -3, 0, help_int},
    {"e", 2, 0, help_enum},
    {"z", 0, 0, help_none_values},
    {"bare", 7, 0, nullptr},
    {"out", 0, 0, help_path, fyrn_param_string},
    {"bare_out", 3, 0, nullptr, fyrn_param_string},
    {nullptr, 0, 0, nullptr},
};

// Prints nothing, unlike a null function, for which the brief list shows a "-" title.
void helpless_init_module(const fyrn_printer *) {}
int dummy_init(fyrn_ctx *) { return 0; }

}  // namespace

// Text gets exactly one final newline whether or not it brings its own, an inner empty line is
// still indented, and empty text prints nothing at all.
TEST(Help, IndentRules) {
    EXPECT_EQ(printed([] { print_indent(""); }), "");
    EXPECT_EQ(printed([] { print_indent("one"); }), "    one\n");
    EXPECT_EQ(printed([] { print_indent("one\n"); }), "    one\n");
    EXPECT_EQ(printed([] { print_indent("a\n\nb"); }), "    a\n    \n    b\n");
}

TEST(Help, ParameterKinds) {
    EXPECT_EQ(printed([] { fyrn_full_printer.print_module("m", "0.2", "me", "Title", "Desc", rows); }),
              "** m: Title\n"
              "- Author: me\n"
              "- Version: 0.2\n"
              "    Desc\n"
              "  Parameters:\n"
              "  * n: Any number\n"
              "  - Value range: -oo ... oo\n"
              "  - Default: -3\n"
              "    One line\n"
              "  * e: Choice\n"
              "  - Values: 0, 1, 2, 3\n"
              "  - Default: 2\n"
              "    0 zero\n"
              "    3 three\n"
              "  * z: Nothing\n"
              "  - Values: \n"
              "  - Default: 0\n"
              "    Said.\n"
              "  * bare: -\n"
              "  - Default: 7\n"
              "  * out: Where to write\n"
              "  - Value: file name\n"
              "  - Default: none\n"
              "    Created anew.\n"
              "  * bare_out: -\n"
              "  - Default: none\n"
              "\n");
    // The arguments run default, minimum, maximum, while the range is printed first. The empty
    // description adds no line.
    EXPECT_EQ(printed([] { fyrn_full_printer.print_int("k", "T", "", 5, -2, 9); }),
              "  * k: T\n  - Value range: -2 ... 9\n  - Default: 5\n");
}

TEST(Help, BriefPrinterPrintsOnlyTheTitleLine) {
    // The calls after print_module must all stay silent, and so must the table handed to it.
    EXPECT_EQ(printed([] {
                  fyrn_brief_printer.print_module("m", "0.2", "me", "Title", "Desc", rows);
                  fyrn_brief_printer.print("x%d", 1);
                  fyrn_brief_printer.print_params(rows);
                  fyrn_brief_printer.print_string("o", "T", "D", "file name");
                  fyrn_brief_printer.print_end();
              }),
              "m: Title\n");
}

TEST(Help, ModulesWithoutHelpFunction) {
    register_test_modules();
    fyrn_reg_filter("zz_nohelp", dummy_init, 0, nullptr);
    fyrn_reg_filter("zz_silent", dummy_init, 0, helpless_init_module);
    std::string brief = printed([] { list_modules(filter_registry(), true); });
    EXPECT_NE(brief.find("zz_nohelp: -\n"), std::string::npos);
    EXPECT_EQ(brief.find("zz_silent"), std::string::npos);
    // The heading repeats the argument in full, options included, and not just the registered
    // name.
    EXPECT_EQ(printed([] { fyrn_help_filter("zz_nohelp:x=1"); }),
              "** zz_nohelp:x=1: -\n- Author: -\n- Version: -\n\n\n");
}
