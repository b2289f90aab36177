#pragma once

#include <memory>
#include <vector>

#include "async/producer.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Gesture flags, features 0x6010 (eight flags a byte) and 0x6012 (four, in
// the low nibble): one read of four flag bytes, one write of one. What each
// flag switches is the device's. Nothing is cached, the writes need no
// configuration first, and both classes drop every event: their Report
// class exists for subscribers but is never published.

class IIFeature6010Gestures {
public:
    // One byte on the wire; each field is the bit its name gives.
    struct GestureFlags {
        bool bit7 = false;
        bool bit6 = false;
        bool bit5 = false;
        bool bit4 = false;
        bool bit3 = false;
        bool bit2 = false;
        bool bit1 = false;
        bool bit0 = false;
    };

    class Report {
    public:
        virtual ~Report() = default;
    };

    virtual ~IIFeature6010Gestures() = default;
    // Function 0 with 0x00: payload bytes 0 to 3; the four records are
    // written together, only on success.
    virtual bool GetGestureFlags(GestureFlags& byte0Flags, GestureFlags& byte1Flags,
                                 GestureFlags& byte2Flags, GestureFlags& byte3Flags) = 0;
    // Function 1 with the packed byte; the reply must hold four bytes.
    virtual bool SetGestureFlags(GestureFlags flags) = 0;
};

class IFeature6010Gestures : public IIFeature6010Gestures,
                             public Producer<IIFeature6010Gestures::Report> {
public:
    ~IFeature6010Gestures() override = default;
};

class Feature6010Gestures : public Feature,
                            public IFeature6010Gestures,
                            public FeatureCreator<Feature6010Gestures> {
public:
    static constexpr u32 kFeatureId = 0x6010;

    Feature6010Gestures(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                        u32 protocol_kind);
    ~Feature6010Gestures() override;

    bool GetGestureFlags(GestureFlags& byte0Flags, GestureFlags& byte1Flags,
                         GestureFlags& byte2Flags, GestureFlags& byte3Flags) override;
    bool SetGestureFlags(GestureFlags flags) override;

    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;
};

class IIFeature6012Gestures {
public:
    // The low nibble of one byte; bits 7 to 4 carry nothing.
    struct GestureFlags {
        bool bit3 = false;
        bool bit2 = false;
        bool bit1 = false;
        bool bit0 = false;
    };

    class Report {
    public:
        virtual ~Report() = default;
    };

    virtual ~IIFeature6012Gestures() = default;
    // As 0x6010, each record from the low nibble of its byte.
    virtual bool GetGestureFlags(GestureFlags& byte0Flags, GestureFlags& byte1Flags,
                                 GestureFlags& byte2Flags, GestureFlags& byte3Flags) = 0;
    virtual bool SetGestureFlags(GestureFlags flags) = 0;
};

class IFeature6012Gestures : public IIFeature6012Gestures,
                             public Producer<IIFeature6012Gestures::Report> {
public:
    ~IFeature6012Gestures() override = default;
};

class Feature6012Gestures : public Feature,
                            public IFeature6012Gestures,
                            public FeatureCreator<Feature6012Gestures> {
public:
    static constexpr u32 kFeatureId = 0x6012;

    Feature6012Gestures(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                        u32 protocol_kind);
    ~Feature6012Gestures() override;

    bool GetGestureFlags(GestureFlags& byte0Flags, GestureFlags& byte1Flags,
                         GestureFlags& byte2Flags, GestureFlags& byte3Flags) override;
    bool SetGestureFlags(GestureFlags flags) override;

    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;
};

} // namespace tarnic
