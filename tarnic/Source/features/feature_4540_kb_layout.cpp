#include "features/feature_4540_kb_layout.h"

#include <utility>

#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;

const PlainOperation kGetKeyboardLayout{0, kCacheableRequest, 1};

} // namespace

TARNIC_REGISTER_FEATURE(Feature4540KBLayout, IFeature4540KBLayout, Feature4540KBLayout::kFeatureId,
                        kKxp20);

Feature4540KBLayout::Feature4540KBLayout(u32 feature_id, u8 feature_index,
                                         std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature4540KBLayout::~Feature4540KBLayout() = default;

bool Feature4540KBLayout::GetKeyboardLayout(u32& layout) {
    return run(*this, kGetKeyboardLayout, {}, [&](const Bytes& p) { layout = p[0]; });
}

} // namespace tarnic
