#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>

#include "async/types.h"

namespace tarnic {

// The bus's table of advertising addresses. Every address in radio range
// advertises, so the table holds at most `capacity` of them and makes room by
// forgetting the one heard from longest ago.
template <class V>
class AdvertisementTable {
public:
    static constexpr std::size_t kDefaultCapacity = 128;

    explicit AdvertisementTable(std::size_t capacity = kDefaultCapacity)
        : capacity_(capacity == 0 ? 1 : capacity) {}

    // The value of `key`, now counted as heard; null when absent.
    V* find(const std::string& key) {
        auto found = entries_.find(key);
        if (found == entries_.end()) return nullptr;
        found->second.heard = ++clock_;
        return &found->second.value;
    }

    V& insert(const std::string& key, V value) {
        if (entries_.size() >= capacity_ && entries_.find(key) == entries_.end()) {
            auto oldest = entries_.begin();
            for (auto it = entries_.begin(); it != entries_.end(); ++it) {
                if (it->second.heard < oldest->second.heard) oldest = it;
            }
            entries_.erase(oldest);
        }
        auto& entry = entries_[key];
        entry.value = std::move(value);
        entry.heard = ++clock_;
        return entry.value;
    }

    void clear() { entries_.clear(); }
    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        V value{};
        u64 heard = 0;
    };
    std::size_t capacity_;
    u64 clock_ = 0;
    std::map<std::string, Entry> entries_;
};

} // namespace tarnic
