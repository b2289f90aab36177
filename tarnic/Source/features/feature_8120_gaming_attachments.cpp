#include "features/feature_8120_gaming_attachments.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;
using AttachmentId = IIFeature8120GamingAttachments::AttachmentId;

const PlainOperation kSetAttachmentList2{2};
const PlainEvent kAttachmentChanged{FunctionFilter::only(0), 1, ShortPayload::Silent,
                                    "Feature8120GamingAttachments::Report::onAttachmentChanged"};

constexpr bool valid_id(u32 id) {
    return id >= 1 && id < 8;
}

} // namespace

TARNIC_REGISTER_FEATURE(Feature8120GamingAttachments, IFeature8120GamingAttachments,
                        Feature8120GamingAttachments::kFeatureId, kKxp20);

Feature8120GamingAttachments::Feature8120GamingAttachments(u32 feature_id, u8 feature_index,
                                                           std::weak_ptr<IDevice> device,
                                                           u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature8120GamingAttachments::~Feature8120GamingAttachments() = default;

std::vector<AttachmentId> Feature8120GamingAttachments::decode_list(const Bytes& payload) {
    if (payload.empty()) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return {};
    }
    const std::size_t n = payload[0];
    if (n > payload.size() - 1) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return {};
    }
    std::vector<AttachmentId> ids;
    ids.reserve(n);
    for (std::size_t i = 1; i <= n; ++i) {
        if (!valid_id(payload[i])) {
            set_last_error(ErrorCode::Kxp20InvalidArgument);
            return {};
        }
        ids.push_back(static_cast<AttachmentId>(payload[i]));
    }
    return ids;
}

std::vector<AttachmentId> Feature8120GamingAttachments::get_list(u32 function) {
    clear_last_error();
    Bytes payload;
    if (!requestSync(function, {}, payload, kPlainRequest)) return {};
    return decode_list(payload);
}

std::vector<AttachmentId> Feature8120GamingAttachments::GetAttachmentList0() {
    return get_list(0);
}

std::vector<AttachmentId> Feature8120GamingAttachments::GetAttachmentList1() {
    return get_list(1);
}

bool Feature8120GamingAttachments::SetAttachmentList2(const std::vector<AttachmentId>& ids) {
    if (!std::all_of(ids.begin(), ids.end(), [](AttachmentId id) { return valid_id(id); }))
        return false;
    Bytes parameters;
    put_u8(parameters, static_cast<u32>(ids.size()));
    for (AttachmentId id : ids)
        put_u8(parameters, id);
    return run(*this, kSetAttachmentList2, parameters);
}

void Feature8120GamingAttachments::handleFeatureReport(u32 function_id,
                                                       const std::vector<Byte>& payload) {
    publish<IIFeature8120GamingAttachments::Report>(
        *this, kAttachmentChanged, function_id, payload, [](const Bytes& p) {
            return [ids = decode_list(p)](IIFeature8120GamingAttachments::Report* s) {
                s->onAttachmentChanged(ids);
            };
        });
}

} // namespace tarnic
