#pragma once

#include <array>
#include <memory>

#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// LED state 0x18A1 (30 on/off flags in five bytes) and RF test 0x1890
// (radio-test commands around channel numbers 0 to 78). Synchronous
// requests without events: false with the thread's last error.

class IFeature18A1LEDState {
public:
    // Flags 0-5 in bits 0-5 of wire byte 0, flags 6-29 in wire bytes 2-4;
    // wire byte 1 and bits 6-7 of byte 0 carry none.
    struct LedStateFlags {
        std::array<u8, 30> flags{};
    };

    virtual ~IFeature18A1LEDState() = default;
    // Function 0: the flags (2 for a reply shorter than 5 bytes).
    virtual bool GetLedStateInfo(LedStateFlags& flags) = 0;
    // Function 1: the same.
    virtual bool GetLedState(LedStateFlags& flags) = 0;
    // Function 2: the five wire bytes.
    virtual bool SetLedState(const LedStateFlags& flags) = 0;
};

class Feature18A1LEDState : public Feature,
                            public IFeature18A1LEDState,
                            public FeatureCreator<Feature18A1LEDState> {
public:
    static constexpr u32 kFeatureId = 0x18A1;

    Feature18A1LEDState(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                        u32 protocol_kind);
    ~Feature18A1LEDState() override;

    bool GetLedStateInfo(LedStateFlags& flags) override;
    bool GetLedState(LedStateFlags& flags) override;
    bool SetLedState(const LedStateFlags& flags) override;
};

// Arguments are named by the request byte they fill: w0 32 bits big-endian
// in bytes 0-3, bN one byte, hN 16 bits big-endian, chN a channel (at most
// 78), sN a selector (not 16; its low byte is sent). A refused argument or a
// failed configuration step gives false with nothing sent and no last error
// of its own.
class IFeature1890RfTest {
public:
    virtual ~IFeature1890RfTest() = default;
    // Function 0: the result in reply bytes 0-1.
    virtual bool RunRfTest0(u32 w0, u8 b4, u32 ch5, u32 s6, u8 b7, u8 b8, u16 h9, u8 b11, u8 b12,
                            u32& result) = 0;
    virtual bool RunRfTest1(u32 ch0, u32 s1, u16 h2, u8 b4, u8 b5) = 0;
    virtual bool RunRfTest2(u32 ch0, u32 s1, u16 h2, u8 b4, u8 b5) = 0;
    virtual bool RunRfTest3(u32 ch0, u32 ch1, u32 s2, u8 b3, u8 b4, u8 b5, u16 h6) = 0;
    virtual bool RunRfTest4(u32 ch0, u32 ch1, u32 s2, u8 b3, u8 b4, u8 b5, u16 h6) = 0;
    virtual bool RunRfTest5(u32 w0, u8 b4, u32 ch5, u32 s6, u8 b7, u8 b8, u16 h9, u8 b11,
                            u8 b12) = 0;
    virtual bool RunRfTest6(u32 w0, u8 b4, u32 ch5, u32 s6, u8 b7, u16 h8, u8 b10) = 0;
};

class Feature1890RfTest : public Feature,
                          public IFeature1890RfTest,
                          public FeatureCreator<Feature1890RfTest> {
public:
    static constexpr u32 kFeatureId = 0x1890;

    Feature1890RfTest(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                      u32 protocol_kind);
    ~Feature1890RfTest() override;

    bool RunRfTest0(u32 w0, u8 b4, u32 ch5, u32 s6, u8 b7, u8 b8, u16 h9, u8 b11, u8 b12,
                    u32& result) override;
    bool RunRfTest1(u32 ch0, u32 s1, u16 h2, u8 b4, u8 b5) override;
    bool RunRfTest2(u32 ch0, u32 s1, u16 h2, u8 b4, u8 b5) override;
    bool RunRfTest3(u32 ch0, u32 ch1, u32 s2, u8 b3, u8 b4, u8 b5, u16 h6) override;
    bool RunRfTest4(u32 ch0, u32 ch1, u32 s2, u8 b3, u8 b4, u8 b5, u16 h6) override;
    bool RunRfTest5(u32 w0, u8 b4, u32 ch5, u32 s6, u8 b7, u8 b8, u16 h9, u8 b11, u8 b12) override;
    bool RunRfTest6(u32 w0, u8 b4, u32 ch5, u32 s6, u8 b7, u16 h8, u8 b10) override;
};

} // namespace tarnic
