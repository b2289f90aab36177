// Every model's effect driver, made through the class factory, on a simulated
// device of that model: every effect type it serves is downloaded, started,
// updated, stopped and destroyed, and the device must receive exactly the
// reports of its family, with the model's gains and force curve applied.

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "driver/com_server.h"
#include "driver/ffdrv.h"
#include "driver/muldiv.h"
#include "driver/vdevice.h"
#include "support/device_harness.h"
#include "support/sim_system.h"

// Named, not anonymous: the test files are compiled together in batches.
namespace end_to_end_test {

using krff::MulDiv;
using krff::test::EffectParams;
using krff::test::MakeReport;
using krff::test::OutputReader;
using krff::test::Report;
using krff::test::SimulatedJoystickSetup;
using krff::test::SimulatedSystem;

enum class Family { Joystick, Wheel, Flight, Rumble };

// How the conditions of a model play.
enum class Conditions {
    // Slot commands: high-resolution joystick, low-resolution joystick,
    // high-resolution wheel.
    HiResJoystick,
    LowResJoystick,
    HiResWheel,
    // High-resolution wheel springs, host-simulated dampers.
    HiResWheelSimulatedDampers,
    // Host-simulated spring and damper.
    Simulated,
    // Blocks inside the flight-system report.
    Flight,
    // Rumble spring to the motors; the rumble damper gives no force.
    Rumble,
};

struct ModelCase {
    const char* name;
    const CLSID* classId;
    WORD productId;
    Family family;
    Conditions conditions;
    BYTE reportId;
    unsigned curveThreshold;
    BYTE forceMin;
    BYTE forceMax;
    // Centering command: type, K and clip at strength 10000 (the limits'
    // defaults), and the enable command.
    BYTE centeringType;
    BYTE centeringK;
    BYTE centeringClip;
    BYTE enableCommand;
    bool openCloseReports;
    // Rumble motor reports {0x51, 0, left, 0, right} (else {0x42, 0, left, right}).
    bool motors51;
};

void PrintTo(const ModelCase& model, std::ostream* out) {
    *out << model.name;
}

constexpr BYTE kHi = 0x0D, kLo = 0x03;
const ModelCase kModels[] = {
    {"Ustrel", &CLSID_KRGlissanForce, 0xB105, Family::Joystick, Conditions::LowResJoystick, 0, 9000,
     0, 255, kLo, 4, 100, 0xF4, false, false},
    {"Prellin", &CLSID_KRPrellin, 0xB109, Family::Wheel, Conditions::Simulated, 0, 9000, 0, 255,
     kLo, 3, 90, 0xF4, false, false},
    {"Toraval", &CLSID_KRToraval, 0xB101, Family::Rumble, Conditions::Rumble, 0, 10000, 0, 255, 0,
     0, 0, 0, false, true},
    {"Drennick", &CLSID_KRDrennick, 0xB106, Family::Joystick, Conditions::HiResJoystick, 0, 10000,
     0, 255, kHi, 11, 217, 0xF4, false, false},
    {"Zendrel", &CLSID_KRZendrel, 0xB10B, Family::Wheel, Conditions::HiResWheelSimulatedDampers, 0,
     9500, 0, 255, kHi, 11, 204, 0x14, true, false},
    {"Ilvane", &CLSID_KRIlvane, 0xB102, Family::Rumble, Conditions::Rumble, 3, 10000, 0, 255, 0, 0,
     0, 0, false, false},
    {"Hirsel", &CLSID_KRHirsel, 0xB110, Family::Wheel, Conditions::HiResWheel, 0, 9500, 0, 255, kHi,
     12, 128, 0x14, true, false},
    {"Finnow", &CLSID_KRFinnow, 0xB10A, Family::Wheel, Conditions::Simulated, 0, 9000, 8, 246, kLo,
     3, 90, 0xF4, true, false},
    {"Tolvan", &CLSID_KRTolvan, 0xB103, Family::Rumble, Conditions::Rumble, 0, 10000, 0, 255, 0, 0,
     0, 0, false, true},
    {"Wembry", &CLSID_KRWembry, 0xB104, Family::Rumble, Conditions::Rumble, 3, 10000, 0, 255, 0, 0,
     0, 0, false, false},
    {"Ombrel", &CLSID_KROmbrel, 0xB111, Family::Rumble, Conditions::Rumble, 0, 10000, 0, 255, 0, 0,
     0, 0, false, true},
    {"Marnow", &CLSID_KRMarnow, 0xB10C, Family::Wheel, Conditions::HiResWheel, 0, 9500, 0, 255, kHi,
     12, 128, 0x14, false, false},
    {"Quellar", &CLSID_KRQuellar, 0xB107, Family::Joystick, Conditions::HiResJoystick, 0, 9000, 0,
     255, kHi, 10, 100, 0xF4, false, false},
    {"Restow", &CLSID_KRRestow, 0xB10D, Family::Wheel, Conditions::HiResWheel, 0, 10000, 0, 255,
     kHi, 6, 180, 0x14, false, false},
    {"Kavelle", &CLSID_KRKavelle, 0xB10E, Family::Wheel, Conditions::HiResWheel, 0, 10000, 0, 255,
     kHi, 6, 180, 0x14, false, false},
    {"Ardwin", &CLSID_KRArdwin, 0xB10F, Family::Wheel, Conditions::HiResWheel, 0, 10000, 0, 255,
     kHi, 6, 180, 0x14, false, false},
    {"Norvath", &CLSID_KRNorvath, 0xB108, Family::Flight, Conditions::Flight, 2, 10000, 0, 255, 0,
     0, 0, 0, false, false},
    {"LegacyWheel", &CLSID_KLegacyWheel, 0xB10F, Family::Wheel, Conditions::HiResWheel, 0, 10000, 0,
     255, kHi, 6, 180, 0x14, false, false},
};

constexpr DWORD kAllParams = DIEP_DURATION | DIEP_SAMPLEPERIOD | DIEP_GAIN | DIEP_TRIGGERBUTTON |
                             DIEP_TRIGGERREPEATINTERVAL | DIEP_AXES | DIEP_DIRECTION |
                             DIEP_TYPESPECIFICPARAMS | DIEP_STARTDELAY;

// The X component that a host effect computes, from the worked rules: the
// waveform at index 64 of a quarter-wave table, projected east.
int HostForceX(DWORD type, bool weakened) {
    const int m = weakened ? 5000 : 10000;
    int v = 0;
    switch (type) {
    case 0: v = m; break;
    case 1: v = weakened ? 4000 : 8000; break;
    case 2: v = MulDiv(1024, m, 1024); break; // square
    case 3: v = MulDiv(1023, m, 1024); break; // sine
    case 4: v = MulDiv(1024, m, 1024); break; // triangle
    case 5: v = MulDiv(260, m, 1024); break;  // saw up: ramp[16]
    case 6: v = MulDiv(763, m, 1024); break;  // saw down: ramp[47]
    default: return 0;                        // custom: no force
    }
    return MulDiv(1023 * v, 127, 10240000);
}

class EndToEnd : public ::testing::TestWithParam<ModelCase> {
protected:
    void SetUp() override {
        DriverProcessAttach(GetModuleHandleW(nullptr));
        settings_test::DeleteModelKey(GetParam().productId);
    }
    void TearDown() override { settings_test::DeleteModelKey(GetParam().productId); }

