// The virtual-device families and models: settings by index, the centering
// spring, opening and closing with the models' own reports, pausing, and a
// wheel opened again after it was closed.

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver/com_server.h"
#include "driver/device_id_registry.h"
#include "driver/force_api.h"
#include "driver/global_data.h"
#include "driver/sim_thread.h"
#include "driver/vdevice.h"
#include "driver/vdevice_models.h"
#include "global_data_test_support.h"
#include "support/device_harness.h"
#include "support/sim_system.h"

// Named, not anonymous: the test files are compiled together in batches.
namespace models_test {

using krff::test::MakeReport;
using krff::test::OutputReader;
using krff::test::Report;
using krff::test::SimulatedJoystick;
using krff::test::SimulatedJoystickSetup;
using krff::test::SimulatedSystem;

// Builds a report of 65 bytes from its leading ones, so an expected value such as R({0, 0xF3}) is
// compared in full, including the zeroes after it.
Report R(std::initializer_list<BYTE> bytes) {
    return MakeReport(bytes, 65);
}

// Family devices without a settings object, as when it could not be made.
class BareWheel final : public CVHiResWheelDevice {};
class BareRumble final : public CVRumbleDevice {};

// Gives each test an attached driver, an empty simulated system and no stored settings for the
// models in kProducts. Settings outlive a device in the registry, so a test with another product
// must add it to that list or it may start from values left by an earlier one.
class Models : public ::testing::Test {
protected:
    void SetUp() override {
        DriverProcessAttach(GetModuleHandleW(nullptr));
        for (WORD product : kProducts)
            settings_test::DeleteModelKey(product);
    }
    void TearDown() override {
        // Also cleans up afterwards, so that stored values do not reach tests outside this
        // fixture.
        for (WORD product : kProducts)
            settings_test::DeleteModelKey(product);
    }

