#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "async/executors.h"
#include "async/future.h"
#include "async/job_queue.h"
#include "async/node_pool.h"

namespace tarnic {
namespace {

using detail::give_node_block;
using detail::k_node_block_size;
using detail::take_node_block;

void stamp(void* block, u32 mark) {
    auto* words = static_cast<u32*>(block);
    for (std::size_t i = 0; i < k_node_block_size / sizeof(u32); ++i)
        words[i] = mark;
}

// What holder `t` writes in its block `k` of `round`.
u32 mark_of(int t, int round, int k) {
    return static_cast<u32>((t << 24) | (round << 4) | k);
}

bool intact(const void* block, u32 mark) {
    const auto* words = static_cast<const u32*>(block);
    for (std::size_t i = 0; i < k_node_block_size / sizeof(u32); ++i)
        if (words[i] != mark) return false;
    return true;
}

// Many threads take and give back blocks at once, half of them given back by
// a thread that did not take them: a block is never held by two at a time,
// so what its holder wrote in it stays.
TEST(NodePool, BlocksHeldAtOnceAreNeverShared) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    constexpr int kHeld = 6;
    std::mutex handoff_mutex;
    std::vector<void*> handoff;
    std::atomic<int> damaged{0};

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                void* held[kHeld];
                for (int k = 0; k < kHeld; ++k) {
                    held[k] = take_node_block();
                    stamp(held[k], mark_of(t, round, k));
                }
                std::this_thread::yield();
                for (int k = 0; k < kHeld; ++k)
                    if (!intact(held[k], mark_of(t, round, k))) damaged.fetch_add(1);
                std::vector<void*> theirs;
                {
                    std::lock_guard<std::mutex> lock(handoff_mutex);
                    theirs.swap(handoff);
                    for (int k = 0; k < kHeld; k += 2)
                        handoff.push_back(held[k]);
                }
                for (int k = 1; k < kHeld; k += 2)
                    give_node_block(held[k]);
                for (void* block : theirs)
                    give_node_block(block);
            }
        });
    }
    for (auto& t : threads)
        t.join();
    for (void* block : handoff)
        give_node_block(block);
    EXPECT_EQ(damaged.load(), 0);
}

// The blocking wait of a synchronous operation on a continuation's result,
// completed on another thread, with a value the wait copies under the
// state's lock. Round after round the node is made in a block that an
// earlier round gave back, on whichever thread let it go last.
TEST(NodePool, WaitResultOnContinuationsInReusedBlocks) {
    job_queue completer("pool completer", 0, 1);
    for (int round = 0; round < 2000; ++round) {
        auto source = std::make_shared<promise<std::string>>();
        future<std::string> f = source->get_future();
        f.set_executor(threadpool_executor());
        future<std::string> result =
            f.then([](future<std::string> s) { return s.get() + "!"; }, "pool link");
        async(
            completer, [source, round] { source->set_value(std::to_string(round)); },
            "pool complete")
            .ignore();
        source.reset();
        ASSERT_EQ(wait_result(std::move(result)), std::to_string(round) + "!") << round;
    }
}

} // namespace
} // namespace tarnic
