#include "driver/device_id_registry.h"

#include "driver/input.h"

#include "async/error_record.h"
#include "device/tarnic_exceptions.h"
#include "features/feature_registry.h"

#include <string>
#include <utility>

DeviceIdRegistry g_deviceIdRegistry;

namespace {

bool IsNullGuid(const GUID& id) {
    return IsEqualGUID(id, GUID{});
}

// False for text that is not valid UTF-8, and for an empty path or one with a
// NUL inside, which would name a shorter path than the library meant.
bool Utf8ToUtf16(const std::string& text, std::wstring* out) {
    if (text.empty() || text.find('\0') != std::string::npos) return false;
    if (text.size() > static_cast<std::size_t>(INT_MAX)) return false;
    const int length = static_cast<int>(text.size());
    const int needed =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
    if (needed <= 0) return false;
    out->assign(static_cast<std::size_t>(needed), L'\0');
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, out->data(),
                               needed) == needed;
}

// Runs a call into the library; false, with the thread's last error set, when
// the library failed.
template <class Call>
bool CallLibrary(Call&& call) {
    try {
        call();
        return true;
    } catch (const tarnic::TarnicException& e) {
        tarnic::set_last_error_from(e);
    } catch (const tarnic::executor_error& e) {
        tarnic::set_last_error(e);
    }
    return false;
}

} // namespace

// ---- what is read of a library device before a lock is taken

DeviceIdRegistry::LibraryDevice
DeviceIdRegistry::ReadLibraryDevice(std::shared_ptr<tarnic::IDevice> device) {
    LibraryDevice read{std::move(device), std::nullopt};
    if (!read.device) return read;
    std::vector<std::string> paths;
    if (!CallLibrary([&] { read.device->paths(paths); })) return read;
    for (const std::string& path : paths) {
        std::wstring widePath;
        if (!Utf8ToUtf16(path, &widePath)) continue;
        GUID id{};
        if (!CInput::GetContainerId(widePath.c_str(), &id)) continue;
        read.containerId = id;
        break;
    }
    return read;
}

DeviceIdRegistry::RpmReading DeviceIdRegistry::ReadRpmIndicator(tarnic::IDevice& device) {
    RpmReading reading;
    // Empty, with the thread's last error set, when the device has none or
    // the lookup failed.
    CallLibrary(
        [&] { reading.feature = tarnic::get_feature<tarnic::IFeature807ARpmIndicator>(device); });
    if (!reading.feature) return reading;
    CallLibrary([&] {
        reading.feature->GetLedInfo(reading.ledInfo);
        tarnic::u8 valueKind = 0;
        tarnic::u32 info = 0;
        tarnic::u32 ledCount = 0;
        if (reading.feature->GetInfo(&valueKind, &info, &ledCount))
            reading.infoBytes = std::array<BYTE, 2>{static_cast<BYTE>(info), valueKind};
    });
    return reading;
}

// ---- entry

DeviceIdRegistry::Entry::Entry(DeviceIdRegistry& registry, std::uint32_t id,
                               std::uint32_t joystickId, const GUID& containerId,
                               const CInput* owner, Callback callback)
    : registry_(registry), id_(id), joystickId_(joystickId), containerId_(containerId),
      owner_(owner), callback_(std::make_shared<CallbackSlot>()) {
    if (callback) callback_->callback = std::make_shared<const Callback>(std::move(callback));
}

DeviceIdRegistry::Entry::~Entry() = default;

std::uint32_t DeviceIdRegistry::Entry::GetId() {
    return id_;
}

std::uint32_t DeviceIdRegistry::Entry::GetJoystickId() {
    return joystickId_;
}

bool DeviceIdRegistry::Entry::MatchesJoystick(CInput* input) {
    return input && input->GetJoystickId() == joystickId_;
}

bool DeviceIdRegistry::Entry::Matches(const LibraryDevice& device) {
    if (!device.device) return false;
    std::lock_guard<std::mutex> guard(lock_);
    if (device_) return device_ == device.device;
    // A joystick without a container id matches no library device.
    if (IsNullGuid(containerId_) || !device.containerId) return false;
    return IsEqualGUID(*device.containerId, containerId_) != 0;
}

