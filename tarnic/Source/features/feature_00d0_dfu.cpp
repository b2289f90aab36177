#include "features/feature_00d0_dfu.h"

#include <utility>

#include "features/feature_helpers.h"
#include "features/sync_wait.h"

namespace tarnic {

namespace {

using namespace features;
using Result = IIFeature00d0DFU::DfuCmdDataResult;

constexpr u32 kStartFunction = 4;
constexpr u32 kRestartFunction = 5;
constexpr std::size_t kStatusByte = 4;
constexpr std::size_t kPacketNumberLength = 4;
const char* const kStatusJob = "IFeature00d0DFU::Report::onDfuStatus";

// The packet number follows the index; its two low bits are the function.
constexpr u32 packet_number_of(u32 index) {
    return index + 1;
}
constexpr u32 function_of(u32 index) {
    return packet_number_of(index) & 3;
}

} // namespace

TARNIC_REGISTER_FEATURE(Feature00d0DFU, IFeature00d0DFU, Feature00d0DFU::kFeatureId, kKxp20);

Feature00d0DFU::Feature00d0DFU(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                               u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature00d0DFU::~Feature00d0DFU() = default;

future<Result> Feature00d0DFU::request_and_decode(u32 function, std::vector<Byte> packet) {
    return detail::decode_reply(
        requestAsync(function, packet, kPlainRequest, {}, {}, 0, 0),
        [](future<Bytes> f) {
            Result r;
            r.payload = f.get();
            r.status = byte_at(r.payload, kStatusByte);
            return r;
        },
        "");
}

future<Result> Feature00d0DFU::DfuStartAsync(std::vector<Byte> packet) {
    return continue_now(
        request_and_decode(kStartFunction, std::move(packet)),
        [](future<Result> f) {
            Result r = f.get();
            r.packet_number = 0;
            return r;
        },
        "");
}

future<Result> Feature00d0DFU::DfuCmdDataResultAsync(u32 index, std::vector<Byte> packet) {
    const u32 number = packet_number_of(index);
    return continue_now(
        request_and_decode(function_of(index), std::move(packet)),
        [number](future<Result> f) {
            Result r = f.get();
            r.packet_number = number;
            return r;
        },
        "");
}

future<void> Feature00d0DFU::DfuCmdDataAsync(u32 index, std::vector<Byte> packet) {
    const u32 number = packet_number_of(index);
    // Publishing needs the feature; one that lost its last owner meanwhile
    // has no subscribers left to tell.
    std::weak_ptr<Feature> weak = weak_from_this();
    return continue_now(
        request_and_decode(function_of(index), std::move(packet)),
        [weak, number](future<Result> f) {
            Result r = f.get();
            std::shared_ptr<Feature> self = weak.lock();
            if (!self) return;
            auto& producer = static_cast<Feature00d0DFU&>(*self);
            producer.Producer<IIFeature00d0DFU::Report>::notify(
                [number, payload = std::move(r.payload)](IIFeature00d0DFU::Report* s) {
                    s->onDfuStatus(number, payload);
                },
                kStatusJob);
        },
        "");
}

future<void> Feature00d0DFU::DfuRestartAsync(u8 value) {
    return sendRequest(kRestartFunction, {value});
}

bool Feature00d0DFU::DfuStart(std::vector<Byte> packet, u32* status, std::vector<Byte>* payload) {
    if (!status) return false;
    IFeature00d0DFU& self = *this;
    return wait_value([&] { return self.DfuStartAsync(std::move(packet)); },
                      [&](Result r) {
                          *status = r.status;
                          if (payload) *payload = std::move(r.payload);
                      });
}

bool Feature00d0DFU::DfuCmdData(u32 index, std::vector<Byte> packet) {
    IFeature00d0DFU& self = *this;
    return wait_value([&] { return self.DfuCmdDataAsync(index, std::move(packet)); }, [] {});
}

bool Feature00d0DFU::DfuRestart(u8 value) {
    IFeature00d0DFU& self = *this;
    return wait_written([&] { return self.DfuRestartAsync(value); });
}

bool Feature00d0DFU::fixed_function(u32 function, std::vector<Byte> packet, u32* status,
                                    std::vector<Byte>* payload) {
    if (!status || !payload) return false;
    return wait_value([&] { return request_and_decode(function, std::move(packet)); },
                      [&](Result r) {
                          *status = r.status;
                          *payload = std::move(r.payload);
                      });
}

bool Feature00d0DFU::DfuCmdData0(std::vector<Byte> packet, u32* status,
                                 std::vector<Byte>* payload) {
    return fixed_function(0, std::move(packet), status, payload);
}
bool Feature00d0DFU::DfuCmdData1(std::vector<Byte> packet, u32* status,
                                 std::vector<Byte>* payload) {
    return fixed_function(1, std::move(packet), status, payload);
}
bool Feature00d0DFU::DfuCmdData2(std::vector<Byte> packet, u32* status,
                                 std::vector<Byte>* payload) {
    return fixed_function(2, std::move(packet), status, payload);
}
bool Feature00d0DFU::DfuCmdData3(std::vector<Byte> packet, u32* status,
                                 std::vector<Byte>* payload) {
    return fixed_function(3, std::move(packet), status, payload);
}

void Feature00d0DFU::handleFeatureReport(u32 /*function_id*/, const std::vector<Byte>& payload) {
    if (payload.size() < kPacketNumberLength) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return;
    }
    const unsigned int number = be32_at(payload, 0);
    Producer<IIFeature00d0DFU::Report>::notify(
        [number, payload](IIFeature00d0DFU::Report* s) { s->onDfuStatus(number, payload); },
        kStatusJob);
}

} // namespace tarnic
