#pragma once

#include <memory>
#include <vector>

#include "async/producer.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// A keyboard's Fn inversion (F-Lock) state: a four-byte record read for a
// selector, a two-byte write, and the device's reports of a change.
class IIFeature40A3FnInversion {
public:
    class Report {
    public:
        // selector and extra: 0 to 255.
        virtual void onFLockChange(i16 /*selector*/, bool /*flag1*/, bool /*flag2*/,
                                   i32 /*extra*/) {}
        virtual ~Report() = default;
    };

    virtual ~IIFeature40A3FnInversion() = default;
    // Function 0 with the selector: the record; the reply's byte 0 replaces
    // the selector. extra may be null.
    virtual bool GetFLockState(u8& selector, bool& flag1, bool& flag2, i32* extra) = 0;
    // Function 1 with the selector and the value; the reply must hold four
    // bytes.
    virtual bool SetFLockState(u8 selector, u8 value) = 0;
};

class IFeature40A3FnInversion : public IIFeature40A3FnInversion,
                                public Producer<IIFeature40A3FnInversion::Report> {
public:
    ~IFeature40A3FnInversion() override = default;
};

class Feature40A3FnInversion : public Feature,
                               public IFeature40A3FnInversion,
                               public FeatureCreator<Feature40A3FnInversion> {
public:
    static constexpr u32 kFeatureId = 0x40A3;

    Feature40A3FnInversion(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                           u32 protocol_kind);
    ~Feature40A3FnInversion() override;

    bool GetFLockState(u8& selector, bool& flag1, bool& flag2, i32* extra) override;
    bool SetFLockState(u8 selector, u8 value) override;

    // Every event report, whatever its function, is a change of the record;
    // a short one leaves last error 2 on the routing thread.
    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;
};

} // namespace tarnic
