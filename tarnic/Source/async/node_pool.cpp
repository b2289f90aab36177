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
// the heap, so the pool never keeps more than this.
constexpr u32 k_kept_blocks = 1024;

struct free_block {
    free_block* next;
};

// Trivially destructible: frees may come after the closer below has run.
struct node_pool {
    // Held for a pointer swap. Never waited for: a thread that finds it held
    // uses the heap instead, so no thread ever waits here, not even for one
    // that was ended while it held it (at process exit).
    std::atomic_flag busy;
    free_block* head;
    u32 kept;
    bool closed;

    bool try_lock() noexcept { return !busy.test_and_set(std::memory_order_acquire); }
    void unlock() noexcept { busy.clear(std::memory_order_release); }
};

constinit node_pool pool{};

// At unload, the kept blocks go back to the heap, and blocks freed later go
// there directly. Should another thread hold the lock for a moment, the few
// blocks are left to the system rather than waited for.
struct pool_closer {
    constexpr pool_closer() noexcept = default;
    ~pool_closer() {
        for (int tries = 0; !pool.try_lock(); ++tries) {
            if (tries == 1000) return;
            std::this_thread::yield();
        }
        free_block* list = pool.head;
        pool.head = nullptr;
        pool.kept = 0;
        pool.closed = true;
        pool.unlock();
        while (list) {
            free_block* next = list->next;
            ::operator delete(list);
            list = next;
        }
    }
};

[[maybe_unused]] pool_closer closer;

} // namespace

void* take_node_block() {
    if (TARNIC_NODE_POOL && pool.try_lock()) {
        free_block* block = pool.head;
        if (block) {
            pool.head = block->next;
            --pool.kept;
        }
        pool.unlock();
        if (block) return block;
    }
    return ::operator new(k_node_block_size);
}

void give_node_block(void* block) noexcept {
    if (TARNIC_NODE_POOL && pool.try_lock()) {
        if (!pool.closed && pool.kept < k_kept_blocks) {
            auto* kept = static_cast<free_block*>(block);
            kept->next = pool.head;
            pool.head = kept;
            ++pool.kept;
            pool.unlock();
            return;
        }
        pool.unlock();
    }
    ::operator delete(block);
}

} // namespace tarnic::detail