    std::size_t Length() const { return GetParam().family == Family::Flight ? 64 : 65; }
    Report R(std::initializer_list<BYTE> bytes) const { return MakeReport(bytes, Length()); }

    BYTE ForceByte(int total) const {
        const ModelCase& m = GetParam();
        int b = total + 128;
        if (b < m.forceMin) b = m.forceMin;
        if (b > m.forceMax) b = m.forceMax;
        return static_cast<BYTE>(b);
    }

    // The family's report for host totals (x, y) after the gains.
    Report ForceReport(int x, int y) const {
        const ModelCase& m = GetParam();
        const BYTE id = m.reportId;
        switch (m.family) {
        case Family::Wheel:
            if (ForceByte(x) == 0x80) return R({id, 0x13});
            return R({id, 0x11, 0x08, ForceByte(x), ForceByte(-y), 0x00, 0x00});
        case Family::Joystick:
            if (ForceByte(x) == 0x80 && ForceByte(-y) == 0x80) return R({id, 0x53});
            return R({id, 0x51, 0x08, ForceByte(x), ForceByte(-y), 0x00, 0x00});
        case Family::Flight: {
            Report r = R({id});
            const std::int16_t fx = static_cast<std::int16_t>(-MulDiv(x, 32767, 127));
            const std::int16_t fy = static_cast<std::int16_t>(MulDiv(y, 32767, 127));
            r[1] = static_cast<BYTE>(fx & 0xFF);
            r[2] = static_cast<BYTE>((fx >> 8) & 0xFF);
            r[31] = static_cast<BYTE>(fy & 0xFF);
            r[32] = static_cast<BYTE>((fy >> 8) & 0xFF);
            return r;
        }
        case Family::Rumble: break;
        }
        return {};
    }

