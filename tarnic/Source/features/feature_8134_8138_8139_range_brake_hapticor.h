#pragma once

#include <memory>
#include <vector>

#include "async/producer.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Settings of wheels and pedals, 16-bit values the device keeps, read,
// written and reported as they are: operating range 0x8138, brake force
// 0x8134 and the two Hapticor gains 0x8139. Every operation is a synchronous
// request: false with the thread's last error; outputs are written only on
// success, and a null optional one is skipped.

class IIFeature8138OperatingRange {
public:
    class Event {
    public:
        virtual void operatingRangeUpdated(u16 /*range*/) {}
        virtual ~Event() = default;
    };

    virtual ~IIFeature8138OperatingRange() = default;
    // Function 0, cacheable: bytes 0-1, 2-3 and 4-5 (the reply holds six,
    // else error 2).
    virtual bool GetInfo(u16* minimum, u16* maximum, u16* third) = 0;
    // Function 1: bytes 0-1 (error 2 for a shorter reply).
    virtual bool GetOperatingRange(u16& range) = 0;
    // Function 2 with the range, after GetInfo: a range outside the limits
    // fails without a request and leaves the last error as it was.
    virtual bool SetOperatingRange(u16 range) = 0;
};

class IFeature8138OperatingRange : public IIFeature8138OperatingRange,
                                   public Producer<IIFeature8138OperatingRange::Event> {
public:
    ~IFeature8138OperatingRange() override = default;
};

class Feature8138OperatingRange : public Feature,
                                  public FeatureCreator<Feature8138OperatingRange>,
                                  public IFeature8138OperatingRange {
public:
    static constexpr u32 kFeatureId = 0x8138;

    Feature8138OperatingRange(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                              u32 protocol_kind);
    ~Feature8138OperatingRange() override;

    bool GetInfo(u16* minimum, u16* maximum, u16* third) override;
    bool GetOperatingRange(u16& range) override;
    bool SetOperatingRange(u16 range) override;

    // Event 0: the new range, bytes 0-1.
    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;
};

class IIFeature8134BrakeForce {
public:
    class Event {
    public:
        virtual void OnMaxLoadPointChanged(u16 /*loadPoint*/) {}
        virtual ~Event() = default;
    };

    virtual ~IIFeature8134BrakeForce() = default;
    // Function 0: byte 0. The reply's length is not checked: a byte it
    // lacks reads as 0.
    virtual bool GetInfo(u8* info) = 0;
    // Function 1: bytes 0-1, as GetInfo.
    virtual bool GetMaxLoadPoint(u16* loadPoint) = 0;
    // Function 2 with the value, high byte first.
    virtual bool SetMaxLoadPoint(u16 loadPoint) = 0;
};

class IFeature8134BrakeForce : public IIFeature8134BrakeForce,
                               public Producer<IIFeature8134BrakeForce::Event> {
public:
    ~IFeature8134BrakeForce() override = default;
};

class Feature8134BrakeForce : public Feature,
                              public FeatureCreator<Feature8134BrakeForce>,
                              public IFeature8134BrakeForce {
public:
    static constexpr u32 kFeatureId = 0x8134;

    Feature8134BrakeForce(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                          u32 protocol_kind);
    ~Feature8134BrakeForce() override;

    bool GetInfo(u8* info) override;
    bool GetMaxLoadPoint(u16* loadPoint) override;
    bool SetMaxLoadPoint(u16 loadPoint) override;

    // Event 0: the new maximum load point, bytes 0-1.
    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;
};

class IIFeature8139Hapticor {
public:
    class Event {
    public:
        virtual void onGainKFUpdated(u16 /*gain*/) {}
        virtual void onGainHCUpdated(u16 /*gain*/) {}
        virtual ~Event() = default;
    };

    virtual ~IIFeature8139Hapticor() = default;
    // Function 0: bytes 0-1 (error 2 for a shorter reply).
    virtual bool GetGainKF(u16& gain) = 0;
    // Function 1 with the gain, high byte first.
    virtual bool SetGainKF(u16 gain) = 0;
    // Function 2: bytes 0-1 (error 2 for a shorter reply).
    virtual bool GetGainHC(u16& gain) = 0;
    // Function 3 with the gain, high byte first.
    virtual bool SetGainHC(u16 gain) = 0;
};

class IFeature8139Hapticor : public IIFeature8139Hapticor,
                             public Producer<IIFeature8139Hapticor::Event> {
public:
    ~IFeature8139Hapticor() override = default;
};

class Feature8139Hapticor : public Feature,
                            public FeatureCreator<Feature8139Hapticor>,
                            public IFeature8139Hapticor {
public:
    static constexpr u32 kFeatureId = 0x8139;

    Feature8139Hapticor(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                        u32 protocol_kind);
    ~Feature8139Hapticor() override;

    bool GetGainKF(u16& gain) override;
    bool SetGainKF(u16 gain) override;
    bool GetGainHC(u16& gain) override;
    bool SetGainHC(u16 gain) override;

    // Event 0: gain KF; event 1: gain HC; bytes 0-1.
    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;
};

} // namespace tarnic
