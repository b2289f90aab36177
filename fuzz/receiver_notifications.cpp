// Arbitrary input reports and write traffic reach a receiver bus as from its
// receiver: the notification parser and the routing to paired devices must
// take any bytes, keep the paired-device table within the receiver's slots
// and the discovery records within their cap.
//
// Input: reports, each a length byte (taken modulo 33, so short, long and
// oversized reports all occur) followed by that many bytes; a length byte
// with its top bit set sends the report as write traffic instead.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "receiver/meridan_bus.h"
#include "receiver/meridan_device.h"
#include "support/sim_hardware_device.h"
#include "support/test_device_manager.h"

namespace {

using namespace tarnic;
using namespace tarnic::test;

constexpr u32 kSlots = 6;

void require(bool condition) {
    if (!condition) std::abort();
}

struct Rig {
    std::shared_ptr<TestDeviceManager> manager = TestDeviceManager::create(10);
    std::shared_ptr<SimHardwareDevice> sim;
    std::shared_ptr<MeridanBus> bus;

    Rig() {
        SimHardwareDevice::Options options;
        options.protocol = SimProtocol::Kxp10;
        options.path = "fuzz:receiver";
        options.product_id = 0xB201;
        sim = SimHardwareDevice::create(options);
        require(manager->run_on_jobs([this] {
            require(sim->open());
            bus = MeridanBus::create(manager, sim, kSlots, manager->configuration());
            bus->init(manager);
        }));
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Rig rig;
    std::size_t at = 0;
    while (at < size) {
        const std::uint8_t head = data[at++];
        const std::size_t length = std::min<std::size_t>(head % 33, size - at);
        std::vector<Byte> report(data + at, data + at + length);
        at += length;
        if (head & 0x80) {
            rig.bus->onWrite(report, ErrorCode::Success, 0);
            rig.bus->onTrafficRead(report, ErrorCode::Success, 0);
        } else {
            rig.bus->onRead(report, 0, static_cast<u32>(length));
        }
    }
    require(rig.bus->hardware_devices().size() <= kSlots);
    require(!rig.bus->paired_device(kSlots));
    for (u32 slot = 0; slot < kSlots; ++slot)
        if (auto device = rig.bus->paired_device(slot)) require(device->device_index() == slot + 1);
    require(rig.bus->discoveries_in_progress() <= MeridanBus::kDiscoveryCap);
    require(rig.bus->discoveries_complete() <= MeridanBus::kDiscoveryCap);
    return 0;
}
