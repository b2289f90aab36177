#pragma once

// What the feature-package fuzz targets share: one replay device whose
// replies carry the input's bytes, subscribers for one run, and the run of a
// probe (a class's event hooks, its unexpected-response hooks and its
// operations).
//
// Input: byte 0 picks the probe (every probe when it is past the table),
// byte 1 the function id (high nibble) and software id (low nibble); the
// rest is the payload of the event, of the unexpected reply and of every
// reply.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "async/config_store.h"
#include "async/executors.h"
#include "device/device.h"
#include "features/feature.h"
#include "features/feature_registry.h"
#include "support/replay_device.h"
#include "support/sim_hardware_device.h"
#include "support/test_device_manager.h"

namespace tarnic::fuzz {

using Bytes = std::vector<Byte>;

inline constexpr u8 kIndex = 5;

inline void require(bool condition) {
    if (!condition) std::abort();
}

template <class I>
I& as(Feature& f) {
    return dynamic_cast<I&>(f);
}

// Subscribed for one run with the immediate executor. The subscriber object
// stays for the process: some classes publish from the thread pool after the
// run has ended.
template <class S, class E>
struct Listening {
    explicit Listening(Producer<E>& p) : producer(p) {
        producer.subscribe(&subscriber(), immediate_executor());
    }
    Listening(const Listening&) = delete;
    Listening& operator=(const Listening&) = delete;
    ~Listening() { producer.unsubscribe(&subscriber()); }
    static S& subscriber() {
        static S* s = new S;
        return *s;
    }
    Producer<E>& producer;
};

// What one run listens to; released before the feature.
using Kept = std::vector<std::shared_ptr<void>>;

template <class S, class E>
void listen(Kept& kept, Producer<E>& producer) {
    kept.push_back(std::make_shared<Listening<S, E>>(producer));
}

// A row of a target's table: the class id (0 for a row left empty), what
// subscribes to its events and what calls every operation (null when it has
// none); some operations take the payload, to pass it on.
template <class... Args>
struct ProbeOf {
    u16 id;
    void (*subscribe)(Feature& f, Kept& kept);
    void (*operations)(Feature& f, Args... args);
};

struct Input {
    std::size_t pick;
    u32 function;
    u32 software_id;
    Bytes payload;
};

inline std::optional<Input> read_input(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return std::nullopt;
    return Input{data[0], static_cast<u32>(data[1] >> 4), static_cast<u32>(data[1] & 0x0F),
                 Bytes(data + 2, data + size)};
}

// The device's configuration step stays out: it looks features up through
// the device, which costs more than a run, and without it a guarded write
// sends at once.
inline std::shared_ptr<test::TestDeviceManager> unconfigured_manager() {
    auto manager = test::TestDeviceManager::create(10);
    manager->config_set(ConfigItem::ResetPolicy2, false);
    return manager;
}

struct Rig {
    std::shared_ptr<test::TestDeviceManager> manager = unconfigured_manager();
    std::shared_ptr<test::SimHardwareDevice> sim = test::SimHardwareDevice::create();
    std::shared_ptr<test::ReplayDevice> device =
        std::make_shared<test::ReplayDevice>(manager, sim, manager->configuration());
};

inline Rig& rig() {
    static Rig r;
    return r;
}

inline std::shared_ptr<Feature> make_feature(u16 id) {
    auto feature = std::dynamic_pointer_cast<Feature>(
        FeatureRegistry::create_feature(id, kIndex, rig().device, 2));
    require(feature != nullptr);
    return feature;
}

inline void dispatch(Feature& f, const Input& in) {
    f.dispatch_feature_report(in.function, in.payload);
    f.dispatch_unexpected_response(in.function, in.software_id, in.payload);
}

inline void call(void (*operations)(Feature&), Feature& f, const Bytes&) {
    if (operations) operations(f);
}
inline void call(void (*operations)(Feature&, const Bytes&), Feature& f, const Bytes& payload) {
    if (operations) operations(f, payload);
}

// The class made afresh, subscribed, its hooks fed the payload, then its
// operations called.
template <class... Args>
void run(const ProbeOf<Args...>& p, const Input& in) {
    if (p.id == 0) return;
    auto feature = make_feature(p.id);
    Kept kept;
    if (p.subscribe) p.subscribe(*feature, kept);
    dispatch(*feature, in);
    call(p.operations, *feature, in.payload);
}

// Every reply carries the payload.
struct ReplyPayload {
    Bytes operator()(const Bytes& /*command*/, const Bytes& payload) const { return payload; }
};

// One fuzz input over a table of probes; `answer(command, payload)` makes
// each reply's payload.
template <class Probe, std::size_t N, class Answer = ReplyPayload>
int run_input(const Probe (&probes)[N], const std::uint8_t* data, std::size_t size,
              Answer answer = {}) {
    const std::optional<Input> in = read_input(data, size);
    if (!in) return 0;
    rig().device->set_answer(
        [answer, payload = in->payload](const Bytes& command) { return answer(command, payload); });
    if (in->pick < N) {
        run(probes[in->pick], *in);
    } else {
        for (const Probe& p : probes)
            run(p, *in);
    }
    return 0;
}

} // namespace tarnic::fuzz
