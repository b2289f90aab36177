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

template <class S, class P>
void listen(Kept& kept, P& producer) {
    auto s = std::make_shared<S>();
    s->subscribe(producer, immediate_executor());
    kept.push_back(s);
}

struct Probe {
    u16 id;
    // Subscribes to the class's events (may be empty).
    void (*subscribe)(Feature& f, Kept& kept);
    // Calls every operation; its replies carry the input's payload.
    void (*operations)(Feature& f);
};

const Probe kProbes[] = {
    {0, nullptr, nullptr}, // placeholder: the classes add their rows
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
