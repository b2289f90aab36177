#include "features/feature_4220_lock_key_state.h"

#include <utility>

#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;

const PlainOperation kGetLockKeyState{0, kPlainRequest, 1};

const PlainEvent kLockKeyChange{FunctionFilter::any(), 1, ShortPayload::Error,
                                "Feature4220LockKeyState::Report::onLockKeyChange"};

} // namespace

TARNIC_REGISTER_FEATURE(Feature4220LockKeyState, IFeature4220LockKeyState,
                        Feature4220LockKeyState::kFeatureId, kKxp20);

Feature4220LockKeyState::Feature4220LockKeyState(u32 feature_id, u8 feature_index,
                                                 std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature4220LockKeyState::~Feature4220LockKeyState() = default;

bool Feature4220LockKeyState::GetLockKeyState(u16* lockKeyState) {
    return run(*this, kGetLockKeyState, {}, [&](const Bytes& p) {
        if (lockKeyState) *lockKeyState = p[0];
    });
}

void Feature4220LockKeyState::handleFeatureReport(u32 function_id,
                                                  const std::vector<Byte>& payload) {
    publish<IIFeature4220LockKeyState::Report>(
        *this, kLockKeyChange, function_id, payload, [](const Bytes& p) {
            const short state = p[0];
            return [state](IIFeature4220LockKeyState::Report* s) { s->onLockKeyChange(state); };
        });
}

} // namespace tarnic
