/*
 * Compares the help printed by the built binary with the text a test expects, either as the exact
 * output or as a block within the full listing. Both checks go through run_fyrn and require status
 * 0.
 */
#include "help_check.h"

#include <gtest/gtest.h>

#include "run.h"
#include "texts.h"

void expect_filter_help(const std::vector<std::string> &specs, const std::string &help) {
    std::vector<std::string> args{"-h"};
    for (const std::string &spec : specs) {
        args.push_back("-f");
        args.push_back(spec);
    }
    const run_result r = run_fyrn(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, std::string(usage_text) + module_listing + help);
}

void expect_in_full_help(const std::string &help) {
    const run_result r = run_fyrn({"--full-help"});
    EXPECT_EQ(r.status, 0);
    const std::string filters = "*** FILTER MODULES:\n\n";
    const size_t at = r.out.find(filters);
    // Leaves the function when the heading is missing, so at is a real position below.
    ASSERT_NE(at, std::string::npos);
    // Each block follows the heading or the empty line that ends the one before.
    const bool first = r.out.compare(at + filters.size(), help.size(), help) == 0;
    EXPECT_TRUE(first || r.out.find("\n\n" + help, at) != std::string::npos) << help;
}
