/*
 * Holds one empty test, which passes once the test program builds and runs.
 */
#include <gtest/gtest.h>
TEST(PlaceholderE2E, Builds) {}
