// main() of the worker tests. A program that skipped something answers the skip code, so that
// ctest lists it as skipped rather than passed.
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    if (result == 0 && ::testing::UnitTest::GetInstance()->skipped_test_count() > 0) {
        return QUORVEL_TEST_SKIP_CODE;
    }
    return result;
}
