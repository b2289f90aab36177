#include "features/feature_1800_1801_test_modes.h"

#include <utility>

#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;

const PlainOperation kSendTest{0, kPlainRequest, 1};
const PlainEvent kGenericTestEvent{FunctionFilter::any(), 0, ShortPayload::Silent,
                                   "Feature1800GenericTest::GenericResponse::onTestResponse"};
const PlainEvent kManufacturingEvent{
    FunctionFilter::any(), 0, ShortPayload::Silent,
    "Feature1801ManufacturingMode::GenericResponse::onTestResponse"};

// Every report is forwarded as it came.
template <class E>
void forward(Producer<E>& producer, const PlainEvent& event, u32 function_id,
             const Bytes& payload) {
    publish<E>(producer, event, function_id, payload, [function_id](const Bytes& p) {
        return [function_id, p](E* s) { s->onTestResponse(static_cast<int>(function_id), p); };
    });
}

} // namespace

TARNIC_REGISTER_FEATURE(Feature1800GenericTest, IFeature1800GenericTest,
                        Feature1800GenericTest::kFeatureId, kKxp20);
TARNIC_REGISTER_FEATURE(Feature1801ManufacturingMode, IFeature1801ManufacturingMode,
                        Feature1801ManufacturingMode::kFeatureId, kKxp20);

// ---- 0x1800 ----

Feature1800GenericTest::Feature1800GenericTest(u32 feature_id, u8 feature_index,
                                               std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature1800GenericTest::~Feature1800GenericTest() = default;

bool Feature1800GenericTest::SendTest(u8 test, std::vector<Byte> data,
                                      std::vector<Byte>* response) {
    Bytes parameters{test};
    parameters.insert(parameters.end(), data.begin(), data.end());
    Bytes payload;
    bool echoed = false;
    if (!run(*this, kSendTest, parameters, [&](const Bytes& p) {
            echoed = p[0] == test;
            payload = p;
        }))
        return false;
    if (!echoed) {
        set_last_error(ErrorCode::CommandResponseInvalid);
        return false;
    }
    if (response) *response = std::move(payload);
    return true;
}

void Feature1800GenericTest::handleFeatureReport(u32 function_id,
                                                 const std::vector<Byte>& payload) {
    forward<IIFeature1800GenericTest::GenericResponse>(*this, kGenericTestEvent, function_id,
                                                       payload);
}

// ---- 0x1801 ----

Feature1801ManufacturingMode::Feature1801ManufacturingMode(u32 feature_id, u8 feature_index,
                                                           std::weak_ptr<IDevice> device,
                                                           u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature1801ManufacturingMode::~Feature1801ManufacturingMode() = default;

bool Feature1801ManufacturingMode::SendCommand(u8 function, std::vector<Byte> data,
                                               std::vector<Byte>* response) {
    // A function above 15 is refused by the request itself, before sending.
    const PlainOperation op{function, kPlainRequest, 1};
    return run(*this, op, data, [&](const Bytes& p) {
        if (response) *response = p;
    });
}

void Feature1801ManufacturingMode::handleFeatureReport(u32 function_id,
                                                       const std::vector<Byte>& payload) {
    forward<IIFeature1801ManufacturingMode::GenericResponse>(*this, kManufacturingEvent,
                                                             function_id, payload);
}

} // namespace tarnic
