#include <gtest/gtest.h>

#include "async/thread_context.h"

#if defined(__SANITIZE_THREAD__)
// libstdc++ is built without the thread sanitizer, so it cannot see the
// atomic count of references to an exception object: a thread that drops the
// last reference to an exception that another thread has caught and read
// looks like a race with that read.
extern "C" const char* __tsan_default_suppressions() {
    return "race:std::__exception_ptr::exception_ptr::_M_release\n";
}
#endif

// Tests run with the future checks and the trace on; strict mode, which ends
// the process on misuse, is switched on only by the tests that expect that.
int main(int argc, char** argv) {
    tarnic::detail::set_debug_future_switches(true, false, true);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