void DeviceIdRegistry::Entry::Bind(const std::shared_ptr<tarnic::IDevice>& device,
                                   RpmReading reading) {
    if (const std::uint64_t bind = Claim(device)) CompleteBind(device, bind, std::move(reading));
}

std::uint64_t DeviceIdRegistry::Entry::Claim(const std::shared_ptr<tarnic::IDevice>& device) {
    if (!device) return 0;
    std::lock_guard<std::mutex> guard(lock_);
    if (device_) return 0;
    device_ = device;
    feature_.reset();
    bindComplete_ = false;
    return ++bind_;
}

bool DeviceIdRegistry::Entry::CompleteBind(const std::shared_ptr<tarnic::IDevice>& device,
                                           std::uint64_t bind, RpmReading reading) {
    if (!device) return false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (device_ != device || bind_ != bind || bindComplete_) return false;
        bindComplete_ = true;
        feature_ = std::move(reading.feature);
        ledInfo_ = std::move(reading.ledInfo);
        if (reading.infoBytes) {
            auto bytes = std::make_unique<BYTE[]>(2);
            bytes[0] = (*reading.infoBytes)[0];
            bytes[1] = (*reading.infoBytes)[1];
            infoBytes_ = std::move(bytes);
        }
    }
    QueueCallback(true);
    return true;
}

bool DeviceIdRegistry::Entry::RepeatPresence(std::uint64_t bind) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!device_ || bind_ != bind || !bindComplete_) return false;
    }
    QueueCallback(true);
    return true;
}

void DeviceIdRegistry::Entry::Unbind() {
    std::shared_ptr<tarnic::IDevice> device;
    std::shared_ptr<tarnic::IFeature807ARpmIndicator> feature;
    {
        std::lock_guard<std::mutex> guard(lock_);
        device = std::move(device_);
        feature = std::move(feature_);
        device_.reset();
        feature_.reset();
        bindComplete_ = false;
    }
    QueueCallback(false);
    // The last references to the library objects go outside the entry lock.
}

std::shared_ptr<tarnic::IDevice> DeviceIdRegistry::Entry::GetDevice() {
    std::lock_guard<std::mutex> guard(lock_);
    return bindComplete_ ? device_ : nullptr;
}

bool DeviceIdRegistry::Entry::IsClaimed() {
    std::lock_guard<std::mutex> guard(lock_);
    return device_ != nullptr;
}

std::shared_ptr<tarnic::IFeature807ARpmIndicator> DeviceIdRegistry::Entry::GetFeature() {
    std::lock_guard<std::mutex> guard(lock_);
    return feature_;
}

bool DeviceIdRegistry::Entry::HasInfoBytes() {
    std::lock_guard<std::mutex> guard(lock_);
    return infoBytes_ != nullptr;
}

std::array<BYTE, 2> DeviceIdRegistry::Entry::GetInfoBytes() {
    std::lock_guard<std::mutex> guard(lock_);
    if (!infoBytes_) return {0, 0};
    return {infoBytes_[0], infoBytes_[1]};
}

void DeviceIdRegistry::Entry::QueueCallback(bool present) {
    registry_.Queue(PendingCall{callback_, joystickId_, present});
}

// ---- scope

DeviceIdRegistry::Scope::Scope(DeviceIdRegistry& registry)
    : registry_(registry), lock_(registry.GetLock()) {}

DeviceIdRegistry::Scope::~Scope() {
    lock_.unlock();
    registry_.RunPendingCallbacks();
}

// ---- registry

DeviceIdRegistry::DeviceIdRegistry() = default;

DeviceIdRegistry::~DeviceIdRegistry() {
    {
        std::lock_guard<std::mutex> guard(pendingLock_);
        pending_.clear();
    }
    std::lock_guard<std::mutex> guard(lock_);
    entries_.clear();
}

std::uint32_t DeviceIdRegistry::Register(CInput* input, Callback callback) {
    if (!input) return 0;
    std::lock_guard<std::mutex> guard(lock_);
    if (const Entry* entry = FindByInput(input)) return entry->id_;
    const std::uint32_t id = nextId_++;
    entries_.push_back(std::unique_ptr<Entry>(new Entry(*this, id, input->GetJoystickId(),
                                                        input->GetDeviceContainerId(), input,
                                                        std::move(callback))));
    return id;
}

