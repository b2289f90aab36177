/*
 * Simulates a receiver as a register map set behind a simulated hardware device. A request written
 * to the device reaches Registers::answer through the firmware handler; it goes to a paired
 * device's own firmware when its index names one, and otherwise reads or writes the map. Tests
 * change the same map through SimReceiver, so both sides take its mutex. Notifications bypass the
 * answers: they are injected into the device directly, or wait in after_ack until the write hook
 * sends them. A register exists only once a setter or pair has created it; requests to other
 * addresses get an error.
 */
#include "support/sim_receiver.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>

#include "support/sim_firmware.h"

namespace tarnic::test {

namespace {

constexpr Byte kNameRegister = 0xB5;
constexpr Byte kRegisterZero = 0x00;
constexpr Byte kConnectionState = 0x02;
constexpr Byte kAnnounceAgain = 0x02;
constexpr Byte kConnectionNotification = 0x41;
constexpr Byte kUnpairNotification = 0x40;
constexpr Byte kUnpaired = 0x02;
constexpr Byte kProtocolOfPaired = 0x04;
constexpr Byte kMouseType = 0x02;
constexpr Byte kLinkDownBit = 0x40;
constexpr Byte kNamePage = 0x40;
constexpr Byte kNamePartPage = 0x61;
// The text sizes follow from the 16-byte answer. The first part spends three bytes on page, part
// number and name length, leaving 13; later parts spend two, leaving 14; a whole name spends two
// on page and length, also leaving 14.
constexpr std::size_t kFirstPartName = 13;
constexpr std::size_t kPartName = 14;
constexpr std::size_t kWholeName = 14;

// A page key that matches any byte 5.
constexpr int kAnyByte5 = -1;

// Bytes past the end read as zero, so a condition on a missing byte matches only when it asks for
// zero.
Byte at(const std::vector<Byte>& v, std::size_t i) {
    return i < v.size() ? v[i] : 0;
}

// Returns a copy, so the result stays valid after the caller gives up the map's lock.
template <class Map>
std::optional<typename Map::mapped_type> value_in(const Map& map, Byte address) {
    auto found = map.find(address);
    if (found == map.end()) return std::nullopt;
    return found->second;
}

// The first 16 bytes of `head` followed by `rest`, zero-filled.
std::array<Byte, 16> long_value_of(std::vector<Byte> head, const std::vector<Byte>& rest) {
    head.insert(head.end(), rest.begin(), rest.end());
    std::array<Byte, 16> bytes{};
    std::copy_n(head.begin(), std::min(head.size(), bytes.size()), bytes.begin());
    return bytes;
}

// The size test must come first because byte 2 is read after it. Byte 1 is not looked at, so
// register requests sent to a paired device's index count too.
bool is_register_request(const std::vector<Byte>& r) {
    return r.size() >= 4 && (r[0] == kShortReport || r[0] == kLongReport) && r[2] >= 0x80 &&
           r[2] <= 0x83;
}

} // namespace

// An unset byte4 or byte5 matches anything; sub-id and address must always match.
bool SimRegister::selects(const std::vector<Byte>& r) const {
    if (r.size() < 4 || r[2] != sub_id || r[3] != address) return false;
    if (byte4 && at(r, 4) != *byte4) return false;
    if (byte5 && at(r, 5) != *byte5) return false;
    return true;
}

// The register map and paired devices, owned jointly by SimReceiver and the two callbacks
// installed on the device. The member functions here take no lock themselves except answer, so
// other callers must hold the mutex.
struct SimReceiver::Registers {
    using Page = std::tuple<Byte, Byte, int>;

    struct Paired {
        u32 product_id = 0;
        bool connected = true;
        bool late = false;
        // Each slot gets its own firmware, which stays the same when the slot is paired again
        // without an unpair.
        std::shared_ptr<SimFirmware> firmware = std::make_shared<SimFirmware>(SimProtocol::Kxp20);
    };

