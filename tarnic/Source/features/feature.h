#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "async/continuation.h"
#include "async/error_record.h"
#include "async/executors.h"
#include "async/future.h"
#include "async/producer.h"
#include "async/types.h"
#include "device/device_interface.h"

namespace tarnic {

class IFeature;

// The internal feature interface: what every feature of a device offers.
class IIFeature {
public:
    // Event reports of the feature, and its replies that matched no request.
    class FeatureReport {
    public:
        virtual void onFeatureReport(int /*function_id*/, const std::vector<Byte>& /*payload*/) {}
        virtual void onUnexpectedResponse(unsigned /*function_id*/, unsigned /*software_id*/,
                                          const std::vector<Byte>& /*payload*/) {}
        virtual ~FeatureReport() = default;
    };

    virtual ~IIFeature() = default;
    virtual u32 feature_id() = 0;
    // Sends function `function_id` with `parameters` and waits. On success
    // `payload` holds the reply from byte 4 on, zero-extended to the length
    // it had before the call. Must not run on a must-not-block thread.
    virtual bool requestSync(u32 function_id, const std::vector<Byte>& parameters,
                             std::vector<Byte>& payload, u32 kind) = 0;
    // As requestSync with match positions; `payload` is exactly the reply from
    // byte 4 on.
    virtual bool requestSyncEx(u32 function_id, const std::vector<Byte>& parameters,
                               std::vector<Byte>& payload, u32 kind,
                               std::vector<u32> match_positions) = 0;
    // Sends without looking at the reply.
    virtual future<void> sendRequest(u32 function_id, const std::vector<Byte>& parameters) = 0;
    // 0x10 (0x11 when longer than 7 bytes), 0xFF, the feature index,
    // function << 4 | software id, the parameters.
    virtual bool build_request(u32 function_id, const std::vector<Byte>& parameters,
                               std::vector<Byte>& request) = 0;
    // A future of the reply's payload (from byte 4 on).
    virtual future<std::vector<Byte>> requestAsync(u32 function_id,
                                                   const std::vector<Byte>& parameters, u32 kind,
                                                   RequestPredicate predicate,
                                                   std::vector<u32> match_positions, u32 priority,
                                                   u32 flags) = 0;
    virtual bool is_configured() = 0;
    // Empty with last error DeviceRemoved when the device is gone.
    virtual std::shared_ptr<IDevice> device() = 0;
    virtual bool type_flag_7() = 0;
    virtual bool type_flag_6() = 0;
    virtual bool type_flag_5() = 0;
    virtual u32 feature_index() = 0;
    virtual u32 feature_version() = 0;
    virtual u32 protocol_kind() = 0;
    // std::bad_weak_ptr when no shared_ptr owns the feature.
    virtual std::shared_ptr<IFeature> self() = 0;
};

// The public feature interface.
class IFeature : public IIFeature,
                 public Producer<IIFeature::FeatureReport>,
                 public virtual IJobQueueAccess {
public:
    ~IFeature() override = default;
};

// Base of every feature class; on its own, the object of a feature id that no
// class registered. Holds its device weakly: a feature kept after its device
// is gone stays valid and its requests fail with DeviceRemoved.
class Feature : public IFeature, public std::enable_shared_from_this<Feature> {
public:
    Feature(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device, u32 protocol_kind);
    Feature(const Feature&) = delete;
    Feature& operator=(const Feature&) = delete;
    ~Feature() override;

    u32 feature_id() override { return feature_id_; }
    bool requestSync(u32 function_id, const std::vector<Byte>& parameters,
                     std::vector<Byte>& payload, u32 kind) override;
    bool requestSyncEx(u32 function_id, const std::vector<Byte>& parameters,
                       std::vector<Byte>& payload, u32 kind,
                       std::vector<u32> match_positions) override;
    future<void> sendRequest(u32 function_id, const std::vector<Byte>& parameters) override;
    bool build_request(u32 function_id, const std::vector<Byte>& parameters,
                       std::vector<Byte>& request) override;
    future<std::vector<Byte>> requestAsync(u32 function_id, const std::vector<Byte>& parameters,
                                           u32 kind, RequestPredicate predicate,
                                           std::vector<u32> match_positions, u32 priority,
                                           u32 flags) override;
    bool is_configured() override { return configured_.load(); }
    std::shared_ptr<IDevice> device() override;
    bool type_flag_7() override { return type_flag_7_.load(); }
    bool type_flag_6() override { return type_flag_6_.load(); }
    bool type_flag_5() override { return type_flag_5_.load(); }
    u32 feature_index() override { return feature_index_; }
    u32 feature_version() override { return feature_version_.load(); }
    u32 protocol_kind() override { return protocol_kind_; }
    std::shared_ptr<IFeature> self() override;

    // Hooks for an event report of this feature (software id 0) and for a
    // reply of it that matched no request. They run on the read thread that
    // routes reports and must not block; the base does nothing.
    virtual void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload);
    virtual void handleUnexpectedResponse(u32 function_id, u32 software_id,
                                          const std::vector<Byte>& payload);

    // Called by report routing: publishes the report to the subscribers of
    // FeatureReport, then runs the hook.
    void dispatch_feature_report(u32 function_id, const std::vector<Byte>& payload);
    void dispatch_unexpected_response(u32 function_id, u32 software_id,
                                      const std::vector<Byte>& payload);

    // Before a setting is written: asks the device to mark itself configured
    // unless this feature already saw it so. bad_weak_ptr from self when no
    // shared_ptr owns the feature.
    bool ensure_configured();
    // The device's configuration changed: the next setting asks again.
    void reset_configured() { configured_.store(false); }

    // For the device core only, once, right after the registry made the
    // feature: the type flags (bits 7, 6 and 5 of the type byte) and the
    // version the device reported.
    void set_type_info(bool type_flag_7, bool type_flag_6, bool type_flag_5, u32 version);

    // The device's product id when the feature was made; 0 when the device was
    // already gone.
    u32 product_id() const { return product_id_; }

protected:
    // requestSync that also fails with CommandResponseTooShort when the reply
    // payload is shorter than `min_length`.
    bool requestSyncAtLeast(u32 function_id, const std::vector<Byte>& parameters,
                            std::vector<Byte>& payload, u32 kind, std::size_t min_length);

private:
    // Locks the device; empty with last error DeviceRemoved when it is gone.
    std::shared_ptr<IDevice> lock_device();
    void build(const std::shared_ptr<IDevice>& device, u32 function_id,
               const std::vector<Byte>& parameters, std::vector<Byte>& request) const;
    bool request_sync(u32 function_id, const std::vector<Byte>& parameters,
                      std::vector<Byte>& payload, u32 kind, const std::vector<u32>& match_positions,
                      bool keep_length);

    std::atomic<bool> type_flag_7_{false};
    std::atomic<bool> type_flag_6_{false};
    std::atomic<bool> type_flag_5_{false};
    std::atomic<u32> feature_version_{0};
    const u32 feature_id_;
    const u32 feature_index_;
    const std::weak_ptr<IDevice> device_;
    std::atomic<bool> configured_{false};
    const u32 protocol_kind_;
    u32 product_id_ = 0;
};

namespace detail {
// Runs `decode` on the reply as soon as it arrives, on the completing thread:
// decoders are short and never block.
template <class Decode>
auto decode_reply(future<std::vector<Byte>> reply, Decode&& decode, const char* job_name) {
    reply.set_executor(immediate_executor());
    return reply.then(std::forward<Decode>(decode), job_name);
}
} // namespace detail

} // namespace tarnic
