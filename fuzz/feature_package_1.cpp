// Arbitrary payloads reach the feature classes of the first feature package:
// their event hooks, their unexpected-response hooks, and the decoders of
// their operations, whose replies are the input's bytes. Nothing may read
// outside a payload, whatever its length (shorter than the 16 bytes of a
// padded report too, and longer).
//
// Input: byte 0 picks the class (or every class when it is past the table),
// byte 1 the function id (high nibble) and software id (low nibble); the rest
// is the payload of the event, of the unexpected reply and of every reply.
//
// To add a class: one row in kProbes with its id and a function that calls
// each of its operations (null outputs too) and subscribes where it has
// events, so that handlers and their decoding run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "async/executors.h"
#include "device/device.h"
#include "features/feature.h"
#include "features/feature_1000_battery_level_status.h"
#include "features/feature_1001_battery_voltage.h"
#include "features/feature_1004_unified_battery.h"
#include "features/feature_1010_charging_control.h"
#include "features/feature_1d4b_wireless_status.h"
#include "features/feature_registry.h"
#include "support/replay_device.h"
#include "support/sim_hardware_device.h"
#include "support/test_device_manager.h"

namespace {

using namespace tarnic;
using namespace tarnic::test;
using Bytes = std::vector<Byte>;

constexpr u8 kIndex = 5;

void require(bool condition) {
    if (!condition) std::abort();
}

// Subscribers kept for one run; released before the feature.
using Kept = std::vector<std::shared_ptr<void>>;

template <class S, class E>
void listen(Kept& kept, Producer<E>& producer) {
    auto s = std::make_shared<S>();
    producer.subscribe(s.get(), immediate_executor());
    kept.push_back(
        std::shared_ptr<void>(s.get(), [s, &producer](void*) { producer.unsubscribe(s.get()); }));
}

struct Probe {
    u16 id;
    // Subscribes to the class's events (may be empty).
    void (*subscribe)(Feature& f, Kept& kept);
    // Calls every operation; its replies carry the input's payload.
    void (*operations)(Feature& f);
};

template <class I>
I& as(Feature& f) {
    return dynamic_cast<I&>(f);
}

// ---- battery and wireless status ----

struct LevelStatusEvents : Subscriber<IIFeature1000BatteryUnifiedLevelStatus::Report> {
    void onBatteryLevelStatus(short level, short next, short status) override {
        require(level >= 0 && level <= 255 && next >= 0 && next <= 255 && status >= 0 &&
                status <= 255);
    }
};
struct VoltageEvents : Subscriber<IIFeature1001BatteryVoltage::Report> {
    void OnBatteryInfoChange(const IIFeature1001BatteryVoltage::BatteryInfo& info) override {
        require(info.from_event && info.status_code <= 7);
    }
};
struct UnifiedEvents : Subscriber<IIFeature1004UnifiedBattery::BatteryStatus> {
    void onBatteryStatus(unsigned int charge, IIFeature1004UnifiedBattery::BatteryLevel level,
                         IIFeature1004UnifiedBattery::ChargingStatus charging,
                         IIFeature1004UnifiedBattery::ExternalPowerStatus power) override {
        require(charge <= 255 && static_cast<u32>(level) <= 3 && static_cast<u32>(charging) <= 7 &&
                static_cast<u32>(power) <= 7);
    }
};
struct WirelessEvents : Subscriber<IIFeature1D4BWirelessStatus::Report> {
    void onWirelessStatusEvent(bool, bool, bool) override {}
};

const Probe kProbes[] = {
    {0x1000,
     [](Feature& f, Kept& kept) {
         listen<LevelStatusEvents>(kept, as<IFeature1000BatteryUnifiedLevelStatus>(f));
     },
     [](Feature& f) {
         auto& b = as<IFeature1000BatteryUnifiedLevelStatus>(f);
         short level = 0, next = 0, status = 0;
         (void)b.GetBatteryLevelStatus(&level, &next, &status);
         (void)b.GetBatteryLevelStatus(nullptr, nullptr, nullptr);
         u16 first = 0, second = 0;
         u32 third = 0, fourth = 0;
         (void)b.GetBatteryCapability(&first, &second, &third, &fourth);
         require(third <= 0xFFFF);
     }},
    {0x1001,
     [](Feature& f, Kept& kept) { listen<VoltageEvents>(kept, as<IFeature1001BatteryVoltage>(f)); },
     [](Feature& f) {
         auto& b = as<IFeature1001BatteryVoltage>(f);
         IIFeature1001BatteryVoltage::BatteryInfo info;
         if (b.GetBatteryInfo(info)) require(!info.from_event && info.status_code <= 7);
         (void)b.Trigger();
     }},
    {0x1004,
     [](Feature& f, Kept& kept) { listen<UnifiedEvents>(kept, as<IFeature1004UnifiedBattery>(f)); },
     [](Feature& f) {
         auto& b = as<IFeature1004UnifiedBattery>(f);
         u8 first = 0, second = 0;
         (void)b.GetInfo(&first, &second);
         unsigned int charge = 0;
         auto level = IIFeature1004UnifiedBattery::BatteryLevel::Good;
         IIFeature1004UnifiedBattery::ChargingStatus charging{};
         IIFeature1004UnifiedBattery::ExternalPowerStatus power{};
         (void)b.GetStatus(&charge, &level, &charging, &power);
         (void)b.GetStatus(nullptr, nullptr, nullptr, nullptr);
         require(static_cast<u32>(level) <= 3 && !to_string(level).empty());
         (void)b.Trigger();
     }},
    {0x1010, nullptr,
     [](Feature& f) {
         auto& c = as<IFeature1010ChargingControl>(f);
         u8 value = 0;
         (void)c.GetChargingControl(&value);
         (void)c.GetChargingControl(nullptr);
         (void)c.SetChargingControl(value);
     }},
    {0x1D4B,
     [](Feature& f, Kept& kept) {
         listen<WirelessEvents>(kept, as<IFeature1D4BWirelessStatus>(f));
     },
     nullptr},
};

struct Rig {
    std::shared_ptr<TestDeviceManager> manager = TestDeviceManager::create(10);
    std::shared_ptr<SimHardwareDevice> sim = SimHardwareDevice::create();
    std::shared_ptr<ReplayDevice> device =
        std::make_shared<ReplayDevice>(manager, sim, manager->configuration());
};

Rig& rig() {
    static Rig r;
    return r;
}

void run(Rig& r, const Probe& p, u32 function, u32 software_id, const Bytes& payload) {
    if (p.id == 0) return;
    auto made = FeatureRegistry::create_feature(p.id, kIndex, r.device, 2);
    auto feature = std::dynamic_pointer_cast<Feature>(made);
    require(feature != nullptr);
    Kept kept;
    if (p.subscribe) p.subscribe(*feature, kept);
    feature->dispatch_feature_report(function, payload);
    feature->dispatch_unexpected_response(function, software_id, payload);
    if (p.operations) p.operations(*feature);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    Rig& r = rig();
    const Bytes payload(data + 2, data + size);
    r.device->set_answer([payload](const Bytes&) { return payload; });
    const u32 function = data[1] >> 4;
    const u32 software_id = data[1] & 0x0F;
    const std::size_t count = sizeof(kProbes) / sizeof(kProbes[0]);
    if (data[0] < count) {
        run(r, kProbes[data[0]], function, software_id, payload);
    } else {
        for (const Probe& p : kProbes)
            run(r, p, function, software_id, payload);
    }
    return 0;
}