    // The container follows from the joystick id. Two joysticks in one test therefore need
    // different ids, or they would look like one device.
    SimulatedJoystick& AddJoystick(WORD productId, WORD joystickId = 4) {
        SimulatedJoystickSetup setup;
        setup.joystickId = joystickId;
        setup.productId = productId;
        setup.containerId = GUID{0x3D3D0000u + joystickId, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
        return system_.Add(setup);
    }

    static constexpr WORD kProducts[] = {0xB10F, 0xB101, 0xB105, 0xB110, 0xB106, 0xB108};
    SimulatedSystem system_;
};

// ---- settings by index

TEST_F(Models, SettingsByIndexFollowTheFamilysTable) {
    // The rows run in order on the same two devices, and each one sets a value, reads it back and
    // compares the change stamp. Gains accept up to 15000; the force switch and the persistent
    // flag accept any value. Indices 256 to 261 belong to the rumble family, which in turn has no
    // 3 or 6.
    CVArdwinWheelDevice wheel;
    CVToravalRumbleDevice rumble;
    struct Case {
        const char* name;
        bool rumble;
        DWORD index;
        DWORD value;
        HRESULT result;
        DWORD readBack;
    };
    const Case cases[] = {
        {"overall top", false, 0, 15000, S_OK, 15000},
        {"overall above", false, 0, 15001, E_INVALIDARG, 0},
        {"spring", false, 1, 7000, S_OK, 7000},
        {"damper", false, 2, 0, S_OK, 0},
        {"centering", false, 3, 12000, S_OK, 12000},
        {"centering above", false, 3, 15001, E_INVALIDARG, 0},
        {"force any", false, 4, 0xFFFFFFFF, S_OK, 0xFFFFFFFF},
        {"index 5", false, 5, 1, E_INVALIDARG, 0},
        {"persistent any", false, 6, 0xFFFFFFFF, S_OK, 0xFFFFFFFF},
        {"rumble-only index", false, 256, 1, E_INVALIDARG, 0},
        {"delta adjust on a wheel", false, 258, 1, E_INVALIDARG, 0},
        {"far index", false, 1000, 1, E_INVALIDARG, 0},
        {"rumble overall", true, 0, 15000, S_OK, 15000},
        {"rumble damper above", true, 2, 15001, E_INVALIDARG, 0},
        {"rumble centering", true, 3, 100, E_INVALIDARG, 0},
        {"rumble index 5", true, 5, 1, E_INVALIDARG, 0},
        {"rumble persistent", true, 6, 1, E_INVALIDARG, 0},
        {"rumble force any", true, 4, 0xFFFFFFFF, S_OK, 0xFFFFFFFF},
        {"amplitude", true, 256, 1, S_OK, 1},
        {"amplitude threshold", true, 257, 5000, S_OK, 5000},
        {"amplitude threshold beyond what the tick uses", true, 257, 20000, S_OK, 20000},
        {"x adjust low byte", true, 258, 0x1234, S_OK, 0x34},
        {"y adjust low byte", true, 259, 0x1FF, S_OK, 0xFF},
        {"adjust down", true, 260, 7, S_OK, 7},
        {"flip", true, 261, 1, S_OK, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CVDevice& device = c.rumble ? static_cast<CVDevice&>(rumble) : wheel;
        const DWORD stamp = device.GetSettings()->GetChangeStamp();
        // The stamps are compared for inequality below, so this leaves time for a new one to
        // differ from that of the row before.
        Sleep(2);
        // The fields are index, flag and value. Flag 0 changes the setting without storing it in
        // the registry.
        SettingRecord set{c.index, 0, c.value};
        EXPECT_EQ(device.SetSetting(&set), c.result);
        SettingRecord get{c.index, 0, 0xABCD};
        // An index can be readable although the value was refused. Setting 3 to 15001 on the wheel
        // fails, yet reading 3 works; setting 3 to 100 on the rumble device fails because the
        // index itself is unknown, so reading fails too.
        const bool served = SUCCEEDED(c.result) || (c.index <= 3 && c.value > 15000);
        EXPECT_EQ(device.GetSetting(&get), served ? S_OK : E_INVALIDARG);
        if (SUCCEEDED(c.result)) {
            // The adjust settings keep the low byte only, so 0x1234 reads back as 0x34 and 0x1FF
            // as 0xFF.
            EXPECT_EQ(get.value, c.readBack);
            EXPECT_NE(device.GetSettings()->GetChangeStamp(), stamp);
        } else {
            // A refused index leaves the record's value alone; a refused
            // value changes nothing.
            if (!served) {
                EXPECT_EQ(get.value, 0xABCDu);
            }
            // The stamp makes devices apply their settings again, so a refused value must not move
            // it.
            EXPECT_EQ(device.GetSettings()->GetChangeStamp(), stamp);
        }
    }
    EXPECT_EQ(wheel.SetSetting(nullptr), E_POINTER);
    EXPECT_EQ(wheel.GetSetting(nullptr), E_POINTER);
}

// An effective gain is the overall gain times the specific one, divided by 10000. With overall at
// 5000, an untouched spring gives 5000, a spring of 12000 gives 6000 and a damper of 8000 gives
// 4000.
TEST_F(Models, GainSettingsRecomputeTheEffectiveGainsAndTheFlagStoresThem) {
    CVArdwinWheelDevice wheel;
    CGlobalData* settings = wheel.GetSettings();
    SettingRecord overall{0, 0, 5000};
    ASSERT_EQ(wheel.SetSetting(&overall), S_OK);
    EXPECT_EQ(settings->GetEffectiveGain(), 5000u);
    EXPECT_EQ(settings->GetEffectiveSpringGain(), 5000u);
    SettingRecord spring{1, 0, 12000};
    ASSERT_EQ(wheel.SetSetting(&spring), S_OK);
    EXPECT_EQ(settings->GetEffectiveSpringGain(), 6000u);
    // Flag 0 wrote nothing to the registry.
    EXPECT_TRUE(settings_test::ReadRegistryDwords(0xB10F).empty());

    // Flag 1 stores the whole block and not just this value: the spring strength, set earlier with
    // flag 0, is in the registry afterwards as well.
    SettingRecord damper{2, 1, 8000};
    ASSERT_EQ(wheel.SetSetting(&damper), S_OK);
    EXPECT_EQ(settings->GetEffectiveDamperGain(), 4000u);
    const auto stored = settings_test::ReadRegistryDwords(0xB10F);
    ASSERT_TRUE(stored.count(L"DamperStrength"));
    EXPECT_EQ(stored.at(L"DamperStrength"), 8000u);
    EXPECT_EQ(stored.at(L"SpringStrength"), 12000u);
}

// The tick reads the amplitude threshold through its range check; the
// settings keep and store what was set.
TEST_F(Models, AnAmplitudeThresholdIsKeptAndStoredAsItWasSet) {
    CVToravalRumbleDevice rumble;
    SettingRecord set{257, 1, 20000};
    ASSERT_EQ(rumble.SetSetting(&set), S_OK);
    EXPECT_EQ(settings_test::ReadRegistryDwords(0xB101).at(L"AmplitudeBasedForceThreshold"),
              20000u);

    // The registry's value is out of the loading range, so the block keeps its own.
    CVToravalRumbleDevice second;
    // The second device has set nothing itself. It reads 20000 because devices of one model share
    // a settings block, and the first device is still alive.
    SettingRecord get{257, 0, 0};
    ASSERT_EQ(second.GetSetting(&get), S_OK);
    EXPECT_EQ(get.value, 20000u);
    // Storing from the second device must write the kept 20000 and not a value cut to the range.
    second.GetSettings()->StoreRegistry();
    EXPECT_EQ(settings_test::ReadRegistryDwords(0xB101).at(L"AmplitudeBasedForceThreshold"),
              20000u);

    // A threshold within the range comes back from the registry.
    SettingRecord within{257, 1, 7000};
    ASSERT_EQ(rumble.SetSetting(&within), S_OK);
    // Changes the block but not the registry, which still holds 7000. Reading 7000 after the load
    // therefore proves that it came from the registry.
    rumble.GetSettings()->SetAmplitudeBasedForceThreshold(20000, 0, 1);
    rumble.GetSettings()->LoadRegistry();
    ASSERT_EQ(rumble.GetSetting(&get), S_OK);
    EXPECT_EQ(get.value, 7000u);
}

// Reads answer fixed defaults: 10000 for gains, 1 for the persistent spring and 6320 for the
// amplitude threshold. Sets return S_OK although there is nowhere to keep the value.
TEST_F(Models, WithoutSettingsTheFamiliesAnswerTheirDefaults) {
    BareWheel wheel;
    BareRumble rumble;
    struct Case {
        CVDevice* device;
        DWORD index;
        DWORD value;
    };
    const Case cases[] = {
        {&wheel, 0, 10000},  {&wheel, 3, 10000}, {&wheel, 4, 0},    {&wheel, 6, 1},
        {&rumble, 2, 10000}, {&rumble, 4, 0},    {&rumble, 256, 0}, {&rumble, 257, 6320},
        {&rumble, 258, 0},   {&rumble, 261, 0},
    };
    for (const Case& c : cases) {
        SettingRecord get{c.index, 0, 0xABCD};
        EXPECT_EQ(c.device->GetSetting(&get), S_OK) << c.index;
        EXPECT_EQ(get.value, c.value) << c.index;
        SettingRecord set{c.index, 1, 5};
        EXPECT_EQ(c.device->SetSetting(&set), S_OK) << c.index;
    }
    SettingRecord above{0, 0, 15001};
    // The range check comes before the lack of settings matters, so a gain above 15000 is refused
    // here too.
    EXPECT_EQ(wheel.SetSetting(&above), E_INVALIDARG);
}

// ---- a closed device

TEST_F(Models, AClosedDeviceRefusesTheCenteringSpringAndSendsNothing) {
    // The joystick has id 4, while Init asks for 9. It is there to show that the wheel, never
    // opened, sends nothing to a device that could receive it.
    SimulatedJoystick& joystick = AddJoystick(0xB10F);
    CVArdwinWheelDevice wheel;
    EXPECT_EQ(wheel.Init(9), E_FAIL) << "no joystick of that id";
    EXPECT_EQ(wheel.GetSimThread(), nullptr);
    // Of the calls here the centering spring is the one that reports the missing handle; the
    // others, including a repeated Close, succeed without doing anything on the device.
    EXPECT_EQ(wheel.SetCenteringSpring(10000), E_HANDLE);
    EXPECT_EQ(wheel.ApplySettings(), S_OK);
    EXPECT_EQ(wheel.OnStateChanged(), S_OK);
    EXPECT_EQ(wheel.SendForceFeedbackCommand(DISFFC_PAUSE), S_OK);
    EXPECT_EQ(wheel.Close(), S_OK);
    EXPECT_EQ(wheel.Close(), S_OK);
    // Reports are written by a separate thread, so a wrong one would need a moment to arrive.
    Sleep(30);
    EXPECT_TRUE(joystick.OutputReports().empty());
}

// ---- the centering spring on open devices

TEST_F(Models, CenteringSpringFollowsStrengthActuatorsAndPersistence) {
    // The spring acts when the actuators are off or when it is set to be persistent. Each call
    // sends two reports, the spring's values and then 0x14 to let it act or 0xF5 to stop it. The
    // state is the clip value while it acts and 0 otherwise.
    AddJoystick(0xB105);
    SimulatedJoystick& joystick = AddJoystick(0xB10F, 5);
    {
        // The low-resolution joystick: 15000 gives K 5, sent as 6, and clip 101.
        CVUstrelJoystickDevice stick;
        SimulatedJoystick* stickJoystick = nullptr;
        for (SimulatedJoystick* j : system_.Devices())
            if (j->Setup().productId == 0xB105) stickJoystick = j;
        ASSERT_NE(stickJoystick, nullptr);
        OutputReader reader(*stickJoystick);
        ASSERT_EQ(stick.Init(4), S_OK);
        EXPECT_EQ(reader.Take(1), (std::vector<Report>{R({0, 0x53})}));
        ASSERT_EQ(stick.SendForceFeedbackCommand(DISFFC_SETACTUATORSON), S_OK);
        // Drops the two reports that switching the actuators on causes, so the next Take starts
        // with those of SetCenteringSpring.
        reader.Take(2);
        ASSERT_EQ(stick.SetCenteringSpring(15000), S_OK);
        EXPECT_EQ(reader.Take(2),
                  (std::vector<Report>{R({0, 0xFE, 0x03, 0x06, 0x06, 0x65, 0, 0}), R({0, 0xF5})}));
        // The actuators are on and the spring is not persistent, so the state is 0 although the
        // values were sent.
        EXPECT_EQ(stick.GetCenteringSpringState(), 0u);
    }

    CVArdwinWheelDevice wheel;
    OutputReader reader(joystick);
    ASSERT_EQ(wheel.Init(5), S_OK);
    reader.Take(1);
    CGlobalData* settings = wheel.GetSettings();
    struct Case {
        const char* name;
        DWORD command; // 0: none
        DWORD persistent;
        DWORD strength;
        std::vector<Report> sent;
        DWORD state;
    };
    // Limits 0, 6, 15 and 0, 180, 255.
    const Case cases[] = {
        {"actuators off", 0, 0, 10000, {R({0, 0xFE, 0x0D, 6, 6, 180}), R({0, 0x14})}, 180},
        {"half strength", 0, 0, 5000, {R({0, 0xFE, 0x0D, 3, 3, 90}), R({0, 0x14})}, 90},
        {"on, not persistent",
         DISFFC_SETACTUATORSON,
         0,
         10000,
         {R({0, 0xFE, 0x0D, 6, 6, 180}), R({0, 0xF5})},
         0},
        {"on, persistent", 0, 1, 15000, {R({0, 0xFE, 0x0D, 15, 15, 255}), R({0, 0x14})}, 255},
    };
    // The rows build on each other: the third switches the actuators on and the fourth relies on
    // that. Strength is interpolated between the limits at 0, 10000 and 15000, so 5000 gives 3 of
    // 6 and 90 of 180, and 15000 gives 15 and 255.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings->SetPersistentCenteringSpring(c.persistent, 0, 1);
        if (c.command) {
            // The command itself re-applies the spring with the settings' strength.
            ASSERT_EQ(wheel.SendForceFeedbackCommand(c.command), S_OK);
            reader.Take(2);
        }
        ASSERT_EQ(wheel.SetCenteringSpring(c.strength), S_OK);
        EXPECT_EQ(reader.Take(c.sent.size()), c.sent);
        EXPECT_EQ(settings->GetCenteringSpringState(), c.state);
    }
}

// This family has no separate spring command. Its centering values are fields of the one 64-byte
// report, and an inactive spring is a report with those fields at zero.
TEST_F(Models, TheFlightSystemWritesItsCenteringFieldsIntoItsReport) {
    SimulatedJoystickSetup setup;
    setup.joystickId = 4;
    setup.productId = 0xB108;
    setup.containerId = GUID{0x3D3D0204, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    setup.outputReportLength = 64;
    SimulatedJoystick& joystick = system_.Add(setup);
    settings_test::DeleteModelKey(0xB108);
    CVNorvathJoystickDevice stick;
    OutputReader reader(joystick);
    ASSERT_EQ(stick.Init(4), S_OK);
    const Report cleared = MakeReport({2}, 64);
    // The level is written at offsets 4 and 34, each time followed by 0x7F and 0x46. It is the
    // strength divided by 300, so 15000 gives 50 and 7500 gives 25.
    const auto fields = [&](BYTE level) {
        Report report = cleared;
        for (std::size_t at : {4u, 34u}) {
            report[at] = level;
            report[at + 1] = 0x7F;
            report[at + 2] = 0x46;
        }
        return report;
    };
    struct Case {
        const char* name;
        DWORD command;
        DWORD persistent;
        DWORD strength;
        std::vector<Report> sent;
    };
    const Case cases[] = {
        {"actuators off", 0, 0, 15000, {fields(50)}},
        {"on, not persistent", DISFFC_SETACTUATORSON, 0, 15000, {cleared}},
        {"on, persistent", 0, 1, 7500, {fields(25)}},
        {"on, persistent, zero", 0, 1, 0, {fields(0)}},
    };
    // As with the wheel, the actuators stay on from the second row onwards. The last row shows
    // that a persistent spring of strength 0 still writes the two fixed bytes, unlike the cleared
    // report.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stick.GetSettings()->SetPersistentCenteringSpring(c.persistent, 0, 1);
        if (c.command) {
            ASSERT_EQ(stick.SendForceFeedbackCommand(c.command), S_OK);
        }
        ASSERT_EQ(stick.SetCenteringSpring(c.strength), S_OK);
        EXPECT_EQ(reader.Take(c.sent.size()), c.sent);
    }
    ASSERT_EQ(stick.Close(), S_OK);
    EXPECT_EQ(stick.SetCenteringSpring(10000), E_HANDLE);
    settings_test::DeleteModelKey(0xB108);
}

// Nothing here calls SetCenteringSpring. The device's thread compares the block's stamp with the
// one it applied last and sends the spring again when they differ. Strength 5000 gives 3, 3 and
// 90, and 0x14 follows because the actuators are off.
TEST_F(Models, ANewChangeStampReappliesTheCenteringSpringAtTheNextTick) {
    SimulatedJoystick& joystick = AddJoystick(0xB10F);
    CVArdwinWheelDevice wheel;
    OutputReader reader(joystick);
    ASSERT_EQ(wheel.Init(4), S_OK);
    reader.Take(1);
    // A new stamp, as any device of the model in any process makes it; the
    // device that made it applies it too.
    Sleep(5);
    SettingRecord centering{3, 0, 5000};
    ASSERT_EQ(wheel.SetSetting(&centering), S_OK);
    EXPECT_EQ(reader.Take(2), (std::vector<Report>{R({0, 0xFE, 0x0D, 3, 3, 90}), R({0, 0x14})}));
    // The applied stamp must catch up with the block's, or each later tick would send the spring
    // again.
    EXPECT_EQ(wheel.GetAppliedStamp(), wheel.GetSettings()->GetChangeStamp());
    EXPECT_FALSE(wheel.SettingsChanged());
}

// ---- pause, open and close reports, re-open

// Every parameter of an effect, and its start.
constexpr DWORD kStartEffect = DIEP_DURATION | DIEP_GAIN | DIEP_TRIGGERBUTTON | DIEP_AXES |
                               DIEP_DIRECTION | DIEP_TYPESPECIFICPARAMS | DIEP_START;

// Waits, at most 5 s, until the device received a report equal to `wanted`
// after the first `from` reports.
bool WaitForReport(const SimulatedJoystick& joystick, std::size_t from, const Report& wanted) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The reports are looked at before the time is, so one that is already there is found without
    // waiting. Each round takes the whole list anew, because the device's thread keeps adding to
    // it.
    do {
        const auto reports = joystick.OutputReports();
        for (std::size_t i = from; i < reports.size(); ++i)
            if (reports[i].bytes == wanted) return true;
        Sleep(5);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// The start index must not exceed the number of reports so far. Callers take it from an earlier
// All().size().
std::vector<Report> ReportsFrom(const OutputReader& reader, std::size_t from) {
    const std::vector<Report> all = reader.All();
    return std::vector<Report>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
}

// Waits, at most 5 s, until `done` answers true.
bool WaitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        // Asks once more after the deadline, so a condition that came true during the last sleep
        // still counts.
        if (std::chrono::steady_clock::now() > deadline) return done();
        Sleep(2);
    }
    return true;
}

TEST_F(Models, APausedDeviceHoldsItsReportsUntilItContinues) {
    SimulatedJoystick& joystick = AddJoystick(0xB10F);
    CVArdwinWheelDevice wheel;
    OutputReader reader(joystick);
    ASSERT_EQ(wheel.Init(4), S_OK);
    reader.Take(1);
    ASSERT_EQ(wheel.SendForceFeedbackCommand(DISFFC_PAUSE), S_OK);
    // The pause holds the thread after the step it is in, which may still
    // send the spring that the pause itself queued.
    reader.Settle();
    // Queued, not written, while paused.
    ASSERT_EQ(wheel.SetGain(9000), S_OK);
    const std::vector<Report> whilePaused = reader.Take(0);
    EXPECT_TRUE(whilePaused.empty()) << krff::test::Dump(whilePaused);
    ASSERT_EQ(wheel.SendForceFeedbackCommand(DISFFC_CONTINUE), S_OK);
    const std::vector<Report> sent = reader.Take(2);
    // The continue may bring more than the spring, so two reports are the least expected, and the
    // spring must come first. Its 180 is the value for strength 10000; the device gain of 9000
    // does not scale it.
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[0], R({0, 0xFE, 0x0D, 6, 6, 180}));
    EXPECT_EQ(sent[1], R({0, 0x14}));
}

