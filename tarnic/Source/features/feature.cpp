#include "features/feature.h"

#include <exception>
#include <utility>

#include "async/error_record.h"
#include "device/device_request.h"
#include "device/failed_future.h"
#include "device/tarnic_exceptions.h"

namespace tarnic {

namespace {

// A request of more than this many bytes goes out as a long report.
constexpr std::size_t kShortReportLength = 7;
constexpr Byte kShortReportId = 0x10;
constexpr Byte kLongReportId = 0x11;
constexpr Byte kThisDevice = 0xFF;
// A reply that matched carries at least the header and three payload bytes.
constexpr std::size_t kMinimumReplyLength = 7;
// Byte 3 has four bits for the function: a larger id, cut, would run another
// function of the feature.
constexpr u32 kMaxFunctionId = 15;
constexpr const char* kFunctionIdTooLarge = "function id above 15";

TarnicExceptionKxp20InvalidArgument function_id_too_large() {
    return TarnicExceptionKxp20InvalidArgument(kFunctionIdTooLarge, 0);
}

// For the forms that report through the last error.
bool function_id_ok(u32 function_id) {
    if (function_id <= kMaxFunctionId) return true;
    set_last_error(ErrorCode::Kxp20InvalidArgument, kFunctionIdTooLarge);
    return false;
}

} // namespace

Feature::Feature(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device, u32 protocol_kind)
    : feature_id_(feature_id), feature_index_(feature_index), device_(std::move(device)),
      protocol_kind_(protocol_kind) {
    if (auto d = device_.lock()) {
        set_executor(d->get_executor());
        product_id_ = d->product_id();
    }
}

Feature::~Feature() = default;

std::shared_ptr<IDevice> Feature::lock_device() {
    std::shared_ptr<IDevice> d = device_.lock();
    if (!d) set_last_error(ErrorCode::DeviceRemoved);
    return d;
}

std::shared_ptr<IDevice> Feature::device() {
    return lock_device();
}

std::shared_ptr<IFeature> Feature::self() {
    return std::enable_shared_from_this<Feature>::shared_from_this();
}

void Feature::build(const std::shared_ptr<IDevice>& device, u32 function_id,
                    const std::vector<Byte>& parameters, std::vector<Byte>& request) const {
    const Byte function = static_cast<Byte>(function_id << 4);
    const Byte software_id = static_cast<Byte>(device->software_id() & 0x0F);
    std::vector<Byte> built{kShortReportId, kThisDevice, static_cast<Byte>(feature_index_),
                            static_cast<Byte>(function | software_id)};
    built.insert(built.end(), parameters.begin(), parameters.end());
    if (built.size() > kShortReportLength) built[0] = kLongReportId;
    request = std::move(built);
}

bool Feature::build_request(u32 function_id, const std::vector<Byte>& parameters,
                            std::vector<Byte>& request) {
    if (!function_id_ok(function_id)) return false;
    std::shared_ptr<IDevice> d = lock_device();
    if (!d) return false;
    build(d, function_id, parameters, request);
    return true;
}

bool Feature::request_sync(u32 function_id, const std::vector<Byte>& parameters,
                           std::vector<Byte>& payload, u32 kind,
                           const std::vector<u32>& match_positions, bool keep_length) {
    if (!function_id_ok(function_id)) return false;
    std::shared_ptr<IDevice> d = lock_device();
    if (!d) return false;
    std::vector<Byte> request;
    build(d, function_id, parameters, request);
    std::vector<Byte> reply;
    AnsweredSoftwareId sent_with;
    if (!d->send_request(request, reply, kind, match_positions)) return false;
    if (reply.size() < kMinimumReplyLength) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    // The software id is the one the request went out with, which the
    // device may have changed for a new attempt; it may have moved on again
    // since. A device that does not tell is held to the command's own id or
    // its current one.
    const u32 reply_function = reply[3] >> 4;
    const u32 reply_software_id = reply[3] & 0x0F;
    const bool software_id_ok = sent_with.value() != kUnknownSoftwareId
                                    ? reply_software_id == sent_with.value()
                                    : reply_software_id == (request[3] & 0x0Fu) ||
                                          reply_software_id == (d->software_id() & 0x0Fu);
    if (reply[2] != request[2] || reply_function != function_id || !software_id_ok) {
        set_last_error(ErrorCode::Failure, "response does not match command");
        return false;
    }
    const std::size_t before = payload.size();
    payload.assign(reply.begin() + 4, reply.end());
    if (keep_length && payload.size() < before) payload.resize(before, 0);
    return true;
}

bool Feature::requestSync(u32 function_id, const std::vector<Byte>& parameters,
                          std::vector<Byte>& payload, u32 kind) {
    return request_sync(function_id, parameters, payload, kind, {}, true);
}

bool Feature::requestSyncEx(u32 function_id, const std::vector<Byte>& parameters,
                            std::vector<Byte>& payload, u32 kind,
                            std::vector<u32> match_positions) {
    return request_sync(function_id, parameters, payload, kind, match_positions, false);
}

future<void> Feature::sendRequest(u32 function_id, const std::vector<Byte>& parameters) {
    if (!function_id_ok(function_id)) return failed_future(function_id_too_large());
    std::shared_ptr<IDevice> d = lock_device();
    if (!d) return make_exceptional_future(exception_from_last_error());
    std::vector<Byte> request;
    build(d, function_id, parameters, request);
    return d->send_command_async(request);
}

future<std::vector<Byte>> Feature::requestAsync(u32 function_id,
                                                const std::vector<Byte>& parameters, u32 kind,
                                                RequestPredicate predicate,
                                                std::vector<u32> match_positions, u32 priority,
                                                u32 flags) {
    // These failures leave the caller's last error as it was.
    if (function_id > kMaxFunctionId)
        return failed_future<std::vector<Byte>>(function_id_too_large());
    std::shared_ptr<IDevice> d = device_.lock();
    if (!d) return failed_future<std::vector<Byte>>(TarnicExceptionDeviceRemoved(nullptr, 0));
    std::vector<Byte> request;
    build(d, function_id, parameters, request);
    return detail::decode_reply(
        d->send_request_async(request, kind, match_positions, std::move(predicate),
                              static_cast<std::int32_t>(priority), flags),
        [](future<std::vector<Byte>> f) {
            std::vector<Byte> bytes = f.get();
            if (bytes.size() <= 4) return std::vector<Byte>{};
            return std::vector<Byte>(bytes.begin() + 4, bytes.end());
        },
        "extract feature payload from device response");
}

bool Feature::requestSyncAtLeast(u32 function_id, const std::vector<Byte>& parameters,
                                 std::vector<Byte>& payload, u32 kind, std::size_t min_length) {
    if (!requestSync(function_id, parameters, payload, kind)) return false;
    if (payload.size() < min_length) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    return true;
}

bool Feature::ensure_configured() {
    if (configured_.load()) return true;
    std::shared_ptr<IDevice> d = lock_device();
    if (!d) return false;
    const bool result = d->set_configured(self());
    configured_.store(d->is_configured());
    return result;
}

void Feature::set_type_info(bool type_flag_7, bool type_flag_6, bool type_flag_5, u32 version) {
    type_flag_7_.store(type_flag_7);
    type_flag_6_.store(type_flag_6);
    type_flag_5_.store(type_flag_5);
    feature_version_.store(version);
}

void Feature::handleFeatureReport(u32 /*function_id*/, const std::vector<Byte>& /*payload*/) {}

void Feature::handleUnexpectedResponse(u32 /*function_id*/, u32 /*software_id*/,
                                       const std::vector<Byte>& /*payload*/) {}

void Feature::dispatch_feature_report(u32 function_id, const std::vector<Byte>& payload) {
    notify(
        [function_id, payload](IIFeature::FeatureReport* s) {
            s->onFeatureReport(static_cast<int>(function_id), payload);
        },
        "Feature::FeatureReport::onFeatureReport");
    handleFeatureReport(function_id, payload);
}

void Feature::dispatch_unexpected_response(u32 function_id, u32 software_id,
                                           const std::vector<Byte>& payload) {
    notify(
        [function_id, software_id, payload](IIFeature::FeatureReport* s) {
            s->onUnexpectedResponse(function_id, software_id, payload);
        },
        "Feature::FeatureReport::onUnexpectedResponse");
    handleUnexpectedResponse(function_id, software_id, payload);
}

} // namespace tarnic
