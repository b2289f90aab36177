#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "async/error_record.h"
#include "device/device.h"
#include "device/response_cache.h"
#include "device/sha256.h"

namespace tarnic {

namespace {

// Empty when the digest cannot be had: then no file is used.
std::string per_device_file(const std::string& directory, u32 product_id, const std::string& path) {
    std::string digest;
    try {
        digest = sha256_hex(std::string_view(path));
    } catch (const std::exception&) {
        return {};
    }
    return ResponseCache::file_path(directory, product_id, digest);
}

} // namespace

void Device::set_cache_directory(std::string folder) {
    const bool load = !folder.empty();
    {
        std::lock_guard lock(cache_mutex);
        cache_directory = std::move(folder);
    }
    if (!load) return;
    try {
        load_cache();
    } catch (const std::exception&) {
        // A device must not vanish over its cache file: without it the
        // device only asks again.
    }
}

std::string Device::cache_file_path() {
    std::string directory;
    {
        std::lock_guard lock(cache_mutex);
        directory = cache_directory;
    }
    return per_device_file(directory, product_id_value, path_value);
}

std::string Device::generic_cache_file_path() {
    std::string directory;
    {
        std::lock_guard lock(cache_mutex);
        directory = cache_directory;
    }
    return ResponseCache::generic_file_path(directory, product_id_value);
}

void Device::load_cache() {
    std::string directory;
    {
        std::lock_guard lock(cache_mutex);
        directory = cache_directory;
    }
    if (directory.empty()) return;

    ResponseCache::Contents file =
        ResponseCache::load(per_device_file(directory, product_id_value, path_value));
    if (!file.found) {
        if (!generic_cache) return;
        file = ResponseCache::load(ResponseCache::generic_file_path(directory, product_id_value));
        if (!file.found) return;
        // The next save writes this device's own file.
        cache_dirty = true;
    }
    if (file.malformed) {
        // Read as an empty cache; the next save replaces the file.
        cache_dirty = true;
        return;
    }
    {
        // Compared and taken in one go: a firmware read in between must not
        // be overwritten by the file's text.
        std::lock_guard lock(firmware_mutex);
        if (!firmware_text.empty() && firmware_text != file.firmware) {
            cache_dirty = true;
            return;
        }
        firmware_text = file.firmware;
    }
    std::lock_guard lock(cache_mutex);
    for (auto& [command, reply] : file.entries)
        response_cache.emplace(command, std::move(reply));
}

void Device::save_cache() {
    cache_dirty = false;
    std::string directory;
    {
        std::lock_guard lock(cache_mutex);
        directory = cache_directory;
    }
    if (directory.empty()) return;
    std::string firmware;
    {
        std::lock_guard lock(firmware_mutex);
        firmware = firmware_text;
    }
    if (firmware.empty()) return;

    ResponseCache::Entries entries;
    {
        std::lock_guard lock(cache_mutex);
        for (const auto& [command, reply] : response_cache) {
            // An entry that loading would refuse would make the whole file
            // read as damaged.
            if (ResponseCache::is_usable_entry(command, reply)) entries.emplace(command, reply);
        }
    }
    std::size_t left_out = 0;
    const std::string document = ResponseCache::format(firmware, path_value, entries, &left_out);
    // A file that cannot be written is skipped: the entries stay in memory.
    ResponseCache::save(per_device_file(directory, product_id_value, path_value), document);
    if (generic_cache)
        ResponseCache::save(ResponseCache::generic_file_path(directory, product_id_value),
                            document);
    if (left_out == 0) {
        cache_cut_reported = false;
    } else if (!cache_cut_reported.exchange(true)) {
        // Said once while it lasts: each later save of a cache that stays
        // too large would only repeat it. Saves run from timers and the
        // destructor, so the manager makes it visible.
        set_last_error(ErrorCode::Failure,
                       "response cache over its file's cap: some entries are not saved",
                       static_cast<u32>(left_out));
        if (auto manager = manager_link.lock())
            manager->report_unreported_error("Device::save_cache");
    }
}

} // namespace tarnic