// A wheel that DirectInput paused, closed and opened again (as the bridge does
// when the wheel leaves and comes back) stays paused: its new thread writes
// nothing, not even the effect that plays, until the device continues.
TEST_F(Models, AWheelPausedAndOpenedAgainWritesNothingUntilItContinues) {
    SimulatedJoystick& joystick = AddJoystick(0xB110);
    CVHirselWheelDevice wheel;
    OutputReader reader(joystick);
    const Report open = R({0, 0x09, 0x03});
    const Report close = R({0, 0x09, 0x01});
    const Report stop = R({0, 0xF3});
    ASSERT_EQ(wheel.Init(4), S_OK);
    reader.Take(2);
    // A constant force is started before the pause so that there is something the reopened device
    // would send if the pause were lost.
    const krff::test::EffectParams constant(0);
    DWORD handle = 0;
    ASSERT_EQ(wheel.DownloadEffect(0, &handle, &constant.effect, kStartEffect), S_OK);
    // Full strength east.
    const Report force = R({0, 0x11, 0x08, 0xFF, 0x80});
    ASSERT_TRUE(WaitForReport(joystick, 0, force));

    ASSERT_EQ(wheel.SendForceFeedbackCommand(DISFFC_PAUSE), S_OK);
    ASSERT_EQ(wheel.Close(), S_OK);
    reader.Settle();
    // Takes the device lock, because Init and Close replace the thread. The pointer is null while
    // the device is closed, which counts as not held.
    const auto held = [&] {
        CVDeviceLock lock(wheel);
        CSimThread* thread = wheel.GetSimThread();
        return thread && thread->FirstWaitBegun();
    };
    // The first pass closes the paused wheel again, to show that nothing but the open report was
    // written; the second lets it continue and expects the force back. Pausing once must last
    // through both openings.
    for (int pass = 0; pass < 2; ++pass) {
        const std::size_t from = reader.All().size();
        ASSERT_EQ(wheel.Init(4), S_OK);
        // Held before its first step, the thread has written nothing.
        ASSERT_TRUE(WaitUntil(held));
        DIDEVICESTATE state{};
        // GetForceFeedbackState is called with a structure that states its size, as DirectInput
        // structures do.
        state.dwSize = sizeof(state);
        ASSERT_EQ(wheel.GetForceFeedbackState(&state), S_OK);
        EXPECT_TRUE(state.dwState & DIGFFS_PAUSED);
        if (pass == 0) {
            // The close report, written after that point, shows that nothing
            // came before it but the open report.
            ASSERT_EQ(wheel.Close(), S_OK);
            ASSERT_TRUE(WaitForReport(joystick, from, stop));
            // An unpaused opening also sends 0x13 right after the open report. Its absence here
            // shows that the thread was held before its first step.
            EXPECT_EQ(ReportsFrom(reader, from), (std::vector<Report>{open, close, stop}));
            continue;
        }
        ASSERT_EQ(wheel.SendForceFeedbackCommand(DISFFC_CONTINUE), S_OK);
        EXPECT_TRUE(WaitForReport(joystick, from, force));
    }
}

