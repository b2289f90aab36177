#include "async/config_store.h"

#include <utility>

namespace tarnic {

ConfigStore::ConfigStore(std::shared_ptr<ConfigStore> from) {
    if (!from) return;
    // The source is meant to be private to the caller still; the lock costs
    // nothing and keeps a careless caller safe.
    std::lock_guard<std::mutex> lock(from->mutex);
    items = from->items;
}

u8 ConfigStore::get(int item) const {
    std::lock_guard<std::mutex> lock(mutex);
    auto found = items.find(item);
    return found == items.end() ? 0 : found->second;
}

void ConfigStore::set(int item, u8 value) {
    std::lock_guard<std::mutex> lock(mutex);
    items[item] = value;
}

void ConfigStore::set_blob(int key, ConfigBlob blob) {
    std::lock_guard<std::mutex> lock(mutex);
    blob_map.insert_or_assign(key, std::move(blob));
}

std::map<int, ConfigBlob> ConfigStore::blobs() const {
    std::lock_guard<std::mutex> lock(mutex);
    return blob_map;
}

} // namespace tarnic
