#pragma once

#include <memory>
#include <vector>

#include "async/producer.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Special keys, feature 0x1B00: the device's controls by control id, and
// the event of the controls held down.
class IIFeature1B00SpecialKeys {
public:
    class KeyReport {
    public:
        // Always four control ids; 0 where no control is held.
        virtual void onKeyChange(const std::vector<u32>& /*ctrl_ids*/) {}
        virtual ~KeyReport() = default;
    };

    virtual ~IIFeature1B00SpecialKeys() = default;

    // Synchronous requests: false with the thread's last error; outputs are
    // written only on success, and a null one is skipped.

    // Function 0, cacheable: payload byte 0.
    virtual bool GetCount(u32* count) = 0;
    // Function 1 with the index, cacheable: the control id and task id
    // (big-endian 16-bit) and the flags byte.
    virtual bool GetCtrlIdInfo(u8 index, u32* ctrlId, u32* taskId, u8* flags) = 0;
};

// The public interface, by which the feature is registered and looked up.
class IFeature1B00SpecialKeys : public IIFeature1B00SpecialKeys,
                                public Producer<IIFeature1B00SpecialKeys::KeyReport> {
public:
    ~IFeature1B00SpecialKeys() override = default;
};

class Feature1B00SpecialKeys : public Feature,
                               public IFeature1B00SpecialKeys,
                               public FeatureCreator<Feature1B00SpecialKeys> {
public:
    static constexpr u32 kFeatureId = 0x1B00;

    Feature1B00SpecialKeys(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                           u32 protocol_kind);
    ~Feature1B00SpecialKeys() override;

    bool GetCount(u32* count) override;
    bool GetCtrlIdInfo(u8 index, u32* ctrlId, u32* taskId, u8* flags) override;

    // Every event report of at least 8 bytes, whatever its function id, is a
    // key change.
    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;
};

// Special keys, feature 0x1B03: 0x1B00's operations, a control's reporting
// flags read and written, and the diversion seen in reporting replies that
// no request of this host awaits.
class IIFeature1B03SpecialKeys {
public:
    class KeyReport {
    public:
        virtual void onKeyChange(const std::vector<u32>& /*ctrl_ids*/) {}
        // Bit 0 of the reporting flags of a function-5 reply nobody awaited.
        virtual void OnKeyDiverted(u32 /*software_id*/, u32 /*ctrlId*/, bool /*diverted*/) {}
        virtual ~KeyReport() = default;
    };

    virtual ~IIFeature1B03SpecialKeys() = default;

    virtual bool GetCount(u32* count) = 0;
    virtual bool GetCtrlIdInfo(u8 index, u32* ctrlId, u32* taskId, u8* flags) = 0;
    // Function 4 with the control id's low 16 bits: reply byte 2. The echoed
    // control id is not compared.
    virtual bool GetCtrlIdReporting(u32 ctrlId, u8* reportingFlags) = 0;
    // Function 5 with the control id's low 16 bits and the flags, after the
    // configuration guard; the reply is not examined.
    virtual bool SetCtrlIdReporting(u32 ctrlId, u8 reportingFlags) = 0;
};

// The public interface, by which the feature is registered and looked up.
class IFeature1B03SpecialKeys : public IIFeature1B03SpecialKeys,
                                public Producer<IIFeature1B03SpecialKeys::KeyReport> {
public:
    ~IFeature1B03SpecialKeys() override = default;
};

class Feature1B03SpecialKeys : public Feature,
                               public IFeature1B03SpecialKeys,
                               public FeatureCreator<Feature1B03SpecialKeys> {
public:
    static constexpr u32 kFeatureId = 0x1B03;

    Feature1B03SpecialKeys(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                           u32 protocol_kind);
    ~Feature1B03SpecialKeys() override;

    bool GetCount(u32* count) override;
    bool GetCtrlIdInfo(u8 index, u32* ctrlId, u32* taskId, u8* flags) override;
    bool GetCtrlIdReporting(u32 ctrlId, u8* reportingFlags) override;
    bool SetCtrlIdReporting(u32 ctrlId, u8 reportingFlags) override;

    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;
    // A function-5 reply: OnKeyDiverted with the reply's software id.
    void handleUnexpectedResponse(u32 function_id, u32 software_id,
                                  const std::vector<Byte>& payload) override;
};

} // namespace tarnic
