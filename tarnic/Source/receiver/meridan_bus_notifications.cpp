#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "receiver/meridan_bus.h"
#include "receiver/meridan_device.h"

namespace tarnic {

namespace {

constexpr std::size_t kShortest = 7;
// Notifications that carry fields counted from the end of a long report.
constexpr std::size_t kLongest = 20;
constexpr Byte kReceiverIndex = 0xFF;

constexpr Byte kUnpaired = 0x40;
constexpr Byte kConnection = 0x41;
constexpr Byte kLockingChange = 0x4A;
constexpr Byte kPassKeyDisplay = 0x4D;
constexpr Byte kPassKeyEntry = 0x4E;
constexpr Byte kAdvertisement = 0x4F;
constexpr Byte kRecovery = 0x52;
constexpr Byte kDiscoveryStatus = 0x53;
constexpr Byte kPairingStatus = 0x54;
constexpr Byte kDfuTimeout = 0x56;
constexpr Byte kSetShortRegister = 0x80;
constexpr Byte kErrorReply = 0x8F;
constexpr Byte kNotificationRegisterZero = 0x00;

constexpr Byte kTwentySevenMhz = 2;
constexpr Byte kLinkDown = 0x40;
constexpr Byte kPairingCompleted = 2;
constexpr std::size_t kLastNamePart = 3;

// Six bytes from position `high` down to `high - 5` as "hh:hh:hh:hh:hh:hh".
std::string address_text(const std::vector<Byte>& r, std::size_t high) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < 6; ++i) {
        const Byte b = r[high - i];
        if (i) text += ':';
        text += digits[b >> 4];
        text += digits[b & 0xF];
    }
    return text;
}

// From the end: end - k is the byte k places before it.
std::size_t from_end(const std::vector<Byte>& r, std::size_t k) {
    return r.size() - k;
}

std::string trimmed(const std::string& name) {
    const auto first = name.find_first_not_of(' ');
    if (first == std::string::npos) return name;
    const auto last = name.find_last_not_of(' ');
    return name.substr(first, last - first + 1);
}

bool needs_long_report(Byte sub_id) {
    return sub_id == kPassKeyDisplay || sub_id == kPassKeyEntry || sub_id == kAdvertisement ||
           sub_id == kRecovery || sub_id == kPairingStatus;
}

template <class Map, class Key>
void insert_capped(Map& map, Key key, MeridanBus::DiscoveryRecord record) {
    if (map.find(key) == map.end() && map.size() >= MeridanBus::kDiscoveryCap)
        map.erase(map.begin());
    map[std::move(key)] = std::move(record);
}

} // namespace

template <class Event, class Call>
void MeridanBus::publish_receiver_event(const char* job_name, Call call) {
    std::shared_ptr<IDevice> bus = weak_from_this().lock();
    if (!bus) return;
    Producer<Event>::notify([bus, call](Event* s) { call(s, bus); }, job_name);
}

void MeridanBus::onRead(std::vector<Byte> report, u32 system_error, u32 length) {
    if (report.size() >= kShortest) {
        parse_notification(report);
        if (report[1] == kReceiverIndex && report[2] == kSetShortRegister &&
            report[3] == kNotificationRegisterZero)
            Producer<IIReceiver::RegisterZeroOverwritten>::notify(
                [](IIReceiver::RegisterZeroOverwritten* s) { s->onRegisterZeroOverwritten(); },
                IIReceiver::RegisterZeroOverwritten::kOnRegisterZeroOverwrittenJob);
        route(report, system_error, length);
    }
    Device::onRead(std::move(report), system_error, length);
}

