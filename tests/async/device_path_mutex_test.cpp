#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "async/device_path_mutex.h"

namespace tarnic {
namespace {

// A thread that runs what it is given, in order: the mutex belongs to the
// thread that took it, so each party of a test keeps its own.
class Agent {
public:
    Agent() : thread([this] { loop(); }) {}
    ~Agent() { finish(); }

    std::future<void> post(std::function<void()> work) {
        auto task = std::make_shared<std::packaged_task<void()>>(std::move(work));
        auto done = task->get_future();
        {
            std::lock_guard<std::mutex> lock(mutex);
            tasks.push_back([task] { (*task)(); });
        }
        wake.notify_one();
        return done;
    }
    void run(std::function<void()> work) { post(std::move(work)).get(); }
    // Ends the thread; what it still owns is abandoned.
    void finish() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ending = true;
        }
        wake.notify_one();
        if (thread.joinable()) thread.join();
    }

private:
    void loop() {
        for (;;) {
            std::function<void()> next;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [this] { return ending || !tasks.empty(); });
                if (tasks.empty()) return;
                next = std::move(tasks.front());
                tasks.erase(tasks.begin());
            }
            next();
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::vector<std::function<void()>> tasks;
    bool ending = false;
    std::thread thread;
};

// Paths of their own for each run: other runs of the suite may be going on.
std::string unique_path(const char* what) {
    static const unsigned run = std::random_device()();
    return std::string("\\\\?\\HID#test_") + what + "#" + std::to_string(run);
}

