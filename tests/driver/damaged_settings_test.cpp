// Settings blocks that another process left damaged, read by a device of the
// model and played through its family's own tick: whatever the block holds,
// the report that leaves for the device carries no force at rest, none against
// the effects' sum and none beyond what the model allows.
#include <gtest/gtest.h>

#include <windows.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver/effect.h"
#include "driver/family_sim_threads.h"
#include "driver/global_data.h"
#include "driver/model_settings.h"
#include "driver/vdevice.h"
#include "global_data_test_support.h"

using namespace settings_test;

// Named, not anonymous: the test files are compiled together in batches.
namespace damaged_settings_test {

using Bytes = std::vector<BYTE>;

// One host-computed force on X, of the kind the curve shapes or of the kind
// it leaves alone (the host-simulated conditions).
class HeldForce final : public CEffect {
public:
    bool IsSimulated() override { return true; }
    DWORD IsPlaying() override { return 1; }
    DWORD Update(DWORD*) override { return 1; }
    HRESULT GetForce(int* x, int* y, DWORD* flag) override {
        *x = x_;
        *y = 0;
        *flag = shaped_ ? 1 : 0;
        return S_OK;
    }
    void Set(int x, bool shaped) {
        x_ = x;
        shaped_ = shaped;
    }

private:
    int x_ = 0;
    bool shaped_ = true;
};

// A device of one model that plays one held force.
class HeldForceDevice final : public CVDevice {
public:
    HeldForceDevice(CGlobalData* settings, std::uint16_t productId) {
        OpenModelSettings(settings, ModelId(productId));
        force_ = new HeldForce;
        effects_[0] = force_;
    }
    void SetForce(int x, bool shaped) {
        CVDeviceLock lock(*this);
        force_->Set(x, shaped);
    }

private:
    HeldForce* force_;
};

// The family's tick, with the report it last handed to the device kept (the
// device holds that force until the next one) and without the idle rest.
template <class Family>
class Recording final : public Family {
public:
    explicit Recording(CVDevice* device) : Family(device) {}
    ~Recording() override { this->Stop(); }
    bool WriteReport(BYTE* report, DWORD) override {
        last.assign(report, report + 8);
        return true;
    }
    Bytes last;

protected:
    void IdleSleep() override {}
};

enum class Kind { Wheel, Joystick, Rumble };

// What the device was last told, read back from the family's report.
struct Played {
    int force = 0; // -127..127 from the force byte
    BYTE forceByte = 0x80;
    BYTE left = 0; // rumble motors
    BYTE right = 0;
};

struct Model {
    std::uint16_t productId;
    Kind kind;
    std::function<CGlobalData*()> make;
};

const Model kModels[] = {
    {0xB10F, Kind::Wheel, [] { return new CArdwinGlobalData; }},
    {0xB10A, Kind::Wheel, [] { return new CFinnowGlobalData; }},
    {0xB10C, Kind::Wheel, [] { return new CMarnowGlobalData; }},
    {0xB105, Kind::Joystick, [] { return new CUstrelGlobalData; }},
    {0xB106, Kind::Joystick, [] { return new CDrennickGlobalData; }},
    {0xB101, Kind::Rumble, [] { return new CToravalGlobalData; }},
};

const Model& ModelOf(std::uint16_t productId) {
    for (const Model& model : kModels)
        if (model.productId == productId) return model;
    ADD_FAILURE() << "no model " << productId;
    return kModels[0];
}

// Ticks the model's family once per force and hands each report to check.
void PlayThroughTick(const Model& model, HeldForceDevice& device,
                     const std::function<void(int sum, bool shaped, const Played&)>& check) {
    std::unique_ptr<CSimThread> thread;
    std::function<Bytes()> last;
    switch (model.kind) {
    case Kind::Wheel: {
        auto* t = new Recording<CWheelSimThread>(&device);
        last = [t] { return t->last; };
        thread.reset(t);
        break;
    }
    case Kind::Joystick: {
        auto* t = new Recording<CJoystickSimThread>(&device);
        last = [t] { return t->last; };
        thread.reset(t);
        break;
    }
    case Kind::Rumble: {
        auto* t = new Recording<CToravalRumbleSimThread>(&device);
        last = [t] { return t->last; };
        thread.reset(t);
        break;
    }
    }
    for (bool shaped : {true, false}) {
        for (int sum : {-127, -90, -40, -1, 0, 1, 40, 90, 127}) {
            SCOPED_TRACE(std::string(shaped ? "force " : "condition ") + std::to_string(sum));
            device.SetForce(sum, shaped);
            thread->Tick();
            const Bytes report = last();
            ASSERT_EQ(report.size(), 8u) << "the first tick writes a report";
            Played played;
            switch (model.kind) {
            case Kind::Wheel:
            case Kind::Joystick: {
                const BYTE none = model.kind == Kind::Wheel ? 0x13 : 0x53;
                const BYTE some = model.kind == Kind::Wheel ? 0x11 : 0x51;
                // A block whose force switch reads off stops the device.
                if (report[1] == none || report[1] == 0xF3) break;
                ASSERT_EQ(report[1], some);
                ASSERT_EQ(report[2], 0x08);
                EXPECT_EQ(report[4], 0x80) << "no Y force";
                played.forceByte = report[3];
                played.force = report[3] - 0x80;
                break;
            }
            case Kind::Rumble:
                if (report[1] == 0xF3) break;
                ASSERT_EQ(report[1], 0x51);
                played.left = report[3];
                played.right = report[5];
                played.force = (played.left > played.right ? played.left : played.right) / 2;
                if (sum < 0) played.force = -played.force;
                break;
            }
            check(sum, shaped, played);
        }
    }
}

// The model's force curve at the strongest gain, 15000 over a threshold of 1.
int StrongestCurve(int magnitude) {
    return static_cast<int>(std::trunc(std::pow(magnitude / 127.0, 0.25) * 127.0 + 0.5));
}

struct Damage {
    const char* what;
    std::uint16_t productId;
    std::function<void(SettingsBlock&)> apply;
    // Whether the next opener gives the block its defaults again; a value a
    // client may set to anything is only checked where it is read.
    bool impossible = true;
};

class DamagedSettings : public ::testing::Test {
protected:
    void SetUp() override {
        for (const Model& model : kModels)
            DeleteModelKey(model.productId);
    }
    void TearDown() override { SetUp(); }
};

TEST_F(DamagedSettings, NoForceLeavesTheTickBeyondWhatTheModelAllows) {
    const auto zero = [](SettingsBlock& b) { std::memset(&b, 0, sizeof(b)); };
    const auto ones = [](SettingsBlock& b) { std::memset(&b, 0xFF, sizeof(b)); };
    const Damage damages[] = {
        {"zero block, wheel", 0xB10F, zero},
        {"zero block, bounded wheel", 0xB10A, zero},
        {"zero block, joystick", 0xB105, zero},
        {"zero block, rumble", 0xB101, zero},
        {"every byte 0xFF, wheel", 0xB10F, ones},
        {"every byte 0xFF, joystick", 0xB106, ones},
        {"every byte 0xFF, rumble", 0xB101, ones},
        {"threshold 0", 0xB10C, [](SettingsBlock& b) { b.curveThreshold = 0; }},
        {"threshold 15000", 0xB10C, [](SettingsBlock& b) { b.curveThreshold = 15000; }},
        {"threshold 0xFFFFFFFF", 0xB10C, [](SettingsBlock& b) { b.curveThreshold = 0xFFFFFFFF; }},
        {"bounds inverted", 0xB10F,
         [](SettingsBlock& b) {
             b.forceMinimum = 200;
             b.forceMaximum = 100;
         }},
        {"bounds without no force", 0xB10F,
         [](SettingsBlock& b) {
             b.forceMinimum = 0;
             b.forceMaximum = 0;
         }},
        {"bounds wider than the model's", 0xB10A,
         [](SettingsBlock& b) {
             b.forceMinimum = 0;
             b.forceMaximum = 255;
         }},
        {"rumble bounds that keep the motors running", 0xB101,
         [](SettingsBlock& b) { b.forceMinimum = 100; }},
        {"limits out of order", 0xB10C,
         [](SettingsBlock& b) {
             b.csDefaultK = 14;
             b.csMaxK = 13;
         }},
        {"limits wider than the model's", 0xB105, [](SettingsBlock& b) { b.csMaxK = 7; }},
        {"gains beyond their range", 0xB10F,
         [](SettingsBlock& b) {
             b.effectiveGain = 40000;
             b.effectiveSpringGain = 0xFFFFFFFF;
             b.effectiveDamperGain = 22501;
             b.deviceGain = 20000;
         }},
        {"gains beyond their range, joystick", 0xB106,
         [](SettingsBlock& b) { b.effectiveGain = 0x80000000; }},
        {"curve entries no gain makes", 0xB10F,
         [](SettingsBlock& b) {
             b.effectiveGain = 15000;
             b.forceCurve[1] = 127;
             b.forceCurve[40] = -3;
             b.forceCurve[90] = 1000;
         }},
        {"strengths beyond their range", 0xB10F,
         [](SettingsBlock& b) {
             b.overallStrength = 0x80000000;
             b.springStrength = 15001;
             b.damperStrength = 20000;
             b.centeringSpring = 0xFFFFFFFF;
         }},
        {"amplitude threshold beyond its range", 0xB101,
         [](SettingsBlock& b) {
             b.amplitudeBasedForce = 1;
             b.amplitudeBasedForceThreshold = 20000;
         },
         false},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.what);
        const Model& model = ModelOf(damage.productId);
        const ModelSettingsDefaults& defaults = ModelSettingsDefaultsOf(model.productId);
        ASSERT_FALSE(BlockExists(model.productId)) << "a block of the model is open elsewhere";
        HeldForceDevice device(model.make(), model.productId);
        CGlobalData* settings = device.GetSettings();
        ASSERT_NE(settings, nullptr);
        RawBlock raw(model.productId);
        ASSERT_TRUE(raw.Valid());
        damage.apply(*raw);
        const bool zeroBlock = std::string(damage.what).starts_with("zero block");
        const bool amplitudeBased = raw->amplitudeBasedForce != 0;

        PlayThroughTick(model, device, [&](int sum, bool, const Played& played) {
            const int magnitude = played.force < 0 ? -played.force : played.force;
            EXPECT_GE(played.force * sum, 0) << "a force against the sum";
            EXPECT_LE(magnitude, StrongestCurve(sum < 0 ? -sum : sum));
            if (sum == 0 || zeroBlock) {
                EXPECT_EQ(played.force, 0);
            }
            if (model.kind == Kind::Rumble) {
                for (BYTE motor : {played.left, played.right}) {
                    if (motor == 0) continue;
                    EXPECT_GE(motor, defaults.forceMinimum);
                    EXPECT_LE(motor, defaults.forceMaximum);
                }
                if (amplitudeBased) {
                    // A threshold beyond its range splits the motors where the
                    // default 6320 does: at 161.
                    const int level = played.left + played.right;
                    EXPECT_TRUE(played.left == 0 || played.right == 0);
                    EXPECT_EQ(played.right != 0, level >= 161) << level;
                } else {
                    EXPECT_EQ(played.right, 0);
                }
            } else {
                EXPECT_GE(played.forceByte, defaults.forceMinimum);
                EXPECT_LE(played.forceByte, defaults.forceMaximum);
            }
        });

        // What the settings object hands out of the damaged block.
        std::uint8_t low = 0, high = 0;
        settings->GetForceBounds(&low, &high);
        EXPECT_LE(defaults.forceMinimum, low);
        EXPECT_LE(low, defaults.neutralForce);
        EXPECT_LE(defaults.neutralForce, high);
        EXPECT_LE(high, defaults.forceMaximum);
        CenteringSpringLimits l{};
        settings->GetCenteringSpringLimits(&l.minK, &l.defaultK, &l.maxK, &l.minClip,
                                           &l.defaultClip, &l.maxClip);
        EXPECT_TRUE(l.minK <= l.defaultK && l.defaultK <= l.maxK && l.maxK <= defaults.limits.maxK);
        EXPECT_TRUE(l.minClip <= l.defaultClip && l.defaultClip <= l.maxClip &&
                    l.maxClip <= defaults.limits.maxClip);
        const std::uint32_t threshold = settings->GetCurveThreshold();
        EXPECT_TRUE(threshold >= 1 && threshold < 15000) << threshold;
        EXPECT_LE(settings->GetOverallStrength(), 15000u);
        EXPECT_LE(settings->GetSpringStrength(), 15000u);
        EXPECT_LE(settings->GetDamperStrength(), 15000u);
        EXPECT_LE(settings->GetCenteringSpring(), 15000u);
        EXPECT_LE(settings->GetDeviceGain(), 10000u);
        EXPECT_LE(settings->GetEffectiveGain(), 15000u);
        EXPECT_LE(settings->GetEffectiveSpringGain(), 22500u);
        EXPECT_LE(settings->GetEffectiveDamperGain(), 22500u);
        // The amplitude threshold is handed out as stored; the tick checked it.
        EXPECT_EQ(settings->GetAmplitudeBasedForceThreshold(), raw->amplitudeBasedForceThreshold);
        for (const std::uint32_t* source :
             {settings->GetEffectiveGainPointer(), settings->GetEffectiveSpringGainPointer(),
              settings->GetEffectiveDamperGainPointer(), settings->GetSpringStrengthPointer(),
              settings->GetDamperStrengthPointer()}) {
            const std::int32_t gain = CGlobalData::ReadGainSource(source);
            EXPECT_TRUE(gain >= 0 && gain <= 22500) << gain;
        }
        if (zeroBlock) {
            EXPECT_EQ(settings->GetForceEnabled(), 0u);
        }
        // Rebuilding the curve from a damaged block divides by nothing it holds.
        EXPECT_EQ(settings->BuildForceCurve(), S_OK);
        for (std::size_t i = 0; i < kForceCurveSize; ++i)
            ASSERT_TRUE(ForceCurveEntryValid(i, raw->forceCurve[i])) << i;

        // The next opener finds the block impossible and gives it the defaults again.
        damage.apply(*raw);
        std::unique_ptr<CGlobalData> next(model.make());
        next->Open(ModelId(model.productId));
        if (!damage.impossible) {
            EXPECT_EQ(raw->amplitudeBasedForceThreshold, 20000u);
            continue;
        }
        EXPECT_TRUE(SettingsBlockPlausible(*raw, next->ModelDefaults()));
        EXPECT_EQ(raw->curveThreshold, defaults.curveThreshold);
        EXPECT_EQ(raw->forceMinimum, defaults.forceMinimum);
        EXPECT_EQ(raw->forceMaximum, defaults.forceMaximum);
        EXPECT_EQ(raw->overallStrength, 10000u);
        EXPECT_EQ(raw->forceEnabled, 1u);
        EXPECT_EQ(settings->GetEffectiveGain(), 10000u);
    }
}

}  // namespace damaged_settings_test