void MeridanBus::parse_notification(const std::vector<Byte>& r) {
    const Byte index = r[1];
    const Byte sub_id = r[2];
    const bool slot_index = index >= 1 && index <= slots;
    // Fields counted from the end assume a long report: a shorter one is not
    // parsed (it is still routed and processed).
    if (needs_long_report(sub_id) && r.size() < kLongest) return;
    switch (sub_id) {
    case kConnection: {
        if (r[3] == kTwentySevenMhz || !slot_index) return;
        const bool counting = counting_arrivals.load();
        if (auto bus = self_if_owned())
            plug_device(bus, index - 1u, r[5] + 256u * r[6], r[4] & 0x0Fu, r[3],
                        (r[4] & kLinkDown) == 0, counting);
        return;
    }
    case kUnpaired:
        if (r[3] != kTwentySevenMhz || !slot_index) return;
        if (auto bus = self_if_owned()) unplug_device(bus, index - 1u);
        return;
    case kLockingChange: {
        locking_open = r[3] == 1;
        const auto state = static_cast<IIReceiver::LockingChange::State>(r[3]);
        const auto error = static_cast<IIReceiver::LockingChange::ErrorType>(r[4]);
        publish_receiver_event<IIReceiver::LockingChange>(
            IIReceiver::LockingChange::kOnLockingChangeJob,
            [state, error](IIReceiver::LockingChange* s, std::shared_ptr<IDevice> bus) {
                s->onLockingChange(std::move(bus), state, error);
            });
        return;
    }
    case kPassKeyDisplay: {
        // The passkey count comes from the receiver: never past the report.
        const std::size_t count = std::min<std::size_t>(r[3], r.size() - 4);
        std::vector<Byte> passkey(r.begin() + 4,
                                  r.begin() + 4 + static_cast<std::ptrdiff_t>(count));
        std::string address = address_text(r, from_end(r, 5));
        publish_receiver_event<IIReceiver::TavrelPairing>(
            IIReceiver::TavrelPairing::kOnPassKeyDisplayJob,
            [address, passkey](IIReceiver::TavrelPairing* s, std::shared_ptr<IDevice> bus) {
                s->onPassKeyDisplay(std::move(bus), address, passkey);
            });
        return;
    }
    case kPassKeyEntry: {
        std::string address = address_text(r, from_end(r, 11));
        const auto code = static_cast<IIReceiver::TavrelPairing::PassKeyCode>(r[3]);
        publish_receiver_event<IIReceiver::TavrelPairing>(
            IIReceiver::TavrelPairing::kOnPassKeyEntryJob,
            [address, code](IIReceiver::TavrelPairing* s, std::shared_ptr<IDevice> bus) {
                s->onPassKeyEntry(std::move(bus), address, code);
            });
        return;
    }
    case kAdvertisement:
    case kRecovery: parse_discovery(r); return;
    case kDiscoveryStatus: {
        discovered_by_id.clear();
        discovered_by_address.clear();
        const auto state = static_cast<IIReceiver::TavrelDiscovery::State>(r[3]);
        const auto error = static_cast<IIReceiver::TavrelDiscovery::ErrorType>(r[4]);
        publish_receiver_event<IIReceiver::TavrelDiscovery>(
            IIReceiver::TavrelDiscovery::kOnDiscoveryStatusChangeJob,
            [state, error](IIReceiver::TavrelDiscovery* s, std::shared_ptr<IDevice> bus) {
                s->onDiscoveryStatusChange(std::move(bus), state, error);
            });
        return;
    }
    case kPairingStatus: {
        auto bus = self_if_owned();
        if (!bus) return;
        std::string address = address_text(r, from_end(r, 10));
        const Byte paired_index = r[11];
        const auto state = static_cast<IIReceiver::TavrelPairing::State>(r[3]);
        const auto error = static_cast<IIReceiver::TavrelPairing::ErrorType>(r[4]);
        publish_receiver_event<IIReceiver::TavrelPairing>(
            IIReceiver::TavrelPairing::kOnPairingStatusChangeJob,
            [address, paired_index, state, error](IIReceiver::TavrelPairing* s,
                                                  std::shared_ptr<IDevice> b) {
                s->onPairingStatusChange(std::move(b), address, paired_index, state, error);
            });
        if (r[3] != kPairingCompleted || r[4] != 0) return;
        auto found = discovered_by_address.find(address);
        if (found == discovered_by_address.end()) return;
        if (paired_index < 1 || paired_index > slots) return;
        const DiscoveryRecord record = found->second;
        discovered_by_address.erase(found);
        plug_device(bus, paired_index - 1u, record.product_id, static_cast<u32>(record.device_type),
                    static_cast<u32>(record.protocol), false, counting_arrivals.load());
        return;
    }
    case kDfuTimeout:
        publish_receiver_event<IIReceiver::DfuControlTimeout>(
            IIReceiver::DfuControlTimeout::kOnDfuControlTimeoutJob,
            [](IIReceiver::DfuControlTimeout* s, std::shared_ptr<IDevice> bus) {
                s->onDfuControlTimeout(std::move(bus));
            });
        return;
    default: return;
    }
}

