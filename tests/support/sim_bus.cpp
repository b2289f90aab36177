#include "support/sim_bus.h"

#include <algorithm>
#include <utility>

#include "async/error_record.h"
#include "bluetooth/bluetooth_bus.h"
#include "device/tarnic_exceptions.h"

namespace tarnic::test {

std::vector<std::shared_ptr<IHardwareDevice>> SimBusFace::devices() {
    std::vector<std::shared_ptr<IHardwareDevice>> listed;
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++listings;
        if (listing_failures != 0) {
            if (listing_failures != kAlways) --listing_failures;
            set_last_error(listing_code);
        } else {
            listed = present;
        }
    }
    changed.notify_all();
    return listed;
}

future<void> SimBusFace::enumerate_async() {
    std::unique_lock<std::mutex> lock(mutex);
    enumerations.push_back(Clock::now());
    const bool fails = enumeration_failures != 0;
    if (fails && enumeration_failures != kAlways) --enumeration_failures;
    const ErrorCode code = enumeration_code;
    auto done = std::make_shared<promise<void>>();
    future<void> result = done->get_future();
    if (fails)
        done->set_exception(make_exception_for_error(ErrorRecord{code, nullptr, 0, {}}));
    else if (holding)
        held.push_back(done);
    else
        done->set_value();
    lock.unlock();
    changed.notify_all();
    return result;
}

shared_future<void> SimBusFace::enumerated() {
    std::lock_guard<std::mutex> lock(mutex);
    return added;
}

void SimBusFace::set_added_future(shared_future<void> future) {
    std::lock_guard<std::mutex> lock(mutex);
    added = std::move(future);
}

void SimBusFace::set_persist(std::string folder) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        folders.push_back(std::move(folder));
    }
    changed.notify_all();
}

bool SimBusFace::needs_combining() {
    std::lock_guard<std::mutex> lock(mutex);
    return combining;
}

std::vector<std::shared_ptr<IHardwareBus>> SimBusFace::secondary_buses() {
    std::lock_guard<std::mutex> lock(mutex);
    return secondaries;
}

std::vector<std::shared_ptr<IBluetoothBus>> SimBusFace::bluetooth_buses() {
    std::lock_guard<std::mutex> lock(mutex);
    return bluetooth;
}

void SimBusFace::verify_pairings() {
    std::lock_guard<std::mutex> lock(mutex);
    ++verifications;
}

std::shared_ptr<SimHardwareDevice> SimBusFace::add_device(SimHardwareDevice::Options options) {
    auto device = SimHardwareDevice::create(std::move(options));
    add_device(device);
    return device;
}

void SimBusFace::add_device(std::shared_ptr<IHardwareDevice> device) {
    if (auto sim = std::dynamic_pointer_cast<SimHardwareDevice>(device)) sim->set_owner(self_bus());
    std::lock_guard<std::mutex> lock(mutex);
    present.push_back(std::move(device));
}

std::shared_ptr<SimHardwareDevice> SimBusFace::plug(SimHardwareDevice::Options options) {
    auto device = SimHardwareDevice::create(std::move(options));
    plug(device);
    return device;
}

void SimBusFace::plug(std::shared_ptr<IHardwareDevice> device) {
    add_device(device);
    announce(std::move(device));
}

void SimBusFace::announce(std::shared_ptr<IHardwareDevice> device) {
    notify([device](PlugUnplug* subscriber) { subscriber->onPlug(device); },
           "SimBus::PlugUnplug::onPlug");
}

bool SimBusFace::unplug(const std::string& path) {
    std::shared_ptr<IHardwareDevice> gone;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto found = std::find_if(present.begin(), present.end(),
                                  [&](const auto& device) { return device->path() == path; });
        if (found == present.end()) return false;
        gone = *found;
        present.erase(found);
    }
    notify([gone](PlugUnplug* subscriber) { subscriber->onUnplug(gone); },
           "SimBus::PlugUnplug::onUnplug");
    return true;
}

void SimBusFace::power_change(bool on) {
    notify([on](PlugUnplug* subscriber) { subscriber->onPowerChange(on); },
           "SimBus::PlugUnplug::onPowerChange");
}

void SimBusFace::fail_enumerations(u32 times, ErrorCode code) {
    std::lock_guard<std::mutex> lock(mutex);
    enumeration_failures = times;
    enumeration_code = code;
}

void SimBusFace::fail_listings(u32 times, ErrorCode code) {
    std::lock_guard<std::mutex> lock(mutex);
    listing_failures = times;
    listing_code = code;
}

void SimBusFace::hold_enumerations(bool on) {
    std::lock_guard<std::mutex> lock(mutex);
    holding = on;
}

void SimBusFace::release_enumerations() {
    std::vector<std::shared_ptr<promise<void>>> waiting;
    {
        std::lock_guard<std::mutex> lock(mutex);
        waiting.swap(held);
    }
    for (auto& done : waiting)
        done->set_value();
}

void SimBusFace::set_needs_combining(bool on) {
    std::lock_guard<std::mutex> lock(mutex);
    combining = on;
}

void SimBusFace::add_secondary(std::shared_ptr<IHardwareBus> bus) {
    std::lock_guard<std::mutex> lock(mutex);
    secondaries.push_back(std::move(bus));
}

void SimBusFace::add_bluetooth(std::shared_ptr<IBluetoothBus> bus) {
    std::lock_guard<std::mutex> lock(mutex);
    bluetooth.push_back(std::move(bus));
}

u32 SimBusFace::enumerate_count() const {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<u32>(enumerations.size());
}

std::vector<SimBusFace::Clock::time_point> SimBusFace::enumerate_times() const {
    std::lock_guard<std::mutex> lock(mutex);
    return enumerations;
}

bool SimBusFace::wait_for_enumerations(u32 n, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, limit, [&] { return enumerations.size() >= n; });
}

u32 SimBusFace::listing_count() const {
    std::lock_guard<std::mutex> lock(mutex);
    return listings;
}

bool SimBusFace::wait_for_listings(u32 n, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, limit, [&] { return listings >= n; });
}

u32 SimBusFace::held_count() const {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<u32>(held.size());
}

u32 SimBusFace::verify_count() const {
    std::lock_guard<std::mutex> lock(mutex);
    return verifications;
}

std::vector<std::string> SimBusFace::persist_folders() const {
    std::lock_guard<std::mutex> lock(mutex);
    return folders;
}

std::shared_ptr<IHardwareDevice> SimBusFace::device(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& device : present)
        if (device->path() == path) return device;
    return nullptr;
}

std::shared_ptr<SimBus> SimBus::create() {
    return std::make_shared<SimBus>();
}

std::weak_ptr<IHardwareBus> SimBus::self_bus() {
    return std::static_pointer_cast<IHardwareBus>(shared_from_this());
}

} // namespace tarnic::test
