// Arbitrary accessory announcements and parent traffic reach an accessory
// bus, checked against a model of its accessories: its table must follow the
// announcements (one accessory per id 1 to 254, the old one unplugged before
// a new one of the same id is plugged, a known one connected or disconnected
// as announced); each parent report must reach exactly the accessory its
// byte 1 names, with byte 1 read as the accessory's own, or none, and bring a
// disconnected accessory back unless it is an error reply; write and read
// traffic must reach that accessory unchanged. Each input starts with a new
// parent, manager and bus, so that an artifact replays.
//
// Input: operations, each an operation byte and its bytes. Operation 0
// announces: an id byte (its low 3 bits pick one of kIds) and a flags byte
// (bit 0 present, bit 1 connected, bits 2-3 the product id, 4-5 the tag, 6-7
// the name); only equality of the identity matters to the bus, so a few
// values of each let announcements meet. 1 is an input report, 2 write
// traffic and 3 read traffic, each a length byte (taken modulo 33) followed
// by that many bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "async/executors.h"
#include "async/producer.h"
#include "device/device_request.h"
#include "receiver/accessory_bus.h"
#include "receiver/accessory_device.h"
#include "support/sim_hardware_device.h"
#include "support/test_device_manager.h"

namespace {

using namespace tarnic;
using namespace tarnic::test;

void require(bool condition) {
    if (!condition) std::abort();
}

// One event an accessory published.
struct Seen {
    enum Kind { Read, Write, TrafficRead, Connect, Disconnect, FastDisconnect };
    u32 id;
    Kind kind;
    std::vector<Byte> report;
    bool operator==(const Seen&) const = default;
};

// Everything one accessory publishes, into the log of the input.
class Listener : public Subscriber<IIHardwareDevice::Read>,
                 public Subscriber<IIHardwareDevice::Write>,
                 public Subscriber<IIHardwareDevice::Connect>,
                 public Subscriber<IIHardwareDevice::FastDisconnect> {
public:
    Listener(const std::shared_ptr<IHardwareDevice>& accessory, std::vector<Seen>& log)
        : id(accessory->device_index()), device(accessory.get()), log(log) {
        Subscriber<IIHardwareDevice::Read>::subscribe(accessory, immediate_executor());
        Subscriber<IIHardwareDevice::Write>::subscribe(accessory, immediate_executor());
        Subscriber<IIHardwareDevice::Connect>::subscribe(accessory, immediate_executor());
        Subscriber<IIHardwareDevice::FastDisconnect>::subscribe(accessory, immediate_executor());
    }
    void onRead(std::vector<Byte> report, u32, u32) override {
        log.push_back({id, Seen::Read, std::move(report)});
    }
    void onWrite(std::vector<Byte> report, ErrorCode, u32) override {
        log.push_back({id, Seen::Write, std::move(report)});
    }
    void onTrafficRead(std::vector<Byte> report, ErrorCode, u32) override {
        log.push_back({id, Seen::TrafficRead, std::move(report)});
    }
    void onConnect(std::shared_ptr<IHardwareDevice> from) override {
        require(from.get() == device);
        log.push_back({id, Seen::Connect, {}});
    }
    void onDisconnect(std::shared_ptr<IHardwareDevice> from) override {
        require(from.get() == device);
        log.push_back({id, Seen::Disconnect, {}});
    }
    void onFastDisconnect() override { log.push_back({id, Seen::FastDisconnect, {}}); }

private:
    const u32 id;
    const IHardwareDevice* const device;
    std::vector<Seen>& log;
};

// What the bus published: the accessories it holds, by id, each with what
// the model expects of it.
class Table : public Subscriber<IIHardwareBus::PlugUnplug> {
public:
    struct Plugged {
        std::shared_ptr<IHardwareDevice> accessory;
        std::unique_ptr<Listener> listener;
        u32 product_id = 0;
        std::string name;
        u32 tag = 0;
        bool connected = false;
    };

    explicit Table(std::vector<Seen>& log) : log(log) {}

    void onPlug(std::shared_ptr<IHardwareDevice> device) override {
        const u32 id = device->device_index();
        require(AccessoryDevice::is_accessory_id(id));
        require(device->hardware_type() == HardwareType::Accessory);
        // A replaced accessory is unplugged first.
        require(plugged.count(id) == 0);
        Plugged entry;
        entry.listener = std::make_unique<Listener>(device, log);
        entry.accessory = std::move(device);
        plugged[id] = std::move(entry);
    }
    void onUnplug(std::shared_ptr<IHardwareDevice> device) override {
        auto found = plugged.find(device->device_index());
        require(found != plugged.end() && found->second.accessory == device);
        plugged.erase(found);
    }

    std::map<u32, Plugged> plugged;

private:
    std::vector<Seen>& log;
};

// The parent and its manager.
struct Parent {
    std::shared_ptr<TestDeviceManager> manager = TestDeviceManager::create(10);
    std::shared_ptr<SimHardwareDevice> sim;
    std::shared_ptr<Device> device;

