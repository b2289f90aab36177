#include "features/feature_1f20_adc_measurement.h"

#include <optional>
#include <utility>

#include "features/root_version.h"

namespace tarnic {

namespace {

using namespace features;
using State = IIFeature1F20ADCMeasurement::DeviceState;

const PlainOperation kGetMeasurement{0, kPlainRequest, 3, ShortPayload::Silent};
const PlainOperation k1F20GetInfo{1, kPlainRequest, 1, ShortPayload::Silent};
const PlainOperation k1F20SetControl{2};
const PlainOperation kGetOptions{3, kPlainRequest, 2, ShortPayload::Silent};
const PlainOperation kSetOption{4};

const PlainEvent kStatusChange{FunctionFilter::only(0), 4, ShortPayload::Silent,
                               "IFeature1F20ADCMeasurement::Report::onStatusChange"};

constexpr u32 kOptionsVersion = 4;
constexpr i32 kOnlyOption = 1;

State decode_state(const Bytes& p) {
    State s;
    s.value = be16_at(p, 0);
    const u8 status = byte_at(p, 2);
    s.statusBit0 = bit(status, 0);
    s.statusBit1 = bit(status, 1);
    s.statusBit2 = bit(status, 2);
    s.statusBit3 = bit(status, 3);
    return s;
}

} // namespace

TARNIC_REGISTER_FEATURE(Feature1F20ADCMeasurement, IFeature1F20ADCMeasurement,
                        Feature1F20ADCMeasurement::kFeatureId, kKxp20);

Feature1F20ADCMeasurement::Feature1F20ADCMeasurement(u32 feature_id, u8 feature_index,
                                                     std::weak_ptr<IDevice> device,
                                                     u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature1F20ADCMeasurement::~Feature1F20ADCMeasurement() = default;

u32 Feature1F20ADCMeasurement::feature_version() {
    return version.get_or_read(
        [this] { return read_version_from_root(*this, static_cast<u16>(kFeatureId)); });
}

// An unknown version (0xFF) is no version 4: the functions of version 4 never
// reach an older device.
bool Feature1F20ADCMeasurement::has_version_4() {
    const u32 v = feature_version();
    return v != OwnVersion::kUnset && v >= kOptionsVersion;
}

bool Feature1F20ADCMeasurement::GetMeasurement(DeviceState& state, u8 selector) {
    if (selector > 0x0F) return false;
    return run(*this, kGetMeasurement, {selector},
               [&](const Bytes& p) { state = decode_state(p); });
}

bool Feature1F20ADCMeasurement::GetInfo(u8& info) {
    return run(*this, k1F20GetInfo, {}, [&](const Bytes& p) { info = p[0]; });
}

bool Feature1F20ADCMeasurement::SetControl(u8 value) {
    return run(*this, k1F20SetControl, {value});
}

bool Feature1F20ADCMeasurement::GetOptions(u32& flags, bool& state) {
    if (!has_version_4()) return false;
    return run(*this, kGetOptions, {}, [&](const Bytes& p) {
        flags = p[0];
        if (bit(p[0], 0)) state = bit(p[1], 0);
    });
}

bool Feature1F20ADCMeasurement::SetOption(i32 option, u8 value) {
    if (option != kOnlyOption) return false;
    if (!has_version_4()) return false;
    return run(*this, kSetOption, {0x01, value});
}

void Feature1F20ADCMeasurement::handleFeatureReport(u32 function_id,
                                                    const std::vector<Byte>& payload) {
    publish<IIFeature1F20ADCMeasurement::Report>(
        *this, kStatusChange, function_id, payload, [](const Bytes& p) {
            return [state = decode_state(p)](IIFeature1F20ADCMeasurement::Report* s) {
                s->onStatusChange(state);
            };
        });
}

} // namespace tarnic
