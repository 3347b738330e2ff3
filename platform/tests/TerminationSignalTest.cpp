/*
 * Raises real SIGTERMs in the test process and counts the requests that arrive once the event loop
 * runs; the second one shows that handling continues after the first.
 */
#include "platform/TerminationSignal.h"

#include "platform/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>

using namespace quorvel;

TEST(TerminationSignal, SigtermBecomesOneRequestOnTheEventLoop)
{
    TerminationSignal signal;
    int requests = 0;
    QObject::connect(&signal, &TerminationSignal::requested, [&] { ++requests; });
    // A second object is refused while `signal` exists.
    EXPECT_THROW(TerminationSignal second, std::logic_error);

    ASSERT_EQ(::raise(SIGTERM), 0);
    // The process is still here: the handler only queued the request.
    ASSERT_TRUE(test::waitUntil([&] { return requests == 1; }, 5000));
    ::raise(SIGTERM);
    ASSERT_TRUE(test::waitUntil([&] { return requests == 2; }, 5000));
}