bool DeviceIdRegistry::Remove(CInput* input) {
    if (!input) return false;
    std::unique_ptr<Entry> removed;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if ((*it)->owner_ == input) {
                removed = std::move(*it);
                entries_.erase(it);
                break;
            }
        }
    }
    if (!removed) return false;
    // Waits for a callback of the entry that is running; later ones find the
    // slot closed.
    {
        CallbackSlot& slot = *removed->callback_;
        std::lock_guard<std::recursive_mutex> guard(slot.mutex);
        slot.registered = false;
        slot.callback.reset();
    }
    return true;
}

DeviceIdRegistry::Entry* DeviceIdRegistry::FindById(std::uint32_t id) {
    for (const auto& entry : entries_) {
        if (entry->GetId() == id) return entry.get();
    }
    return nullptr;
}

DeviceIdRegistry::Entry* DeviceIdRegistry::FindByDevice(const LibraryDevice& device) {
    for (const auto& entry : entries_) {
        if (entry->Matches(device)) return entry.get();
    }
    return nullptr;
}

std::vector<DeviceIdRegistry::Entry*>
DeviceIdRegistry::FindAllByDevice(const LibraryDevice& device) {
    std::vector<Entry*> found;
    for (const auto& entry : entries_) {
        if (entry->Matches(device)) found.push_back(entry.get());
    }
    return found;
}

DeviceIdRegistry::Entry*
DeviceIdRegistry::FindBoundTo(const std::shared_ptr<tarnic::IDevice>& device) {
    if (!device) return nullptr;
    for (const auto& entry : entries_) {
        std::lock_guard<std::mutex> guard(entry->lock_);
        if (entry->device_ == device) return entry.get();
    }
    return nullptr;
}

bool DeviceIdRegistry::HasUnboundEntry() {
    for (const auto& entry : entries_) {
        if (!entry->IsClaimed()) return true;
    }
    return false;
}

DeviceIdRegistry::Entry* DeviceIdRegistry::FindByInput(CInput* input) {
    if (!input) return nullptr;
    for (const auto& entry : entries_) {
        if (entry->owner_ == input) return entry.get();
    }
    return nullptr;
}

bool DeviceIdRegistry::GetInfoBytes(std::uint32_t id, BYTE out[2]) {
    if (!out) return false;
    std::lock_guard<std::mutex> guard(lock_);
    Entry* entry = FindById(id);
    if (!entry) return false;
    std::lock_guard<std::mutex> entryGuard(entry->lock_);
    if (!entry->infoBytes_) return false;
    out[0] = entry->infoBytes_[0];
    out[1] = entry->infoBytes_[1];
    return true;
}

void DeviceIdRegistry::Queue(PendingCall call) {
    std::lock_guard<std::mutex> guard(pendingLock_);
    pending_.push_back(std::move(call));
}

void DeviceIdRegistry::RunPendingCallbacks() {
    std::lock_guard<std::recursive_mutex> order(dispatchLock_);
    for (;;) {
        PendingCall call;
        {
            std::lock_guard<std::mutex> guard(pendingLock_);
            if (pending_.empty()) return;
            call = std::move(pending_.front());
            pending_.pop_front();
        }
        std::lock_guard<std::recursive_mutex> guard(call.slot->mutex);
        if (!call.slot->registered) continue;
        // Kept alive for the call: the callback may remove its own entry.
        const std::shared_ptr<const Callback> callback = call.slot->callback;
        if (!callback) continue;
        try {
            (*callback)(call.joystickId, call.present);
        } catch (...) {
            // Nothing may escape into the bridge thread.
        }
    }
}

void DeviceIdRegistry::DropLibraryReferences() {
    std::vector<std::shared_ptr<tarnic::IDevice>> devices;
    std::vector<std::shared_ptr<tarnic::IFeature807ARpmIndicator>> features;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (const auto& entry : entries_) {
            std::lock_guard<std::mutex> entryGuard(entry->lock_);
            devices.push_back(std::move(entry->device_));
            features.push_back(std::move(entry->feature_));
            entry->device_.reset();
            entry->feature_.reset();
            entry->bindComplete_ = false;
        }
    }
    // The last references to the library objects go outside the locks.
}