TEST_F(Models, OpenAndCloseReportsOfTheWheelsThatHaveThem) {
    // Reports longer than the usual 65 bytes go out whole, zero-filled.
    SimulatedJoystickSetup setup;
    setup.joystickId = 4;
    setup.productId = 0xB110;
    setup.containerId = GUID{0x3D3D0104, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    setup.outputReportLength = 80;
    SimulatedJoystick& joystick = system_.Add(setup);
    // Reports are compared in full, so this test needs expected values of 80 bytes and not the 65
    // that R gives.
    const auto L = [](std::initializer_list<BYTE> bytes) { return MakeReport(bytes, 80); };
    // Declared outside the block, because the last check reads what the wheel's destructor sent.
    OutputReader reader(joystick);
    {
        CVHirselWheelDevice wheel;
        ASSERT_EQ(wheel.Init(4), S_OK);
        EXPECT_EQ(reader.Take(2), (std::vector<Report>{L({0, 0x09, 0x03}), L({0, 0x13})}));
        ASSERT_EQ(wheel.Close(), S_OK);
        EXPECT_EQ(reader.Take(2), (std::vector<Report>{L({0, 0x09, 0x01}), L({0, 0xF3})}));
        // A closed device has nothing to send a close report through.
        ASSERT_EQ(wheel.Close(), S_OK);
        ASSERT_EQ(wheel.Init(4), S_OK);
        // Taking exactly these two also shows that the second Close sent nothing, since a report
        // from it would come first.
        EXPECT_EQ(reader.Take(2), (std::vector<Report>{L({0, 0x09, 0x03}), L({0, 0x13})}));
    }
    // Destroyed without Close: the thread's stop report, no close report.
    EXPECT_EQ(reader.Take(1), (std::vector<Report>{L({0, 0xF3})}));
}

TEST_F(Models, AWheelOpenedAgainResendsItsNativeEffects) {
    SimulatedJoystick& joystick = AddJoystick(0xB10F);
    CVArdwinWheelDevice wheel;
    OutputReader reader(joystick);
    ASSERT_EQ(wheel.Init(4), S_OK);
    reader.Take(1);
    ASSERT_EQ(wheel.SendForceFeedbackCommand(DISFFC_SETACTUATORSON), S_OK);
    reader.Take(2);

    // A full-strength spring on X.
    const krff::test::EffectParams spring(7);
    DWORD handle = 0;
    ASSERT_EQ(wheel.DownloadEffect(7, &handle, &spring.effect, kStartEffect), S_OK);
    // The spring is sent to the device once as a command of its own, and the device then plays it.
    // After a reopening it must therefore be sent again, or it would be lost.
    const Report slot = R({0, 0x21, 0x0B, 0x80, 0x80, 0xFF, 0x01, 0xFF});
    EXPECT_EQ(reader.Take(1), (std::vector<Report>{slot}));

    // What the library's removal and arrival do.
    ASSERT_EQ(wheel.Close(), S_OK);
    EXPECT_EQ(reader.Take(1), (std::vector<Report>{R({0, 0xF3})}));
    ASSERT_EQ(wheel.Init(4), S_OK);
    const std::vector<Report> reopened = reader.Take(2);
    // The opening report comes first and the spring follows, byte for byte as it was before the
    // close.
    EXPECT_EQ(reopened, (std::vector<Report>{R({0, 0x13}), slot}));
    DWORD status = 0;
    // The handle stays valid across Close and Init, so the application can go on using its effect.
    ASSERT_EQ(wheel.GetEffectStatus(handle, &status), S_OK);
    EXPECT_EQ(status, static_cast<DWORD>(DIEGES_PLAYING));
    ASSERT_EQ(wheel.DestroyEffect(handle), S_OK);

    // Downloaded and started while the wheel is closed: it plays once the
    // wheel opens.
    ASSERT_EQ(wheel.Close(), S_OK);
    reader.Take(1);
    // A handle of 0 asks for a new effect. The old one was destroyed above, so that the spring
    // report at the end can only come from this download.
    handle = 0;
    ASSERT_EQ(wheel.DownloadEffect(7, &handle, &spring.effect, kStartEffect), S_OK);
    // The download succeeds on the closed wheel but is kept for later, so no report may appear
    // yet.
    EXPECT_TRUE(reader.Take(0).empty());
    ASSERT_EQ(wheel.Init(4), S_OK);
    EXPECT_EQ(reader.Take(2), (std::vector<Report>{R({0, 0x13}), slot}));
}

// ---- the force switch

// Switched off, through the custom force API or the shared block, force stops
// on the device once, with the family's stop state, and nothing else reaches
// the device while the switch stays off, though effects are stopped,
// destroyed and updated meanwhile. Switched on again, what still plays comes
// back, and what was stopped or destroyed does not.
TEST_F(Models, TheForceSwitchStopsTheDeviceOnceAndOnlyWhatStillPlaysComesBack) {
    // Each row runs the same sequence on one family. The families differ in the report that stops
    // the force, and in whether conditions have commands of their own or are part of the one force
    // report.
    struct Case {
        const char* name;
        WORD product;
        std::function<std::unique_ptr<CVDevice>()> make;
        bool throughApi;
        Report stop;
        // The family plays its conditions through slot commands.
        bool slotCommands;
    };
    const Case cases[] = {
        {"wheel, through the custom force API", 0xB10F,
         [] { return std::make_unique<CVArdwinWheelDevice>(); }, true, R({0, 0xF3}), true},
        {"joystick, through the block", 0xB106,
         [] { return std::make_unique<CVDrennickJoystickDevice>(); }, false, R({0, 0xF3}), true},
        {"rumble, through the block", 0xB101,
         [] { return std::make_unique<CVToravalRumbleDevice>(); }, false, R({0, 0xF3}), false},
        {"flight system, through the block", 0xB108,
         [] { return std::make_unique<CVNorvathJoystickDevice>(); }, false, R({2}), false},
    };
    IClassFactory* factory = nullptr;
    ASSERT_EQ(ServerGetClassObject(CLSID_KRJoyForceAPI, IID_IClassFactory,
                                   reinterpret_cast<void**>(&factory)),
              S_OK);
    IKRJoyForceAPI* api = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IKRJoyForceAPI, reinterpret_cast<void**>(&api)),
              S_OK);
    // The API object keeps itself alive, so the factory is not needed after the creation.
    factory->Release();
    // Counts up with each row, so every family gets a joystick id and a container of its own in
    // the shared system.
    WORD joystickId = 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedJoystick& joystick = AddJoystick(c.product, joystickId);
        OutputReader reader(joystick);
        std::unique_ptr<CVDevice> device = c.make();
        // Changes the switch by one of two routes, through the API's setting 4 or directly in the
        // device's block. Both have to reach the device's thread.
        auto setForce = [&](DWORD value) {
            if (c.throughApi) {
                SettingRecord record{4, 0, value};
                EXPECT_EQ(api->SetSetting(65, &record), S_OK);
            } else {
                device->GetSettings()->SetForceEnabled(value, 0, 1);
            }
        };
        // Switched on before the opening, so the run starts from a known state and not from a
        // default.
        setForce(1);
        ASSERT_EQ(device->Init(joystickId++), S_OK);
        ASSERT_EQ(device->SetGain(10000), S_OK);
        reader.Settle();

        krff::test::EffectParams constant(0), spring(7), damper(8);
        DWORD constantHandle = 0, springHandle = 0, damperHandle = 0;
        ASSERT_EQ(device->DownloadEffect(0, &constantHandle, &constant.effect, kStartEffect), S_OK);
        reader.Settle();
        // Recorded while the constant force plays alone. It is the reference for what must return
        // at the end, so it has to be taken before the spring and the damper start.
        const Report constantOnly = reader.All().back();
        ASSERT_EQ(device->DownloadEffect(7, &springHandle, &spring.effect, kStartEffect), S_OK);
        ASSERT_EQ(device->DownloadEffect(8, &damperHandle, &damper.effect, kStartEffect), S_OK);
        reader.Settle();

        const std::size_t beforeOff = reader.All().size();
        setForce(0);
        ASSERT_TRUE(WaitForReport(joystick, beforeOff, c.stop));
        // What a tick already under way sent may come first; nothing after.
        EXPECT_EQ(device->StopEffect(springHandle), S_OK);
        EXPECT_EQ(device->DestroyEffect(damperHandle), S_OK);
        constant.Weaken(false);
        EXPECT_EQ(
            device->DownloadEffect(0, &constantHandle, &constant.effect, DIEP_TYPESPECIFICPARAMS),
            S_OK);
        // Leaves time for several ticks, any of which could wrongly send something.
        Sleep(100);
        std::vector<Report> whileOff = ReportsFrom(reader, beforeOff);
        const auto stopAt = std::find(whileOff.begin(), whileOff.end(), c.stop);
        ASSERT_NE(stopAt, whileOff.end());
        // Compares everything from the first stop report to the end with that single report, so a
        // repeated stop fails as well as a new force.
        EXPECT_EQ(std::vector<Report>(stopAt, whileOff.end()), std::vector<Report>{c.stop})
            << krff::test::Dump(whileOff);

        const std::size_t beforeOn = reader.All().size();
        setForce(1);
        // Waits for the same bytes as the reference: the constant force comes back by itself,
        // without being started again.
        ASSERT_TRUE(WaitForReport(joystick, beforeOn, constantOnly))
            << krff::test::Dump(ReportsFrom(reader, beforeOn));
        reader.Settle();
        const std::vector<Report> afterOn = ReportsFrom(reader, beforeOn);
        if (c.slotCommands) {
            for (const Report& report : afterOn)
                EXPECT_TRUE(report[1] != 0x21 && report[1] != 0x41 && report[1] != 0x81)
                    << "a stopped or destroyed condition came back" << krff::test::Dump(afterOn);
        } else {
            // These families send the sum of what plays, so a condition that came back would
            // change the last report.
            EXPECT_EQ(afterOn.back(), constantOnly) << krff::test::Dump(afterOn);
        }
        DWORD status = 0;
        EXPECT_EQ(device->GetEffectStatus(constantHandle, &status), S_OK);
        EXPECT_EQ(status, static_cast<DWORD>(DIEGES_PLAYING));
        EXPECT_EQ(device->GetEffectStatus(springHandle, &status), S_OK);
        // Stopped is not destroyed: the spring's handle is still valid and reports no status
        // flags, while the damper's is refused.
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(device->GetEffectStatus(damperHandle, &status), E_INVALIDARG);
    }
    // A count of zero shows that no other reference to the API object was left behind.
    EXPECT_EQ(api->Release(), 0u);
}

