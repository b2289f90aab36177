#pragma once

#include <memory>
#include <vector>

#include "async/producer.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Axis mapping of wheels and pedal sets: one mapping byte per axis, a
// per-axis information record and the device's own reports of a changed
// mapping. The axis number is the caller's; nothing is kept.
class IIFeature8132AxisMapping {
public:
    class Event {
    public:
        virtual void OnReportAxisUpdated(u8 /*axis*/, u8 /*mapping*/) {}
        virtual ~Event() = default;
    };

    // Not in payload order: byte3 is declared before byte2.
    struct AxisInfo {
        u8 byte0 = 0;
        u8 byte1 = 0;
        u32 byte3 = 0;
        u8 byte2 = 0;
        u16 word4 = 0;
    };

    virtual ~IIFeature8132AxisMapping() = default;
    // Function 0, cacheable: byte 0.
    virtual bool GetInfo(u8& info) = 0;
    // Function 1 with the axis: six bytes.
    virtual bool GetAxisInfo(u8 axis, AxisInfo& info) = 0;
    // Function 2 with the axis: byte 1.
    virtual bool GetAxisMapping(u8 axis, u8& mapping) = 0;
    // Function 3 with the axis and the mapping.
    virtual bool SetAxisMapping(u8 axis, u8 mapping) = 0;
};

class IFeature8132AxisMapping : public IIFeature8132AxisMapping,
                                public Producer<IIFeature8132AxisMapping::Event> {
public:
    ~IFeature8132AxisMapping() override = default;
};

class Feature8132AxisMapping : public Feature,
                               public FeatureCreator<Feature8132AxisMapping>,
                               public IFeature8132AxisMapping {
public:
    static constexpr u32 kFeatureId = 0x8132;

    Feature8132AxisMapping(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                           u32 protocol_kind);
    ~Feature8132AxisMapping() override;

    bool GetInfo(u8& info) override;
    bool GetAxisInfo(u8 axis, AxisInfo& info) override;
    bool GetAxisMapping(u8 axis, u8& mapping) override;
    bool SetAxisMapping(u8 axis, u8 mapping) override;

    // Event 0: axis and mapping.
    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;
};

} // namespace tarnic
