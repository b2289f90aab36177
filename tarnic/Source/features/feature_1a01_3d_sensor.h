#pragma once

#include <memory>
#include <vector>

#include "async/producer.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// A device's 3D sensor: a seven-field configuration written and read back,
// a value read and written, a status read, and two streams of three signed
// 16-bit values. Out-pointers may be null; they are written only on success.
class IIFeature1A013DSensor {
public:
    class RawXYZReport {
    public:
        virtual void onRawXYZReport(i16 /*x*/, i16 /*y*/, i16 /*z*/) {}
        virtual ~RawXYZReport() = default;
    };
    class Notif1Report {
    public:
        virtual void onNotif1(i16 /*value1*/, i16 /*value2*/, i16 /*value3*/) {}
        virtual ~Notif1Report() = default;
    };
    // Subscribers may register; the feature publishes nothing through it.
    class Notif2Report {
    public:
        virtual void onNotif2(i16 /*value1*/, i16 /*value2*/, i16 /*value3*/) {}
        virtual ~Notif2Report() = default;
    };

    virtual ~IIFeature1A013DSensor() = default;
    // Function 0 with the selector and the eleven configuration bytes; the
    // reply must hold twelve bytes.
    virtual bool SetConfiguration(u8 selector, u8 setting1, u16 setting2, u8 setting3, u8 setting4,
                                  u16 setting5, u16 setting6, u16 setting7) = 0;
    // Function 1: the eleven configuration bytes.
    virtual bool GetConfiguration(u8* setting1, u16* setting2, u8* setting3, u8* setting4,
                                  u16* setting5, u16* setting6, u16* setting7) = 0;
    // Function 2: byte 0.
    virtual bool GetSetting(u8* value) = 0;
    // Function 3 with the value.
    virtual bool SetSetting(u8 value) = 0;
    // Function 4: byte 0.
    virtual bool GetStatus(u8* value) = 0;
};

class IFeature1A013DSensor : public IIFeature1A013DSensor,
                             public Producer<IIFeature1A013DSensor::RawXYZReport>,
                             public Producer<IIFeature1A013DSensor::Notif1Report>,
                             public Producer<IIFeature1A013DSensor::Notif2Report> {
public:
    ~IFeature1A013DSensor() override = default;
};

class Feature1A013DSensor : public Feature,
                            public IFeature1A013DSensor,
                            public FeatureCreator<Feature1A013DSensor> {
public:
    static constexpr u32 kFeatureId = 0x1A01;

    Feature1A013DSensor(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                        u32 protocol_kind);
    ~Feature1A013DSensor() override;

    bool SetConfiguration(u8 selector, u8 setting1, u16 setting2, u8 setting3, u8 setting4,
                          u16 setting5, u16 setting6, u16 setting7) override;
    bool GetConfiguration(u8* setting1, u16* setting2, u8* setting3, u8* setting4, u16* setting5,
                          u16* setting6, u16* setting7) override;
    bool GetSetting(u8* value) override;
    bool SetSetting(u8 value) override;
    bool GetStatus(u8* value) override;

    // Events 0 (raw x, y, z) and 1: three values of a report of at least
    // eight bytes.
    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;
};

} // namespace tarnic
