#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "async/types.h"

namespace tarnic {

// The numbers of the library's switches. Item 4 and item 13 have no name; any
// other number is a valid item too (cast it).
enum class ConfigItem : std::int32_t {
    Bluetooth = 0,
    Ble = 1,
    BleMonitor = 2,
    Gattkx = 3,
    Meridan = 5,
    Usb = 6,
    BleDisableCccd = 7,
    MeridanBrb = 8,
    GenericCache = 9,
    IgnoreKxp20Busy = 10,
    SystemCommandMutex = 11,
    ResetPolicy2 = 12,
};

// A per-product byte setting, kept and returned exactly as stored.
struct ConfigBlob {
    u32 first = 0;
    u32 second = 0;
    std::vector<Byte> prefix;
    bool length_flag = false;
    u32 report_length = 0;

    friend bool operator==(const ConfigBlob&, const ConfigBlob&) = default;
};

// The locked maps of configuration items (0 off, anything else on; never set
// reads 0) and configuration blobs. Every operation may be called from any
// thread.
class ConfigStore {
public:
    ConfigStore() = default;
    // Copies the items of `from`, not its blobs. A null `from` gives an empty
    // store.
    explicit ConfigStore(std::shared_ptr<ConfigStore> from);
    ConfigStore(const ConfigStore&) = delete;
    ConfigStore& operator=(const ConfigStore&) = delete;

    u8 get(int item) const;
    void set(int item, u8 value);
    void set_blob(int key, ConfigBlob blob);
    std::map<int, ConfigBlob> blobs() const;

private:
    mutable std::mutex mutex;
    std::map<int, u8> items;
    std::map<int, ConfigBlob> blob_map;
};

using Configuration = ConfigStore;

} // namespace tarnic