    Parent() {
        SimHardwareDevice::Options options;
        options.path = "fuzz:parent";
        options.product_id = 0xB012;
        sim = SimHardwareDevice::create(options);
        device = manager->make_device(sim);
        require(device != nullptr);
    }
};

// A new parent and bus with no accessories, and the model of them.
struct Rig {
    Parent parent;
    std::shared_ptr<AccessoryBus> bus;
    std::vector<Seen> log;
    Table table{log};

    Rig() {
        bus = AccessoryBus::create(parent.manager, parent.device);
        table.subscribe(std::shared_ptr<Producer<IIHardwareBus::PlugUnplug>>(bus),
                        immediate_executor());
    }

    // The table and every accessory's link are as the model says, and the
    // accessories published exactly what was expected.
    void check(const std::vector<Seen>& expected) {
        require(log == expected);
        log.clear();
        require(bus->accessory_count() == table.plugged.size());
        const auto listed = bus->hardware_devices();
        require(listed.size() == table.plugged.size());
        auto model = table.plugged.begin();
        for (const auto& device : listed) {
            require(device == model->second.accessory);
            require(device->is_connected() == model->second.connected);
            ++model;
        }
    }

    // The accessory a parent report is for, if the bus holds it.
    Table::Plugged* addressee(const std::vector<Byte>& report) {
        if (report.size() < 7) return nullptr;
        auto found = table.plugged.find(report[1]);
        return found == table.plugged.end() ? nullptr : &found->second;
    }

    void announce(u32 id, bool present, bool connected, u32 product_id, const std::string& name,
                  u32 tag) {
        std::vector<Seen> expected;
        const auto known = table.plugged.find(id);
        const bool same = known != table.plugged.end() && present &&
                          known->second.product_id == product_id && known->second.name == name &&
                          known->second.tag == tag;
        if (same) {
            if (connected)
                expected.push_back({id, Seen::Connect, {}});
            else
                expected.insert(expected.end(),
                                {{id, Seen::FastDisconnect, {}}, {id, Seen::Disconnect, {}}});
        }
        const std::shared_ptr<IHardwareDevice> before =
            known == table.plugged.end() ? nullptr : known->second.accessory;
        bus->on_accessory_change(id, present, connected, product_id, name, tag);
        if (!AccessoryDevice::is_accessory_id(id)) {
            check(expected);
            return;
        }
        const auto now = table.plugged.find(id);
        require((now != table.plugged.end()) == present);
        if (now != table.plugged.end()) {
            // The same accessory stays; any other is a new one.
            require((now->second.accessory == before) == same);
            now->second.product_id = product_id;
            now->second.name = name;
            now->second.tag = tag;
            now->second.connected = connected;
        }
        check(expected);
    }

    void input(const std::vector<Byte>& report) {
        std::vector<Seen> expected;
        if (Table::Plugged* to = addressee(report)) {
            std::vector<Byte> seen = report;
            seen[1] = 0xFF;
            expected.push_back({report[1], Seen::Read, std::move(seen)});
            // Traffic from an accessory that was down brings it back, unless
            // it is the error reply to a request sent while it was away.
            if (!to->connected && report[2] != kKxp10ErrorReply) {
                expected.push_back({report[1], Seen::Connect, {}});
                to->connected = true;
            }
        }
        bus->onReport(report, 0, static_cast<u32>(report.size()), IIDevice::ReportType{});
        check(expected);
    }

    void traffic(const std::vector<Byte>& report, bool written) {
        std::vector<Seen> expected;
        if (addressee(report))
            expected.push_back({report[1], written ? Seen::Write : Seen::TrafficRead, report});
        if (written)
            bus->onWriteReport(report, ErrorCode::Success, 0);
        else
            bus->onReadReport(report, ErrorCode::Success, 0);
        check(expected);
    }
};

// The edges of the accessory ids and a few between them.
constexpr u32 kIds[] = {0, 1, 2, 3, 4, 254, 255, 256};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Rig rig;
    std::size_t at = 0;
    while (at < size) {
        const std::uint8_t op = data[at++] % 4;
        if (op == 0) {
            if (size - at < 2) break;
            const u32 id = kIds[data[at] % std::size(kIds)];
            const std::uint8_t flags = data[at + 1];
            at += 2;
            const bool present = (flags & 1) != 0;
            const bool connected = (flags & 2) != 0;
            const u32 product_id = 0xB010u + ((flags >> 2) & 3);
            const u32 tag = (flags >> 4) & 3;
            const std::string name(1, static_cast<char>('a' + (flags >> 6)));
            rig.announce(id, present, connected, product_id, name, tag);
            continue;
        }
        if (at == size) break;
        const std::uint8_t head = data[at++];
        const std::size_t length = std::min<std::size_t>(head % 33, size - at);
        const std::vector<Byte> report(data + at, data + at + length);
        at += length;
        if (op == 1)
            rig.input(report);
        else
            rig.traffic(report, op == 2);
    }
    return 0;
}
