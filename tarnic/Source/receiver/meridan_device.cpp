/*
 * Gives a paired device no transport of its own: writes and slot reads go out through the receiver
 * bus, and the bus feeds traffic and link changes back in through the handle_ methods, which pass
 * them to routed_events. The bus is held weakly, so each use locks it first and copes with its
 * being gone. Once mark_left has set left, the object is cut off from a slot that may already
 * belong to another device. Name and pairing reads test that flag before asking and again when the
 * answer arrives, because the slot can change hands in between.
 */
#include "receiver/meridan_device.h"

#include <utility>

#include "async/error_record.h"
#include "async/executors.h"
#include "device/failed_future.h"
#include "device/tarnic_exceptions.h"
#include "receiver/answer_wait.h"
#include "receiver/meridan_bus.h"
#include "receiver/routed_events.h"

namespace tarnic {

namespace {

// Filled by position, so the order has to follow the members of JobNames.
constexpr routed_events::JobNames kMeridanJobNames{
    "MeridanDevice::Connect::onConnect",    "MeridanDevice::FastDisconnect::onFastDisconnect",
    "MeridanDevice::Connect::onDisconnect", "MeridanDevice::Read::onRead",
    "MeridanDevice::Write::onTrafficRead",  "MeridanDevice::Write::onWrite"};

constexpr std::size_t kSlotIndexByte = 1;

// The suffix is the zero-based slot, not the index + 1 that reports carry: receiver path "r" and
// slot 2 give "r:2", and a null receiver gives ":2".
std::string slot_path(const std::shared_ptr<MeridanBus>& receiver, int index) {
    return (receiver ? receiver->Device::path() : std::string()) + ":" + std::to_string(index);
}

template <class T = void>
future<T> fail_with_last_error() {
    // Reads the thread's last error, so set_last_error has to run just before this on the same
    // thread.
    return failed_future<T>(make_exception_for_error(get_last_error()));
}

constexpr const char* kLeftSlot = "paired device left its slot";

template <class T>
future<T> fail_as_left() {
    return failed_future<T>(TarnicExceptionNotConnected(kLeftSlot, 0));
}

} // namespace

// The path and the executor are taken from the receiver here, while the owning pointer is at hand.
// Only a weak reference stays, since the bus's table owns its devices and a strong one would close
// an ownership cycle.
MeridanDevice::MeridanDevice(std::shared_ptr<MeridanBus> owning_receiver, int slot, u32 product,
                             u32 type, u32 protocol, bool link_up)
    : path_value(slot_path(owning_receiver, slot)), receiver(owning_receiver), index(slot),
      product_id_value(product), device_type(type), protocol_type(protocol), connected(link_up) {
    if (owning_receiver) set_executor(owning_receiver->Device::get_executor());
}

MeridanDevice::~MeridanDevice() = default;

bool MeridanDevice::is_connected() {
    return connected.load();
}

// Opening touches no state, so true says nothing about the link; write tests that for itself.
bool MeridanDevice::open() {
    return true;
}

void MeridanDevice::close() {}

future<void> MeridanDevice::write(std::vector<Byte> report, bool expect_reply) {
    // Without byte 1 the report cannot carry the device index.
    if (report.size() <= kSlotIndexByte) {
        set_last_error(ErrorCode::WriteTooShort, "paired-device report shorter than 2 bytes", 0);
        return fail_with_last_error();
    }
    // Overwrites whatever the caller put there, in this call's own copy: slot 0 is sent as 1, slot
    // 5 as 6.
    report[kSlotIndexByte] = static_cast<Byte>((index + 1) & 0xFF);
    std::shared_ptr<MeridanBus> bus = receiver.lock();
    if (!bus) {
        set_last_error(ErrorCode::DeviceRemoved);
        return fail_with_last_error();
    }
    // Tested before the link, so a device that has both left and disconnected reports the slot as
    // the reason.
    if (left.load()) {
        set_last_error(ErrorCode::NotConnected, kLeftSlot, 0);
        return fail_with_last_error();
    }
    if (!connected.load()) {
        set_last_error(ErrorCode::NotConnected);
        return fail_with_last_error();
    }
    // Reached only with the link up. is_present() turns true again here, before the outcome of the
    // write is known.
    absent.exchange(false);
    return bus->Device::write_async(report, expect_reply);
}

std::weak_ptr<IHardwareBus> MeridanDevice::owner() {
    std::shared_ptr<MeridanBus> bus = receiver.lock();
    if (!bus) return {};
    // The result shares the bus's ownership count, so it expires together with the bus.
    return std::static_pointer_cast<IHardwareBus>(std::static_pointer_cast<HardwareBusFace>(bus));
}

std::string MeridanDevice::path() {
    return path_value;
}

void MeridanDevice::paths(std::vector<std::string>& out) {
    out.push_back(path_value);
}

u32 MeridanDevice::product_id() {
    return product_id_value;
}

std::string MeridanDevice::name() {
    // The name comes from the receiver's answer, decoded on the manager's
    // worker: waiting there would never end.
    if (!may_wait_for_answer()) return {};
    return name_async().get();
}

future<std::string> MeridanDevice::name_async() {
    std::shared_ptr<MeridanBus> bus = receiver.lock();
    if (!bus) return failed_future<std::string>(TarnicExceptionDeviceRemoved(nullptr, 0));
    // The slot's name is now another device's.
    if (left.load()) return fail_as_left<std::string>();
    future<std::string> named = bus->get_devname(static_cast<u32>(index));
    named.set_executor(get_executor());
    // Set before then(), whose continuation captures a bare this.
    named.set_weakref(weak_from_this());
    return named.then(
        [this](future<std::string> done) {
            std::string answered = done.get();
            // Answered after the slot changed hands: perhaps the next device's.
            if (left.load()) throw TarnicExceptionNotConnected(kLeftSlot, 0);
            return answered;
        },
        "");
}

u32 MeridanDevice::activity() {
    return activity_value.load();
}

HardwareType MeridanDevice::hardware_type() {
    return HardwareType::Meridan;
}

u32 MeridanDevice::device_index() {
    return static_cast<u32>(index + 1);
}

void* MeridanDevice::owner_handle() {
    std::shared_ptr<MeridanBus> bus = receiver.lock();
    // Asked on the manager's worker: the receiver's own handle_async would
    // wait for that worker.
    return bus ? bus->receiver_handle() : nullptr;
}

bool MeridanDevice::is_present() {
    return !absent.load();
}

template <class T, class Reader>
future<T> MeridanDevice::cached_read(Cache<T>& cache, Reader read) {
    {
        // The lock ends before the read starts, as the continuation takes the same mutex. A cached
        // record is returned ahead of the checks below, so it stays readable after the receiver is
        // gone or the slot is lost.
        std::lock_guard lock(cache.mutex);
        if (cache.valid) return make_ready_future<T>(T(cache.value));
    }
    std::shared_ptr<MeridanBus> bus = receiver.lock();
    if (!bus) return failed_future<T>(TarnicExceptionDeviceRemoved(nullptr, 0));
    if (left.load()) return fail_as_left<T>();
    future<T> answer = read(*bus, static_cast<u32>(index));
    answer.set_executor(get_executor());
    answer.set_weakref(weak_from_this());
    // The device outlives the continuation: the weak reference keeps it from
    // running once the device is gone.
    return answer.then(
        [this, &cache](future<T> done) {
            // A failed answer throws here and leaves the cache empty, so the next call asks again.
            T record = done.get();
            // Answered after the slot changed hands: perhaps the next
            // device's record, never cached as this one's.
            if (left.load()) throw TarnicExceptionNotConnected(kLeftSlot, 0);
            std::lock_guard lock(cache.mutex);
            // Two callers that both found the cache empty each send a read. The first answer is
            // kept, and the later caller returns that one instead of its own.
            if (!cache.valid) {
                cache.value = std::move(record);
                cache.valid = true;
            }
            return cache.value;
        },
        "");
}

future<TavrelPairing::Info> MeridanDevice::tavrel_pairing_info_async() {
    return cached_read(tavrel_cache,
                       [](MeridanBus& bus, u32 slot) { return bus.get_tavrel_pairing_info(slot); });
}

future<PairingInfo> MeridanDevice::pairing_info_async() {
    return cached_read(pairing_cache,
                       [](MeridanBus& bus, u32 slot) { return bus.get_pairing_info(slot); });
}

// Concerns the receiver, not the slot, so neither left nor connected is tested.
future<void> MeridanDevice::set_receiver_sp_bit_async() {
    std::shared_ptr<MeridanBus> bus = receiver.lock();
    if (!bus) {
        set_last_error(ErrorCode::DeviceRemoved);
        return fail_with_last_error();
    }
    return bus->set_sp_bit_async();
}

future<void> MeridanDevice::shutdown_receiver_async() {
    std::shared_ptr<MeridanBus> bus = receiver.lock();
    if (!bus) {
        set_last_error(ErrorCode::DeviceRemoved);
        return fail_with_last_error();
    }
    return bus->shutdown_async();
}

// Nothing resets the flag. The bus calls this while holding its table_mutex, so it must not call
// back into the bus: paired_device, for one, takes that mutex.
void MeridanDevice::mark_left() {
    left.store(true);
}

void MeridanDevice::set_activity(u32 value) {
    activity_value.store(value);
}

// The bus calls this and handle_disconnect under its plug_mutex, which keeps a slot's link changes
// in order. weak_from_this().lock() yields null where shared_from_this() would throw.
void MeridanDevice::handle_connect() {
    routed_events::publish_connect(*this, connected, weak_from_this().lock(), kMeridanJobNames);
}

void MeridanDevice::handle_disconnect() {
    routed_events::publish_disconnect(*this, connected, absent, weak_from_this().lock(),
                                      kMeridanJobNames);
}

void MeridanDevice::handle_read(std::vector<Byte> report, u32 system_error, u32 length) {
    routed_events::publish_read(*this, std::move(report), system_error, length, kMeridanJobNames);
}

void MeridanDevice::handle_traffic_read(std::vector<Byte> report, ErrorCode code,
                                        u32 system_error) {
    routed_events::publish_traffic_read(*this, std::move(report), code, system_error,
                                        kMeridanJobNames);
}

void MeridanDevice::handle_write(std::vector<Byte> report, ErrorCode code, u32 system_error) {
    routed_events::publish_write(*this, std::move(report), code, system_error, kMeridanJobNames);
}

// Asks the bus again for each new subscriber; a receiver that is gone is skipped without an error.
void MeridanDevice::on_subscribe(IIHardwareDevice::Write* /*subscriber*/) {
    if (std::shared_ptr<MeridanBus> bus = receiver.lock()) bus->subscribe_write();
}

} // namespace tarnic
