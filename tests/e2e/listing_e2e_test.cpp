// The usage text and the one-line listing of every built-in module.
#include <gtest/gtest.h>

#include "run.h"
#include "texts.h"

TEST(ListingE2e, NoArgumentsShowsUsageAndEveryModule) {
    run_result r = run_fyrn({});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "[fyrn] Error: Missing mandatory options!\n");
    EXPECT_EQ(r.out, std::string(usage_text) + module_listing);
}

TEST(ListingE2e, HelpAloneShowsTheSame) {
    run_result r = run_fyrn({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, std::string(usage_text) + module_listing);
}
