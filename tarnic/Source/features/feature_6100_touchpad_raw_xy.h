#pragma once

#include <memory>
#include <vector>

#include "async/producer.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Raw touchpad coordinates, feature 0x6100: the touchpad's description, its
// one-byte mode, a frame of two contacts for every event report, and a mode
// change for every reply to a mode write that no request here awaits. The
// values are the device's and passed through.
class IIFeature6100TouchPadRawXY {
public:
    // Function 0: payload bytes 0 to 15 (10 and 11 unread).
    struct RawXYInfo {
        u16 bytes0to1 = 0;
        u16 bytes2to3 = 0;
        u8 byte4 = 0;
        u8 byte5 = 0;
        u8 byte6 = 0;
        u8 byte7 = 0;
        u8 byte8 = 0;
        bool byte9Bit0 = false;
        u8 byte12 = 0;
        u16 bytes13to14 = 0;
        u8 byte15 = 0;
    };

    // One contact: seven bytes of the frame.
    struct XYData {
        u32 reserved1 = 0;
        u32 reserved2 = 0;
        // 14-bit two's complement, -8192 to 8191.
        i32 x = 0;
        i32 y = 0;
        u32 byte4 = 0;
        u32 byte5 = 0;
        u32 byte6HighNibble = 0;
    };

    // One frame: bytes 0-1, contacts at bytes 2-8 and 9-15, and the low
    // nibbles of bytes 8 and 15 that share those contacts' last bytes.
    struct DualXYData {
        u16 bytes0to1 = 0;
        XYData contact1;
        XYData contact2;
        bool byte8Bit0 = false;
        bool byte8Bit1 = false;
        bool byte8Bit2 = false;
        bool byte8Bit3 = false;
        u32 byte15LowNibble = 0;
    };

    class Report {
    public:
        // Kept for the layout of the handlers; never called.
        virtual void onReserved() {}
        virtual void onDualXYData(DualXYData /*data*/) {}
        // Only the software id of the reply that carried the change: the new
        // mode is read with GetMode.
        virtual void onModeChanged(unsigned int /*softwareId*/) {}
        virtual ~Report() = default;
    };

    virtual ~IIFeature6100TouchPadRawXY() = default;
    // Outputs may be null (the request is still sent) and are written only on
    // success.
    virtual bool GetInfo(RawXYInfo* info) = 0;
    virtual bool GetMode(u8* mode) = 0;
    // Function 2 with the mode, once the device is configured; the reply is
    // not read.
    virtual bool SetMode(u8 mode) = 0;
};

class IFeature6100TouchPadRawXY : public IIFeature6100TouchPadRawXY,
                                  public Producer<IIFeature6100TouchPadRawXY::Report> {
public:
    ~IFeature6100TouchPadRawXY() override = default;
};

class Feature6100TouchPadRawXY : public Feature,
                                 public IFeature6100TouchPadRawXY,
                                 public FeatureCreator<Feature6100TouchPadRawXY> {
public:
    static constexpr u32 kFeatureId = 0x6100;

    Feature6100TouchPadRawXY(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                             u32 protocol_kind);
    ~Feature6100TouchPadRawXY() override;

    bool GetInfo(RawXYInfo* info) override;
    bool GetMode(u8* mode) override;
    bool SetMode(u8 mode) override;

    // Every event report of 16 bytes or more, whatever its function, is a frame.
    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;
    // A reply of function 2 is a mode change; the payload is not read.
    void handleUnexpectedResponse(u32 function_id, u32 software_id,
                                  const std::vector<Byte>& payload) override;

    // The frame of a payload of at least 16 bytes.
    static DualXYData decode_frame(const std::vector<Byte>& payload);
};

} // namespace tarnic
