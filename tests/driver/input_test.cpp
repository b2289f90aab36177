/*
 * Checks CInput against a simulated system: a test adds joysticks to sim_, opens them by id or
 * container, and compares results, parsed reports and recorded calls with the setup. Switches on
 * sim_ and on a joystick's setup make single steps fail, and counters of live objects show what a
 * CInput still holds, so it must be closed or destroyed before they can reach zero. The OEM data
 * tests need no joystick, because constructing a CInput is what changes their registry values. The
 * last group borrows an open CInput's handle for overlapped I/O on a working, stalled or unplugged
 * device.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "driver/input.h"
#include "support/sim_system.h"

// Named, not anonymous: the test files are compiled together in batches.
namespace input_test {

using krff::test::SimulatedAxis;
using krff::test::SimulatedCalibration;
using krff::test::SimulatedJoystick;
using krff::test::SimulatedJoystickSetup;
using krff::test::SimulatedSystem;

// Puts n into both the first field and the last byte, so ids made from different small numbers
// differ: Container(9) starts with 0xC0DE0009 and ends in 9. The fixed upper half keeps even
// Container(0) apart from GUID_NULL, which CInput treats as no container.
GUID Container(DWORD n) {
    return GUID{0xC0DE0000u | n, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, static_cast<BYTE>(n)}};
}

// Gives a setup that opens without trouble; a test then changes just the fields it is about. The
// container follows from the id, so two joysticks share one only where a test assigns it by hand.
SimulatedJoystickSetup Joystick(WORD id, USHORT product) {
    SimulatedJoystickSetup setup;
    setup.joystickId = id;
    setup.productId = product;
    setup.containerId = Container(id);
    setup.inputReportLength = 16;
    setup.outputReportLength = 65;
    // Both axes start centred on a full 16-bit range, so a test that cares about one axis can
    // change that one and leave the other as a reference.
    setup.calibrationX = SimulatedCalibration{0, 32768, 65535};
    setup.calibrationY = SimulatedCalibration{0, 32768, 65535};
    return setup;
}

// CInput's parsing calls and the Win32 I/O calls take a DWORD length, while a vector reports its
// size as size_t.
DWORD Length(const std::vector<BYTE>& report) {
    return static_cast<DWORD>(report.size());
}

// Holds one simulated system per test. GoogleTest builds a new fixture for every test, so
// joysticks, failure switches and counters do not carry over, though they do add up across the
// cases of a loop inside one test. A CInput local to a test body is destroyed before sim_.
class HidAccess : public ::testing::Test {
protected:
    // Every object the driver took from the system is given back.
    void ExpectAllReleased() {
        // These are EXPECT checks, so one run reports every kind of object that is left, not just
        // the first. Call this after the CInput is closed or out of scope; an open one holds a
        // handle, parser data and DirectInput objects.
        EXPECT_EQ(sim_.LiveDirectInputObjects(), 0);
        EXPECT_EQ(sim_.OpenHandles(), 0);
        EXPECT_EQ(sim_.LivePreparsedData(), 0);
        EXPECT_EQ(sim_.LiveDeviceInfoSets(), 0);
        EXPECT_EQ(sim_.Observations().badPreparsedData, 0);
    }

    SimulatedSystem sim_;
};

TEST_F(HidAccess, FindsTheJoystickOfItsIdAmongSeveral) {
    // The same id on a device without force feedback must not be taken.
    SimulatedJoystickSetup plain = Joystick(1, 0xB201);
    // It shares id 1 with the wanted joystick but has product 0xB201, so the path and model checks
    // below would show if the search went by the id alone.
    plain.forceFeedback = false;
    sim_.Add(plain);
    sim_.Add(Joystick(0, 0xB105));
    SimulatedJoystick& wanted = sim_.Add(Joystick(1, 0xB10A));
    sim_.Add(Joystick(2, 0xB10F));
    {
        // The inner block ends the CInput's life before the release check. Close is not called
        // here, so this also covers cleanup by the destructor.
        CInput input(GetModuleHandleW(nullptr));
        // Before any open the id is the kNoJoystick marker and not 0, because 0 is a valid
        // joystick id, used by the second joystick added above.
        EXPECT_EQ(input.GetJoystickId(), CInput::kNoJoystick);
        ASSERT_EQ(input.OpenDevice(1), S_OK);

        EXPECT_EQ(input.GetJoystickId(), 1);
        EXPECT_EQ(std::wstring(input.GetHidPath()), wanted.HidPath());
        EXPECT_TRUE(IsEqualGUID(input.GetDeviceContainerId(), Container(1)));
        EXPECT_TRUE(input.IsSameContainer(Container(1)));
        EXPECT_FALSE(input.IsSameContainer(Container(2)));
        DWORD vendor = 0, product = 0;
        // The model id packs the vendor into the high word and the product into the low word:
        // 0x7F3D and 0xB10A give 0x7F3DB10A. The same call also fills the two separate values.
        EXPECT_EQ(input.GetModelId(&vendor, &product), 0x7F3DB10Au);
        EXPECT_EQ(vendor, 0x7F3Du);
        EXPECT_EQ(product, 0xB10Au);
        EXPECT_NE(input.GetHidHandle(), INVALID_HANDLE_VALUE);

        const SimulatedSystem::Observed seen = sim_.Observations();
        EXPECT_EQ(seen.enumClass, DWORD(DI8DEVCLASS_GAMECTRL));
        EXPECT_EQ(seen.enumFlags, 0x30100u);
        EXPECT_EQ(seen.openAccess, DWORD(GENERIC_READ | GENERIC_WRITE));
        // Sharing both ways lets other programs keep the same joystick open. A share mode of 0
        // would shut them out, as the sharing violation case further down shows from the other
        // side.
        EXPECT_EQ(seen.openShare, DWORD(FILE_SHARE_READ | FILE_SHARE_WRITE));
        EXPECT_EQ(seen.openDisposition, DWORD(OPEN_EXISTING));
        // The handle must be overlapped: the reads and writes made on it pass an OVERLAPPED and
        // may stay pending, as the SimulatedHandle tests do.
        EXPECT_EQ(seen.openFlags, DWORD(FILE_FLAG_OVERLAPPED));
        // DirectInput only finds the device; it is never acquired.
        EXPECT_EQ(seen.acquires, 0);
        // One open sets one data format, although four joysticks were added.
        EXPECT_EQ(seen.dataFormatsSet, 1);
        // The enumeration's own sets and the devices it passed over are gone.
        EXPECT_EQ(sim_.LiveDeviceInfoSets(), 0);
        // Two DirectInput objects stay alive while a joystick is open. The count does not grow
        // with the number of joysticks listed, nor with repeated opens, which a later test checks.
        EXPECT_EQ(sim_.LiveDirectInputObjects(), 2);
    }
    ExpectAllReleased();
}

// An id that is not listed ends the search before any file is opened, and the object stays in its
// closed state with no handle, zero lengths and an empty container id.
TEST_F(HidAccess, AJoystickDirectInputDoesNotKnowIsNotOpened) {
    sim_.Add(Joystick(0, 0xB105));
    CInput input(GetModuleHandleW(nullptr));
    EXPECT_EQ(input.OpenDevice(5), E_FAIL);
    EXPECT_EQ(input.GetHidHandle(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(input.GetInputReportLength(), 0);
    EXPECT_EQ(sim_.Observations().createFileCalls, 0);
    EXPECT_TRUE(IsEqualGUID(input.GetDeviceContainerId(), GUID{}));
    // Close has no handle to release here, but it must still leave the id at kNoJoystick.
    input.Close();
    EXPECT_EQ(input.GetJoystickId(), CInput::kNoJoystick);
    ExpectAllReleased();
}

// Each row breaks one stage of the search, and the code of that stage must reach the caller
// unchanged. In every row no file may be opened and nothing may stay allocated.
TEST_F(HidAccess, FailuresOfTheSearchComeBackAsTheyAre) {
    struct Case {
        const char* what;
        HRESULT create;
        HRESULT enumerate;
        bool setupApiFails;
        std::optional<GUID> container;
        HRESULT expected;
    };
    // When no device is kept, the result depends on the enumeration: DI_OK turns into E_FAIL,
    // while another code is passed on, so the last row gives S_FALSE. SUCCEEDED accepts S_FALSE,
    // so compare with S_OK to know that a handle is open.
    const Case cases[] = {
        {"DirectInput refused", DIERR_OUTOFMEMORY, DI_OK, false, Container(0), DIERR_OUTOFMEMORY},
        {"enumeration failed", DI_OK, DIERR_NOTINITIALIZED, false, Container(0),
         DIERR_NOTINITIALIZED},
        // Without a container id the device is passed over.
        {"no container id", DI_OK, DI_OK, false, std::nullopt, E_FAIL},
        {"no device information", DI_OK, DI_OK, true, Container(0), E_FAIL},
        // Nothing kept: the enumeration's own code, when it has one.
        {"a code of the enumeration's own", DI_OK, S_FALSE, false, std::nullopt, S_FALSE},
    };
    WORD id = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Joysticks of earlier rows stay in sim_, so each row needs a fresh id; the first uses 4.
        // Otherwise a row without a container could find the usable joystick of a row before it.
        SimulatedJoystickSetup setup = Joystick(++id, 0xB105);
        setup.containerId = c.container;
        sim_.Add(setup);
        sim_.createResult = c.create;
        sim_.enumResult = c.enumerate;
        sim_.setupApiFails = c.setupApiFails;
        {
            CInput input(GetModuleHandleW(nullptr));
            EXPECT_EQ(input.OpenDevice(id), c.expected);
            EXPECT_EQ(input.GetHidHandle(), INVALID_HANDLE_VALUE);
        }
        // The counter runs on through the loop, so zero here also covers the rows already done.
        EXPECT_EQ(sim_.Observations().createFileCalls, 0);
        // The switches belong to the shared sim_ and would carry over into the next row, and into
        // the open after the loop, if they were not set back.
        sim_.createResult = DI_OK;
        sim_.enumResult = DI_OK;
        sim_.setupApiFails = false;
        ExpectAllReleased();
    }

    // A device kept under such a code is opened as usual.
    sim_.Add(Joystick(++id, 0xB105));
    // S_FALSE again, as in the last row, but this joystick has a container and is kept, so the
    // result of the open replaces the enumeration's code.
    sim_.enumResult = S_FALSE;
    {
        CInput input(GetModuleHandleW(nullptr));
        EXPECT_EQ(input.OpenDevice(id), S_OK);
        EXPECT_NE(input.GetHidHandle(), INVALID_HANDLE_VALUE);
    }
    sim_.enumResult = DI_OK;
    ExpectAllReleased();
}

// Opened by its container, a joystick is the one of the container: under the
// id asked for when that one is in it, else under whatever id it has now;
// another controller under the id is never opened.
TEST_F(HidAccess, OpensOnlyAJoystickOfTheContainerAsked) {
    // The pad has id 1 but lives in Container(9). It is the controller that a search by id alone
    // would open by mistake when Container(2) is asked for.
    SimulatedJoystickSetup pad = Joystick(1, 0xB101);
    pad.containerId = Container(9);
    sim_.Add(pad);
    SimulatedJoystick& wheel = sim_.Add(Joystick(2, 0xB10F));
    SimulatedJoystickSetup secondInterface = Joystick(3, 0xB10F);
    // Moves the joystick with id 3 into the wheel's container, so that Container(2) holds two
    // joysticks, ids 2 and 3, and the id asked for has to decide between them.
    secondInterface.containerId = Container(2);
    SimulatedJoystick& second = sim_.Add(secondInterface);
    struct Case {
        const char* what;
        WORD joystickId;
        GUID container;
        HRESULT expected;
        const SimulatedJoystick* opened;
        // Read only when opened is set; the failing rows leave it at 0.
        WORD openedId;
    };
    // The id is a preference and the container a condition. Asking for 3 in Container(2) gives the
    // joystick with id 3; asking for 1 or 7 there gives the wheel, whose id 2 is then reported in
    // place of the one asked. An empty GUID matches no joystick, so it fails like an unknown
    // container.
    const Case cases[] = {
        {"the id is the container's", 2, Container(2), S_OK, &wheel, 2},
        {"the container's other joystick under its id", 3, Container(2), S_OK, &second, 3},
        {"the id is another controller's", 1, Container(2), S_OK, &wheel, 2},
        {"the id is nobody's", 7, Container(2), S_OK, &wheel, 2},
        {"no joystick in the container", 1, Container(5), E_FAIL, nullptr, 0},
        {"no container", 1, GUID{}, E_FAIL, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The count of opens includes the earlier rows, so a failing row is compared with the
        // value from its own start and not with zero.
        const int opensBefore = sim_.Observations().createFileCalls;
        {
            CInput input(GetModuleHandleW(nullptr));
            EXPECT_EQ(input.OpenDeviceInContainer(c.joystickId, c.container), c.expected);
            if (c.opened) {
                EXPECT_EQ(std::wstring(input.GetHidPath()), c.opened->HidPath());
                EXPECT_EQ(input.GetJoystickId(), c.openedId);
                EXPECT_TRUE(input.IsSameContainer(c.container));
                EXPECT_NE(input.GetHidHandle(), INVALID_HANDLE_VALUE);
            } else {
                EXPECT_EQ(input.GetHidHandle(), INVALID_HANDLE_VALUE);
                // With no joystick in the container, the search fails without trying to open one
                // from another container.
                EXPECT_EQ(sim_.Observations().createFileCalls, opensBefore);
            }
        }
        ExpectAllReleased();
    }
}

// DirectInput still lists the container's joystick as it was before it was
// pulled out, under its old id and path, beside the one it is now: the stale
// listing cannot be opened and gives way to the live one, found under
// whatever id.
TEST_F(HidAccess, AStaleListingOfTheContainersJoystickGivesWayToTheLiveOne) {
    // The call asks for id 2 in every row, and the live listing has id 5. The stale one is met
    // either through its matching id (2) or through the container alone (7), and in both rows the
    // open must go on to the live one.
    struct Case {
        const char* what;
        WORD staleId;
        bool live;
    };
    // In the last row the second listing is added as well, but it is not present either, so both
    // candidates fail to open.
    const Case cases[] = {
        {"the stale listing under the id asked", 2, true},
        {"the stale listing under another id", 7, true},
        {"only the stale listing", 2, false},
    };
    // Counting from 21 keeps the containers of the rows apart. Listings of earlier rows stay in
    // sim_, and a shared container would let a later row find an older live joystick.
    DWORD n = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case in a container of its own, at paths of its own.
        ++n;
        // Captures n by value after the increment, so both listings made in one pass share that
        // pass's container.
        const auto setup = [n](WORD id, const wchar_t* kind, bool present) {
            SimulatedJoystickSetup made = Joystick(id, 0xB10F);
            made.containerId = Container(n);
            made.present = present;
            wchar_t path[64];
            swprintf(path, 64, L"\\\\?\\hid#stale_%lu_%ls", static_cast<unsigned long>(n), kind);
            // The path is what tells the two listings apart, since product and container are
            // equal. In the first pass the paths end in stale_21_old and stale_21_new.
            made.hidPath = path;
            return made;
        };
        sim_.Add(setup(c.staleId, L"old", false));
        const SimulatedJoystick& live = sim_.Add(setup(5, L"new", c.live));
        {
            CInput input(GetModuleHandleW(nullptr));
            const HRESULT hr = input.OpenDeviceInContainer(2, Container(n));
            if (c.live) {
                EXPECT_EQ(hr, S_OK);
                EXPECT_EQ(std::wstring(input.GetHidPath()), live.HidPath());
                // The id reported is that of the joystick opened, 5, and not the 2 that was asked
                // for.
                EXPECT_EQ(input.GetJoystickId(), 5);
                EXPECT_NE(input.GetHidHandle(), INVALID_HANDLE_VALUE);
            } else {
                // Nothing to open: the open's own failure comes back.
                EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
                EXPECT_EQ(input.GetHidHandle(), INVALID_HANDLE_VALUE);
                // A failed open still keeps the container, so the caller can recognise the
                // joystick when it comes back. This differs from a search that finds nothing,
                // which gives E_FAIL.
                EXPECT_TRUE(input.IsSameContainer(Container(n)));
            }
        }
        ExpectAllReleased();
    }
}

// The joystick is found in each row and only opening its path fails. The Win32 error must come
// back as an HRESULT, the DirectInput objects must be released, and the id and container must be
// kept.
TEST_F(HidAccess, AJoystickWhoseHidPathCannotBeOpenedStaysClosed) {
    struct Case {
        const char* what;
        bool present;
        DWORD openError;
        bool heldElsewhere;
        DWORD expectedError;
    };
    const Case cases[] = {
        {"refused", true, ERROR_ACCESS_DENIED, false, ERROR_ACCESS_DENIED},
        // DirectInput still lists a joystick that was unplugged.
        {"not plugged in", false, 0, false, ERROR_FILE_NOT_FOUND},
        {"held exclusively", true, 0, true, ERROR_SHARING_VIOLATION},
    };
    WORD id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimulatedJoystickSetup setup = Joystick(++id, 0xB10F);
        setup.present = c.present;
        setup.openError = c.openError;
        SimulatedJoystick& joystick = sim_.Add(setup);
        HANDLE other = INVALID_HANDLE_VALUE;
        if (c.heldElsewhere) {
            // Opens the path through DriverSys(), the interface the driver itself calls, with
            // share mode 0. While this handle lives, the driver's own open fails with
            // ERROR_SHARING_VIOLATION.
            other =
                DriverSys().CreateFileW(joystick.HidPath().c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
            ASSERT_NE(other, INVALID_HANDLE_VALUE);
        }
        {
            CInput input(GetModuleHandleW(nullptr));
            EXPECT_EQ(input.OpenDevice(id), HRESULT_FROM_WIN32(c.expectedError));
            EXPECT_EQ(input.GetHidHandle(), INVALID_HANDLE_VALUE);
            EXPECT_EQ(input.GetInputReportLength(), 0);
            EXPECT_EQ(input.GetOutputReportLength(), 0);
            // The report itself is well formed, with X and Y at 5 and button 1 pressed. The zeroes
            // below therefore come from the closed object having no parser, not from bad data.
            const std::vector<BYTE> report = joystick.MakeInputReport(5, 5, {1});
            EXPECT_EQ(input.GetPressedButtons(report.data(), Length(report)), 0u);
            EXPECT_EQ(input.GetAxisValue(false, report.data(), Length(report)), 0u);
            // Closed, but still knowing which joystick it waits for.
            EXPECT_EQ(sim_.LiveDirectInputObjects(), 0);
            EXPECT_EQ(input.GetJoystickId(), id);
            EXPECT_TRUE(input.IsSameContainer(Container(id)));
        }
        // The test's own handle has to go first, or the count of open handles could not be zero.
        if (other != INVALID_HANDLE_VALUE) DriverSys().CloseHandle(other);
        ExpectAllReleased();
    }
}

// One CInput is opened on three joysticks in turn without a Close between them, so the checks also
// show that no value of the joystick before survives a step that fails on the next one.
TEST_F(HidAccess, ReadsAttributesAndCapabilities) {
    SimulatedJoystickSetup setup = Joystick(0, 0xB10C);
    setup.versionNumber = 0x0321;
    setup.inputReportLength = 12;
    setup.outputReportLength = 64;
    sim_.Add(setup);
    SimulatedJoystickSetup noAttributes = Joystick(1, 0xB10D);
    noAttributes.attributesFail = true;
    sim_.Add(noAttributes);
    SimulatedJoystickSetup noPreparsed = Joystick(2, 0xB10E);
    noPreparsed.preparsedDataFail = true;
    SimulatedJoystick& unparsed = sim_.Add(noPreparsed);
    {
        CInput input(GetModuleHandleW(nullptr));
        ASSERT_EQ(input.OpenDevice(0), S_OK);
        EXPECT_EQ(input.GetInputReportLength(), 12);
        EXPECT_EQ(input.GetOutputReportLength(), 64);
        EXPECT_EQ(input.GetAttributes().VersionNumber, 0x0321);
        // Both output pointers may be null when just the packed id is wanted.
        EXPECT_EQ(input.GetModelId(nullptr, nullptr), 0x7F3DB10Cu);

        ASSERT_EQ(input.OpenDevice(1), S_OK);
        // With the attributes unreadable the model id is 0, not the 0x7F3DB10C of the joystick
        // opened before. The report length comes from the parser data and is still read.
        EXPECT_EQ(input.GetModelId(nullptr, nullptr), 0u);
        EXPECT_EQ(input.GetInputReportLength(), 16);

        // Without a parser the reports cannot be read, but the handle serves.
        ASSERT_EQ(input.OpenDevice(2), S_OK);
        EXPECT_NE(input.GetHidHandle(), INVALID_HANDLE_VALUE);
        EXPECT_EQ(input.GetModelId(nullptr, nullptr), 0x7F3DB10Eu);
        // The setup says 16, but the length is known only through the parser data, so it stays 0
        // here.
        EXPECT_EQ(input.GetInputReportLength(), 0);
        const std::vector<BYTE> report = unparsed.MakeInputReport(9, 9, {1, 2});
        EXPECT_EQ(input.GetPressedButtons(report.data(), Length(report)), 0u);
        EXPECT_EQ(input.GetAxisValue(true, report.data(), Length(report)), 0u);
    }
    ExpectAllReleased();
}

// Scaled values are value * 65535 / (max - min), rounded to nearest. For the 10-bit axis the
// centre 512 gives 512 * 65535 / 1023 = 32799.5, so 32800; for the 8-bit axis 128 * 257 = 32896.
// The minimum is not subtracted first, so in the offset row 1100 * 65.535 gives 72089, above
// 65535. Raw values stay as DirectInput reports them.
TEST_F(HidAccess, ScalesDirectInputsCalibrationOverTheAxisRange) {
    struct Case {
        const char* what;
        // Bit width, logical minimum and logical maximum. A maximum of -1 is read within the
        // width: with 8 bits it means 255, while with 32 bits it does not fit a signed range and
        // no scaling is done.
        SimulatedAxis axis;
        std::optional<SimulatedCalibration> calibration;
        bool preparsedDataFail;
        // In the row without a calibration the two default sets differ: scaled has centre 32768 of
        // 65535, raw has centre 128 of 255.
        SimulatedCalibration scaledX;
        SimulatedCalibration rawX;
    };
    const Case cases[] = {
        {"10-bit axis",
         {10, 0, 1023},
         SimulatedCalibration{0, 512, 1023},
         false,
         {0, 32800, 65535},
         {0, 512, 1023}},
        // A one-byte maximum of 0xFF that the parser sign-extends.
        {"8-bit axis read as -1",
         {8, 0, -1},
         SimulatedCalibration{0, 128, 255},
         false,
         {0, 32896, 65535},
         {0, 128, 255}},
        {"offset range, value not offset",
         {16, 100, 1100},
         SimulatedCalibration{100, 600, 1100},
         false,
         {6554, 39321, 72089},
         {100, 600, 1100}},
        // Without DirectInput's calibration the defaults stay, not zeroes.
        {"no calibration", {16, 0, 65535}, std::nullopt, false, {0, 32768, 65535}, {0, 128, 255}},
        // Without value caps the values stay as DirectInput has them.
        {"no parser",
         {10, 0, 1023},
         SimulatedCalibration{0, 512, 1023},
         true,
         {0, 512, 1023},
         {0, 512, 1023}},
        // A 32-bit range beyond the signed range describes no axis.
        {"32-bit range",
         {32, 0, -1},
         SimulatedCalibration{0, 100, 200},
         false,
         {0, 100, 200},
         {0, 100, 200}},
    };
    WORD id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimulatedJoystickSetup setup = Joystick(++id, 0xB10B);
        setup.x = c.axis;
        setup.calibrationX = c.calibration;
        // Y keeps the same full range in each row, so a mix-up of the axes would show in the Y
        // checks at the end of the loop.
        setup.y = {16, 0, 65535};
        setup.calibrationY = SimulatedCalibration{0, 32768, 65535};
        setup.preparsedDataFail = c.preparsedDataFail;
        setup.inputReportLength = 0;
        sim_.Add(setup);
        CInput input(GetModuleHandleW(nullptr));
        ASSERT_EQ(input.OpenDevice(id), S_OK);
        AxisCalibration scaled{}, raw{};
        input.GetScaledCalibration(&scaled);
        input.GetRawCalibration(&raw);
        EXPECT_EQ(scaled.xMin, c.scaledX.min);
        EXPECT_EQ(scaled.xCenter, c.scaledX.center);
        EXPECT_EQ(scaled.xMax, c.scaledX.max);
        EXPECT_EQ(raw.xMin, c.rawX.min);
        EXPECT_EQ(raw.xCenter, c.rawX.center);
        EXPECT_EQ(raw.xMax, c.rawX.max);
        // Y is read for itself: DirectInput's values over a full 16-bit range.
        EXPECT_EQ(scaled.yCenter, 32768);
        EXPECT_EQ(raw.yMax, 65535);
    }
    // Axis properties addressed by offset need a data format set first. The counter covers the
    // opens of the whole loop.
    EXPECT_EQ(sim_.Observations().offsetReadsWithoutFormat, 0);
}

// Button n is bit n - 1 of the result, so 1, 2 and 32 give 0x1 + 0x2 + 0x80000000 = 0x80000003.
// The DWORD has room for 32 buttons, so higher ones are dropped, not wrapped round: 33 must not
// show up as button 1.
TEST_F(HidAccess, ParsesPressedButtons) {
    SimulatedJoystickSetup setup = Joystick(0, 0xB10F);
    setup.buttons = 40;
    // These buttons carry the same numbers as ordinary ones but on another usage page. Vendor
    // button 1 counted by mistake would set bit 0.
    setup.vendorButtons = 4;
    setup.inputReportLength = 0;
    SimulatedJoystick& joystick = sim_.Add(setup);
    CInput input(GetModuleHandleW(nullptr));
    ASSERT_EQ(input.OpenDevice(0), S_OK);

    struct Case {
        const char* what;
        std::vector<USHORT> pressed;
        std::vector<USHORT> vendorPressed;
        DWORD expected;
    };
    const Case cases[] = {
        {"none", {}, {}, 0},
        {"1, 2 and 32", {1, 2, 32}, {}, 0x80000003},
        {"33 and above are ignored", {5, 33, 40}, {}, 0x10},
        {"other pages are ignored", {7}, {1, 2}, 0x40},
        {"all 40",
         {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
          21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40},
         {1, 2, 3, 4},
         0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        const std::vector<BYTE> report = joystick.MakeInputReport(0, 0, c.pressed, c.vendorPressed);
        EXPECT_EQ(input.GetPressedButtons(report.data(), Length(report)), c.expected) << c.what;
    }

    // A longer buffer is read for the device's report length; a shorter one,
    // a foreign report id or no report at all gives no buttons.
    std::vector<BYTE> report = joystick.MakeInputReport(0, 0, {3});
    std::vector<BYTE> longer = report;
    // The added bytes are 0xFF so that reading past the report's own length would show up as extra
    // pressed buttons.
    longer.resize(report.size() + 20, 0xFF);
    EXPECT_EQ(input.GetPressedButtons(longer.data(), Length(longer)), 0x4u);
    // One byte short is enough to refuse the report, even though button 3 could still lie within
    // the bytes that are there.
    EXPECT_EQ(input.GetPressedButtons(report.data(), Length(report) - 1), 0u);
    // A report id that the device does not use must give 0, not buttons read from another report's
    // layout.
    report[0] = 0x05;
    EXPECT_EQ(input.GetPressedButtons(report.data(), Length(report)), 0u);
    EXPECT_EQ(input.GetPressedButtons(nullptr, 64), 0u);
}

// GetAxisValue returns the value as it stands in the report, not the scaled one: X is 1000 of 1023
// and Y is 200 of 255. The first argument selects the axis, true for Y.
TEST_F(HidAccess, ParsesAxisValues) {
    SimulatedJoystickSetup setup = Joystick(0, 0xB10F);
    setup.x = {10, 0, 1023};
    // The 8-bit Y has a maximum of -1, and 200 has its top bit set. Read as a signed byte it would
    // be -56, so this also checks that the axis is taken as unsigned.
    setup.y = {8, 0, -1};
    setup.inputReportId = 0x01;
    setup.inputReportLength = 0;
    SimulatedJoystick& joystick = sim_.Add(setup);
    CInput input(GetModuleHandleW(nullptr));
    ASSERT_EQ(input.OpenDevice(0), S_OK);

    const std::vector<BYTE> report = joystick.MakeInputReport(1000, 200, {1});
    EXPECT_EQ(input.GetAxisValue(false, report.data(), Length(report)), 1000u);
    EXPECT_EQ(input.GetAxisValue(true, report.data(), Length(report)), 200u);
    // A buffer of 2 bytes is shorter than the report, so the result is 0 and not a value put
    // together from the part that is there.
    EXPECT_EQ(input.GetAxisValue(false, report.data(), 2), 0u);
    std::vector<BYTE> foreign = report;
    foreign[0] = 0x02;
    EXPECT_EQ(input.GetAxisValue(true, foreign.data(), Length(foreign)), 0u);

    // Without a usage list (a device with no buttons) nothing is parsed.
    SimulatedJoystickSetup buttonless = Joystick(1, 0xB10F);
    // Both kinds of buttons have to be removed, since either kind alone would still give the
    // parser a usage list.
    buttonless.buttons = 0;
    buttonless.vendorButtons = 0;
    SimulatedJoystick& plain = sim_.Add(buttonless);
    CInput other(GetModuleHandleW(nullptr));
    ASSERT_EQ(other.OpenDevice(1), S_OK);
    const std::vector<BYTE> still = plain.MakeInputReport(1000, 200, {});
    EXPECT_EQ(other.GetAxisValue(false, still.data(), Length(still)), 0u);
    EXPECT_EQ(other.GetAxisValue(true, still.data(), Length(still)), 0u);
    EXPECT_EQ(other.GetPressedButtons(still.data(), Length(still)), 0u);
}

// OpenDevice on an open object first lets go of what it holds, for the same joystick as well as
// for another. Three opens in a row therefore leave the resources of one.
TEST_F(HidAccess, OpeningAgainReleasesTheFirstOpenAndCloseReleasesAll) {
    sim_.Add(Joystick(0, 0xB10F));
    sim_.Add(Joystick(1, 0xB110));
    CInput input(GetModuleHandleW(nullptr));
    ASSERT_EQ(input.OpenDevice(0), S_OK);
    ASSERT_EQ(input.OpenDevice(0), S_OK);
    ASSERT_EQ(input.OpenDevice(1), S_OK);
    EXPECT_EQ(sim_.OpenHandles(), 1);
    EXPECT_EQ(sim_.LivePreparsedData(), 1);
    EXPECT_EQ(sim_.LiveDirectInputObjects(), 2);
    EXPECT_EQ(input.GetModelId(nullptr, nullptr), 0x7F3DB110u);
    // DirectInput is created anew for each open and not kept from the one before.
    EXPECT_EQ(sim_.Observations().directInputCreates, 3);

    EXPECT_EQ(input.Close(), S_OK);
    EXPECT_EQ(input.GetHidHandle(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(input.GetJoystickId(), CInput::kNoJoystick);
    EXPECT_EQ(input.GetInputReportLength(), 0);
    ExpectAllReleased();
    // Closing twice is allowed and succeeds, so callers need not remember whether they closed
    // already.
    EXPECT_EQ(input.Close(), S_OK);
}

// GetContainerId is static and takes any device path. It writes the output only when it returns
// true, and a container id of GUID_NULL counts as none.
TEST_F(HidAccess, ContainerIdOfAnyPath) {
    SimulatedJoystickSetup known = Joystick(0, 0xB10F);
    SimulatedJoystickSetup none = Joystick(1, 0xB10F);
    none.containerId = std::nullopt;
    SimulatedJoystickSetup null = Joystick(2, 0xB10F);
    null.containerId = GUID{};
    const std::wstring knownPath = sim_.Add(known).HidPath();
    const std::wstring nonePath = sim_.Add(none).HidPath();
    const std::wstring nullPath = sim_.Add(null).HidPath();

    GUID id{};
    EXPECT_TRUE(CInput::GetContainerId(knownPath.c_str(), &id));
    EXPECT_TRUE(IsEqualGUID(id, Container(0)));
    for (const std::wstring& path : {nonePath, nullPath, std::wstring(L"\\\\?\\hid#nothing")}) {
        // Starts from a recognisable id, so that a write of zeroes on failure would be noticed.
        GUID untouched = Container(9);
        EXPECT_FALSE(CInput::GetContainerId(path.c_str(), &untouched));
        EXPECT_TRUE(IsEqualGUID(untouched, Container(9)));
    }
    EXPECT_FALSE(CInput::GetContainerId(nullptr, &id));

    // A joystick whose container id is GUID_NULL opens, and matches nothing.
    CInput input(GetModuleHandleW(nullptr));
    ASSERT_EQ(input.OpenDevice(2), S_OK);
    // The joystick's own container id equals the one passed, yet the answer must be false.
    // Otherwise devices without a container, and closed objects, whose id is also empty, would all
    // count as the same device.
    EXPECT_FALSE(input.IsSameContainer(GUID{}));
    CInput closed(GetModuleHandleW(nullptr));
    EXPECT_FALSE(closed.IsSameContainer(GUID{}));
    EXPECT_EQ(sim_.LiveDeviceInfoSets(), 0);
}

// ---- the joystick OEM data

const wchar_t kOemRoot[] =
    L"System\\CurrentControlSet\\Control\\MediaProperties\\PrivateProperties\\Joystick\\OEM\\";

// Prepares OEMData values under the two registry roots, lets a CInput come and go, and reads them
// back. A test that uses another product must add its key name to kNames, or TearDown leaves that
// key behind.
class OemData : public ::testing::Test {
protected:
    void TearDown() override {
        // Some keys exist under one root only, or not at all, so the results of the deletes are
        // not checked.
        for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
            for (const wchar_t* name : kNames)
                RegDeleteTreeW(root, Key(name).c_str());
    }

    static std::wstring Key(const wchar_t* name) { return std::wstring(kOemRoot) + name; }

    // Creates the key when it is missing. It returns void because the ASSERT macros need that; a
    // failed one leaves Put but not the calling test.
    static void Put(HKEY root, const wchar_t* name, const std::vector<BYTE>& data,
                    DWORD type = REG_BINARY) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(root, Key(name).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(
            RegSetValueExW(key, L"OEMData", 0, type, data.data(), static_cast<DWORD>(data.size())),
            ERROR_SUCCESS);
        RegCloseKey(key);
    }

    // Returns an empty vector when the key or value is missing, or when the data does not fit into
    // 64 bytes. The type is written on success only.
    static std::vector<BYTE> Get(HKEY root, const wchar_t* name, DWORD* type = nullptr) {
        BYTE data[64];
        DWORD size = sizeof(data);
        DWORD valueType = 0;
        // Accepts any value type, so that a value rewritten with the wrong type is still returned
        // and its type can be checked.
        if (RegGetValueW(root, Key(name).c_str(), L"OEMData", RRF_RT_ANY, &valueType, data,
                         &size) != ERROR_SUCCESS)
            return {};
        if (type) *type = valueType;
        return std::vector<BYTE>(data, data + size);
    }

    static constexpr const wchar_t* kNames[] = {
        L"VID_7F3D&PID_B10F", L"VID_7F3D&PID_B112", L"VID_7F3D&PID_B105",
        L"VID_7F3D&PID_B109", L"VID_7F3D&PID_B10A",
    };
};

const std::vector<BYTE> kUnmarked = {0x00, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00};
// Differs from kUnmarked in one bit, 0x40 in the first byte.
const std::vector<BYTE> kMarked = {0x40, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00};

// Marking sets bit 0x40 and keeps the rest: the 0x05 of the third product becomes 0x45, and its
// 0x01 and 0x0C stay. It is done under both roots, on values that exist, and by product, so the
// joystick stays as it was.
TEST_F(OemData, MarksTheListedWheelsAsCarControllersInBothRoots) {
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        Put(root, L"VID_7F3D&PID_B10F", kUnmarked);
        // Listed, though no driver class serves it.
        Put(root, L"VID_7F3D&PID_B112", kUnmarked);
        // A joystick: not a car controller.
        Put(root, L"VID_7F3D&PID_B105", kUnmarked);
    }
    // Other flags stay; a value longer than the settings is left alone.
    Put(HKEY_CURRENT_USER, L"VID_7F3D&PID_B109", {0x05, 0x00, 0x01, 0x00, 0x0C, 0, 0, 0});
    // Twelve bytes, where the values that get marked have eight.
    const std::vector<BYTE> longer(12, 0);
    Put(HKEY_CURRENT_USER, L"VID_7F3D&PID_B10A", longer);

    { CInput input(GetModuleHandleW(nullptr)); }

    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        DWORD type = 0;
        EXPECT_EQ(Get(root, L"VID_7F3D&PID_B10F", &type), kMarked);
        EXPECT_EQ(type, DWORD(REG_BINARY));
        EXPECT_EQ(Get(root, L"VID_7F3D&PID_B112"), kMarked);
        EXPECT_EQ(Get(root, L"VID_7F3D&PID_B105"), kUnmarked);
    }
    EXPECT_EQ(Get(HKEY_CURRENT_USER, L"VID_7F3D&PID_B109"),
              (std::vector<BYTE>{0x45, 0x00, 0x01, 0x00, 0x0C, 0, 0, 0}));
    EXPECT_EQ(Get(HKEY_CURRENT_USER, L"VID_7F3D&PID_B10A"), longer);
    // The value for this product was put under the current user only. Marking must not create it
    // under the other root.
    EXPECT_TRUE(Get(HKEY_LOCAL_MACHINE, L"VID_7F3D&PID_B109").empty());

    // A marked wheel stays as it is.
    { CInput again(GetModuleHandleW(nullptr)); }
    EXPECT_EQ(Get(HKEY_CURRENT_USER, L"VID_7F3D&PID_B10F"), kMarked);
    EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, L"VID_7F3D&PID_B112"), kMarked);
}

// ---- the simulated HID handle the driver's I/O runs on

class SimulatedHandle : public HidAccess {
protected:
    // Leaves each test with an open joystick and an event for its I/O. A failed ASSERT in SetUp
    // makes GoogleTest skip the test body, so the body can rely on handle_.
    void SetUp() override {
        SimulatedJoystickSetup setup = Joystick(0, 0xB10F);
        setup.inputReportLength = 0;
        joystick_ = &sim_.Add(setup);
        ASSERT_EQ(input_.OpenDevice(0), S_OK);
        // Borrowed from input_, which closes it. TearDown closes just the event.
        handle_ = input_.GetHidHandle();
        // Manual reset, so the event stays signalled after one wait has seen it. That is why it
        // must be reset before the next operation.
        event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    void TearDown() override { CloseHandle(event_); }

    // Starts an overlapped write of the driver's; true when it is under way.
    bool StartWrite(const std::vector<BYTE>& report, OVERLAPPED& overlapped) {
        // Each write starts from a cleared OVERLAPPED with the shared event. Since there is one
        // event, finish or cancel an operation before starting the next.
        overlapped = OVERLAPPED{};
        overlapped.hEvent = event_;
        ResetEvent(event_);
        // A write may finish at once or stay pending, and both count as started; the caller gets
        // the outcome from GetOverlappedResult. On false, GetLastError still holds the reason,
        // which the tests read.
        return DriverSys().WriteFile(handle_, report.data(), Length(report), nullptr,
                                     &overlapped) ||
               GetLastError() == ERROR_IO_PENDING;
    }

    SimulatedJoystick* joystick_ = nullptr;
    // Declared in the derived class, so it is destroyed before the base's sim_ and can still give
    // back its handle and objects.
    CInput input_{GetModuleHandleW(nullptr)};
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    HANDLE event_ = nullptr;
};

TEST_F(SimulatedHandle, RecordsOutputReportsAndFeedsInputReports) {
    std::vector<BYTE> output(65, 0);
    output[1] = 0x11;
    OVERLAPPED overlapped{};
    ASSERT_TRUE(StartWrite(output, overlapped));
    DWORD done = 0;
    // Waits for the write to finish before the buffer is changed for the second report.
    ASSERT_TRUE(DriverSys().GetOverlappedResult(handle_, &overlapped, &done, TRUE));
    EXPECT_EQ(done, 65u);
    output[1] = 0x22;
    ASSERT_TRUE(StartWrite(output, overlapped));
    ASSERT_TRUE(DriverSys().GetOverlappedResult(handle_, &overlapped, &done, TRUE));
    ASSERT_TRUE(joystick_->WaitForOutputReports(2, std::chrono::seconds(5)));
    const auto reports = joystick_->OutputReports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].bytes[1], 0x11);
    EXPECT_EQ(reports[1].bytes[1], 0x22);
    // Not strictly less, because two quick writes may get the same time.
    EXPECT_LE(reports[0].time, reports[1].time);

    // A report of another length is refused, as the HID class does.
    EXPECT_FALSE(StartWrite(std::vector<BYTE>(64, 0), overlapped));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_USER_BUFFER));

    const std::vector<BYTE> input = joystick_->MakeInputReport(300, 400, {2, 12});
    // The report is sent before any read is started, so the device has to hold it until the read
    // below asks for it.
    ASSERT_TRUE(joystick_->SendInputReport(input));
    std::vector<BYTE> buffer(input.size(), 0);
    overlapped = OVERLAPPED{};
    overlapped.hEvent = event_;
    ResetEvent(event_);
    if (!DriverSys().ReadFile(handle_, buffer.data(), Length(buffer), nullptr, &overlapped)) {
        ASSERT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
    }
    ASSERT_TRUE(DriverSys().GetOverlappedResult(handle_, &overlapped, &done, TRUE));
    EXPECT_EQ(buffer, input);
    // Buttons 2 and 12 are bits 1 and 11: 0x2 + 0x800 = 0x802. The length passed is the number of
    // bytes read, so a short read would give 0.
    EXPECT_EQ(input_.GetPressedButtons(buffer.data(), done), 0x802u);
    EXPECT_EQ(input_.GetAxisValue(true, buffer.data(), done), 400u);
}

TEST_F(SimulatedHandle, AStalledDeviceHoldsWritesUntilCancelled) {
    joystick_->SetStalled(true);
    OVERLAPPED overlapped{};
    ASSERT_TRUE(StartWrite(std::vector<BYTE>(65, 1), overlapped));
    // The write must still be pending after 100 ms; a device that took it would have signalled the
    // event.
    EXPECT_EQ(WaitForSingleObject(event_, 100), DWORD(WAIT_TIMEOUT));
    EXPECT_TRUE(DriverSys().CancelIoEx(handle_, &overlapped));
    DWORD done = 0;
    // Waits until the cancelled write has really ended. The OVERLAPPED is used again below and
    // must not still belong to it.
    EXPECT_FALSE(DriverSys().GetOverlappedResult(handle_, &overlapped, &done, TRUE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_OPERATION_ABORTED));
    EXPECT_TRUE(joystick_->OutputReports().empty());

    // Resumed, the device takes reports again.
    joystick_->SetStalled(false);
    ASSERT_TRUE(StartWrite(std::vector<BYTE>(65, 2), overlapped));
    ASSERT_TRUE(DriverSys().GetOverlappedResult(handle_, &overlapped, &done, TRUE));
    ASSERT_TRUE(joystick_->WaitForOutputReports(1, std::chrono::seconds(5)));
    // The cancelled report was filled with 1 and this one with 2, so the value shows that the old
    // write was not delivered late.
    EXPECT_EQ(joystick_->OutputReports()[0].bytes[0], 2);
}

TEST_F(SimulatedHandle, AnUnpluggedDeviceAnswersNotConnected) {
    joystick_->Unplug();
    OVERLAPPED overlapped{};
    DWORD done = 0;
    // The error may come from the write itself or from its result, and the check after this
    // accepts either way.
    if (StartWrite(std::vector<BYTE>(65, 0), overlapped)) {
        EXPECT_FALSE(DriverSys().GetOverlappedResult(handle_, &overlapped, &done, TRUE));
    }
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_FALSE(joystick_->SendInputReport(joystick_->MakeInputReport(0, 0, {})));
    CInput again(GetModuleHandleW(nullptr));
    // The open handle answers that the device is not connected, whereas a new open finds the
    // joystick still listed but its path gone, which is a different error.
    EXPECT_EQ(again.OpenDevice(0), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

} // namespace input_test