    mutable std::mutex mutex;
    std::map<u32, Paired> paired;
    // When set, replaces the count of connected devices in the connection state register.
    std::optional<Byte> reported_count;
    // While on, writes to register zero are acknowledged but their value is not stored.
    bool forget_zero = false;
    // Announcements due right after the acknowledgement being sent.
    std::vector<std::vector<Byte>> after_ack;
    // Weak because the device's callbacks own this map; a strong pointer would form a cycle and
    // neither would be freed.
    std::weak_ptr<SimHardwareDevice> device;

    // Slots count from zero but device indexes from one. The product id goes low byte first: slot
    // 0 with product 0xB012 and its link down gives index 1, type byte 0x42, then 0x12 and 0xB0.
    static std::vector<Byte> connection(u32 slot, const Paired& p) {
        return {kShortReport,
                static_cast<Byte>(slot + 1),
                kConnectionNotification,
                kProtocolOfPaired,
                static_cast<Byte>(kMouseType | (p.connected ? 0 : kLinkDownBit)),
                static_cast<Byte>(p.product_id & 0xFF),
                static_cast<Byte>((p.product_id >> 8) & 0xFF)};
    }

    Byte connected_count() const {
        if (reported_count) return *reported_count;
        return static_cast<Byte>(std::count_if(paired.begin(), paired.end(),
                                               [](const auto& e) { return e.second.connected; }));
    }

    // Announces every connected device, the late ones after the answer.
    void announce_again() {
        // Called from answer with the mutex held. Reports injected here are handed over before the
        // acknowledgement has even been built, whereas those put in after_ack wait for the write
        // hook.
        auto hw = device.lock();
        if (!hw) return;
        for (auto& [slot, p] : paired) {
            if (!p.connected) continue;
            if (p.late) {
                after_ack.push_back(connection(slot, p));
                // Lateness is used up by one announcement; the next request announces this device
                // before the answer.
                p.late = false;
            } else {
                hw->inject(connection(slot, p));
            }
        }
    }

    // Traffic to a paired device's index: its firmware answers while it is
    // connected; otherwise the receiver cannot reach it.
    std::optional<SimAnswer> paired_answer(const SimCall& c) {
        // An empty result means the receiver itself must answer. That covers its own index,
        // register sub-ids sent to any index, and indexes with no paired device.
        const Byte index = c.report[1];
        if (index == kSelfIndex ||
            (c.feature_index >= kSetShortRegister && c.feature_index <= kGetLongRegister))
            return std::nullopt;
        // Index 1 is slot 0. Index 0 wraps to the largest unsigned value rather than going
        // negative.
        auto found = paired.find(index - 1u);
        if (found == paired.end()) return std::nullopt;
        if (!found->second.connected) return SimAnswer::error(Kxp10Error::ConnectFail);
        // Only the firmware's first reply is passed on; no reply at all becomes silence.
        auto replies = found->second.firmware->answer(c.report);
        if (replies.empty()) return SimAnswer::none();
        return SimAnswer::raw(std::move(replies.front()));
    }

    std::map<Byte, std::array<Byte, 3>> shorts;
    std::map<Byte, std::array<Byte, 16>> longs;
    std::map<Page, std::array<Byte, 16>> pages;
    std::map<Byte, std::array<Byte, 3>> write_answers;

    // Without a configured answer, the write is acknowledged with an empty payload.
    std::vector<Byte> write_answer(Byte address) const {
        auto found = write_answers.find(address);
        if (found == write_answers.end()) return {};
        return {found->second.begin(), found->second.end()};
    }

    bool has_pages(Byte address) const {
        // kAnyByte5 is -1 and sorts before every real byte 5, so this key is the lowest possible
        // for the address. The first entry at or after it belongs to the address exactly when the
        // address has pages.
        auto next = pages.lower_bound(Page{address, 0, kAnyByte5});
        return next != pages.end() && std::get<0>(next->first) == address;
    }

