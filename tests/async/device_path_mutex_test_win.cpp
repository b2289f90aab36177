/*
 * Exercises DevicePathMutexLock on real Windows named mutexes, once between two processes and once
 * between two threads. The cross-process test starts this same executable again, filtered to the
 * child test, and hands it the path and two event names through environment variables. The child
 * takes the mutex and sets one event; the parent then checks that its own wait times out, sets the
 * other event, and takes the mutex over once the child has ended.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include <windows.h>

#include "async/device_path_mutex.h"

namespace tarnic {
namespace {

constexpr const char* k_path_var = "TARNIC_TEST_MUTEX_PATH";
constexpr const char* k_held_var = "TARNIC_TEST_MUTEX_HELD";
constexpr const char* k_go_var = "TARNIC_TEST_MUTEX_GO";

// Gives an empty string when the variable is unset or does not fit. For a buffer that is too small
// the call returns the size needed, terminator included: a value of 1024 characters gives n =
// 1025, which fails n < sizeof value.
std::string environment(const char* name) {
    char value[1024];
    DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
    return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

// The other process of the test below: this executable started again with a
// filter for this test. Takes the mutex, says so, and ends owning it.
TEST(DevicePathMutexWinChild, HoldsTheMutexAndEndsOwningIt) {
    const std::string path = environment(k_path_var);
    if (path.empty()) GTEST_SKIP() << "run by the cross-process test only";
    HANDLE held = OpenEventA(EVENT_MODIFY_STATE, FALSE, environment(k_held_var).c_str());
    HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, environment(k_go_var).c_str());
    if (!held || !go) ExitProcess(2);
    // Allocated with new and never deleted, so no destructor gives the mutex back before the
    // process ends.
    auto* lock = new DevicePathMutexLock(path, 10, false);
    lock->wait();
    if (lock->taken() != 1) ExitProcess(3);
    SetEvent(held);
    // The limit lets the child end even if the parent fails an assertion before it sets the event.
    WaitForSingleObject(go, 30000);
    ExitProcess(0); // without releasing: the mutex is abandoned
}

TEST(DevicePathMutexWin, ExcludesAnotherProcessAndTakesOverWhenItEnds) {
    const std::string id = std::to_string(GetCurrentProcessId());
    const std::string path = "\\\\?\\HID#win_processes#" + id;
    const std::string held_name = "tarnic-test-held-" + id;
    const std::string go_name = "tarnic-test-go-" + id;
    // Both events must exist before the child starts, because the child opens them by name and
    // does not create them. The process id in the names keeps concurrent runs apart.
    HANDLE held = CreateEventA(nullptr, TRUE, FALSE, held_name.c_str());
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, go_name.c_str());
    ASSERT_TRUE(held && go);

    char exe[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(nullptr, exe, MAX_PATH), 0u);
    std::string command = std::string("\"") + exe + "\" --gtest_filter=DevicePathMutexWinChild.*";
    SetEnvironmentVariableA(k_path_var, path.c_str());
    SetEnvironmentVariableA(k_held_var, held_name.c_str());
    SetEnvironmentVariableA(k_go_var, go_name.c_str());
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    // The null environment argument makes the child inherit a copy of this process's variables.
    // They must be set before this call and can be cleared right after it.
    BOOL started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                  nullptr, &startup, &child);
    SetEnvironmentVariableA(k_path_var, nullptr);
    SetEnvironmentVariableA(k_held_var, nullptr);
    SetEnvironmentVariableA(k_go_var, nullptr);
    ASSERT_TRUE(started) << GetLastError();
    // Without this wait the parent could take the mutex first, and the child would exit with 3.
    ASSERT_EQ(WaitForSingleObject(held, 60000), WAIT_OBJECT_0);

    // The system knows the mutex by its plain name.
    HANDLE named = OpenMutexA(SYNCHRONIZE, FALSE, DevicePathMutexLock::mutex_name(path).c_str());
    EXPECT_TRUE(named);
    if (named) CloseHandle(named);

    DevicePathMutexLock lock(path, 1, false);
    ASSERT_TRUE(lock.has_mutex());
    lock.wait(); // the other process holds it
    EXPECT_EQ(lock.taken(), 0u);
    EXPECT_EQ(lock.wait_ms(), 500u);

    SetEvent(go);
    ASSERT_EQ(WaitForSingleObject(child.hProcess, 60000), WAIT_OBJECT_0);
    // Differs from the child's own codes 0, 2 and 3, so a failed query cannot pass for success.
    DWORD code = 99;
    GetExitCodeProcess(child.hProcess, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);

    lock.wait(); // abandoned: ours
    EXPECT_EQ(lock.taken(), 1u);
    EXPECT_EQ(lock.wait_ms(), 1000u);
    lock.unlock();
    EXPECT_EQ(lock.taken(), 0u);
    CloseHandle(held);
    CloseHandle(go);
}

TEST(DevicePathMutexWin, LongPathsAreSerialisedUnderTheirHashedName) {
    const std::string id = std::to_string(GetCurrentProcessId());
    // With 600 characters of padding the path is longer than MAX_PATH (260), the limit for a mutex
    // name.
    const std::string path = "\\\\?\\HID#win_long#" + id + "#" + std::string(600, 'x');
    const std::string name = DevicePathMutexLock::mutex_name(path);
    // The system refuses the plain name.
    HANDLE plain = CreateMutexA(nullptr, FALSE, name.c_str());
    EXPECT_FALSE(plain);
    if (plain) CloseHandle(plain);

    DevicePathMutexLock lock(path, 1, true);
    ASSERT_TRUE(lock.has_mutex());
    EXPECT_EQ(lock.taken(), 1u);
    HANDLE named =
        OpenMutexA(SYNCHRONIZE, FALSE, DevicePathMutexLock::system_mutex_name(name).c_str());
    EXPECT_TRUE(named);
    if (named) CloseHandle(named);

    // Another thread: the same path waits and times out; a path that differs
    // only at its end has a mutex of its own.
    std::thread([&] {
        // A Windows mutex belongs to a thread, and its owner can take it again at once, so the
        // timeout shows only from a second thread.
        DevicePathMutexLock same(path, 1, false);
        same.wait();
        EXPECT_EQ(same.taken(), 0u);
        EXPECT_EQ(same.wait_ms(), 500u);
        DevicePathMutexLock other(path + "y", 1, true);
        EXPECT_EQ(other.taken(), 1u);
    }).join();
}

} // namespace
} // namespace tarnic
