// The main of every test that runs a built program. It is built twice for a
// test of grayconv: as is, and once more (GRAYCONV_TESTS_TINY) for the same
// test objects linked again, whose tests then run the test build with tiny
// windows wherever they run grayconv (harness::grayconv()) and leave out
// those that have nothing to do with it (LEAVE_OUT, GoogleTest's patterns):
// those that run wavheader alone.

#include <gtest/gtest.h>

#include <string>

#include "harness.hpp"

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
#ifdef GRAYCONV_TESTS_TINY
    harness::test_the_tiny_build();
#ifdef LEAVE_OUT
    std::string filter = GTEST_FLAG_GET(filter);
    filter += filter.find('-') == std::string::npos ? "-" : ":";
    GTEST_FLAG_SET(filter, filter + LEAVE_OUT);
#endif
#endif
    return RUN_ALL_TESTS();
}
