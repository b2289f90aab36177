#pragma once

#include <array>
#include <memory>
#include <string>

#include "async/future.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// LED control, feature 0x1300: the device's LEDs one by one. A negative LED
// index is refused (46) before anything is sent; otherwise its low byte is
// the first parameter. The queued LED-state writes let a newer state for an
// LED replace one still waiting to be sent (the older fails with 79).
class IFeature1300LEDControl {
public:
    enum class LedType : u32 { Battery = 1, DPI = 2, Profile = 3, Logo = 4, Cosmetic = 5 };
    enum class LedMode : u32 {
        Off = 1,
        On = 2,
        Blink = 4,
        Traveling = 8,
        RampUp = 16,
        RampDown = 32,
        HeartBeat = 64,
        Breathing = 128,
    };
    enum class LedOnOffMode : u32 { AlwaysOff = 1, AlwaysOn = 2, OnThenOff = 4 };

    // Payload bytes 0, 1, 2, bytes 3-4 (big-endian) and byte 5.
    using LedInfo = std::array<u32, 5>;

    virtual ~IFeature1300LEDControl() = default;

    // Synchronous requests: false with the thread's last error (2 for a
    // reply shorter than the operation reads). Outputs are required (a null
    // one fails without a request) and written only on success.

    // Function 0: byte 0.
    virtual bool GetLedCount(u32* count) = 0;
    // Function 1.
    virtual bool GetLedInfo(int index, LedInfo* info) = 0;
    // Function 2: byte 0 is not 0.
    virtual bool GetControl(bool* enabled) = 0;
    // Function 3.
    virtual bool SetControl(u8 value) = 0;
    // Function 4: byte 1.
    virtual bool GetLedState(int index, u32* value) = 0;
    // Function 4: bytes 1 and 3, and byte 5 when byte 4 is 1.
    virtual bool GetLedStateEx(int index, u32* first, u32* second, u8* has_third, u32* third) = 0;
    // Function 5: the index and the four values big-endian. With no_wait it
    // is queued, coalescing, and true at once; its outcome is not seen.
    virtual bool SetLedState(int index, u16 value1, u16 value2, u16 value3, u16 value4,
                             bool no_wait) = 0;
    // Function 6: byte 1.
    virtual bool GetLedValue(int index, u32* value) = 0;
    // Function 7.
    virtual bool SetLedValue(int index, u8 value) = 0;
    // As SetLedState with no_wait, the outcome in the future.
    virtual future<void> SetLedStateAsync(int index, u16 value1, u16 value2, u16 value3,
                                          u16 value4) = 0;
};

const char* to_string(IFeature1300LEDControl::LedType type);
const char* to_string(IFeature1300LEDControl::LedMode mode);
const char* to_string(IFeature1300LEDControl::LedOnOffMode mode);
// The names of the set mode bits, bit 0 first, each followed by a blank.
std::string to_mode_list(u8 modes);

class Feature1300LEDControl : public Feature,
                              public IFeature1300LEDControl,
                              public FeatureCreator<Feature1300LEDControl> {
public:
    static constexpr u32 kFeatureId = 0x1300;

    Feature1300LEDControl(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                          u32 protocol_kind);
    ~Feature1300LEDControl() override;

    bool GetLedCount(u32* count) override;
    bool GetLedInfo(int index, LedInfo* info) override;
    bool GetControl(bool* enabled) override;
    bool SetControl(u8 value) override;
    bool GetLedState(int index, u32* value) override;
    bool GetLedStateEx(int index, u32* first, u32* second, u8* has_third, u32* third) override;
    bool SetLedState(int index, u16 value1, u16 value2, u16 value3, u16 value4,
                     bool no_wait) override;
    bool GetLedValue(int index, u32* value) override;
    bool SetLedValue(int index, u8 value) override;
    future<void> SetLedStateAsync(int index, u16 value1, u16 value2, u16 value3,
                                  u16 value4) override;

private:
    future<std::vector<Byte>> queue_led_state(int index, u16 value1, u16 value2, u16 value3,
                                              u16 value4);
};

} // namespace tarnic