TEST(DevicePathMutex, MutexName) {
    struct Case {
        const char* path;
        const char* name;
    };
    const Case cases[] = {
        {"", "qorl.kxp:"},
        {"\\\\?\\HID#VID_7F3D&PID_B10F#7&1a2b&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}",
         "qorl.kxp://?/HID#VID_7F3D&PID_B10F#7&1a2b&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}"},
        {"a/B c:\\d..\\", "qorl.kxp:a/B c:/d../"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DevicePathMutexLock::mutex_name(c.path), c.name);
}

TEST(DevicePathMutex, LockFileNamesAreHexAndBounded) {
    // Hex digits and '-' before the ".lock" suffix, nothing else.
    auto plain = [](const std::string& file) {
        const std::string suffix = ".lock";
        if (file.size() <= suffix.size() || file.compare(file.size() - 5, 5, suffix) != 0)
            return false;
        return file.find_first_not_of("0123456789ABCDEF-") == file.size() - suffix.size();
    };
    const std::string name = DevicePathMutexLock::mutex_name("../../etc/passwd");
    const std::string file = DevicePathMutexLock::lock_file_name(name);
    EXPECT_TRUE(plain(file)) << file;
    EXPECT_EQ(file, "716F726C2E6B78703A2E2E2F2E2E2F6574632F706173737764.lock");

    const std::string long_a = DevicePathMutexLock::mutex_name(std::string(1000, 'x') + "a");
    const std::string long_b = DevicePathMutexLock::mutex_name(std::string(1000, 'x') + "b");
    const std::string file_a = DevicePathMutexLock::lock_file_name(long_a);
    EXPECT_TRUE(plain(file_a));
    EXPECT_LE(file_a.size(), 255u);
    EXPECT_NE(file_a, DevicePathMutexLock::lock_file_name(long_b));
    EXPECT_EQ(file_a, DevicePathMutexLock::lock_file_name(long_a));
}

TEST(DevicePathMutex, SystemNamesOfLongPathsAreHashed) {
    // The Windows build's names stop at 259 characters.
    const std::string fits = DevicePathMutexLock::mutex_name(std::string(250, 'p'));
    ASSERT_EQ(fits.size(), 259u);
    EXPECT_EQ(DevicePathMutexLock::system_mutex_name(fits), fits);
    EXPECT_EQ(DevicePathMutexLock::system_mutex_name(""), "");

    const std::string long_a = DevicePathMutexLock::mutex_name(std::string(1000, 'x') + "a");
    const std::string long_b = DevicePathMutexLock::mutex_name(std::string(1000, 'x') + "b");
    const std::string one_more = fits + "p";
    for (const std::string* name : {&long_a, &long_b, &one_more}) {
        const std::string system = DevicePathMutexLock::system_mutex_name(*name);
        EXPECT_EQ(system.size(), 259u);
        EXPECT_EQ(system.compare(0, 200, *name, 0, 200), 0) << "keeps the start of the name";
        EXPECT_EQ(system.find('\\'), std::string::npos);
        EXPECT_EQ(DevicePathMutexLock::system_mutex_name(*name), system)
            << "the same in every process";
    }
    EXPECT_NE(DevicePathMutexLock::system_mutex_name(long_a),
              DevicePathMutexLock::system_mutex_name(long_b));
    EXPECT_NE(DevicePathMutexLock::system_mutex_name(one_more), fits);
}

TEST(DevicePathMutex, EmptyPathNeverBlocks) {
    for (bool lock_now : {false, true}) {
        DevicePathMutexLock lock("", 0, lock_now); // 0: no limit, if there were a mutex
        EXPECT_FALSE(lock.has_mutex());
        lock.wait();
        lock.wait();
        EXPECT_EQ(lock.taken(), 0u);
        EXPECT_EQ(lock.wait_ms(), 0u);
        lock.unlock();
    }
    DevicePathMutexLock timed("", 15, false);
    EXPECT_EQ(timed.timeout_ms(), 15000u);
    timed.wait();
    EXPECT_EQ(timed.wait_ms(), 15000u);
}

TEST(DevicePathMutex, TimeOutsInMilliseconds) {
    const std::string path = unique_path("timeouts");
    DevicePathMutexLock a(path, 15, false);
    EXPECT_TRUE(a.has_mutex());
    EXPECT_EQ(a.timeout_ms(), 15000u);
    EXPECT_EQ(a.wait_ms(), 15000u);
    // Saturated, never wrapped (a wrap could even land on 0, no limit).
    DevicePathMutexLock big(path, 0xFFFFFFFFu, false);
    EXPECT_EQ(big.timeout_ms(), 4294967000u);
}

TEST(DevicePathMutex, LockNowOwnsUntilDestroyed) {
    const std::string path = unique_path("lock_now");
    Agent first, second;
    std::unique_ptr<DevicePathMutexLock> held;
    first.run([&] {
        held = std::make_unique<DevicePathMutexLock>(path, 1, true);
        EXPECT_EQ(held->taken(), 1u);
        held.reset(); // releases what the constructor took
    });
    second.run([&] {
        DevicePathMutexLock next(path, 1, true);
        EXPECT_EQ(next.taken(), 1u);
        EXPECT_EQ(next.wait_ms(), 1000u);
    });
}

// One holder, one prober and one worker share the mutex of one path; the
// waits are short because they are halved down to bare tests.
TEST(DevicePathMutex, HalvingOwnershipAndAbandonment) {
    const std::string path = unique_path("halving");
    Agent holder, prober, worker;
    DevicePathMutexLock* probe = nullptr;
    std::unique_ptr<DevicePathMutexLock> y, x, n;

    std::unique_ptr<DevicePathMutexLock> a;
    holder.run([&] {
        a = std::make_unique<DevicePathMutexLock>(path, 0, false);
        a->wait();
        EXPECT_EQ(a->taken(), 1u);
    });

    // Time-outs halve down to 0, which only tests the mutex. The worker's Y
    // timed out in its constructor.
    auto halve = [](DevicePathMutexLock& lock, std::vector<u32>& seen) {
        while (lock.wait_ms() > 0) {
            lock.wait();
            seen.push_back(lock.wait_ms());
            EXPECT_EQ(lock.taken(), 0u);
        }
        lock.wait();
        seen.push_back(lock.wait_ms());
    };
    const std::vector<u32> from_500 = {250, 125, 62, 31, 15, 7, 3, 1, 0, 0};
    const std::vector<u32> from_1000 = {500, 250, 125, 62, 31, 15, 7, 3, 1, 0, 0};
    std::vector<u32> seen_y, seen_probe;
    auto worker_done = worker.post([&] {
        y = std::make_unique<DevicePathMutexLock>(path, 1, true);
        EXPECT_EQ(y->taken(), 0u);
        EXPECT_EQ(y->wait_ms(), 500u);
        halve(*y, seen_y);
    });
    auto prober_done = prober.post([&] {
        probe = new DevicePathMutexLock(path, 1, false);
        halve(*probe, seen_probe);
    });
    worker_done.get();
    prober_done.get();
    EXPECT_EQ(seen_y, from_500);
    EXPECT_EQ(seen_probe, from_1000);

    auto probe_takes = [&] {
        bool got = false;
        prober.run([&] {
            probe->wait();
            got = probe->taken() == 1;
            if (got) {
                EXPECT_EQ(probe->wait_ms(), 1000u); // restored
                probe->unlock();
                EXPECT_EQ(probe->taken(), 0u);
            } else {
                EXPECT_EQ(probe->wait_ms(), 0u);
            }
        });
        return got;
    };

    holder.finish(); // ends while owning: abandoned
    a.reset();       // closing the handle releases nothing
    worker.run([&] {
        x = std::make_unique<DevicePathMutexLock>(path, 0, false);
        x->wait(); // gets the abandoned mutex
        x->wait(); // again, recursively
        EXPECT_EQ(x->taken(), 2u);
        // Y's constructor wait timed out: its destructor releases nothing,
        // although this thread owns the mutex through X.
        y.reset();
    });
    EXPECT_FALSE(probe_takes());
    worker.run([&] { x->unlock(); });
    EXPECT_FALSE(probe_takes()); // still held once

    worker.run([&] {
        // A lock_now object on the owning thread takes it again and gives
        // back only its own.
        {
            DevicePathMutexLock l(path, 1, true);
            EXPECT_EQ(l.taken(), 1u);
        }
        // A lock_now false object never releases in its destructor.
        n = std::make_unique<DevicePathMutexLock>(path, 1, false);
        n->wait();
        EXPECT_EQ(n->taken(), 1u);
        x->unlock();
        EXPECT_EQ(x->taken(), 0u);
        x->unlock(); // nothing left to give back: no effect
        n.reset();
    });
    EXPECT_FALSE(probe_takes()); // the worker still owns it, through N's wait

    x.reset();
    worker.finish(); // abandons it
    EXPECT_TRUE(probe_takes());
    prober.run([&] { delete probe; });
}

} // namespace
} // namespace tarnic