    Report MotorReport(BYTE left, BYTE right) const {
        const ModelCase& m = GetParam();
        if (left == 0 && right == 0) return MotorsOff();
        return m.motors51 ? R({m.reportId, 0x51, 0x00, left, 0x00, right})
                          : R({m.reportId, 0x42, 0x00, left, right});
    }
    Report MotorsOff() const {
        const ModelCase& m = GetParam();
        return m.motors51 ? R({m.reportId, 0xF3}) : R({m.reportId, 0x42, 0x00, 0x00, 0x00});
    }

    // A host effect's report: the rumble family at device gain 5000, the
    // others at gain 10000 through their curve.
    Report HostReport(int x) const {
        const ModelCase& m = GetParam();
        if (m.family == Family::Rumble) {
            const int scaled = MulDiv(x, 5000, 10000);
            return MotorReport(static_cast<BYTE>((scaled < 0 ? -scaled : scaled) * 2), 0);
        }
        return ForceReport(krff::test::ThroughGains(x, 10000, m.curveThreshold), 0);
    }

    // What starting, weakening and stopping a condition sends.
    struct ConditionReports {
        std::vector<Report> start, update, stop;
    };
    ConditionReports ConditionExpectations(bool spring) const {
        const ModelCase& m = GetParam();
        const BYTE id = m.reportId;
        const Report simulated = ForceReport(1, 0);
        const Report none = ForceReport(0, 0);
        switch (m.conditions) {
        case Conditions::HiResWheelSimulatedDampers:
            if (!spring) return {{simulated}, {}, {none}};
            [[fallthrough]];
        case Conditions::HiResWheel:
            if (spring)
                return {{R({id, 0x21, 0x0B, 0x80, 0x80, 0xFF, 0x01, 0xFF})},
                        {R({id, 0x21, 0x0B, 0x80, 0x80, 0x88, 0x01, 0xFF})},
                        {R({id, 0x23, 0x0B, 0x80, 0x80, 0x88, 0x01, 0xFF})}};
            return {{R({id, 0x21, 0x0C, 0x0F, 0x01, 0x0F, 0x00, 0x01})},
                    {R({id, 0x21, 0x0C, 0x08, 0x01, 0x08, 0x00, 0x01})},
                    {R({id, 0x23, 0x0C, 0x08, 0x01, 0x08, 0x00, 0x01})}};
        case Conditions::HiResJoystick:
            if (spring)
                return {{R({id, 0x21, 0x0B, 0x80, 0x80, 0xFF, 0x01, 0xFF})},
                        {R({id, 0x21, 0x0B, 0x80, 0x80, 0x88, 0x01, 0xFF})},
                        {R({id, 0x23, 0x0B, 0x80, 0x80, 0x88, 0x01, 0xFF}), R({id, 0x83})}};
            return {{R({id, 0x21, 0x0C, 0x0F, 0x01, 0x0F, 0x00, 0x01})},
                    {R({id, 0x21, 0x0C, 0x08, 0x01, 0x08, 0x00, 0x01})},
                    {R({id, 0x23, 0x0C, 0x08, 0x01, 0x08, 0x00, 0x01}), R({id, 0x83})}};
        case Conditions::LowResJoystick:
            // The 3-bit spring coefficient, and a clip of 100 left uncapped
            // while the centering state is 0 (actuators on, not persistent).
            if (spring)
                return {{R({id, 0x21, 0x01, 0x80, 0x80, 0x77, 0x01, 0x64})},
                        {R({id, 0x21, 0x01, 0x80, 0x80, 0x33, 0x01, 0x64})},
                        {R({id, 0x23, 0x01, 0x80, 0x80, 0x33, 0x01, 0x64}), R({id, 0x83})}};
            return {{R({id, 0x21, 0x02, 0x07, 0x01, 0x07, 0x00, 0x01})},
                    {R({id, 0x21, 0x02, 0x04, 0x01, 0x04, 0x00, 0x01})},
                    {R({id, 0x23, 0x02, 0x04, 0x01, 0x04, 0x00, 0x01}), R({id, 0x83})}};
        case Conditions::Simulated:
            // At the centre with no velocity the host spring and damper
            // report their resting force of 1.
            return {{simulated}, {}, {none}};
        case Conditions::Flight: {
            // X block of spring position 0 at bytes 7-14, of damper position
            // 0 at bytes 23-26; a position no effect holds is zeroed.
            const std::size_t at = spring ? 7 : 23;
            const std::vector<BYTE> strong =
                spring ? std::vector<BYTE>{0, 0, 0, 0, 0x81, 0x7F, 0xFF, 0x7F}
                       : std::vector<BYTE>{0x81, 0x7F, 0xFF, 0x7F};
            const std::vector<BYTE> weak =
                spring ? std::vector<BYTE>{0, 0, 0, 0, 0xC0, 0x40, 0xFF, 0x7F}
                       : std::vector<BYTE>{0xC0, 0x40, 0xFF, 0x7F};
            Report a = R({id}), b = R({id});
            for (std::size_t i = 0; i < strong.size(); ++i) {
                a[at + i] = strong[i];
                b[at + i] = weak[i];
            }
            return {{a}, {b}, {R({id})}};
        }
        case Conditions::Rumble:
            // Offset 2500 then 5000 on the X axis drives the right motor,
            // everything at the effective gain 5000.
            if (spring) return {{MotorReport(0, 0x20)}, {MotorReport(0, 0x40)}, {MotorsOff()}};
            return {{}, {}, {}};
        }
        return {};
    }

