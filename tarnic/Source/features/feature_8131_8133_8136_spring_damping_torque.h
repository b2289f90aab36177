#pragma once

#include <memory>
#include <vector>

#include "async/producer.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Three settings of force-feedback wheels, each one unsigned 16-bit value
// the device keeps, read, written and reported as it is: center spring
// 0x8131, global damping 0x8133 and torque limit 0x8136. Every operation is
// a synchronous request: false with the thread's last error (2 for a reply
// shorter than the getter reads), outputs written only on success.

class IIFeature8131CenterSpring {
public:
    class Event {
    public:
        virtual void onCenterSpringUpdated(u16 /*value*/) {}
        virtual ~Event() = default;
    };

    virtual ~IIFeature8131CenterSpring() = default;
    // Function 0: bytes 0-1; a null output is skipped.
    virtual bool GetCenterSpring(u16* value) = 0;
    // Function 1 with the value, high byte first.
    virtual bool SetCenterSpring(u16 value) = 0;
};

class IFeature8131CenterSpring : public IIFeature8131CenterSpring,
                                 public Producer<IIFeature8131CenterSpring::Event> {
public:
    ~IFeature8131CenterSpring() override = default;
};

class Feature8131CenterSpring : public Feature,
                                public FeatureCreator<Feature8131CenterSpring>,
                                public IFeature8131CenterSpring {
public:
    static constexpr u32 kFeatureId = 0x8131;

    Feature8131CenterSpring(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                            u32 protocol_kind);
    ~Feature8131CenterSpring() override;

    bool GetCenterSpring(u16* value) override;
    bool SetCenterSpring(u16 value) override;

    // Event 0: the new value, bytes 0-1.
    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;
};

class IIFeature8133GlobalDamping {
public:
    class Event {
    public:
        virtual void OnGlobalDampingUpdated(u16 /*value*/) {}
        virtual ~Event() = default;
    };

    virtual ~IIFeature8133GlobalDamping() = default;
    // Function 0: bytes 0-1.
    virtual bool GetGlobalDamping(u16& value) = 0;
    // Function 1 with the value, high byte first.
    virtual bool SetGlobalDamping(u16 value) = 0;
};

class IFeature8133GlobalDamping : public IIFeature8133GlobalDamping,
                                  public Producer<IIFeature8133GlobalDamping::Event> {
public:
    ~IFeature8133GlobalDamping() override = default;
};

class Feature8133GlobalDamping : public Feature,
                                 public FeatureCreator<Feature8133GlobalDamping>,
                                 public IFeature8133GlobalDamping {
public:
    static constexpr u32 kFeatureId = 0x8133;

    Feature8133GlobalDamping(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                             u32 protocol_kind);
    ~Feature8133GlobalDamping() override;

    bool GetGlobalDamping(u16& value) override;
    bool SetGlobalDamping(u16 value) override;

    // Event 0: the new value, bytes 0-1.
    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;
};

class IIFeature8136TorqueLimit {
public:
    class Event {
    public:
        virtual void onTorqueLimitUpdated(u16 /*value*/) {}
        virtual ~Event() = default;
    };

    virtual ~IIFeature8136TorqueLimit() = default;
    // Function 0: byte 0; a null output is skipped.
    virtual bool GetInfo(u8* info) = 0;
    // Function 1: bytes 0-1; a null output is skipped.
    virtual bool GetTorqueLimit(u16* value) = 0;
    // Function 2 with the value, high byte first.
    virtual bool SetTorqueLimit(u16 value) = 0;
};

class IFeature8136TorqueLimit : public IIFeature8136TorqueLimit,
                                public Producer<IIFeature8136TorqueLimit::Event> {
public:
    ~IFeature8136TorqueLimit() override = default;
};

class Feature8136TorqueLimit : public Feature,
                               public FeatureCreator<Feature8136TorqueLimit>,
                               public IFeature8136TorqueLimit {
public:
    static constexpr u32 kFeatureId = 0x8136;

    Feature8136TorqueLimit(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                           u32 protocol_kind);
    ~Feature8136TorqueLimit() override;

    bool GetInfo(u8* info) override;
    bool GetTorqueLimit(u16* value) override;
    bool SetTorqueLimit(u16 value) override;

    // Event 0: the new value, bytes 0-1.
    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;
};

} // namespace tarnic
