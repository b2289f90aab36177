#include <gtest/gtest.h>

#include <pthread.h>

#include <string>
#include <thread>

#include "async/executors.h"
#include "async/job_queue.h"
#include "async/thread_name.h"
#include "support/job_probe.h"

namespace tarnic {
namespace {

std::string current_thread_name() {
    char buf[64] = {};
    if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0) return "<error>";
    return buf;
}

TEST(ThreadName, NamesTheCallingThreadCuttingToFifteenBytes) {
    struct case_t {
        std::string name;
        std::string expected;
    };
    const case_t cases[] = {
        {"short", "short"},
        {"exactly fifteen", "exactly fifteen"},
        {"tarnic threadpool", "tarnic threadpo"},
        // A two-byte character across the limit is dropped whole.
        {"abcdefghijklmn\xc3\xa9z", "abcdefghijklmn"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string seen;
        std::thread t([&] {
            set_thread_name(c.name.c_str());
            seen = current_thread_name();
        });
        t.join();
        EXPECT_EQ(seen, c.expected);
    }
}

TEST(ThreadName, QueueWorkersCarryTheQueueName) {
    job_queue q("device write jobs", 0, 1);
    std::string in_queue, in_pool;
    test::job_probe a([&] { in_queue = current_thread_name(); });
    test::job_probe b([&] { in_pool = current_thread_name(); });
    q.post(a.make());
    threadpool_executor().post(b.make());
    ASSERT_TRUE(a.wait());
    ASSERT_TRUE(b.wait());
    EXPECT_EQ(in_queue, "device write jo");
    EXPECT_EQ(in_pool, "tarnic threadpo");
}

} // namespace
} // namespace tarnic