void MeridanBus::parse_discovery(const std::vector<Byte>& r) {
    const int key = r[3] + 256 * r[4];
    const std::size_t part = r[5];
    if (part > kLastNamePart) return;
    const bool advertisement = r[2] == kAdvertisement;
    if (part == 0) {
        DiscoveryRecord record;
        record.protocol = static_cast<ProtocolType>(r[6]);
        if (advertisement) {
            record.authentication.value = r[18];
            record.device_type = static_cast<DeviceType>(r[7] & 0x0F);
            record.address = address_text(r, from_end(r, 5));
            record.product_id = r[8] + 256u * r[9];
            record.extra1 = r[16];
            record.extra2 = r[17];
        } else {
            record.address = address_text(r, from_end(r, 6));
            record.product_id = r[7] + 256u * r[8];
            record.extra1 = r[15];
            record.extra3 = (u32{r[16]} << 24) | (u32{r[17]} << 16) | (u32{r[18]} << 8) | r[19];
        }
        insert_capped(discovered_by_id, key, std::move(record));
        return;
    }
    auto found = discovered_by_id.find(key);
    if (found == discovered_by_id.end()) return;
    DiscoveryRecord& record = found->second;
    // Name positions and report bytes of each part, and the lengths at which
    // the name is complete after it.
    struct Part {
        std::size_t first_char, first_byte, min_length, max_length;
    };
    static constexpr Part kParts[] = {{0, 7, 0, 13}, {13, 6, 13, 27}, {27, 6, 27, 41}};
    const Part& p = kParts[part - 1];
    if (part == 1) record.name.assign(r[6], '\0');
    bool complete = false;
    for (std::size_t pos = p.first_char, byte = p.first_byte;; ++pos, ++byte) {
        if (byte >= r.size() || pos >= record.name.size()) break;
        if (r[byte] == 0) {
            complete = true;
            break;
        }
        record.name[pos] = static_cast<char>(r[byte]);
    }
    const std::size_t length = record.name.size();
    if (length >= p.min_length && length <= p.max_length) complete = true;
    if (!complete) return;
    DiscoveryRecord done = std::move(record);
    discovered_by_id.erase(found);
    done.name = trimmed(done.name);
    if (advertisement)
        publish_receiver_event<IIReceiver::TavrelDiscovery>(
            IIReceiver::TavrelDiscovery::kOnDiscoveryDeviceAdvertiseJob,
            [done](IIReceiver::TavrelDiscovery* s, std::shared_ptr<IDevice> bus) {
                s->onDiscoveryDeviceAdvertise(
                    std::move(bus), done.protocol, done.device_type,
                    static_cast<int>(done.product_id), done.address, static_cast<int>(done.extra1),
                    static_cast<int>(done.extra2), done.authentication, done.name);
            });
    else
        publish_receiver_event<IIReceiver::TavrelDiscovery>(
            IIReceiver::TavrelDiscovery::kOnDiscoveryDeviceRecoveryJob,
            [done](IIReceiver::TavrelDiscovery* s, std::shared_ptr<IDevice> bus) {
                s->onDiscoveryDeviceRecovery(std::move(bus), done.protocol,
                                             static_cast<int>(done.product_id), done.address,
                                             static_cast<int>(done.extra1), done.extra3, done.name);
            });
    insert_capped(discovered_by_address, done.address, done);
}

void MeridanBus::route(const std::vector<Byte>& r, u32 system_error, u32 length) {
    const Byte index = r[1];
    if (index == kReceiverIndex || r[2] == kUnpaired || r[2] == kConnection) return;
    if (index < 1 || index > slots) return;
    const u32 slot = index - 1u;
    std::shared_ptr<MeridanDevice> device = routed_device(slot);
    if (!device) return;
    device->handle_read(r, system_error, length);
    // A report from the device means it is there, unless it is the error
    // reply to a request sent while it was away.
    if (!device->is_connected() && r[2] != kErrorReply) mark_connected(slot);
}

void MeridanBus::onWrite(std::vector<Byte> report, ErrorCode code, u32 system_error) {
    if (report.size() >= kShortest && report[1] >= 1 && report[1] <= slots)
        if (auto device = routed_device(report[1] - 1u))
            device->handle_write(report, code, system_error);
    Device::onWrite(std::move(report), code, system_error);
}

void MeridanBus::onTrafficRead(std::vector<Byte> report, ErrorCode code, u32 system_error) {
    if (report.size() >= kShortest && report[1] >= 1 && report[1] <= slots)
        if (auto device = routed_device(report[1] - 1u))
            device->handle_traffic_read(report, code, system_error);
    Device::onTrafficRead(std::move(report), code, system_error);
}

} // namespace tarnic