    // Runs inside the device's write, under the map's mutex for the whole answer, so a test's
    // change is seen entirely or not at all. Paired devices are tried first; the register switch
    // sees only what they do not take.
    SimAnswer answer(const SimCall& c) {
        std::lock_guard lock(mutex);
        if (auto routed = paired_answer(c)) return *routed;
        const Byte address = c.report[3];
        switch (c.feature_index) {
        case kSetShortRegister: {
            auto found = shorts.find(address);
            if (found == shorts.end()) return SimAnswer::error(Kxp10Error::InvalidAddress);
            if (!(forget_zero && address == kRegisterZero))
                found->second = {c.param(0), c.param(1), c.param(2)};
            // Must run before the return, so that the reports that are not late are injected ahead
            // of the acknowledgement.
            if (address == kConnectionState && c.param(0) == kAnnounceAgain) announce_again();
            return SimAnswer::short_payload(write_answer(address));
        }
        case kGetShortRegister: {
            auto found = shorts.find(address);
            if (found == shorts.end()) return SimAnswer::error(Kxp10Error::InvalidAddress);
            auto value = found->second;
            // The count goes into a copy, leaving the stored register as written. With three
            // devices paired and one down, the middle byte reads 2; with nothing paired and no
            // count set, the stored byte is returned.
            if (address == kConnectionState && (!paired.empty() || reported_count))
                value[1] = connected_count();
            return SimAnswer::short_payload({value.begin(), value.end()});
        }
        case kSetLongRegister: {
            auto found = longs.find(address);
            if (found == longs.end()) return SimAnswer::error(Kxp10Error::InvalidAddress);
            for (std::size_t i = 0; i < found->second.size(); ++i)
                found->second[i] = c.param(i);
            return SimAnswer::short_payload(write_answer(address));
        }
        case kGetLongRegister: {
            // A page set for this exact byte 5 wins over one that accepts any byte 5.
            auto page = pages.find(Page{address, c.param(0), c.param(1)});
            if (page == pages.end()) page = pages.find(Page{address, c.param(0), kAnyByte5});
            if (page != pages.end())
                return SimAnswer::payload({page->second.begin(), page->second.end()});
            // Once an address has pages, an unknown page is an invalid value; a plain long value
            // at the same address is then never returned.
            if (has_pages(address)) return SimAnswer::error(Kxp10Error::InvalidValue);
            auto found = longs.find(address);
            if (found == longs.end()) return SimAnswer::error(Kxp10Error::InvalidAddress);
            return SimAnswer::payload({found->second.begin(), found->second.end()});
        }
        default: return SimAnswer::error(Kxp10Error::InvalidSubid);
        }
    }
};

std::shared_ptr<SimReceiver> SimReceiver::create() {
    return create(Options{});
}

std::shared_ptr<SimReceiver> SimReceiver::create(Options options) {
    return std::make_shared<SimReceiver>(std::move(options), Key{});
}

SimReceiver::SimReceiver(Options options, Key) : registers(std::make_shared<Registers>()) {
    SimHardwareDevice::Options hw;
    hw.protocol = SimProtocol::Kxp10;
    hw.path = options.path;
    hw.product_id = options.product_id;
    hw.name = options.name;
    hw.latency = options.latency;
    device = SimHardwareDevice::create(hw);
    // Set before the callbacks are installed, since both paths that announce devices lock this
    // pointer.
    registers->device = device;
    // The map outlives this object for as long as the device answers from it.
    device->firmware().set_kxp10_handler(
        [map = registers](const SimCall& c) { return map->answer(c); });
    // Runs once the answer to a write is on its way.
    device->on_write_taken([map = registers](bool) {
        std::vector<std::vector<Byte>> due;
        {
            std::lock_guard lock(map->mutex);
            // Swapping empties the list, so each announcement goes out once, and lets the
            // injection below run without the map's lock.
            due.swap(map->after_ack);
        }
        if (auto hw = map->device.lock())
            for (auto& report : due)
                hw->inject(std::move(report));
    });
}

// Sends no notification; call announce or connect for that. Creates the two registers if they are
// missing, and try_emplace keeps values a test has already set.
void SimReceiver::pair(u32 slot, u32 product_id, bool connected, bool late) {
    std::lock_guard lock(registers->mutex);
    registers->shorts.try_emplace(kRegisterZero, std::array<Byte, 3>{});
    registers->shorts.try_emplace(kConnectionState, std::array<Byte, 3>{});
    auto& p = registers->paired[slot];
    p.product_id = product_id;
    p.connected = connected;
    p.late = late;
}

// Throws std::out_of_range for a slot that is not paired. The reference outlasts the lock, but
// must not be used after unpair has erased the slot.
SimFirmware& SimReceiver::paired_firmware(u32 slot) {
    std::lock_guard lock(registers->mutex);
    return *registers->paired.at(slot).firmware;
}

// The state changes before the announcement, which is built from it. The inner scope releases the
// mutex because announce locks it again and it is not recursive.
void SimReceiver::connect(u32 slot) {
    {
        std::lock_guard lock(registers->mutex);
        registers->paired.at(slot).connected = true;
    }
    announce(slot);
}

// The slot stays paired: its notification carries the link-down bit, and requests to it get
// ConnectFail until connect is called.
void SimReceiver::disconnect(u32 slot) {
    {
        std::lock_guard lock(registers->mutex);
        registers->paired.at(slot).connected = false;
    }
    announce(slot);
}

void SimReceiver::announce(u32 slot) {
    std::vector<Byte> report;
    {
        std::lock_guard lock(registers->mutex);
        report = Registers::connection(slot, registers->paired.at(slot));
    }
    device->inject(std::move(report));
}

// Also drops the slot's firmware. For a slot that is not paired nothing is erased, but the
// notification still goes out.
void SimReceiver::unpair(u32 slot) {
    {
        std::lock_guard lock(registers->mutex);
        registers->paired.erase(slot);
    }
    device->inject(
        {kShortReport, static_cast<Byte>(slot + 1), kUnpairNotification, kUnpaired, 0, 0, 0});
}

// An empty count returns to counting the connected devices.
void SimReceiver::report_connected_count(std::optional<Byte> count) {
    std::lock_guard lock(registers->mutex);
    registers->reported_count = count;
}

void SimReceiver::raise_paired_event(u32 slot, u8 feature_index, u8 function,
                                     std::vector<Byte> payload) {
    auto report = paired_firmware(slot).event_report(feature_index, function, payload);
    // The slot's firmware does not know its place in the receiver, so the index is written over
    // byte 1 here.
    report[1] = static_cast<Byte>(slot + 1);
    device->inject(std::move(report));
}

void SimReceiver::forget_register_zero(bool on) {
    std::lock_guard lock(registers->mutex);
    registers->forget_zero = on;
}

// Also creates the register, which makes the address readable and writable by requests.
void SimReceiver::set_short(Byte address, std::array<Byte, 3> value) {
    std::lock_guard lock(registers->mutex);
    registers->shorts[address] = value;
}

std::optional<std::array<Byte, 3>> SimReceiver::short_value(Byte address) const {
    std::lock_guard lock(registers->mutex);
    return value_in(registers->shorts, address);
}

void SimReceiver::set_long(Byte address, std::vector<Byte> value) {
    const auto bytes = long_value_of(std::move(value), {});
    std::lock_guard lock(registers->mutex);
    registers->longs[address] = bytes;
}

std::optional<std::array<Byte, 16>> SimReceiver::long_value(Byte address) const {
    std::lock_guard lock(registers->mutex);
    return value_in(registers->longs, address);
}

// The page number itself is byte 0 of the stored answer, leaving room for 15 bytes of `rest`; more
// is cut off.
void SimReceiver::set_page(Byte address, Byte page, std::vector<Byte> rest) {
    const auto bytes = long_value_of({page}, rest);
    std::lock_guard lock(registers->mutex);
    registers->pages[{address, page, kAnyByte5}] = bytes;
}

// Both page and byte 5 lead the stored answer, so 14 bytes of `rest` fit.
void SimReceiver::set_page(Byte address, Byte page, Byte byte5, std::vector<Byte> rest) {
    const auto bytes = long_value_of({page, byte5}, rest);
    std::lock_guard lock(registers->mutex);
    registers->pages[{address, page, byte5}] = bytes;
}

// Used for acknowledging both short and long writes to the address.
void SimReceiver::set_write_answer(Byte address, std::array<Byte, 3> bytes) {
    std::lock_guard lock(registers->mutex);
    registers->write_answers[address] = bytes;
}

void SimReceiver::set_device_name(u32 slot, const std::string& name, bool in_parts) {
    const std::vector<Byte> bytes(name.begin(), name.end());
    auto piece = [&](std::size_t from, std::size_t count) {
        std::vector<Byte> out;
        for (std::size_t i = from; i < from + count && i < bytes.size(); ++i)
            out.push_back(bytes[i]);
        return out;
    };
    if (!in_parts) {
        // The length is capped with the text: a 20-byte name is stored as length 14 and its first
        // 14 bytes.
        std::vector<Byte> rest{static_cast<Byte>(std::min(bytes.size(), kWholeName))};
        const auto text = piece(0, kWholeName);
        rest.insert(rest.end(), text.begin(), text.end());
        set_page(kNameRegister, static_cast<Byte>(kNamePage + slot), std::move(rest));
        return;
    }
    const auto page = static_cast<Byte>(kNamePartPage + slot);
    // Here the length is that of the full name, not of this part.
    std::vector<Byte> first{static_cast<Byte>(bytes.size())};
    const auto head = piece(0, kFirstPartName);
    first.insert(first.end(), head.begin(), head.end());
    set_page(kNameRegister, page, 1, std::move(first));
    Byte part = 2;
    // A 30-byte name gives part 1 bytes 0 to 12, part 2 bytes 13 to 26 and part 3 the last three,
    // zero-filled. A name of 13 bytes or fewer has part 1 only.
    for (std::size_t from = kFirstPartName; from < bytes.size(); from += kPartName, ++part)
        set_page(kNameRegister, page, part, piece(from, kPartName));
}

void SimReceiver::error_reply(SimRegister request, u8 code, u32 first, u32 attempts) {
    add_fault(SimRule::error_reply(code), std::move(request), first, attempts);
}

void SimReceiver::silence(SimRegister request, u32 first, u32 attempts) {
    add_fault(SimRule::silence(), std::move(request), first, attempts);
}

// `first` counts matching requests from one, and 0 means the same as 1. With first 3 and attempts
// 2, two requests pass and the third and fourth fail; attempts 0 keeps the fault on from `first`
// onwards.
void SimReceiver::add_fault(SimRule rule, SimRegister request, u32 first, u32 attempts) {
    // Reads sub_id before the next statement moves the request into the condition.
    rule.on(request.sub_id).after(first > 0 ? first - 1 : 0).count(attempts);
    rule.when(
        [request = std::move(request)](const std::vector<Byte>& r) { return request.selects(r); });
    device->add_rule(std::move(rule));
}

void SimReceiver::errors_from_index_zero(bool on) {
    device->firmware().set_kxp10_errors_from_index_zero(on);
}

void SimReceiver::notify(Byte device_index, Byte sub_id, std::vector<Byte> params) {
    // More than three parameters need the long report. The resize below then zero-fills a short
    // list or cuts an overlong one to the report's fixed length.
    const bool long_form = params.size() > 3;
    std::vector<Byte> report{long_form ? kLongReport : kShortReport, device_index, sub_id};
    report.insert(report.end(), params.begin(), params.end());
    report.resize(long_form ? kLongLength : kShortLength, 0);
    device->inject(std::move(report));
}

// Filters the device's write log, so requests meant for paired devices' features are left out.
std::vector<std::vector<Byte>> SimReceiver::requests() const {
    std::vector<std::vector<Byte>> out;
    for (const auto& w : device->writes())
        if (is_register_request(w.report)) out.push_back(w.report);
    return out;
}

std::size_t SimReceiver::request_count(const SimRegister& request) const {
    const auto all = requests();
    return static_cast<std::size_t>(std::count_if(
        all.begin(), all.end(), [&](const std::vector<Byte>& r) { return request.selects(r); }));
}

// Counts everything since the last clear_requests, not just new requests. The count is checked
// before the clock, so requests already there succeed even with a zero limit.
bool SimReceiver::wait_for_requests(std::size_t n, std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (requests().size() < n) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Empties the device's whole write log, including writes that are not register requests.
void SimReceiver::clear_requests() {
    device->clear_writes();
}

} // namespace tarnic::test
