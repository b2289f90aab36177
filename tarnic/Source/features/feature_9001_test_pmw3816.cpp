#include "features/feature_9001_test_pmw3816.h"

#include <utility>

#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;

const PlainOperation kReadRegister{0, kPlainRequest, 1};
const PlainOperation kWriteRegister{1};
const PlainOperation k9001SendFunction2{2};
const PlainOperation k9001SendFunction3{3};
const PlainOperation kSendFunction4{4};
const PlainOperation k9001SendFunction5{5};
const PlainOperation k9001SendFunction6{6};
const PlainEvent kTrackingReport{FunctionFilter::only(0), 16, ShortPayload::Silent,
                                 "Feature9001TestPMW3816::Event::OnTrackingReport"};
const PlainEvent kFrameCaptureReport{FunctionFilter::only(1), 16, ShortPayload::Silent,
                                     "Feature9001TestPMW3816::Event::OnFrameCaptureReport"};

} // namespace

TARNIC_REGISTER_FEATURE(Feature9001TestPMW3816, IFeature9001TestPMW3816,
                        Feature9001TestPMW3816::kFeatureId, kKxp20);

Feature9001TestPMW3816::Feature9001TestPMW3816(u32 feature_id, u8 feature_index,
                                               std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature9001TestPMW3816::~Feature9001TestPMW3816() = default;

bool Feature9001TestPMW3816::ReadRegister(u8 address, u8* value) {
    return run(*this, kReadRegister, {address}, [&](const Bytes& p) {
        if (value) *value = p[0];
    });
}

bool Feature9001TestPMW3816::WriteRegister(u8 address, u8 value) {
    return run(*this, kWriteRegister, {address, value});
}

bool Feature9001TestPMW3816::SendFunction2() {
    return run(*this, k9001SendFunction2);
}

bool Feature9001TestPMW3816::SendFunction3() {
    return run(*this, k9001SendFunction3);
}

bool Feature9001TestPMW3816::SendFunction4(u16 value) {
    return run(*this, kSendFunction4, be16_param(value));
}

bool Feature9001TestPMW3816::SendFunction5() {
    return run(*this, k9001SendFunction5);
}

bool Feature9001TestPMW3816::SendFunction6() {
    return run(*this, k9001SendFunction6);
}

void Feature9001TestPMW3816::handleFeatureReport(u32 function_id,
                                                 const std::vector<Byte>& payload) {
    using Event = IIFeature9001TestPMW3816::Event;
    if (kTrackingReport.takes(function_id, payload)) {
        if (payload[12] != 0) return;
        Producer<Event>::notify(
            [word0 = le16_at(payload, 0), word2 = le16_at(payload, 2), byte4 = payload[4],
             byte5 = payload[5], byte6 = payload[6], byte7 = payload[7],
             word8 = be16_at(payload, 8), word10 = be16_at(payload, 10), byte13 = payload[13],
             word14 = be16_at(payload, 14)](Event* s) {
                s->OnTrackingReport(word0, word2, byte4, byte5, byte6, byte7, word8, word10, byte13,
                                    word14);
            },
            kTrackingReport.job_name);
        return;
    }
    publish<Event>(*this, kFrameCaptureReport, function_id, payload, [](const Bytes& p) {
        return [copy = p](Event* s) { s->OnFrameCaptureReport(copy); };
    });
}

void Feature9001TestPMW3816::handleUnexpectedResponse(u32, u32, const std::vector<Byte>&) {}

} // namespace tarnic
