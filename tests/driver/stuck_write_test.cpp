// A wheel whose output is stuck while it keeps reporting: the simulation
// thread still gives each stuck write up, and the wheel closes within a few
// seconds.

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "driver/com_server.h"
#include "driver/ffdrv.h"
#include "support/device_harness.h"
#include "support/input_stream.h"
#include "support/sim_system.h"

// Named, not anonymous: the test files are compiled together in batches.
namespace stuck_write_test {

using krff::test::EffectParams;
using krff::test::InputStream;
using krff::test::SimulatedJoystick;
using krff::test::SimulatedJoystickSetup;
using krff::test::SimulatedSystem;
using Clock = std::chrono::steady_clock;

constexpr DWORD kId = 3;

TEST(StuckWrite, AWheelThatTakesNoOutputButKeepsReportingClosesWithinSeconds) {
    SimulatedSystem system;
    SimulatedJoystickSetup setup;
    setup.joystickId = static_cast<WORD>(kId);
    setup.productId = 0xB10C;
    setup.containerId = GUID{0x5A1C0003, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
    SimulatedJoystick& joystick = system.Add(setup);

    CFFDrv* driver = krff::test::MakeEffectDriver(CLSID_KRMarnow);
    ASSERT_NE(driver, nullptr);
    ASSERT_EQ(driver->DeviceID(0x800, kId, 1, 0, nullptr), S_OK);
    // A constant force plays: each tick writes its force until one is taken.
    EffectParams params(0);
    DWORD handle = 0;
    ASSERT_EQ(driver->DownloadEffect(kId, 0, &handle, &params.effect,
                                     DIEP_DURATION | DIEP_GAIN | DIEP_TRIGGERBUTTON | DIEP_AXES |
                                         DIEP_DIRECTION | DIEP_TYPESPECIFICPARAMS),
              S_OK);
    ASSERT_TRUE(joystick.WaitForOutputReports(1, std::chrono::seconds(10)));
    joystick.SetStalled(true);
    ASSERT_EQ(driver->StartEffect(kId, handle, 0, 1), S_OK);

    InputStream input(joystick);
    // The wheel's input is handled all the while the force write is stuck.
    const auto handledSoon = [&](std::size_t count) {
        const auto end = Clock::now() + std::chrono::seconds(10);
        while (input.Handled() < count && Clock::now() < end)
            Sleep(5);
        return input.Handled() >= count;
    };
    ASSERT_TRUE(handledSoon(50));

    std::atomic<bool> closed{false};
    std::thread application([&] {
        driver->DeviceID(0x800, kId, 0, 0, nullptr);
        driver->Release();
        closed = true;
    });
    const auto end = Clock::now() + std::chrono::seconds(15);
    while (!closed && Clock::now() < end)
        Sleep(10);
    const bool closedInTime = closed;
    const std::size_t handled = input.Handled();
    // Let a faulty close end, so that the test can.
    input.Stop();
    joystick.SetStalled(false);
    application.join();
    EXPECT_TRUE(closedInTime) << "the close waited for a write while " << handled
                              << " input reports were handled";
    EXPECT_EQ(system.OpenHandles(), 0);
}

} // namespace stuck_write_test
