// A 64-byte message through the Tessaran packet layer and transport over the
// simulated Tessaran device (cut into four fragments, framed, checked and
// joined again before the firmware sees it), beside the same bytes written
// as one report to a plain simulated device, in the same run.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "async/future.h"
#include "support/sim_tessaran_device.h"
#include "transport/tessaran_packet_layer.h"
#include "transport/tessaran_transport.h"

namespace {

using namespace tarnic;
using namespace tarnic::test;

// A request to an index the firmware does not have: it answers with an error
// reply, which both devices deliver the same way.
std::vector<Byte> message() {
    std::vector<Byte> m{0x11, 0xFF, 0x7E, 0x1A};
    m.resize(64, 0x5A);
    return m;
}

void BM_MessageThroughPacketLayer(benchmark::State& state) {
    SimTessaranDevice::Options options;
    auto sim = SimTessaranDevice::create(options);
    sim->open();
    const ConfigBlob blob = sim->blob();
    auto transport =
        std::make_shared<TessaranTransport>(sim, blob.prefix, static_cast<Byte>(blob.length_flag));
    auto layer = std::make_shared<TessaranPacketLayer>(transport, blob.report_length, 2);
    const auto m = message();
    for (auto _ : state) layer->write(m, true).get();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MessageThroughPacketLayer)->UseRealTime();

void BM_SameBytesAsOneReport(benchmark::State& state) {
    SimHardwareDevice::Options options;
    options.protocol = SimProtocol::Tessaran;
    options.output_report_length = 64;
    options.input_report_length = 64;
    auto sim = SimHardwareDevice::create(options);
    sim->open();
    const auto m = message();
    for (auto _ : state) sim->write(m, true).get();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SameBytesAsOneReport)->UseRealTime();

} // namespace
