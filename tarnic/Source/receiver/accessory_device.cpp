#include "receiver/accessory_device.h"

#include <utility>

#include "async/error_record.h"
#include "device/device.h"
#include "device/failed_future.h"
#include "device/tarnic_exceptions.h"
#include "receiver/accessory_bus.h"
#include "receiver/routed_events.h"

namespace tarnic {

namespace {

constexpr routed_events::JobNames kAccessoryJobNames{
    "AccessoryDevice::Connect::onConnect",    "AccessoryDevice::FastDisconnect::onFastDisconnect",
    "AccessoryDevice::Connect::onDisconnect", "AccessoryDevice::Read::onRead",
    "AccessoryDevice::Write::onTrafficRead",  "AccessoryDevice::Write::onWrite"};

constexpr std::size_t kAccessoryIndexByte = 1;

std::string accessory_path(const std::shared_ptr<Device>& parent, u32 accessory_id) {
    return (parent ? parent->path() : std::string()) + ":" + std::to_string(accessory_id);
}

future<void> last_error_as_future() {
    return failed_future(make_exception_for_error(get_last_error()));
}

} // namespace

AccessoryDevice::AccessoryDevice(std::shared_ptr<AccessoryBus> owning_bus,
                                 std::shared_ptr<Device> parent, u32 id, bool link_up, u32 product,
                                 std::string accessory_name, u32 accessory_tag)
    : path_value(accessory_path(parent, id)), bus(owning_bus), accessory_id(id),
      product_id_value(product), name_value(std::move(accessory_name)), tag(accessory_tag),
      connected(link_up) {
    // Byte 1 of 0 or 0xFF is the parent's own traffic: such an accessory
    // would write as the parent and never be read.
    if (!is_accessory_id(id))
        throw TarnicExceptionKxp10InvalidParamValue("accessory id out of range", id);
    if (owning_bus) set_executor(owning_bus->get_executor());
}

AccessoryDevice::~AccessoryDevice() = default;

bool AccessoryDevice::is_connected() {
    return connected.load();
}

bool AccessoryDevice::open() {
    return true;
}

void AccessoryDevice::close() {}

future<void> AccessoryDevice::write(std::vector<Byte> report, bool expect_reply) {
    // Without byte 1 the report cannot carry the accessory's index.
    if (report.size() <= kAccessoryIndexByte) {
        set_last_error(ErrorCode::WriteTooShort, "accessory report shorter than 2 bytes", 0);
        return last_error_as_future();
    }
    report[kAccessoryIndexByte] = static_cast<Byte>(accessory_id & 0xFF);
    std::shared_ptr<AccessoryBus> owning_bus = bus.lock();
    if (!owning_bus) {
        set_last_error(ErrorCode::DeviceRemoved);
        return last_error_as_future();
    }
    if (left.load()) {
        set_last_error(ErrorCode::NotConnected, "accessory left its bus", 0);
        return last_error_as_future();
    }
    if (!connected.load()) {
        set_last_error(ErrorCode::NotConnected);
        return last_error_as_future();
    }
    absent.exchange(false);
    std::shared_ptr<IDevice> parent = static_cast<IIReceiver&>(*owning_bus).device();
    if (!parent) return failed_future(TarnicExceptionDeviceRemoved(nullptr, 0));
    return parent->write_async(report, expect_reply);
}

std::weak_ptr<IHardwareBus> AccessoryDevice::owner() {
    std::shared_ptr<AccessoryBus> owning_bus = bus.lock();
    if (!owning_bus) return {};
    return std::static_pointer_cast<IHardwareBus>(owning_bus);
}

std::string AccessoryDevice::path() {
    return path_value;
}

u32 AccessoryDevice::product_id() {
    return product_id_value;
}

std::string AccessoryDevice::name() {
    return name_value;
}

future<std::string> AccessoryDevice::name_async() {
    return make_ready_future<std::string>(std::string(name_value));
}

HardwareType AccessoryDevice::hardware_type() {
    return HardwareType::Accessory;
}

u32 AccessoryDevice::device_index() {
    return accessory_id;
}

void* AccessoryDevice::owner_handle() {
    std::shared_ptr<AccessoryBus> owning_bus = bus.lock();
    if (!owning_bus) return nullptr;
    std::shared_ptr<IDevice> parent = static_cast<IIReceiver&>(*owning_bus).device();
    return parent ? parent->handle() : nullptr;
}

bool AccessoryDevice::is_present() {
    return !absent.load();
}

bool AccessoryDevice::matches(u32 product, const std::string& accessory_name,
                              u32 accessory_tag) const {
    return product == product_id_value && accessory_name == name_value && accessory_tag == tag;
}

void AccessoryDevice::mark_left() {
    left.store(true);
}

void AccessoryDevice::handle_connect() {
    routed_events::publish_connect(*this, connected, weak_from_this().lock(), kAccessoryJobNames);
}

void AccessoryDevice::handle_disconnect() {
    routed_events::publish_disconnect(*this, connected, absent, weak_from_this().lock(),
                                      kAccessoryJobNames);
}

void AccessoryDevice::handle_read(std::vector<Byte> report, u32 system_error, u32 length) {
    routed_events::publish_read(*this, std::move(report), system_error, length, kAccessoryJobNames);
}

void AccessoryDevice::handle_traffic_read(std::vector<Byte> report, ErrorCode code,
                                          u32 system_error) {
    routed_events::publish_traffic_read(*this, std::move(report), code, system_error,
                                        kAccessoryJobNames);
}

void AccessoryDevice::handle_write(std::vector<Byte> report, ErrorCode code, u32 system_error) {
    routed_events::publish_write(*this, std::move(report), code, system_error, kAccessoryJobNames);
}

void AccessoryDevice::on_subscribe(IIHardwareDevice::Write* /*subscriber*/) {
    if (std::shared_ptr<AccessoryBus> owning_bus = bus.lock()) owning_bus->subscribe_write();
}

} // namespace tarnic
