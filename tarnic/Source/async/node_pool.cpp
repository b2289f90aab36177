#include "async/node_pool.h"

#include <atomic>
#include <new>
#include <thread>

#include "async/types.h"

#if defined(__SANITIZE_ADDRESS__)
#define TARNIC_NODE_POOL 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARNIC_NODE_POOL 0
#endif
#endif
#ifndef TARNIC_NODE_POOL
#define TARNIC_NODE_POOL 1
#endif

namespace tarnic::detail {

namespace {

// Enough for a chain of a thousand links; beyond it, freed blocks go back to
// the heap. Each of the two lists below holds about this many at most.
constexpr u32 k_kept_blocks = 1024;

struct free_block {
    free_block* next;
};

// Starts moving a line that another core wrote to this one, for writing.
// Only a hint.
inline void prefetch_for_write(const void* p) noexcept {
#if defined(__GNUC__)
    __builtin_prefetch(p, 1);
#else
    (void)p;
#endif
}

// Freed blocks and blocks to take are two lists on two lines. A block is
// mostly made on one thread and freed on another (a job's invoker, made by
// its poster and freed by the worker): with one list, each of the two would
// pull the other's line away at every block. Here the freeing side pushes
// onto its own stack, and the taking side moves that whole stack over only
// when its list has run dry.
// Trivially destructible: frees may come after the closer below has run.
struct node_pool {
    // Pushed without a lock; emptied in one exchange by a taker.
    alignas(64) std::atomic<free_block*> freed;
    // Roughly the blocks on `freed`: a push racing with the exchange may be
    // counted on the wrong side of it, and the next exchange sets it right.
    std::atomic<u32> freed_count;
    std::atomic<bool> closed;

    // Held for a pointer swap. Never waited for: a thread that finds it held
    // uses the heap instead, so no thread ever waits here, not even for one
    // that was ended while it held it (at process exit).
    alignas(64) std::atomic_flag busy;
    free_block* head;

    bool try_lock() noexcept { return !busy.test_and_set(std::memory_order_acquire); }
    void unlock() noexcept { busy.clear(std::memory_order_release); }
};

constinit node_pool pool{};

void free_list(free_block* list) noexcept {
    while (list) {
        free_block* next = list->next;
        ::operator delete(list);
        list = next;
    }
}

// At unload, the kept blocks go back to the heap, and blocks freed later go
// there directly. Should another thread hold the lock for a moment, or free
// a block just as the pool closes, those few blocks are left to the system
// rather than waited for.
struct pool_closer {
    constexpr pool_closer() noexcept = default;
    ~pool_closer() {
        pool.closed.store(true, std::memory_order_relaxed);
        free_list(pool.freed.exchange(nullptr, std::memory_order_acquire));
        for (int tries = 0; !pool.try_lock(); ++tries) {
            if (tries == 1000) return;
            std::this_thread::yield();
        }
        free_block* list = pool.head;
        pool.head = nullptr;
        pool.unlock();
        free_list(list);
    }
};

[[maybe_unused]] pool_closer closer;

} // namespace

void* take_node_block() {
    if (TARNIC_NODE_POOL && pool.try_lock()) {
        free_block* block = pool.head;
        if (!block) {
            block = pool.freed.exchange(nullptr, std::memory_order_acquire);
            if (block) pool.freed_count.store(0, std::memory_order_relaxed);
        }
        if (block) {
            pool.head = block->next;
            // The next block was freed on another core: start moving it here
            // now rather than when it is taken.
            if (block->next) prefetch_for_write(block->next);
        }
        pool.unlock();
        if (block) return block;
    }
    return ::operator new(k_node_block_size);
}

void give_node_block(void* block) noexcept {
    if (TARNIC_NODE_POOL && !pool.closed.load(std::memory_order_relaxed) &&
        pool.freed_count.load(std::memory_order_relaxed) < k_kept_blocks) {
        auto* kept = static_cast<free_block*>(block);
        kept->next = pool.freed.load(std::memory_order_relaxed);
        while (!pool.freed.compare_exchange_weak(kept->next, kept, std::memory_order_release,
                                                 std::memory_order_relaxed)) {
        }
        pool.freed_count.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    ::operator delete(block);
}

} // namespace tarnic::detail
