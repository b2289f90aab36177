#pragma once

#include <memory>
#include <vector>

#include "async/producer.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Test interface of a mouse's optical sensor: register reads and writes,
// five test commands, and the device's tracking and frame-capture reports.
class IIFeature9001TestPMW3816 {
public:
    class Event {
    public:
        // The first two words arrive least significant byte first, the later
        // ones most significant first.
        virtual void OnTrackingReport(u16 /*word0*/, u16 /*word2*/, u8 /*byte4*/, u8 /*byte5*/,
                                      u8 /*byte6*/, u8 /*byte7*/, u16 /*word8*/, u16 /*word10*/,
                                      u8 /*byte13*/, u16 /*word14*/) {}
        // The whole payload.
        virtual void OnFrameCaptureReport(std::vector<Byte> /*payload*/) {}
        virtual ~Event() = default;
    };

    virtual ~IIFeature9001TestPMW3816() = default;
    // Function 0 with the address: byte 0. The value may be null.
    virtual bool ReadRegister(u8 address, u8* value) = 0;
    // Function 1 with the address and the value.
    virtual bool WriteRegister(u8 address, u8 value) = 0;
    // Functions 2, 3, 5 and 6 without parameters; 4 with a 16-bit value.
    virtual bool SendFunction2() = 0;
    virtual bool SendFunction3() = 0;
    virtual bool SendFunction4(u16 value) = 0;
    virtual bool SendFunction5() = 0;
    virtual bool SendFunction6() = 0;
};

class IFeature9001TestPMW3816 : public IIFeature9001TestPMW3816,
                                public Producer<IIFeature9001TestPMW3816::Event> {
public:
    ~IFeature9001TestPMW3816() override = default;
};

class Feature9001TestPMW3816 : public Feature,
                               public IFeature9001TestPMW3816,
                               public FeatureCreator<Feature9001TestPMW3816> {
public:
    static constexpr u32 kFeatureId = 0x9001;

    Feature9001TestPMW3816(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                           u32 protocol_kind);
    ~Feature9001TestPMW3816() override;

    bool ReadRegister(u8 address, u8* value) override;
    bool WriteRegister(u8 address, u8 value) override;
    bool SendFunction2() override;
    bool SendFunction3() override;
    bool SendFunction4(u16 value) override;
    bool SendFunction5() override;
    bool SendFunction6() override;

    // Event 0: a tracking report, dropped unless byte 12 is 0; event 1: a
    // frame capture. Sixteen bytes each.
    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;
    void handleUnexpectedResponse(u32 function_id, u32 software_id,
                                  const std::vector<Byte>& payload) override;
};

} // namespace tarnic