    void Expect(OutputReader& reader, const std::vector<Report>& expected, const char* step) {
        const std::vector<Report> got = reader.Take(expected.size());
        EXPECT_EQ(got, expected) << step << ": got" << krff::test::Dump(got) << "\nwanted"
                                 << krff::test::Dump(expected);
    }
};

TEST_P(EndToEnd, EveryEffectTypeReachesTheDeviceAsItsFamilysReports) {
    const ModelCase& model = GetParam();
    SimulatedSystem system;
    SimulatedJoystickSetup setup;
    setup.joystickId = 3;
    setup.productId = model.productId;
    setup.containerId = GUID{0x0E2E0003, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
    setup.outputReportLength = static_cast<USHORT>(Length());
    krff::test::SimulatedJoystick& joystick = system.Add(setup);
    OutputReader reader(joystick);

    CFFDrv* driver = krff::test::MakeEffectDriver(*model.classId);
    ASSERT_NE(driver, nullptr);
    const DWORD id = 3;
    const BYTE rid = model.reportId;
    ASSERT_EQ(driver->DeviceID(0x800, id, 1, 0, nullptr), S_OK);
    ASSERT_NE(driver->Device(id), nullptr);
    ASSERT_NE(driver->Device(id)->GetHidHandle(), INVALID_HANDLE_VALUE);

    // Open: the model's open report, then the first tick's report of no force
    // (the flight system waits for a report that is not all zero).
    std::vector<Report> opened;
    if (model.openCloseReports) opened.push_back(R({rid, 0x09, 0x03}));
    if (model.family == Family::Rumble) opened.push_back(MotorsOff());
    if (model.family == Family::Wheel || model.family == Family::Joystick)
        opened.push_back(ForceReport(0, 0));
    Expect(reader, opened, "open");

    // The centering spring: with the actuators off a gain change enables it;
    // switching them on disables it again (not persistent).
    const Report centering = R({rid, 0xFE, model.centeringType, model.centeringK, model.centeringK,
                                model.centeringClip, 0x00, 0x00});
    if (model.family == Family::Rumble) {
        ASSERT_EQ(driver->SetGain(id, 5000), S_OK);
        Expect(reader, {}, "gain");
    } else if (model.family == Family::Flight) {
        ASSERT_EQ(driver->SetGain(id, 10000), S_OK);
        // MulDiv(10000, 50, 15000) = 33, then 0x7F and 0x46, after each force.
        Report fields = R({rid});
        for (std::size_t at : {4u, 34u}) {
            fields[at] = 33;
            fields[at + 1] = 0x7F;
            fields[at + 2] = 0x46;
        }
        Expect(reader, {fields}, "centering on");
        ASSERT_EQ(driver->SendForceFeedbackCommand(id, DISFFC_SETACTUATORSON), S_OK);
        Expect(reader, {R({rid})}, "centering off");
    } else {
        ASSERT_EQ(driver->SetGain(id, 10000), S_OK);
        Expect(reader, {centering, R({rid, model.enableCommand})}, "centering enabled");
        ASSERT_EQ(driver->SendForceFeedbackCommand(id, DISFFC_SETACTUATORSON), S_OK);
        Expect(reader, {centering, R({rid, 0xF5})}, "centering disabled");
    }

    // Each effect stays downloaded, stopped, until all are destroyed at the
    // end, so every start meets the table the previous ones left.
    std::vector<DWORD> handles;
    for (DWORD type : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 256u, 7u, 8u, 9u, 10u}) {
        SCOPED_TRACE("effect type " + std::to_string(type));
        const bool condition = type >= 7 && type <= 10;
        const bool spring = type == 7;
        EffectParams params(type);
        // The rumble spring turns its offset into a motor intensity.
        if (model.family == Family::Rumble && spring) params.condition.lOffset = 2500;
        DWORD handle = 0;
        ASSERT_EQ(driver->DownloadEffect(id, type, &handle, &params.effect, kAllParams), S_OK);
        ASSERT_EQ(handle, handles.size() + 1);
        handles.push_back(handle);
        DWORD status = 1;
        ASSERT_EQ(driver->GetEffectStatus(id, handle, &status), S_OK);
        EXPECT_EQ(status, 0u);

        std::vector<Report> started, updated, stopped;
        if (condition) {
            const ConditionReports c = ConditionExpectations(spring);
            started = c.start;
            updated = c.update;
            stopped = c.stop;
        } else if (type != 256) {
            started = {HostReport(HostForceX(type, false))};
            updated = {HostReport(HostForceX(type, true))};
            stopped = {model.family == Family::Rumble ? MotorsOff() : ForceReport(0, 0)};
        }

        ASSERT_EQ(driver->StartEffect(id, handle, 0, 1), S_OK);
        ASSERT_EQ(driver->GetEffectStatus(id, handle, &status), S_OK);
        EXPECT_EQ(status, static_cast<DWORD>(DIEGES_PLAYING));
        Expect(reader, started, "start");

        params.Weaken(model.family == Family::Rumble && spring);
        ASSERT_EQ(
            driver->DownloadEffect(id, type, &handle, &params.effect, DIEP_TYPESPECIFICPARAMS),
            S_OK);
        Expect(reader, updated, "update");

        ASSERT_EQ(driver->StopEffect(id, handle), S_OK);
        Expect(reader, stopped, "stop");
    }
    for (DWORD handle : handles)
        ASSERT_EQ(driver->DestroyEffect(id, handle), S_OK);
    Expect(reader, {}, "destroyed");

    // Close: the model's close report, then the thread's stop report.
    std::vector<Report> closed;
    if (model.openCloseReports) closed.push_back(R({rid, 0x09, 0x01}));
    Report stop = R({rid, 0xF3});
    if (model.family == Family::Flight) stop = R({rid});
    if (model.family == Family::Rumble) stop = MotorsOff();
    ASSERT_EQ(driver->DeviceID(0x800, id, 0, 0, nullptr), S_OK);
    const std::vector<Report> all = reader.All();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back(), stop) << krff::test::Dump(all.back());
    if (model.openCloseReports) {
        ASSERT_GE(all.size(), 2u);
        EXPECT_EQ(all[all.size() - 2], closed[0]);
    }
    if (model.family == Family::Flight) {
        // Once by the close and once more by the destruction that follows.
        EXPECT_EQ(joystick.FeatureReports(),
                  (std::vector<std::vector<BYTE>>(2, std::vector<BYTE>{0x04, 0x04})));
    }
    EXPECT_EQ(driver->Release(), 0u);
    EXPECT_EQ(system.OpenHandles(), 0);
}

INSTANTIATE_TEST_SUITE_P(EveryModel, EndToEnd, ::testing::ValuesIn(kModels),
                         [](const ::testing::TestParamInfo<ModelCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace end_to_end_test
