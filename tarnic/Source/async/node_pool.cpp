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
    // A lock of a few instructions: taking or giving a block is a pointer
    // swap, far shorter than a wait on a mutex.
    std::atomic_flag busy;
    free_block* head;
    u32 kept;
    bool closed;

    void lock() noexcept {
        while (busy.test_and_set(std::memory_order_acquire))
            while (busy.test(std::memory_order_relaxed))
                std::this_thread::yield();
    }
    void unlock() noexcept { busy.clear(std::memory_order_release); }
};

constinit node_pool pool{};

// At unload, the kept blocks go back to the heap, and blocks freed later go
// there directly.
struct pool_closer {
    constexpr pool_closer() noexcept = default;
    ~pool_closer() {
        pool.lock();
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
    if constexpr (TARNIC_NODE_POOL) {
        pool.lock();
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
    if constexpr (TARNIC_NODE_POOL) {
        pool.lock();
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
