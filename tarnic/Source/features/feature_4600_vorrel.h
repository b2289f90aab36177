#pragma once

#include <array>
#include <memory>
#include <vector>

#include "async/producer.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Vorrel rotary dial, feature 0x4600: the dial's information record, its
// mode, its event reports and the mode changes other clients make. Every
// value is the device's; the feature only moves bytes.
class IIFeature4600Vorrel {
public:
    struct VorrelInfo {
        bool byte0Bit0 = false;
        bool byte0Bit1 = false;
        bool byte0Bit2 = false;
        bool byte0Bit3 = false;
        bool byte0Bit4 = false;
        bool byte0Bit5 = false;
        bool byte1Bit0 = false;
        bool byte1Bit1 = false;
        bool byte1Bit2 = false;
        bool byte1Bit3 = false;
        u32 bytes2to3 = 0;
        u32 bytes4to5 = 0;
    };

    // Five bytes on the wire, one per field; the last three are written with
    // their low 8 bits.
    struct VorrelMode {
        u8 byte0 = 0;
        u8 byte1 = 0;
        u32 byte2 = 0;
        u32 byte3 = 0;
        u32 byte4 = 0;
    };

    struct VorrelEventData {
        u8 byte0 = 0;
        i32 signed1 = 0;
        i32 signed2 = 0;
        std::array<u8, 4> bytes3to6{};
        u16 bytes14to15 = 0;
    };

    class VorrelEvent {
    public:
        virtual void onVorrelEvent(VorrelEventData /*data*/) {}
        // `softwareId` is that of the reply that carried the mode.
        virtual void onModeChanged(unsigned int /*softwareId*/, VorrelMode /*mode*/) {}
        virtual ~VorrelEvent() = default;
    };

    virtual ~IIFeature4600Vorrel() = default;

    // Function 0, cacheable: payload bytes 0 to 5.
    virtual bool GetInfo(VorrelInfo& info) = 0;
    // Function 1: payload bytes 0 to 4.
    virtual bool GetMode(VorrelMode& mode) = 0;
    // Function 2 with the five mode bytes, once the device counts this
    // feature as configured; `mode` then holds what the device answered.
    virtual bool SetMode(VorrelMode& mode) = 0;
};

// The public interface, by which the feature is registered and looked up.
class IFeature4600Vorrel : public IIFeature4600Vorrel,
                           public Producer<IIFeature4600Vorrel::VorrelEvent> {
public:
    ~IFeature4600Vorrel() override = default;
};

class Feature4600Vorrel : public Feature,
                          public IFeature4600Vorrel,
                          public FeatureCreator<Feature4600Vorrel> {
public:
    static constexpr u32 kFeatureId = 0x4600;

    Feature4600Vorrel(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                      u32 protocol_kind);
    ~Feature4600Vorrel() override;

    bool GetInfo(VorrelInfo& info) override;
    bool GetMode(VorrelMode& mode) override;
    bool SetMode(VorrelMode& mode) override;

    // Event 0 is a turn or press of the dial.
    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;
    // A reply of function 2 that no request awaits is a change of the mode.
    void handleUnexpectedResponse(u32 function_id, u32 software_id,
                                  const std::vector<Byte>& payload) override;
};

} // namespace tarnic
