#pragma once

#include <array>
#include <memory>
#include <vector>

#include "async/producer.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Backlights: keyboard backlight 0x1981, backlight 0x1982 and keyboard
// backlight 0x1983, one form in three variants. Synchronous requests: false
// with the thread's last error (2 for a reply shorter than the operation
// reads); a null output is skipped, outputs are written only on success.
// An event payload shorter than the class's minimum sets 2 on the routing
// thread and publishes nothing.

class IIFeature1981KeyboardBacklight {
public:
    class Report {
    public:
        // Each 0 to 255.
        virtual void onBacklightChangeEvent(i16 /*first*/, i16 /*second*/, i16 /*third*/) {}
        virtual ~Report() = default;
    };

    virtual ~IIFeature1981KeyboardBacklight() = default;
    // Function 0: byte 0.
    virtual bool GetBacklightValue(u16* value) = 0;
    // Function 1 with the low byte only.
    virtual bool SetBacklightValue(u16 value) = 0;
};

class IFeature1981KeyboardBacklight : public IIFeature1981KeyboardBacklight,
                                      public Producer<IIFeature1981KeyboardBacklight::Report> {
public:
    ~IFeature1981KeyboardBacklight() override = default;
};

class Feature1981KeyboardBacklight : public Feature,
                                     public IFeature1981KeyboardBacklight,
                                     public FeatureCreator<Feature1981KeyboardBacklight> {
public:
    static constexpr u32 kFeatureId = 0x1981;

    Feature1981KeyboardBacklight(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                                 u32 protocol_kind);
    ~Feature1981KeyboardBacklight() override;

    bool GetBacklightValue(u16* value) override;
    bool SetBacklightValue(u16 value) override;

    // Every function: bytes 0, 1 and 2.
    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;
};

class IIFeature1982Backlight {
public:
    // The device's bytes as they are.
    enum class BacklightStatus : u8 {};
    enum class BacklightEffect : u8 {};

    struct BacklightSettingFlags {
        bool flag0 = false;
        bool flag1 = false;
        bool flag2 = false;
        bool flag3 = false;
    };

    class Report {
    public:
        virtual void onBacklightInfoEvent(Byte /*first*/, Byte /*second*/,
                                          BacklightStatus /*status*/, BacklightEffect /*effect*/) {}
        virtual ~Report() = default;
    };

    virtual ~IIFeature1982Backlight() = default;
    // Function 0: the settings (bit 0 of byte 0, bits 0-2 of byte 1), three
    // flags (bits 0-2 of byte 2) and seven flags (bits 0-6 of byte 3); five
    // bytes needed.
    virtual bool GetBacklightSettings(BacklightSettingFlags* settings, std::array<bool, 3>* three,
                                      std::array<bool, 7>* seven) = 0;
    // Function 1: flag 0, flags 1-3 in bits 0-2, the value.
    virtual bool SetBacklightSettings(const BacklightSettingFlags& settings, u8 value) = 0;
    // Function 2: bytes 0 to 3.
    virtual bool GetBacklightInfo(u8* first, u8* second, u8* third, u8* fourth) = 0;
    // Function 3.
    virtual bool SetBacklightValue(u8 value) = 0;
};

class IFeature1982Backlight : public IIFeature1982Backlight,
                              public Producer<IIFeature1982Backlight::Report> {
public:
    ~IFeature1982Backlight() override = default;
};

class Feature1982Backlight : public Feature,
                             public IFeature1982Backlight,
                             public FeatureCreator<Feature1982Backlight> {
public:
    static constexpr u32 kFeatureId = 0x1982;

    Feature1982Backlight(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                         u32 protocol_kind);
    ~Feature1982Backlight() override;

    bool GetBacklightSettings(BacklightSettingFlags* settings, std::array<bool, 3>* three,
                              std::array<bool, 7>* seven) override;
    bool SetBacklightSettings(const BacklightSettingFlags& settings, u8 value) override;
    bool GetBacklightInfo(u8* first, u8* second, u8* third, u8* fourth) override;
    bool SetBacklightValue(u8 value) override;

    // Function 0: bytes 0 to 3.
    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;
};

class IIFeature1983KeyboardBacklight {
public:
    // The device's byte as it is.
    enum class BacklightStatus : u8 {};

    class Report {
    public:
        virtual void onBacklightEventChange(Byte /*first*/, Byte /*second*/,
                                            BacklightStatus /*status*/) {}
        virtual ~Report() = default;
    };

    virtual ~IIFeature1983KeyboardBacklight() = default;
    // Function 0: bits 0-3 of byte 0.
    virtual bool GetBacklightFlags(bool* f0, bool* f1, bool* f2, bool* f3) = 0;
    // Function 1: bytes 0-1 big-endian, bits 0-3 of byte 2.
    virtual bool GetBacklightSettings(u16* value, bool* f0, bool* f1, bool* f2, bool* f3) = 0;
    // Function 2: the value big-endian, the flags in bits 0-3.
    virtual bool SetBacklightSettings(u16 value, bool f0, bool f1, bool f2, bool f3) = 0;
    // Function 3: bytes 0 to 2.
    virtual bool GetBacklightInfo(u8* first, u8* second, u8* third) = 0;
};

class IFeature1983KeyboardBacklight : public IIFeature1983KeyboardBacklight,
                                      public Producer<IIFeature1983KeyboardBacklight::Report> {
public:
    ~IFeature1983KeyboardBacklight() override = default;
};

class Feature1983KeyboardBacklight : public Feature,
                                     public IFeature1983KeyboardBacklight,
                                     public FeatureCreator<Feature1983KeyboardBacklight> {
public:
    static constexpr u32 kFeatureId = 0x1983;

    Feature1983KeyboardBacklight(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                                 u32 protocol_kind);
    ~Feature1983KeyboardBacklight() override;

    bool GetBacklightFlags(bool* f0, bool* f1, bool* f2, bool* f3) override;
    bool GetBacklightSettings(u16* value, bool* f0, bool* f1, bool* f2, bool* f3) override;
    bool SetBacklightSettings(u16 value, bool f0, bool f1, bool f2, bool f3) override;
    bool GetBacklightInfo(u8* first, u8* second, u8* third) override;

    // Function 0: bytes 0 to 2.
    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;
};

} // namespace tarnic
