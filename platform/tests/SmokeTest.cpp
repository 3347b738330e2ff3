/*
 * Checks that the tests run in the temporary home main() creates.
 */
#include <gtest/gtest.h>

#include <QDir>

TEST(TestHome, TestsRunInAPrivateHome)
{
    EXPECT_TRUE(QDir::homePath().contains("quorvel-test-home-"));
}
