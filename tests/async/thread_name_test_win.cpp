#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

#include "async/executors.h"
#include "async/job_queue.h"
#include "async/thread_name.h"
#include "support/job_probe.h"

namespace tarnic {
namespace {

using get_description_fn = HRESULT(WINAPI*)(HANDLE, PWSTR*);

get_description_fn get_description() {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (!kernel) return nullptr;
    return reinterpret_cast<get_description_fn>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "GetThreadDescription")));
}

std::wstring current_thread_description() {
    PWSTR text = nullptr;
    if (FAILED(get_description()(GetCurrentThread(), &text)) || !text) return L"<error>";
    std::wstring result(text);
    LocalFree(text);
    return result;
}

TEST(ThreadName, QueueWorkersCarryTheQueueName) {
    if (!get_description()) GTEST_SKIP() << "no GetThreadDescription on this system";
    job_queue q("device write jobs", 0, 1);
    std::wstring in_queue, in_pool;
    test::job_probe a([&] { in_queue = current_thread_description(); });
    test::job_probe b([&] { in_pool = current_thread_description(); });
    q.post(a.make());
    threadpool_executor().post(b.make());
    ASSERT_TRUE(a.wait());
    ASSERT_TRUE(b.wait());
    EXPECT_EQ(in_queue, L"device write jobs");
    EXPECT_EQ(in_pool, L"tarnic threadpool");
}

TEST(ThreadName, Utf8NamesArriveAsUtf16) {
    if (!get_description()) GTEST_SKIP() << "no GetThreadDescription on this system";
    std::wstring seen;
    std::thread t([&] {
        set_thread_name("gr\xc3\xbc\xc3\x9f"
                        "e \xe2\x86\x92 hid");
        seen = current_thread_description();
    });
    t.join();
    EXPECT_EQ(seen, L"gr\u00fc\u00dfe \u2192 hid");
}

std::atomic<int> g_probe_hits{0};

LONG CALLBACK count_probe(EXCEPTION_POINTERS* info) {
    if (info->ExceptionRecord->ExceptionCode != 0x406D1388) return EXCEPTION_CONTINUE_SEARCH;
    g_probe_hits.fetch_add(1);
    return EXCEPTION_CONTINUE_EXECUTION;
}

TEST(ThreadName, DebuggerNamingExceptionIsResumedAndItsHandlerRemoved) {
    // At the front of the chain (the thread runtime keeps a handler of its own
    // further back); the naming handler, added later, goes before it.
    PVOID probe = AddVectoredExceptionHandler(1, count_probe);
    ASSERT_NE(probe, nullptr);
    std::thread t([] { detail::raise_thread_name_exception("debugger name"); });
    t.join();
    detail::raise_thread_name_exception("on the main thread");
    EXPECT_EQ(g_probe_hits.load(), 0);

    // Our own raise now reaches the probe first: the naming handler is gone.
    RaiseException(0x406D1388, 0, 0, nullptr);
    EXPECT_EQ(g_probe_hits.load(), 1);
    RemoveVectoredExceptionHandler(probe);
}

} // namespace
} // namespace tarnic
