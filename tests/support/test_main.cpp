#include <gtest/gtest.h>

#include "async/thread_context.h"

// Tests run with the future checks and the trace on; strict mode, which ends
// the process on misuse, is switched on only by the tests that expect that.
int main(int argc, char** argv) {
    tarnic::detail::set_debug_future_switches(true, false, true);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
