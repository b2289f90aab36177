#pragma once

#include <cstddef>
#include <memory>

namespace tarnic::detail {

// Blocks of one size for continuation nodes, kept for reuse after they are
// freed: a chain makes and frees one node per link, and the general heap is
// the larger part of what a link costs. Any thread may free a block that
// another made. Under AddressSanitizer the blocks go straight back to the
// heap, so that a use after free is still caught.
inline constexpr std::size_t k_node_block_size = 512;

void* take_node_block();
void give_node_block(void* block) noexcept;

// The allocator of a node's shared_ptr (node and reference count in one
// block). Anything larger than a block, or an array, is left to the heap.
template <class T>
struct node_allocator {
    using value_type = T;

    node_allocator() noexcept = default;
    template <class U>
    node_allocator(const node_allocator<U>&) noexcept {}

    static constexpr bool fits =
        sizeof(T) <= k_node_block_size && alignof(T) <= alignof(std::max_align_t);

    T* allocate(std::size_t n) {
        if (fits && n == 1) return static_cast<T*>(take_node_block());
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (fits && n == 1)
            give_node_block(p);
        else
            std::allocator<T>().deallocate(p, n);
    }
    friend bool operator==(const node_allocator&, const node_allocator&) noexcept { return true; }
};

} // namespace tarnic::detail
