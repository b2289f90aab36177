// Arbitrary accessory announcements and parent traffic reach an accessory
// bus: its table must follow the announcements (one accessory per id 1 to
// 254, the old one unplugged before a new one of the same id is plugged),
// and each parent report must reach exactly the accessory its byte 1 names,
// with byte 1 read as the accessory's own, or none.
//
// Input: operations, each an operation byte and its bytes. Operation 0
// announces (id, flags: bit 0 present, bit 1 connected, product id high and
// low, tag, name); 1 is an input report, 2 write traffic and 3 read traffic,
// each a length byte (taken modulo 33) followed by that many bytes.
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

// The input reports one accessory was handed.
class Reader : public Subscriber<IIHardwareDevice::Read> {
public:
    explicit Reader(u32 id) : id(id) {}
    void onRead(std::vector<Byte> report, u32 /*system_error*/, u32 /*length*/) override {
        delivered.emplace_back(id, std::move(report));
    }
    const u32 id;
    static std::vector<std::pair<u32, std::vector<Byte>>> delivered;
};
std::vector<std::pair<u32, std::vector<Byte>>> Reader::delivered;

// What the bus published: the accessories it holds, by id.
class Table : public Subscriber<IIHardwareBus::PlugUnplug> {
public:
    struct Plugged {
        std::shared_ptr<IHardwareDevice> accessory;
        std::unique_ptr<Reader> reader;
    };

    void onPlug(std::shared_ptr<IHardwareDevice> device) override {
        const u32 id = device->device_index();
        require(AccessoryDevice::is_accessory_id(id));
        require(device->hardware_type() == HardwareType::Accessory);
        // A replaced accessory is unplugged first.
        require(plugged.count(id) == 0);
        auto reader = std::make_unique<Reader>(id);
        reader->subscribe(std::shared_ptr<Producer<IIHardwareDevice::Read>>(device),
                          immediate_executor());
        plugged[id] = Plugged{std::move(device), std::move(reader)};
    }
    void onUnplug(std::shared_ptr<IHardwareDevice> device) override {
        auto found = plugged.find(device->device_index());
        require(found != plugged.end() && found->second.accessory == device);
        plugged.erase(found);
    }

    std::map<u32, Plugged> plugged;
};

struct Rig {
    std::shared_ptr<TestDeviceManager> manager = TestDeviceManager::create(10);
    std::shared_ptr<SimHardwareDevice> sim;
    std::shared_ptr<Device> parent;
    std::shared_ptr<AccessoryBus> bus;
    Table table;

    Rig() {
        SimHardwareDevice::Options options;
        options.path = "fuzz:parent";
        options.product_id = 0xB012;
        sim = SimHardwareDevice::create(options);
        parent = manager->make_device(sim);
        require(parent != nullptr);
        bus = AccessoryBus::create(manager, parent);
        table.subscribe(std::shared_ptr<Producer<IIHardwareBus::PlugUnplug>>(bus),
                        immediate_executor());
    }

    void check_table() {
        require(bus->accessory_count() == table.plugged.size());
        const auto listed = bus->hardware_devices();
        require(listed.size() == table.plugged.size());
        auto expected = table.plugged.begin();
        for (const auto& device : listed) {
            require(device == expected->second.accessory);
            ++expected;
        }
    }

    // The accessory a parent report is for, if the bus holds it.
    std::optional<u32> addressee(const std::vector<Byte>& report) const {
        if (report.size() < 7) return std::nullopt;
        if (table.plugged.count(report[1]) == 0) return std::nullopt;
        return report[1];
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Rig rig;
    std::size_t at = 0;
    while (at < size) {
        const std::uint8_t op = data[at++] % 4;
        if (op == 0) {
            if (size - at < 6) break;
            const u32 id = data[at];
            const bool present = (data[at + 1] & 1) != 0;
            const bool connected = (data[at + 1] & 2) != 0;
            const u32 product_id = static_cast<u32>(data[at + 2]) << 8 | data[at + 3];
            const u32 tag = data[at + 4];
            const std::string name(1, static_cast<char>('a' + data[at + 5] % 3));
            at += 6;
            rig.bus->on_accessory_change(id, present, connected, product_id, name, tag);
            if (AccessoryDevice::is_accessory_id(id))
                require((rig.table.plugged.count(id) != 0) == present);
            rig.check_table();
            continue;
        }
        if (at == size) break;
        const std::uint8_t head = data[at++];
        const std::size_t length = std::min<std::size_t>(head % 33, size - at);
        std::vector<Byte> report(data + at, data + at + length);
        at += length;
        if (op == 1) {
            const std::optional<u32> to = rig.addressee(report);
            Reader::delivered.clear();
            rig.bus->onReport(report, 0, static_cast<u32>(length), IIDevice::ReportType{});
            if (!to) {
                require(Reader::delivered.empty());
                continue;
            }
            require(Reader::delivered.size() == 1);
            const auto& [id, seen] = Reader::delivered.front();
            require(id == *to);
            std::vector<Byte> expected = report;
            expected[1] = 0xFF;
            require(seen == expected);
        } else if (op == 2) {
            rig.bus->onWriteReport(report, ErrorCode::Success, 0);
        } else {
            rig.bus->onReadReport(report, ErrorCode::Success, 0);
        }
        rig.check_table();
    }
    Reader::delivered.clear();
    return 0;
}
