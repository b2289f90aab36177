#include "receiver/accessory_bus.h"

#include <utility>

#include "async/error_record.h"
#include "async/executors.h"
#include "device/device.h"
#include "receiver/accessory_device.h"
#include "receiver/answer_wait.h"

namespace tarnic {

namespace {

// Shorter reports carry no request or answer of an accessory.
constexpr std::size_t kMinimumReport = 7;
constexpr std::size_t kAnnouncementIndexByte = 1;
constexpr std::size_t kSubIdByte = 2;
constexpr Byte kKxp10ErrorReply = 0x8F;

executor manager_executor(const std::shared_ptr<IDeviceManager>& manager) {
    return manager ? manager->get_executor() : executor();
}

} // namespace

std::shared_ptr<AccessoryBus> AccessoryBus::create(std::shared_ptr<IDeviceManager> manager,
                                                   std::shared_ptr<Device> parent) {
    auto bus = std::make_shared<AccessoryBus>(manager, parent);
    bus->subscribe_active_changed();
    return bus;
}

AccessoryBus::AccessoryBus(const std::shared_ptr<IDeviceManager>& owning_manager,
                           const std::shared_ptr<Device>& parent_device)
    : parent(parent_device), manager(owning_manager),
      queue_inner(manager_executor(owning_manager)) {
    set_executor(queue_inner);
}

AccessoryBus::~AccessoryBus() {
    // The accessories leave without an unplug: the manager removes their
    // devices when it removes this bus.
    std::map<u32, std::shared_ptr<AccessoryDevice>> left;
    {
        std::lock_guard lock(table_mutex);
        left.swap(table);
    }
}

void AccessoryBus::subscribe_active_changed() {
    std::shared_ptr<IDeviceManager> owner = manager.lock();
    if (!owner) return;
    Subscriber<IIDeviceManager::ActiveChanged>::subscribe(
        std::shared_ptr<Producer<IIDeviceManager::ActiveChanged>>(owner),
        make_weak_executor(queue_inner, weak_from_this()));
}

void AccessoryBus::subscribe_write() {
    std::shared_ptr<Device> owner = parent.lock();
    if (!owner) return;
    Subscriber<IIDevice::WriteReport>::subscribe(
        std::shared_ptr<Producer<IIDevice::WriteReport>>(owner),
        make_weak_executor(immediate_executor(), weak_from_this()));
}

void AccessoryBus::on_accessory_change(u32 accessory_id, bool present, bool connected,
                                       u32 product_id, const std::string& name, u32 tag) {
    if (!AccessoryDevice::is_accessory_id(accessory_id)) return;
    if (std::shared_ptr<AccessoryDevice> known = find_accessory(accessory_id)) {
        if (present && known->matches(product_id, name, tag)) {
            if (connected)
                known->handle_connect();
            else
                known->handle_disconnect();
            return;
        }
        // Marked as it leaves the table, before the unplug is published.
        set_accessory(accessory_id, nullptr);
        publish(&IIHardwareBus::PlugUnplug::onUnplug, known, "AccessoryBus::PlugUnplug::onUnplug");
    }
    if (!present) return;
    std::shared_ptr<Device> owner = parent.lock();
    if (!owner) return;
    auto accessory = std::make_shared<AccessoryDevice>(shared_from_this(), owner, accessory_id,
                                                       connected, product_id, name, tag);
    set_accessory(accessory_id, accessory);
    publish(&IIHardwareBus::PlugUnplug::onPlug, accessory, "AccessoryBus::PlugUnplug::onPlug");
    Subscriber<IIDevice::Report>::subscribe(
        std::shared_ptr<Producer<IIDevice::Report>>(owner),
        make_weak_executor(immediate_executor(), weak_from_this()));
}

void AccessoryBus::publish(
    void (IIHardwareBus::PlugUnplug::*handler)(std::shared_ptr<IHardwareDevice>),
    const std::shared_ptr<AccessoryDevice>& accessory, const char* job_name) {
    std::shared_ptr<IHardwareDevice> device = accessory;
    Producer<IIHardwareBus::PlugUnplug>::notify(
        [device, handler](IIHardwareBus::PlugUnplug* s) { (s->*handler)(device); }, job_name);
}

std::shared_ptr<AccessoryDevice> AccessoryBus::addressed(const std::vector<Byte>& report) {
    if (report.size() < kMinimumReport) return nullptr;
    const Byte id = report[kAnnouncementIndexByte];
    if (!AccessoryDevice::is_accessory_id(id)) return nullptr;
    return find_accessory(id);
}

void AccessoryBus::onReport(const std::vector<Byte>& report, u32 system_error, u32 length,
                            IIDevice::ReportType /*type*/) {
    std::shared_ptr<AccessoryDevice> accessory = addressed(report);
    if (!accessory) return;
    accessory->handle_read(report, system_error, length);
    // Traffic from an accessory that was down means it is back, unless it is
    // the error reply to a request sent while it was away.
    if (accessory->is_connected() || report[kSubIdByte] == kKxp10ErrorReply) return;
    if (std::shared_ptr<AccessoryDevice> still = find_accessory(report[kAnnouncementIndexByte]))
        still->handle_connect();
}

void AccessoryBus::onWriteReport(const std::vector<Byte>& report, ErrorCode code,
                                 u32 system_error) {
    if (std::shared_ptr<AccessoryDevice> accessory = addressed(report))
        accessory->handle_write(report, code, system_error);
}

void AccessoryBus::onReadReport(const std::vector<Byte>& report, ErrorCode code, u32 system_error) {
    if (std::shared_ptr<AccessoryDevice> accessory = addressed(report))
        accessory->handle_traffic_read(report, code, system_error);
}

void AccessoryBus::onActiveChanged(bool active) {
    if (active_known && last_active == active) return;
    last_active = active;
    active_known = true;
    if (!active) return;
    Producer<IIAccessoryBus::Reenumerate>::notify(
        [](IIAccessoryBus::Reenumerate* s) { s->onReenumerate(); },
        "IAccessoryBus::Reenumerate::onReenumerate");
}

std::vector<std::shared_ptr<IHardwareDevice>> AccessoryBus::hardware_devices() {
    std::vector<std::shared_ptr<IHardwareDevice>> listed;
    {
        std::lock_guard lock(table_mutex);
        listed.reserve(table.size());
        for (const auto& [id, accessory] : table)
            listed.push_back(accessory);
    }
    if (listed.empty()) set_last_error(ErrorCode::Success);
    return listed;
}

std::vector<std::shared_ptr<IDevice>> AccessoryBus::receiver_devices() {
    std::shared_ptr<IDeviceManager> owner = manager.lock();
    if (!owner) {
        set_last_error(ErrorCode::ShuttingDown);
        return {};
    }
    std::shared_ptr<IDevice> parent_device = device();
    if (!parent_device) {
        set_last_error(ErrorCode::DeviceRemoved);
        return {};
    }
    // The manager answers on its worker: waiting there would never end.
    if (!may_wait_for_answer()) return {};
    DeviceList listed = owner->devices_on_bus(parent_device);
    if (listed.empty()) set_last_error(ErrorCode::Success);
    return listed;
}

std::shared_ptr<IDevice> AccessoryBus::device() {
    return parent.lock();
}

std::shared_ptr<AccessoryDevice> AccessoryBus::find_accessory(u32 accessory_id) {
    std::lock_guard lock(table_mutex);
    auto found = table.find(accessory_id);
    return found == table.end() ? nullptr : found->second;
}

void AccessoryBus::set_accessory(u32 accessory_id, std::shared_ptr<AccessoryDevice> accessory) {
    // The accessory that leaves is marked at once: its writes must not reach
    // the accessory that may take its id before the manager has handled the
    // unplug. It may go with this reference: not under the lock.
    std::shared_ptr<AccessoryDevice> leaving;
    std::lock_guard lock(table_mutex);
    auto found = table.find(accessory_id);
    if (found != table.end() && found->second != accessory) {
        leaving = std::move(found->second);
        leaving->mark_left();
    }
    if (accessory)
        table[accessory_id] = std::move(accessory);
    else if (found != table.end())
        table.erase(found);
}

std::size_t AccessoryBus::accessory_count() {
    std::lock_guard lock(table_mutex);
    return table.size();
}

} // namespace tarnic