TEST_F(Models, TheLibraryWheelRegistersWhetherOrNotItOpened) {
    AddJoystick(0xB10F);
    auto first = std::make_unique<CVArdwinWheelDevice>();
    auto second = std::make_unique<CVArdwinWheelDevice>();
    // Construction does not register the wheel; id 0 stands for not registered.
    EXPECT_EQ(first->GetRegistryId(), 0u);
    EXPECT_EQ(first->Init(9), E_FAIL);
    // Init fails for lack of a joystick, yet the wheel is registered, so that it can be found by
    // its id before a device is there.
    EXPECT_GE(first->GetRegistryId(), DeviceIdRegistry::kFirstId);
    ASSERT_EQ(second->Init(4), S_OK);
    EXPECT_NE(second->GetRegistryId(), first->GetRegistryId());
    // Opened again, it keeps its registration.
    const DWORD id = second->GetRegistryId();
    ASSERT_EQ(second->Init(4), S_OK);
    EXPECT_EQ(second->GetRegistryId(), id);
    const DWORD firstId = first->GetRegistryId();
    // Destroying the wheel must take it out of the registry, or a lookup would return a pointer to
    // a dead object.
    first.reset();
    {
        // The registry is searched with its lock held. The block ends before second is destroyed,
        // so the lock is free when that wheel takes itself out.
        std::lock_guard<std::mutex> lock(g_deviceIdRegistry.GetLock());
        EXPECT_EQ(g_deviceIdRegistry.FindById(firstId), nullptr);
        EXPECT_NE(g_deviceIdRegistry.FindById(id), nullptr);
    }
    second.reset();
    std::lock_guard<std::mutex> lock(g_deviceIdRegistry.GetLock());
    EXPECT_EQ(g_deviceIdRegistry.FindById(id), nullptr);
}

} // namespace models_test
