// Checks of module help as the user sees it through the binary.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

// `fyrn -h -f spec...` prints the usage text, the listing of every module and
// then exactly `help` (the help of each named filter in turn), status 0.
void expect_filter_help(const std::vector<std::string> &specs, const std::string &help);

// `fyrn --full-help` carries `help` as one module's block among the filters.
void expect_in_full_help(const std::string &help);

// What a help printer call writes on standard output.
template <typename F>
std::string printed(F &&print) {
    testing::internal::CaptureStdout();
    print();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}
