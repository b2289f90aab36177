#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <exception>
#include <string>

namespace tarnic::test {

// The what() text of the exception that `f` throws.
template <class F>
std::string what_of(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "nothing thrown";
}

#if GTEST_HAS_DEATH_TEST
// abort() as the platform reports it: SIGABRT, or exit code 3 on Windows.
inline bool ended_by_abort(int status) {
#ifdef _WIN32
    return ::testing::ExitedWithCode(3)(status);
#else
    return ::testing::KilledBySignal(SIGABRT)(status);
#endif
}
#endif

} // namespace tarnic::test
