#include "features/feature_8110_mouse_button_spy.h"

#include <cstddef>
#include <utility>

#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;

constexpr std::size_t k8110Block = 16;

const PlainOperation kGetFunction0{0, kPlainRequest, 1};
const PlainOperation kSendFunction1{1, kPlainRequest, 1};
const PlainOperation k8110SendFunction2{2, kPlainRequest, 1};
const PlainOperation kGetFunction3Block{3, kPlainRequest, k8110Block};
const PlainOperation kSetFunction4Block{4, kPlainRequest, k8110Block};
const PlainEvent k8110ButtonReport{FunctionFilter::only(0), 8, ShortPayload::Silent,
                                   "Feature8110MouseButtonSpy::Report::onButtonReport"};

} // namespace

TARNIC_REGISTER_FEATURE(Feature8110MouseButtonSpy, IFeature8110MouseButtonSpy,
                        Feature8110MouseButtonSpy::kFeatureId, kKxp20);

Feature8110MouseButtonSpy::Feature8110MouseButtonSpy(u32 feature_id, u8 feature_index,
                                                     std::weak_ptr<IDevice> device,
                                                     u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature8110MouseButtonSpy::~Feature8110MouseButtonSpy() = default;

bool Feature8110MouseButtonSpy::GetFunction0(u32* value) {
    if (!value) return false;
    return run(*this, kGetFunction0, {}, [&](const Bytes& p) { *value = p[0]; });
}

bool Feature8110MouseButtonSpy::SendFunction1() {
    return run(*this, kSendFunction1);
}

bool Feature8110MouseButtonSpy::SendFunction2() {
    return run(*this, k8110SendFunction2);
}

bool Feature8110MouseButtonSpy::GetFunction3Block(std::vector<Byte>& block) {
    return run(*this, kGetFunction3Block, {}, [&](const Bytes& p) {
        block.assign(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(k8110Block));
    });
}

bool Feature8110MouseButtonSpy::SetFunction4Block(const std::vector<Byte>& block) {
    Bytes parameters(k8110Block);
    for (std::size_t i = 0; i < k8110Block; ++i)
        parameters[i] = i < block.size() ? block[i] : static_cast<Byte>(i + 1);
    return run(*this, kSetFunction4Block, parameters);
}

void Feature8110MouseButtonSpy::handleFeatureReport(u32 function_id,
                                                    const std::vector<Byte>& payload) {
    publish<IIFeature8110MouseButtonSpy::Report>(
        *this, k8110ButtonReport, function_id, payload, [](const Bytes& p) {
            const u16 value = be16_at(p, 0);
            return [value](IIFeature8110MouseButtonSpy::Report* s) { s->onButtonReport(value); };
        });
}

} // namespace tarnic
