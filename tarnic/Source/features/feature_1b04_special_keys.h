#pragma once

#include <memory>
#include <vector>

#include "async/future.h"
#include "async/producer.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Special keys and mouse buttons, feature 0x1B04: the reprogrammable
// controls, their descriptions and reporting, and the key, raw pointer, raw
// wheel and diverted-key events. Every query has an asynchronous form and a
// synchronous twin that waits for it; nothing is kept between calls.
class IIFeature1B04SpecialKeys {
public:
    struct GetCountResponse {
        u32 count = 0;
    };
    struct GetCtrlIdInfoResponse {
        u32 ctrlId = 0;
        u32 taskId = 0;
        u8 flags = 0;
        u32 position = 0;
        u32 group = 0;
        u8 groupMask = 0;
        u8 additionalFlags = 0;
    };
    struct GetCtrlIdReportingResponse {
        u8 reportingFlags = 0;
        u32 remap = 0;
        u8 extraReportingFlags = 0;
    };

    class KeyReport {
    public:
        // Always four control ids, zeros kept.
        virtual void onKeyChange(const std::vector<u32>& /*ctrl_ids*/) {}
        // From a reporting reply nobody awaited: bits 1 and 0 of its
        // reporting flags, then its remap value.
        virtual void OnKeyDiverted(u32 /*software_id*/, u32 /*ctrlId*/, bool /*bit1*/,
                                   bool /*bit0*/, u32 /*remap*/) {}
        // Five control ids and the five values that follow each.
        virtual void onKeyEvents(const std::vector<u32>& /*ctrl_ids*/,
                                 const std::vector<u32>& /*values*/) {}
        virtual ~KeyReport() = default;
    };
    class RawXYReport {
    public:
        virtual void onRawXY(int /*x*/, int /*y*/) {}
        virtual ~RawXYReport() = default;
    };
    class RawWheelReport {
    public:
        virtual void onRawWheel(bool /*bit4*/, u32 /*low_bits*/, int /*delta*/) {}
        virtual ~RawWheelReport() = default;
    };

    virtual ~IIFeature1B04SpecialKeys() = default;

    // Synchronous twins: false with the thread's last error when the request
    // fails (no exception leaves them); outputs are written only on success
    // and a null one is skipped. The asynchronous forms carry failures in
    // their futures; a reply shorter than its record reads as zeros.

    // Function 0, cacheable.
    virtual bool GetCount(u32* count) = 0;
    virtual future<GetCountResponse> GetCountAsync() = 0;
    // Function 1 with the index, cacheable.
    virtual bool GetCtrlIdInfo(u8 index, u32* ctrlId, u32* taskId, u8* flags, u32* position,
                               u32* group, u8* groupMask, u8* additionalFlags) = 0;
    virtual future<GetCtrlIdInfoResponse> GetCtrlIdInfoAsync(u8 index) = 0;
    // Function 2 with the control id; the echoed id is not compared.
    virtual bool GetCtrlIdReporting(u16 ctrlId, u8* reportingFlags, u32* remap,
                                    u8* extraReportingFlags) = 0;
    virtual future<GetCtrlIdReportingResponse> GetCtrlIdReportingAsync(u16 ctrlId) = 0;
    // Function 3 with the six-byte reporting record, after the configuration
    // guard: a failed guard fails the future with the guard's error and
    // sends nothing. The reply is not examined.
    virtual future<void> SetCtrlIdReportingAsync(u16 ctrlId, u8 reportingFlags, u16 remap,
                                                 u8 extraReportingFlags) = 0;
    virtual bool SetCtrlIdReporting(u16 ctrlId, u8 reportingFlags, u16 remap,
                                    u8 extraReportingFlags) = 0;
};

// The public interface, by which the feature is registered and looked up.
class IFeature1B04SpecialKeys : public IIFeature1B04SpecialKeys,
                                public Producer<IIFeature1B04SpecialKeys::KeyReport>,
                                public Producer<IIFeature1B04SpecialKeys::RawXYReport>,
                                public Producer<IIFeature1B04SpecialKeys::RawWheelReport> {
public:
    ~IFeature1B04SpecialKeys() override = default;
};

class Feature1B04SpecialKeys : public Feature,
                               public FeatureCreator<Feature1B04SpecialKeys>,
                               public IFeature1B04SpecialKeys {
public:
    static constexpr u32 kFeatureId = 0x1B04;

    Feature1B04SpecialKeys(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                           u32 protocol_kind);
    ~Feature1B04SpecialKeys() override;

    bool GetCount(u32* count) override;
    future<GetCountResponse> GetCountAsync() override;
    bool GetCtrlIdInfo(u8 index, u32* ctrlId, u32* taskId, u8* flags, u32* position, u32* group,
                       u8* groupMask, u8* additionalFlags) override;
    future<GetCtrlIdInfoResponse> GetCtrlIdInfoAsync(u8 index) override;
    bool GetCtrlIdReporting(u16 ctrlId, u8* reportingFlags, u32* remap,
                            u8* extraReportingFlags) override;
    future<GetCtrlIdReportingResponse> GetCtrlIdReportingAsync(u16 ctrlId) override;
    future<void> SetCtrlIdReportingAsync(u16 ctrlId, u8 reportingFlags, u16 remap,
                                         u8 extraReportingFlags) override;
    bool SetCtrlIdReporting(u16 ctrlId, u8 reportingFlags, u16 remap,
                            u8 extraReportingFlags) override;

    // Functions 0 (key change), 1 (raw XY), 2 (key events, 15 bytes) and 4
    // (raw wheel); a payload under 8 bytes is dropped.
    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;
    // A function-3 reply of at least 5 bytes: OnKeyDiverted.
    void handleUnexpectedResponse(u32 function_id, u32 software_id,
                                  const std::vector<Byte>& payload) override;
};

} // namespace tarnic
