// The escape commands: dispatch and buffer checks, the status value, the LED
// thresholds and information bytes of the library wheel, and its RPM LED bar.

#include <gtest/gtest.h>

#include <windows.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "driver/com_server.h"
#include "driver/device_id_registry.h"
#include "driver/escape.h"
#include "driver/vdevice.h"
#include "driver/vdevice_models.h"
#include "global_data_test_support.h"
#include "support/device_harness.h"
#include "support/sim_system.h"
#include "support/test_library_device.h"

// Named, not anonymous: the test files are compiled together in batches.
namespace escape_test {

using krff::test::MakeReport;
using krff::test::OutputReader;
using krff::test::Report;
using krff::test::SimulatedJoystick;
using krff::test::SimulatedJoystickSetup;
using krff::test::SimulatedSystem;
using krff::test::Words;

// The buffer stays 20 bytes whatever the size and version arguments say, so a case can falsify one
// header field and leave the rest valid.
std::vector<BYTE> LedIn(float value, float low, float high, DWORD size = 20, DWORD version = 1) {
    std::vector<BYTE> bytes = Words({size, version, 0, 0, 0});
    // The floats are copied in as bit patterns at offsets 8, 12 and 16; passed through Words they
    // would be converted to integers.
    std::memcpy(bytes.data() + 8, &value, 4);
    std::memcpy(bytes.data() + 12, &low, 4);
    std::memcpy(bytes.data() + 16, &high, 4);
    return bytes;
}

// Command 2: selector 5, the count, then the thresholds.
std::vector<BYTE> ThresholdsIn(BYTE count, std::size_t thresholds, DWORD size = 0) {
    // A size of 0 means the true length, 12 + 4 * thresholds: three thresholds give 24. Any other
    // value only changes the size field, so ThresholdsIn(1, 1, 12) is a 16-byte buffer that claims
    // 12. The count is just as independent of the thresholds really appended.
    std::vector<BYTE> bytes = Words({size ? size : static_cast<DWORD>(12 + 4 * thresholds), 1, 0});
    bytes[8] = 5;
    bytes[9] = count;
    for (std::size_t i = 0; i < thresholds; ++i) {
        const std::vector<BYTE> w = Words({static_cast<DWORD>(1000 * (i + 1))});
        bytes.insert(bytes.end(), w.begin(), w.end());
    }
    return bytes;
}

// The tables fill this by position, so the field order matters: {1, status, false, 0xFFFFFFFF,
// true} reaches nullOut only by spelling out the default inSize.
struct Call {
    DWORD command;
    std::vector<BYTE> in;
    bool nullIn = false;
    DWORD inSize = 0xFFFFFFFF; // the buffer's size unless given
    bool nullOut = false;
    DWORD outSize = 4;
};

// Sends one call and passes back cbOutBuffer as the device left it. A caller's out must hold
// call.outSize bytes; without one, a local buffer of 8 bytes serves, so outSize must not exceed 8
// there.
HRESULT SendEscape(CVDevice& device, const Call& call, DWORD* outSize = nullptr,
                   BYTE* out = nullptr) {
    BYTE buffer[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    DIEFFESCAPE escape{};
    escape.dwSize = sizeof(escape);
    escape.dwCommand = call.command;
    // A copy, because lpvInBuffer is a non-const pointer and the call is const.
    std::vector<BYTE> in = call.in;
    escape.lpvInBuffer = call.nullIn ? nullptr : in.data();
    // The size is independent of the pointer: with nullIn the escape still carries the vector's
    // length, which lets a case get past the size check and meet the pointer check.
    escape.cbInBuffer = call.inSize != 0xFFFFFFFF ? call.inSize : static_cast<DWORD>(in.size());
    escape.lpvOutBuffer = call.nullOut ? nullptr : (out ? out : buffer);
    escape.cbOutBuffer = call.outSize;
    const HRESULT hr = device.Escape(7, &escape);
    if (outSize) *outSize = escape.cbOutBuffer;
    return hr;
}

class Escape : public ::testing::Test {
protected:
    // The product ids are those of the two wheels used below. Their settings keys are deleted
    // before each test, so that nothing stored earlier shapes it, and again afterwards.
    void SetUp() override {
        DriverProcessAttach(GetModuleHandleW(nullptr));
        settings_test::DeleteModelKey(0xB10F);
        settings_test::DeleteModelKey(0xB10C);
    }
    void TearDown() override {
        settings_test::DeleteModelKey(0xB10F);
        settings_test::DeleteModelKey(0xB10C);
    }
};

TEST_F(Escape, DispatchAndBufferChecksInTheirOrder) {
    CVArdwinWheelDevice wheel;  // closed
    CVMarnowWheelDevice marnow; // a model without the LED bar
    EXPECT_EQ(wheel.Escape(0, nullptr), E_POINTER);

    // Each call goes to both devices. The two results differ only for well-formed thresholds,
    // which the wheel with the LED bar accepts and the other refuses with S_FALSE.
    struct Case {
        const char* name;
        Call call;
        HRESULT wheel;
        HRESULT other;
    };
    const std::vector<BYTE> status = Words({12, 1, 7});
    const std::vector<BYTE> info = Words({8, 1});
    // Paired rows pin the order of the checks: a null status buffer of size 8 gives S_FALSE, but
    // of the right size 12 gives E_POINTER. Commands 0 and 2 answer S_FALSE for a null in-buffer
    // instead. In the thresholds version row, 0x0105 is stored low byte first, giving selector 5
    // and count 1, so only the version is wrong.
    const Case cases[] = {
        {"leds: no in-buffer", {0, LedIn(1, 0, 2), true}, S_FALSE, S_FALSE},
        {"leds: short", {0, LedIn(1, 0, 2), false, 16}, S_FALSE, S_FALSE},
        {"leds: size field", {0, LedIn(1, 0, 2, 24)}, S_FALSE, S_FALSE},
        {"leds: version", {0, LedIn(1, 0, 2, 20, 2)}, S_FALSE, S_FALSE},
        {"leds: closed or no bar", {0, LedIn(1, 0, 2)}, E_FAIL, E_FAIL},
        {"status: size before pointer", {1, status, true, 8}, S_FALSE, S_FALSE},
        {"status: no in-buffer", {1, status, true}, E_POINTER, E_POINTER},
        {"status: version", {1, Words({12, 2, 7})}, S_FALSE, S_FALSE},
        {"status: size field", {1, Words({16, 1, 7})}, S_FALSE, S_FALSE},
        {"status: no out-buffer", {1, status, false, 0xFFFFFFFF, true}, E_POINTER, E_POINTER},
        {"status: out-buffer too small",
         {1, status, false, 0xFFFFFFFF, false, 3},
         S_FALSE,
         S_FALSE},
        {"thresholds: short", {2, ThresholdsIn(1, 0), false, 15}, S_FALSE, S_FALSE},
        {"thresholds: no in-buffer", {2, ThresholdsIn(1, 1), true}, S_FALSE, S_FALSE},
        {"thresholds: version", {2, Words({16, 2, 0x0105, 1000})}, S_FALSE, S_FALSE},
        {"thresholds: size field", {2, ThresholdsIn(1, 1, 12)}, S_FALSE, S_FALSE},
        {"thresholds: count beyond the buffer", {2, ThresholdsIn(3, 1)}, S_FALSE, S_FALSE},
        {"thresholds: three", {2, ThresholdsIn(3, 3)}, S_OK, S_FALSE},
        {"thresholds: none", {2, ThresholdsIn(0, 1)}, S_OK, S_FALSE},
        {"info: size before pointer", {3, info, true, 12}, S_FALSE, S_FALSE},
        {"info: no in-buffer", {3, info, true}, E_POINTER, E_POINTER},
        {"info: version", {3, Words({8, 0})}, S_FALSE, S_FALSE},
        {"info: no out-buffer", {3, info, false, 0xFFFFFFFF, true, 2}, E_POINTER, E_POINTER},
        {"info: out-buffer of 4", {3, info, false, 0xFFFFFFFF, false, 4}, S_FALSE, S_FALSE},
        {"info: never read", {3, info, false, 0xFFFFFFFF, false, 2}, S_FALSE, S_FALSE},
        {"command 4", {4, info}, E_FAIL, E_FAIL},
        {"command 5", {5, info}, E_FAIL, E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SendEscape(wheel, c.call), c.wheel);
        EXPECT_EQ(SendEscape(marnow, c.call), c.other);
    }
    // None of the refused status calls stored the value.
    EXPECT_EQ(wheel.GetStatusValue(), 0xFFFFFFFFu);
    // The one well-formed LED call failed with E_FAIL on the closed wheel, so it left the level
    // alone too.
    EXPECT_EQ(wheel.GetRpmLedLevel(), 0u);
}

// The device is never opened, so this command works without one. The out-buffer offers 8 bytes and
// the device must cut the size to the 4 it wrote.
TEST_F(Escape, TheStatusValueIsStoredAndHandedBack) {
    CVMarnowWheelDevice device;
    DWORD outSize = 0;
    BYTE out[8] = {};
    EXPECT_EQ(
        SendEscape(device, {1, Words({12, 1, 7}), false, 0xFFFFFFFF, false, 8}, &outSize, out),
        S_OK);
    EXPECT_EQ(outSize, 4u);
    DWORD value = 0;
    std::memcpy(&value, out, 4);
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(device.GetStatusValue(), 7u);
}

TEST(RpmLedBlink, TogglesOnTheFirstCallMoreThan150MsAfterTheLastChange) {
    RpmLedBlink blink;
    struct Step {
        DWORD now;
        std::optional<BYTE> mask;
    };
    // The first call starts the clock; the wrap of the tick count is a
    // difference like any other.
    const Step steps[] = {
        {0xFFFFFF00u, std::nullopt}, {0xFFFFFF96u, std::nullopt}, {0xFFFFFF97u, 0x00},
        {0x0000002Du, std::nullopt}, {0x0000002Eu, 0x1F},         {0x0000002Fu, std::nullopt},
        {0x00010000u, 0x00},
    };
    // The third step comes 0x97 = 151 ms after the first and turns the LEDs off; the second, at
    // 150 ms, is still too early. Across the wrap, 0x2D - 0xFFFFFF97 is again 150 and 0x2E gives
    // 151. The last step is over 65 seconds late yet toggles just once: missed periods are not
    // made up.
    for (const Step& s : steps)
        EXPECT_EQ(blink.Step(s.now), s.mask) << std::hex << s.now;
}

// Level n lights the lowest n LEDs, (1 << n) - 1, up to the five of the bar; levels 6 and 7 keep
// all five lit.
TEST(RpmLedBlink, MasksOfTheLevels) {
    const BYTE masks[] = {0x00, 0x01, 0x03, 0x07, 0x0F, 0x1F, 0x1F, 0x1F};
    for (DWORD level = 0; level < 8; ++level)
        EXPECT_EQ(RpmLedMask(level), masks[level]) << level;
}

TEST_F(Escape, TheRpmLedBarShowsTheLevelAndChangesOnlyWithIt) {
    SimulatedSystem system;
    SimulatedJoystickSetup setup;
    setup.joystickId = 2;
    setup.productId = 0xB10F;
    setup.containerId = GUID{0x5E5E0002, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    SimulatedJoystick& joystick = system.Add(setup);
    CVArdwinWheelDevice wheel;
    OutputReader reader(joystick, false);
    ASSERT_EQ(wheel.Init(2), S_OK);
    // Takes the report that opening sends, so that the cases below see LED reports only.
    reader.Take(1);

    const auto led = [](BYTE mask) { return MakeReport({0x00, 0xF8, 0x12, mask}, 65); };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        float v, lo, hi;
        HRESULT result;
        std::vector<Report> sent;
        DWORD level;
    };
    // The rows share one wheel, so each starts from the level before it. The levels fit six equal
    // steps between lo and hi: 5000 lies 2000 above 3000, and 2000 * 6 / 5000 = 2.4 gives level 3.
    // Levels are compared, not masks, so going from 6 to 5 sends 0x1F again; level 0 is sent even
    // when repeated. Refused and overflowing input leaves the level as it was.
    const Case cases[] = {
        {"level 3", 5000, 3000, 8000, S_OK, {led(0x07)}, 3},
        {"same level again", 5100, 3000, 8000, S_OK, {}, 3},
        {"at lo: level 1", 3000, 3000, 8000, S_OK, {led(0x01)}, 1},
        {"just below hi: level 6", 7999, 3000, 8000, S_OK, {led(0x1F)}, 6},
        {"level 5 after 6", 7000, 3000, 8000, S_OK, {led(0x1F)}, 5},
        {"below the bar", 100, 3000, 8000, S_OK, {led(0x00)}, 0},
        {"below the bar again", 100, 3000, 8000, S_OK, {led(0x00)}, 0},
        {"not a number", nan, 3000, 8000, S_FALSE, {}, 0},
        {"infinite", 5000, 3000, inf, S_FALSE, {}, 0},
        {"level 4", 6000, 3000, 8000, S_OK, {led(0x0F)}, 4},
        // Finite numbers whose differences overflow: nothing to show.
        {"overflowing range", 1e38f, -3e38f, 3e38f, S_OK, {}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SendEscape(wheel, {0, LedIn(c.v, c.lo, c.hi)}), c.result);
        EXPECT_EQ(reader.Take(c.sent.size()), c.sent);
        EXPECT_EQ(wheel.GetRpmLedLevel(), c.level);
    }

    // The red line, also whenever hi <= lo: all LEDs on at once; a blink
    // toggle may follow in the same call when the process's last one is old.
    EXPECT_EQ(SendEscape(wheel, {0, LedIn(3000, 3000, 2000)}), S_OK);
    const std::vector<Report> red = reader.Take(1);
    ASSERT_FALSE(red.empty());
    EXPECT_EQ(red[0], led(0x1F));
    EXPECT_LE(red.size(), 2u);
    EXPECT_EQ(wheel.GetRpmLedLevel(), 7u);

    // A closed wheel (removed) refuses and sends nothing.
    ASSERT_EQ(wheel.Close(), S_OK);
    // Drops what closing sent, so the empty result below speaks for the refused LED call alone.
    reader.Take(1);
    EXPECT_EQ(SendEscape(wheel, {0, LedIn(5000, 3000, 8000)}), E_FAIL);
    EXPECT_TRUE(reader.Take(0).empty());
    EXPECT_EQ(wheel.GetRpmLedLevel(), 7u);
}

// What the library bridge does with the registry when the wheel arrives and
// leaves: bind or unbind its entry, the callbacks running after the lock.
void Arrive(DWORD registryId, const std::shared_ptr<tarnic::IDevice>& device) {
    // The lock must cover both the lookup and the bind, since the entry pointer belongs to the
    // registry. An id that is not registered is passed over without an error.
    DeviceIdRegistry::Scope scope(g_deviceIdRegistry);
    if (DeviceIdRegistry::Entry* entry = g_deviceIdRegistry.FindById(registryId))
        entry->Bind(device, DeviceIdRegistry::ReadRpmIndicator(*device));
}

void Leave(DWORD registryId) {
    DeviceIdRegistry::Scope scope(g_deviceIdRegistry);
    if (DeviceIdRegistry::Entry* entry = g_deviceIdRegistry.FindById(registryId)) entry->Unbind();
}

TEST_F(Escape, TheLibraryWheelOpensClosesAndAnswersWithTheRegistry) {
    SimulatedSystem system;
    SimulatedJoystickSetup setup;
    setup.joystickId = 2;
    setup.productId = 0xB10F;
    setup.containerId = GUID{0x5E5E0012, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    SimulatedJoystick& joystick = system.Add(setup);
    auto library = std::make_shared<krff::test::TestLibraryDevice>(
        std::vector<std::string>{joystick.LibraryPath()});
    // Set before the first Arrive, which reads the indicator and hands the result to the entry.
    // Command 3 then returns infoByte first and kind second.
    library->rpm->kind = 2;
    library->rpm->infoByte = 0x5A;

    CVArdwinWheelDevice wheel;
    OutputReader reader(joystick);
    ASSERT_EQ(wheel.Init(2), S_OK);
    reader.Take(1);
    // The same id serves for every later Arrive and Leave, so the wheel's registry entry has to
    // outlive the closing that Leave causes.
    const DWORD id = wheel.GetRegistryId();
    const Call info{3, Words({8, 1}), false, 0xFFFFFFFF, false, 2};
    BYTE bytes[2] = {};
    EXPECT_EQ(SendEscape(wheel, info, nullptr, bytes), S_FALSE) << "nothing read yet";

    // Found while open: the bytes are read, the device stays as it is.
    Arrive(id, library);
    // Binding must not reopen a wheel that is already open; a second opening would show up here as
    // a report.
    EXPECT_TRUE(reader.Take(0).empty());
    ASSERT_EQ(SendEscape(wheel, info, nullptr, bytes), S_OK);
    EXPECT_EQ(bytes[0], 0x5A);
    EXPECT_EQ(bytes[1], 2);

    // Lost: closed, the bytes still answer; found again: opened again.
    Leave(id);
    // Unbinding closes the wheel through its callback: the stop report goes out and the simulation
    // thread is gone.
    EXPECT_EQ(reader.Take(1), (std::vector<Report>{MakeReport({0, 0xF3}, 65)}));
    EXPECT_EQ(wheel.GetSimThread(), nullptr);
    EXPECT_EQ(SendEscape(wheel, {0, LedIn(5000, 3000, 8000)}), E_FAIL);
    // Cleared so that the bytes checked next cannot be left over from the earlier call.
    bytes[0] = bytes[1] = 0;
    ASSERT_EQ(SendEscape(wheel, info, nullptr, bytes), S_OK);
    EXPECT_EQ(bytes[0], 0x5A);
    Arrive(id, library);
    // Reopening sends the no-force report, the sign that the simulation is running again.
    EXPECT_EQ(reader.Take(1), (std::vector<Report>{MakeReport({0, 0x13}, 65)}));
    EXPECT_NE(wheel.GetSimThread(), nullptr);

    // The bridge's callbacks take the device mutex while escape command 3
    // holds it and takes the registry's lock: both go on side by side.
    std::thread bridge([&] {
        // Each pass ends with Arrive, so the wheel is open once the thread has finished. If the
        // two sides took the locks in opposite orders while holding one, this could hang.
        for (int i = 0; i < 6; ++i) {
            Leave(id);
            Arrive(id, library);
        }
    });
    for (int i = 0; i < 200; ++i) {
        BYTE out[2] = {};
        // S_OK is required whether the entry is bound at that moment or not, because the bytes
        // once read outlast a Leave.
        EXPECT_EQ(SendEscape(wheel, info, nullptr, out), S_OK);
    }
    // Joined before the last check, as a wheel caught between Leave and Arrive has no simulation
    // thread.
    bridge.join();
    EXPECT_NE(wheel.GetSimThread(), nullptr);
}

}  // namespace escape_test
