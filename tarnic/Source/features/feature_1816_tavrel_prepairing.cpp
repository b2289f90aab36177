#include "features/feature_1816_tavrel_prepairing.h"

#include <utility>

#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;

constexpr u32 k1816Control = 0;
constexpr u32 kWriteBlock1 = 1;
constexpr u32 kSetPrepairingData = 6;
constexpr u32 kGetPrepairingData = 7;

constexpr std::size_t k1816RecordLength = 16;

} // namespace

TARNIC_REGISTER_FEATURE(Feature1816TavrelPrepairing, IFeature1816TavrelPrepairing,
                        Feature1816TavrelPrepairing::kFeatureId, kKxp20);

Feature1816TavrelPrepairing::Feature1816TavrelPrepairing(u32 feature_id, u8 feature_index,
                                                         std::weak_ptr<IDevice> device,
                                                         u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature1816TavrelPrepairing::~Feature1816TavrelPrepairing() = default;

future<void> Feature1816TavrelPrepairing::write(u32 function, const std::vector<Byte>& parameters) {
    return detail::decode_reply(
        requestAsync(function, parameters, kPlainRequest, {}, {}, 0, 0),
        [](future<std::vector<Byte>> f) { (void)f.get(); }, "");
}

PrepairingData Feature1816TavrelPrepairing::decode_prepairing_data(std::vector<Byte> payload) {
    if (payload.size() < k1816RecordLength) payload.resize(k1816RecordLength, 0);
    PrepairingData record;
    record.tag = payload[0];
    record.data.assign(payload.begin() + 1, payload.end());
    return record;
}

future<void> Feature1816TavrelPrepairing::ControlAsync(u8 value1, u8 value2) {
    return write(k1816Control, {value1, value2});
}

future<void> Feature1816TavrelPrepairing::WriteBlock1Async(std::vector<Byte> block) {
    return write(kWriteBlock1, block);
}

future<void> Feature1816TavrelPrepairing::WriteBlock2Async(std::vector<Byte> block) {
    return write(kWriteBlock1 + 1, block);
}

future<void> Feature1816TavrelPrepairing::WriteBlock3Async(std::vector<Byte> block) {
    return write(kWriteBlock1 + 2, block);
}

future<void> Feature1816TavrelPrepairing::WriteBlock4Async(std::vector<Byte> block) {
    return write(kWriteBlock1 + 3, block);
}

future<void> Feature1816TavrelPrepairing::WriteBlock5Async(std::vector<Byte> block) {
    return write(kWriteBlock1 + 4, block);
}

future<void> Feature1816TavrelPrepairing::SetPrepairingDataAsync(PrepairingData record) {
    std::vector<Byte> parameters = std::move(record.data);
    parameters.insert(parameters.begin(), record.tag);
    return write(kSetPrepairingData, parameters);
}

future<PrepairingData> Feature1816TavrelPrepairing::GetPrepairingDataAsync(u8 tag) {
    return detail::decode_reply(
        requestAsync(kGetPrepairingData, {tag}, kPlainRequest, {}, {}, 0, 0),
        [](future<std::vector<Byte>> f) { return decode_prepairing_data(f.get()); }, "");
}

} // namespace tarnic
