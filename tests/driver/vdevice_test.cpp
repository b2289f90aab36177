/*
 * Checks how a virtual force feedback device keeps its table of effects, its state word and its
 * settings, and how the concrete models behave on top of that. A download with handle 0 asks for a
 * new effect and writes back a handle, which later calls use to update, start, stop, query or
 * destroy it. Handles count from 1, while FindFreeEffectSlot answers with an index from 0, so
 * handle 1 sits in slot 0. Most cases drive a TestDevice filled with TestEffect objects, whose
 * counters show which calls reached an effect and whether it was deleted. The later cases create
 * the real model classes, and the last one opens a model over a simulated joystick.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "driver/com_server.h"
#include "driver/global_data.h"
#include "driver/model_settings.h"
#include "driver/vdevice.h"
#include "driver/vdevice_models.h"
#include "support/sim_system.h"
#include "support/test_effect.h"

// Named, not anonymous: the test files are compiled together in batches.
namespace vdevice_test {

using krff::test::SimulatedJoystickSetup;
using krff::test::SimulatedSystem;
using krff::test::TestDevice;
using krff::test::TestEffect;

// DownloadEffect accepts the type ids 0 to 10 and 256; the tests below show that the neighbours
// 11, 255 and 257 are refused.
constexpr DWORD kConstant = 0;
constexpr DWORD kSpring = 7;
constexpr DWORD kCustom = 256;

// Comparing with 0 and storing 0 leaves the counter as it is, so this is an atomic read of a value
// that other code changes with interlocked calls.
LONG ObjectCount() {
    return InterlockedCompareExchange(&g_objectCount, 0, 0);
}

// One axis, infinite duration: what DirectInput hands down for a plain effect.
struct EffectParams {
    // The effect points into this same object through rgdwAxes and rglDirection. A copy would
    // still point at the arrays of the original, so create a new EffectParams where one is needed
    // and don't copy one.
    DWORD axes[1] = {DIJOFS_X};
    LONG direction[1] = {0};
    DIEFFECT effect{};
    EffectParams() {
        effect.dwSize = sizeof(DIEFFECT);
        effect.dwFlags = DIEFF_CARTESIAN | DIEFF_OBJECTOFFSETS;
        effect.dwDuration = INFINITE;
        effect.dwGain = 10000;
        effect.dwTriggerButton = DIEB_NOTRIGGER;
        // One axis makes the parameters valid. Tests set this count to 0 when they need the effect
        // to reject its parameters with E_INVALIDARG.
        effect.cAxes = 1;
        effect.rgdwAxes = axes;
        effect.rglDirection = direction;
    }
};

// Contains neither DIEP_START nor DIEP_NODOWNLOAD, so a download with these flags creates the
// effect without playing it. Tests add those flags where they matter.
constexpr DWORD kAllParams = DIEP_DURATION | DIEP_GAIN | DIEP_AXES | DIEP_DIRECTION;

// Returns the state as a caller of the driver sees it, which can differ from GetState. The query
// works out DIGFFS_EMPTY from the effect table, whereas the stored word may keep that bit: after a
// pause with one effect loaded it gives 0x56 where GetState gives 0x57.
DIDEVICESTATE QueryState(CVDevice& device) {
    DIDEVICESTATE state{};
    state.dwSize = sizeof(state);
    EXPECT_EQ(device.GetForceFeedbackState(&state), S_OK);
    return state;
}

// A device with the settings of the wheel model B10F, force enabled.
std::unique_ptr<TestDevice> MakeDeviceWithSettings() {
    auto device =
        std::make_unique<TestDevice>(new CArdwinGlobalData, CVArdwinWheelDevice::kModelId);
    // With force off, a download returns S_OK but creates nothing and leaves the handle at 0, so
    // tests that need effects depend on this call.
    device->GetSettings()->SetForceEnabled(1, 0, 1);
    return device;
}

// Gives each test valid parameters and a leak check. The check compares with the count taken at
// the start, not with zero, so effects alive before the test don't matter.
class VirtualDevice : public ::testing::Test {
protected:
    void SetUp() override { effectsBefore_ = TestEffect::Live(); }
    // Runs after the test body has ended, when devices held in its local variables are already
    // gone. An effect that a device failed to delete therefore shows up here.
    void TearDown() override { EXPECT_EQ(TestEffect::Live(), effectsBefore_) << "effects leaked"; }

    // Starts from handle 0 to ask for a new effect. The check inside isn't fatal, so on failure
    // the test goes on with whatever handle the device left.
    DWORD Download(CVDevice& device, DWORD type = kConstant, DWORD flags = kAllParams) {
        DWORD handle = 0;
        EXPECT_EQ(device.DownloadEffect(type, &handle, &params_.effect, flags), S_OK);
        return handle;
    }

    // Tests may change these parameters freely, because the framework builds a new fixture object
    // for each test.
    EffectParams params_;
    int effectsBefore_ = 0;
};

TEST_F(VirtualDevice, HandsOutSixtyFourHandlesAndReusesTheLowestFreeSlot) {
    TestDevice device;
    // Slots fill from the lowest up, so the first download gets handle 1 and the last one gets 64.
    for (DWORD expected = 1; expected <= CVDevice::kEffectSlots; ++expected)
        ASSERT_EQ(Download(device), expected);
    EXPECT_EQ(device.FindFreeEffectSlot(), CVDevice::kNoFreeSlot);
    // The load is the share of used slots in percent: 64 of 64 gives 100. A single effect gives
    // 100 / 64, cut down to 1, as the state word test below expects.
    EXPECT_EQ(QueryState(device).dwLoad, 100u);

    DWORD handle = 0;
    EXPECT_EQ(device.DownloadEffect(kConstant, &handle, &params_.effect, kAllParams),
              DIERR_DEVICEFULL);
    EXPECT_EQ(handle, 0u);

    // Handle 10 is the only gap in a full table, so the next download must land there and get the
    // same number again.
    EXPECT_EQ(device.DestroyEffect(10), S_OK);
    EXPECT_EQ(device.Effect(10), nullptr);
    EXPECT_EQ(Download(device), 10u);
}

TEST_F(VirtualDevice, DispatchesEveryKnownTypeAndRefusesTheRest) {
    TestDevice device;
    for (DWORD type : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 256u}) {
        const DWORD handle = Download(device, type);
        ASSERT_NE(device.Effect(handle), nullptr) << "type " << type;
        EXPECT_EQ(device.Effect(handle)->typeId(), type);
        // A single entry means the new effect was given its parameters exactly once, with the
        // caller's flags unchanged.
        EXPECT_EQ(device.Effect(handle)->parameterFlags(), std::vector<DWORD>{kAllParams});
    }
    // Twelve types were accepted, so slots 0 to 11 are taken and this is 12. It must not move
    // while unknown types are refused.
    const DWORD used = device.FindFreeEffectSlot();
    // Values next to the accepted ones: 11 follows 10, and 255 and 257 lie on both sides of 256.
    // The largest DWORD covers the far end.
    for (DWORD type : {11u, 255u, 257u, 0xFFFFFFFFu}) {
        DWORD handle = 0;
        EXPECT_EQ(device.DownloadEffect(type, &handle, &params_.effect, kAllParams), E_INVALIDARG)
            << "type " << type;
        EXPECT_EQ(handle, 0u);
        EXPECT_EQ(device.FindFreeEffectSlot(), used);
    }
}

TEST_F(VirtualDevice, UpdatesGoToTheEffectAndReportItsResult) {
    TestDevice device;
    const DWORD handle = Download(device);

    DWORD update = handle;
    // A handle other than 0 makes the call an update. The existing effect receives the new flags
    // as a second entry and the handle stays the same.
    EXPECT_EQ(device.DownloadEffect(kConstant, &update, &params_.effect, DIEP_GAIN), S_OK);
    EXPECT_EQ(update, handle);
    EXPECT_EQ(device.Effect(handle)->parameterFlags(), (std::vector<DWORD>{kAllParams, DIEP_GAIN}));

    // The update's own failure comes back, and the effect stays.
    params_.effect.cAxes = 0;
    EXPECT_EQ(device.DownloadEffect(kConstant, &update, &params_.effect, DIEP_AXES), E_INVALIDARG);
    EXPECT_NE(device.Effect(handle), nullptr);

    // Updating a destroyed effect makes nothing.
    ASSERT_EQ(device.DestroyEffect(handle), S_OK);
    update = handle;
    // The call reports S_OK although the slot is empty. S_OK from an update is therefore no proof
    // that an effect exists.
    EXPECT_EQ(device.DownloadEffect(kConstant, &update, &params_.effect, kAllParams), S_OK);
    EXPECT_EQ(device.Effect(handle), nullptr);
    EXPECT_EQ(device.FindFreeEffectSlot(), 0u);

    // So does any handle beyond the table.
    update = 65;
    EXPECT_EQ(device.DownloadEffect(kConstant, &update, &params_.effect, kAllParams), S_OK);
    EXPECT_EQ(device.FindFreeEffectSlot(), 0u);
}

TEST_F(VirtualDevice, ANewEffectThatFailsItsParametersIsGoneAndHasNoHandle) {
    TestDevice device;
    // Without axes the effect rejects its parameters. By then the effect may already exist, so the
    // device has to delete it, free the slot and hand out no handle.
    params_.effect.cAxes = 0;
    DWORD handle = 0;
    EXPECT_EQ(device.DownloadEffect(kSpring, &handle, &params_.effect, kAllParams | DIEP_START),
              E_INVALIDARG);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(device.FindFreeEffectSlot(), 0u);
    EXPECT_EQ(TestEffect::Live(), effectsBefore_);
    // DIGFFS_EMPTY is still set, so the failed download left no trace in the reported state
    // either.
    EXPECT_EQ(QueryState(device).dwState & DIGFFS_EMPTY, DWORD(DIGFFS_EMPTY));

    handle = 0;
    // Null parameters give E_POINTER, not the E_INVALIDARG of bad ones, and they use up no slot
    // either.
    EXPECT_EQ(device.DownloadEffect(kConstant, &handle, nullptr, kAllParams), E_POINTER);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(device.FindFreeEffectSlot(), 0u);
}

TEST_F(VirtualDevice, NoDownloadCreatesNothing) {
    TestDevice device;
    DWORD handle = 0;
    // DIEP_NODOWNLOAD succeeds without creating anything, so the caller gets S_OK together with
    // handle 0.
    EXPECT_EQ(
        device.DownloadEffect(kConstant, &handle, &params_.effect, kAllParams | DIEP_NODOWNLOAD),
        S_OK);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(device.FindFreeEffectSlot(), 0u);
}

TEST_F(VirtualDevice, EffectCallsOnEmptyOrOutOfRangeHandles) {
    TestDevice device;
    Download(device);
    // Only handle 1 is in use. The list covers the "no effect" value 0, two empty slots inside the
    // table, the first handle past its end and the largest DWORD.
    for (DWORD handle : {0u, 2u, 64u, 65u, 0xFFFFFFFFu}) {
        DWORD status = 0x1234;
        EXPECT_EQ(device.GetEffectStatus(handle, &status), E_INVALIDARG) << handle;
        // A failed query must leave the caller's variable alone, hence the odd starting value.
        EXPECT_EQ(status, 0x1234u);
        EXPECT_EQ(device.StartEffect(handle, 0, 1), E_INVALIDARG) << handle;
        EXPECT_EQ(device.StopEffect(handle), E_INVALIDARG) << handle;
        // Destroying is the exception among these calls: an empty or impossible handle counts as
        // already destroyed and gives S_OK.
        EXPECT_EQ(device.DestroyEffect(handle), S_OK) << handle;
    }
    EXPECT_NE(device.Effect(1), nullptr);
}

TEST_F(VirtualDevice, StartStopAndStatusReachTheEffect) {
    TestDevice device;
    const DWORD solo = Download(device);
    const DWORD other = Download(device);
    ASSERT_EQ(device.StartEffect(other, 0, 1), S_OK);

    // The mode and count go to the effect unchanged; SOLO stops nobody here.
    EXPECT_EQ(device.StartEffect(solo, DIES_SOLO, INFINITE), S_OK);
    EXPECT_EQ(device.Effect(solo)->lastMode(), DWORD(DIES_SOLO));
    EXPECT_EQ(device.Effect(solo)->lastIterations(), INFINITE);
    EXPECT_TRUE(device.Effect(other)->IsPlaying());

    DWORD status = 0;
    EXPECT_EQ(device.GetEffectStatus(solo, &status), S_OK);
    EXPECT_EQ(status, DWORD(DIEGES_PLAYING));
    EXPECT_EQ(device.StopEffect(solo), S_OK);
    EXPECT_EQ(device.GetEffectStatus(solo, &status), S_OK);
    // A stopped effect reports no flags at all, so 0 is a valid answer and not a sign of failure.
    EXPECT_EQ(status, 0u);

    EXPECT_EQ(device.GetEffectStatus(solo, nullptr), E_POINTER);

    // Destroying stops the effect first; the device's own end does not.
    const int stopsBefore = TestEffect::TotalStops();
    EXPECT_EQ(device.DestroyEffect(other), S_OK);
    EXPECT_EQ(device.Effect(other), nullptr);
    EXPECT_EQ(TestEffect::TotalStops(), stopsBefore + 1);
}

TEST_F(VirtualDevice, DestructionDeletesEffectsWithoutStoppingThem) {
    // The counter belongs to the class and not to one effect, so it can still be read after the
    // device has deleted its effects. The fixture checks separately that they were deleted.
    const int stopsBefore = TestEffect::TotalStops();
    {
        TestDevice device;
        device.StartEffect(Download(device), 0, 1);
        Download(device);
    }
    EXPECT_EQ(TestEffect::TotalStops(), stopsBefore);
}

TEST_F(VirtualDevice, StateWordFollowsEffectsAndCommands) {
    auto device = MakeDeviceWithSettings();
    DIDEVICESTATE state = QueryState(*device);
    // 0x63 is DIGFFS_POWERON (0x40), ACTUATORSOFF (0x20), STOPPED (0x02) and EMPTY (0x01): the
    // state before anything is loaded or started.
    EXPECT_EQ(state.dwState, 0x63u);
    EXPECT_EQ(state.dwLoad, 0u);

    const DWORD handle = Download(*device);
    state = QueryState(*device);
    // Only DIGFFS_EMPTY went away. Loading an effect neither starts the device nor switches the
    // actuators on.
    EXPECT_EQ(state.dwState, 0x62u);
    EXPECT_EQ(state.dwLoad, 1u);

    // Starting switches the actuators on first.
    ASSERT_EQ(device->StartEffect(handle, 0, 1), S_OK);
    EXPECT_EQ(QueryState(*device).dwState, 0x50u);

    ASSERT_EQ(device->SendForceFeedbackCommand(DISFFC_PAUSE), S_OK);
    // 0x56 is 0x50 plus PAUSED (0x04) and STOPPED (0x02), so a pause marks the device as stopped
    // too.
    EXPECT_EQ(QueryState(*device).dwState, 0x56u);

    // A combination of commands is none of them.
    const int changes = device->stateChanges;
    // The command is compared as a whole and not bit by bit, so two valid flags together match
    // nothing. The state must stay unchanged and no change may be reported.
    EXPECT_EQ(device->SendForceFeedbackCommand(DISFFC_PAUSE | DISFFC_CONTINUE), E_NOTIMPL);
    EXPECT_EQ(device->GetState(), 0x57u);
    EXPECT_EQ(device->stateChanges, changes);

    // Starting a paused device continues it.
    ASSERT_EQ(device->StartEffect(handle, 0, 1), S_OK);
    EXPECT_EQ(device->GetState() & DIGFFS_PAUSED, 0u);
    EXPECT_EQ(QueryState(*device).dwState, 0x50u);

    ASSERT_EQ(device->SendForceFeedbackCommand(DISFFC_STOPALL), S_OK);
    EXPECT_FALSE(device->Effect(handle)->IsPlaying());
    EXPECT_EQ(device->GetState() & DIGFFS_STOPPED, DWORD(DIGFFS_STOPPED));
    // The actuators stay on after stopping everything: 0x52 keeps 0x50 and adds only STOPPED.
    EXPECT_EQ(QueryState(*device).dwState, 0x52u);

    ASSERT_EQ(device->SendForceFeedbackCommand(DISFFC_SETACTUATORSOFF), S_OK);
    // The stored word still carries the EMPTY bit although an effect is loaded, because GetState
    // doesn't look at the table.
    EXPECT_EQ(device->GetState(), 0x63u);
}

TEST_F(VirtualDevice, ResetDestroysEveryEffectAndTheNextStartSwitchesActuatorsOn) {
    auto device = MakeDeviceWithSettings();
    const DWORD first = Download(*device);
    Download(*device);
    ASSERT_EQ(device->StartEffect(first, 0, 1), S_OK);
    // Taken after both downloads, so a reset that deletes both effects must lower it by exactly 2.
    const int live = TestEffect::Live();

    ASSERT_EQ(device->SendForceFeedbackCommand(DISFFC_RESET), S_OK);
    EXPECT_EQ(TestEffect::Live(), live - 2);
    EXPECT_EQ(device->FindFreeEffectSlot(), 0u);
    // A reset leads back to the starting state, with the actuators off again.
    EXPECT_EQ(QueryState(*device).dwState, 0x63u);

    // The actuators go on before the handle is looked at.
    EXPECT_EQ(device->StartEffect(first, 0, 1), E_INVALIDARG);
    EXPECT_EQ(device->GetState() & (DIGFFS_ACTUATORSON | DIGFFS_ACTUATORSOFF),
              DWORD(DIGFFS_ACTUATORSON));
}

TEST_F(VirtualDevice, EveryCommandButARefusedActuatorsOnReportsTheStateChange) {
    struct Case {
        DWORD command;
        bool withSettings;
        HRESULT result;
        bool changes;
        DWORD state;
    };
    // Each row is one command sent to a new device in state 0x63. Pause adds 0x04 and gives 0x67,
    // and actuators on swaps 0x20 for 0x10 and gives 0x53. The values 0x40 and 0 are no DISFFC
    // command.
    const Case cases[] = {
        {DISFFC_RESET, false, S_OK, true, 0x63},
        {DISFFC_STOPALL, false, S_OK, true, 0x63},
        {DISFFC_PAUSE, false, S_OK, true, 0x67},
        {DISFFC_CONTINUE, false, S_OK, true, 0x63},
        {DISFFC_SETACTUATORSOFF, false, S_OK, true, 0x63},
        {DISFFC_SETACTUATORSON, true, S_OK, true, 0x53},
        // Without settings the actuators never go on.
        {DISFFC_SETACTUATORSON, false, S_OK, false, 0x63},
        {0x40, false, E_NOTIMPL, false, 0x63},
        {0, false, E_NOTIMPL, false, 0x63},
    };
    for (const Case& c : cases) {
        // A new device for each row keeps the counter of state changes at 0 before the command, so
        // the expected count is 1 or 0.
        std::unique_ptr<TestDevice> device =
            c.withSettings ? MakeDeviceWithSettings() : std::make_unique<TestDevice>();
        EXPECT_EQ(device->SendForceFeedbackCommand(c.command), c.result) << c.command;
        EXPECT_EQ(device->stateChanges, c.changes ? 1 : 0) << c.command;
        EXPECT_EQ(device->GetState(), c.state) << c.command;
    }
}

// While force is off the gated calls do nothing; StopEffect and DestroyEffect
// still work on the effect table, so what they stopped or destroyed does not
// come back when force is on again.
TEST_F(VirtualDevice, ForceDisabledGatesEffectCallsButStopAndDestroy) {
    auto device = MakeDeviceWithSettings();
    const DWORD stopped = Download(*device);
    const DWORD destroyed = Download(*device);
    const DWORD playing = Download(*device);
    for (DWORD handle : {stopped, destroyed, playing})
        ASSERT_EQ(device->StartEffect(handle, 0, 1), S_OK);
    const DWORD stateBefore = device->GetState();
    const int startsBefore = device->Effect(playing)->starts();
    device->GetSettings()->SetForceEnabled(0, 0, 1);

    DWORD fresh = 0;
    // The gated download looks like a success. The handle left at 0 and the next free slot still
    // being 3 show that nothing was created.
    EXPECT_EQ(device->DownloadEffect(kConstant, &fresh, &params_.effect, kAllParams), S_OK);
    EXPECT_EQ(fresh, 0u);
    EXPECT_EQ(device->FindFreeEffectSlot(), 3u);

    // The starting value differs from 0, so reading 0 afterwards proves that the gated call did
    // write its answer, even though the effect is still playing.
    DWORD status = 0x55;
    EXPECT_EQ(device->GetEffectStatus(playing, &status), S_OK);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(device->StartEffect(playing, 0, 1), S_OK);
    EXPECT_EQ(device->Effect(playing)->starts(), startsBefore);
    // The new gain is accepted with S_OK but dropped, so the gain stays at 10000.
    EXPECT_EQ(device->SetGain(2500), S_OK);
    EXPECT_EQ(device->GetGain(), 10000u);

    EXPECT_EQ(device->StopEffect(stopped), S_OK);
    EXPECT_FALSE(device->Effect(stopped)->IsPlaying());
    EXPECT_EQ(device->Effect(stopped)->stops(), 1);
    EXPECT_EQ(device->DestroyEffect(destroyed), S_OK);
    EXPECT_EQ(device->Effect(destroyed), nullptr);
    // Their answers for empty handles stay as they are with force on.
    EXPECT_EQ(device->StopEffect(destroyed), E_INVALIDARG);
    EXPECT_EQ(device->DestroyEffect(destroyed), S_OK);

    DIDEVICESTATE state{};
    state.dwSize = sizeof(state);
    EXPECT_EQ(device->GetForceFeedbackState(&state), S_OK);
    // With force off the answer is fixed and doesn't come from the table: only the actuators off
    // bit, and load 0 although two effects are still loaded.
    EXPECT_EQ(state.dwState, DWORD(DIGFFS_ACTUATORSOFF));
    EXPECT_EQ(state.dwLoad, 0u);
    // The caller's structure is checked on this path too.
    state.dwSize = 8;
    EXPECT_EQ(device->GetForceFeedbackState(&state), E_INVALIDARG);
    EXPECT_EQ(device->GetForceFeedbackState(nullptr), E_POINTER);

    // Commands are not gated, but the actuators stay off.
    EXPECT_EQ(device->SendForceFeedbackCommand(DISFFC_SETACTUATORSOFF), S_OK);
    // This returns S_OK although the actuators stay off, so a caller can't tell the result from
    // the return value.
    EXPECT_EQ(device->SendForceFeedbackCommand(DISFFC_SETACTUATORSON), S_OK);
    EXPECT_EQ(device->GetState() & DIGFFS_ACTUATORSON, 0u);
    EXPECT_NE(device->GetState(), stateBefore);

    // Force on again: only the effect nobody stopped still plays.
    device->GetSettings()->SetForceEnabled(1, 0, 1);
    EXPECT_TRUE(device->Effect(playing)->IsPlaying());
    EXPECT_FALSE(device->Effect(stopped)->IsPlaying());
    EXPECT_EQ(device->Effect(destroyed), nullptr);
    // Slot 1 belonged to handle 2, the effect destroyed while force was off.
    EXPECT_EQ(device->FindFreeEffectSlot(), 1u);
}

TEST_F(VirtualDevice, ForceFeedbackStateChecksTheCallersStructure) {
    TestDevice device;
    DIDEVICESTATE state{};
    // DIDEVICESTATE holds three DWORDs, 12 bytes in all, so 11 is one byte too short.
    state.dwSize = 11;
    EXPECT_EQ(device.GetForceFeedbackState(&state), E_INVALIDARG);
    EXPECT_EQ(device.GetForceFeedbackState(nullptr), E_POINTER);

    struct Larger {
        DIDEVICESTATE state;
        DWORD extra;
    } larger{};
    // A caller may pass a larger structure. The device fills only the part it knows, sets dwSize
    // to 12 to tell the caller how much that was, and leaves the rest untouched.
    larger.state.dwSize = sizeof(larger);
    larger.extra = 0xABCD;
    EXPECT_EQ(device.GetForceFeedbackState(&larger.state), S_OK);
    EXPECT_EQ(larger.state.dwSize, sizeof(DIDEVICESTATE));
    EXPECT_EQ(larger.state.dwState, 0x63u);
    EXPECT_EQ(larger.extra, 0xABCDu);
}

TEST_F(VirtualDevice, GainGoesToTheSettingsWithoutARangeTest) {
    auto device = MakeDeviceWithSettings();
    CGlobalData* settings = device->GetSettings();
    settings->SetOverallStrength(15000, 0, 1);

    EXPECT_EQ(device->SetGain(5000), S_OK);
    EXPECT_EQ(device->GetGain(), 5000u);
    EXPECT_EQ(settings->GetDeviceGain(), 5000u);
    // The effective gain is the device gain scaled by the overall strength, with 10000 as 100
    // percent: 5000 * 15000 / 10000 = 7500.
    EXPECT_EQ(settings->GetEffectiveGain(), 7500u);
    EXPECT_EQ(device->stateChanges, 1);

    // Twice the nominal maximum of 10000 is stored as it is. Code that uses the gain can't rely on
    // an upper limit here.
    EXPECT_EQ(device->SetGain(20000), S_OK);
    EXPECT_EQ(device->GetGain(), 20000u);

    settings->SetOverallStrength(10000, 0, 1);
    settings->SetDeviceGain(10000);

    // A device without settings still remembers its gain.
    TestDevice bare;
    EXPECT_EQ(bare.SetGain(3000), S_OK);
    EXPECT_EQ(bare.GetGain(), 3000u);
}

TEST_F(VirtualDevice, SettingsChangedFollowsTheChangeStamp) {
    TestDevice bare;
    // Without settings there is no stamp to compare, and the answer is that nothing changed.
    EXPECT_FALSE(bare.SettingsChanged());

    auto device = MakeDeviceWithSettings();
    EXPECT_FALSE(device->SettingsChanged());
    CGlobalData* settings = device->GetSettings();
    // Construction takes over the current stamp, so a new device doesn't report a change until the
    // stamp in the settings moves away from it.
    EXPECT_EQ(settings->GetChangeStamp(), device->GetAppliedStamp());
    settings->SetChangeStamp(device->GetAppliedStamp() + 1);
    EXPECT_TRUE(device->SettingsChanged());
    EXPECT_EQ(device->ApplySettings(), E_NOTIMPL);
}

TEST_F(VirtualDevice, AccessorsWithoutInputOrSettings) {
    TestDevice device;
    // Without settings there is no curve to apply, and the force passes through unchanged, sign
    // included.
    EXPECT_EQ(device.ApplyForceCurve(-77), -77);
    EXPECT_EQ(device.GetReportId(), 0);
    BYTE minimum = 1, maximum = 1;
    device.GetForceBounds(&minimum, &maximum);
    EXPECT_EQ(minimum, 0);
    EXPECT_EQ(maximum, 255);
    EXPECT_EQ(device.GetHidHandle(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(device.GetInputReportLength(), 0);
    EXPECT_EQ(device.GetOutputReportLength(), 0);
    // The report has many bits set, so the zeros below come from the missing input and not from an
    // empty report.
    const BYTE report[8] = {0, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(device.GetPressedButtons(report, sizeof(report)), 0u);
    EXPECT_EQ(device.GetAxisValue(true, report, sizeof(report)), 0u);
    AxisCalibration calibration{};
    device.GetAxisCalibration(&calibration);
    EXPECT_EQ(calibration.xCenter, 32768);
    device.GetRawAxisCalibration(&calibration);
    EXPECT_EQ(calibration.yMax, 255);

    EXPECT_EQ(device.GetStatusValue(), 0xFFFFFFFFu);
    device.SetStatusValue(42);
    EXPECT_EQ(device.GetStatusValue(), 42u);
    EXPECT_EQ(device.SetRpmLeds(1.0f, 0.0f, 2.0f), E_FAIL);
    BYTE value[2] = {};
    EXPECT_FALSE(device.ReadDeviceValue(value));
    EXPECT_FALSE(device.WriteDeviceValues(0, 1, {100}));
    EXPECT_EQ(device.Close(), S_OK);
}

// 10000 stands for the default limit. Below it the default is scaled and rounded: 1250 gives 4 *
// 0.125 = 0.5, so 1, and 100 * 0.125 = 12.5, so 13. Above it the expected values lie on a line
// that reaches the maximum at 15000: 12500 gives 4 + 3 / 2 = 5.5, so 6, and 125. Larger strengths
// stay at the maximum, even 0xFFFFFFFF, whose product would not fit in 32 bits.
TEST_F(VirtualDevice, CenteringSpringMapsStrengthOntoTheLimits) {
    struct Case {
        DWORD strength;
        BYTE k;
        BYTE clip;
    };
    // Limits 0, 4, 7 and 0, 100, 150.
    const Case cases[] = {
        {10000, 4, 100}, {5000, 2, 50},   {15000, 7, 150},      {12500, 6, 125},
        {0, 0, 0},       {20000, 7, 150}, {0xFFFFFFFF, 7, 150}, {1250, 1, 13},
    };
    for (const Case& c : cases) {
        BYTE k = 0xEE, clip = 0xEE;
        CVDevice::ComputeCenteringSpring(c.strength, &k, &clip, 0, 4, 7, 0, 100, 150);
        EXPECT_EQ(k, c.k) << c.strength;
        EXPECT_EQ(clip, c.clip) << c.strength;
    }
    // Below the default the minimum holds even when the product is smaller.
    BYTE k = 0, clip = 0;
    // Scaling gives 11 * 0.1 = 1.1 and 217 * 0.1 = 21.7, both under their minimums of 3 and 40, so
    // the minimums win.
    CVDevice::ComputeCenteringSpring(1000, &k, &clip, 3, 11, 15, 40, 217, 255);
    EXPECT_EQ(k, 3);
    EXPECT_EQ(clip, 40);
}

TEST_F(VirtualDevice, ConcurrentDownloadsGetDistinctHandles) {
    TestDevice device;
    constexpr int kThreads = 4;
    // One list per thread, created before the threads start, so the threads share the device but
    // no test data.
    std::vector<std::vector<DWORD>> handles(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            EffectParams params;
            // Four threads with 16 downloads each fill the 64 slots exactly. If two threads got
            // the same slot, the set below would hold fewer than 64 handles.
            for (int i = 0; i < 16; ++i) {
                DWORD handle = 0;
                if (device.DownloadEffect(kConstant, &handle, &params.effect, kAllParams) == S_OK)
                    handles[t].push_back(handle);
                DIDEVICESTATE state{};
                state.dwSize = sizeof(state);
                // Reads the table while other threads are adding to it, so that queries and
                // downloads overlap.
                device.GetForceFeedbackState(&state);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    std::set<DWORD> all;
    for (const auto& list : handles)
        all.insert(list.begin(), list.end());
    EXPECT_EQ(all.size(), 64u);
    EXPECT_EQ(*all.begin(), 1u);
    EXPECT_EQ(*all.rbegin(), 64u);
}

TEST_F(VirtualDevice, ConstructionCountsAsALiveObject) {
    const LONG before = ObjectCount();
    {
        TestDevice device;
        EXPECT_EQ(ObjectCount(), before + 1);
        // The effect is there so that a device that still owns one must also bring the count back
        // at its end.
        Download(device);
    }
    EXPECT_EQ(ObjectCount(), before);
}

// ---- the models

struct ModelCase {
    const char* name;
    // Returns a new object that the caller owns.
    std::function<CVDevice*()> make;
    DWORD modelId;
    BYTE reportId;
    BYTE forceMinimum;
    BYTE forceMaximum;
};

// The model id comes from the class itself, so a row states only what differs from report id 0 and
// force bounds 0 to 255.
template <class Model>
ModelCase ModelOf(const char* name, BYTE reportId = 0, BYTE minimum = 0, BYTE maximum = 255) {
    return {name, [] { return new Model; }, Model::kModelId, reportId, minimum, maximum};
}

std::vector<ModelCase> AllModels() {
    return {
        ModelOf<CVUstrelJoystickDevice>("Ustrel"),
        ModelOf<CVPrellinWheelDevice>("Prellin"),
        ModelOf<CVToravalRumbleDevice>("Toraval"),
        ModelOf<CVDrennickJoystickDevice>("Drennick"),
        ModelOf<CVZendrelWheelDevice>("Zendrel"),
        ModelOf<CVIlvaneRumbleDevice>("Ilvane", 3),
        ModelOf<CVHirselWheelDevice>("Hirsel"),
        ModelOf<CVFinnowWheelDevice>("Finnow", 0, 8, 246),
        ModelOf<CVTolvanRumbleDevice>("Tolvan"),
        ModelOf<CVWembryRumbleDevice>("Wembry", 3),
        ModelOf<CVOmbrelRumbleDevice>("Ombrel"),
        ModelOf<CVMarnowWheelDevice>("Marnow"),
        ModelOf<CVQuellarJoystickDevice>("Quellar"),
        ModelOf<CVRestowWheelDevice>("Restow"),
        ModelOf<CVKavelleWheelDevice>("Kavelle"),
        ModelOf<CVArdwinWheelDevice>("Ardwin"),
        ModelOf<CVNorvathJoystickDevice>("Norvath", 2),
    };
}

TEST_F(VirtualDevice, EveryModelOpensItsOwnSettingsAndServesEveryEffectType) {
    const std::vector<ModelCase> models = AllModels();
    ASSERT_EQ(models.size(), 17u);
    std::set<DWORD> ids;
    for (const ModelCase& model : models) {
        SCOPED_TRACE(model.name);
        const LONG before = ObjectCount();
        // Held through the base class, so the whole test, deletion included, uses only what all
        // models share.
        std::unique_ptr<CVDevice> device(model.make());
        EXPECT_EQ(ObjectCount(), before + 1);
        ids.insert(model.modelId);

        CGlobalData* settings = device->GetSettings();
        ASSERT_NE(settings, nullptr);
        EXPECT_EQ(settings->GetModelId(), model.modelId);
        EXPECT_FALSE(device->SettingsChanged());
        EXPECT_EQ(device->GetReportId(), model.reportId);
        BYTE minimum = 0, maximum = 0;
        device->GetForceBounds(&minimum, &maximum);
        EXPECT_EQ(minimum, model.forceMinimum);
        EXPECT_EQ(maximum, model.forceMaximum);
        EXPECT_EQ(device->GetState(), CVDevice::kInitialState);

        settings->SetForceEnabled(1, 0, 1);
        EffectParams params;
        const DWORD types[] = {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 256u};
        DWORD expected = 1;
        for (DWORD type : types) {
            DWORD handle = 0;
            EXPECT_EQ(device->DownloadEffect(type, &handle, &params.effect, kAllParams), S_OK)
                << "type " << type;
            // Handles must come out as 1 to 12 in order, one for each type, so a type that a model
            // refuses or skips shows at once.
            EXPECT_EQ(handle, expected++) << "type " << type;
        }
        DWORD handle = 0;
        EXPECT_EQ(device->DownloadEffect(11, &handle, &params.effect, kAllParams), E_INVALIDARG);
        EXPECT_EQ(device->FindFreeEffectSlot(), static_cast<DWORD>(std::size(types)));
        // Effects are loaded but none was started, so the actuators are still off.
        EXPECT_EQ(QueryState(*device).dwState, 0x62u);
        // The device has to go before the count is read, otherwise it would still count itself.
        device.reset();
        EXPECT_EQ(ObjectCount(), before);
    }
    // Equal ids would merge in the set, so 17 entries prove that no two models share one.
    EXPECT_EQ(ids.size(), 17u);
}

TEST_F(VirtualDevice, ModelIdsFollowTheProductIds) {
    // The low 16 bits carry the product id. The Hirsel id ends in B110, the same product id the
    // simulated wheel uses in the next test.
    EXPECT_EQ(CVUstrelJoystickDevice::kModelId, 0x7F3DB105u);
    EXPECT_EQ(CVToravalRumbleDevice::kModelId, 0x7F3DB101u);
    EXPECT_EQ(CVHirselWheelDevice::kModelId, 0x7F3DB110u);
    EXPECT_EQ(CVOmbrelRumbleDevice::kModelId, 0x7F3DB111u);
    EXPECT_EQ(CVArdwinWheelDevice::kModelId, 0x7F3DB10Fu);
    EXPECT_EQ(CVNorvathJoystickDevice::kModelId, 0x7F3DB108u);
}

// ---- a model device over a simulated joystick

TEST_F(VirtualDevice, InitOpensTheJoystickOfTheExternalId) {
    // Declared outside the inner block so that it outlives the device and can still count what was
    // left open.
    SimulatedSystem sim;
    SimulatedJoystickSetup wheel;
    wheel.joystickId = 2;
    wheel.productId = 0xB110;
    wheel.containerId = GUID{0x1234, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    wheel.x = {16, 0, 65535};
    wheel.calibrationX = krff::test::SimulatedCalibration{0, 32768, 65535};
    wheel.outputReportLength = 65;
    krff::test::SimulatedJoystick& joystick = sim.Add(wheel);
    {
        CVHirselWheelDevice device;
        // Only joystick 2 exists. The failed Init leaves no handle behind, and the same device
        // object can be initialised again.
        EXPECT_EQ(device.Init(1), E_FAIL);
        EXPECT_EQ(device.GetHidHandle(), INVALID_HANDLE_VALUE);

        ASSERT_EQ(device.Init(2), S_OK);
        EXPECT_NE(device.GetHidHandle(), INVALID_HANDLE_VALUE);
        EXPECT_EQ(device.GetInputReportLength(), joystick.Setup().inputReportLength);
        EXPECT_EQ(device.GetOutputReportLength(), 65);
        EXPECT_EQ(device.GetInput()->GetJoystickId(), 2);
        AxisCalibration calibration{};
        device.GetRawAxisCalibration(&calibration);
        EXPECT_EQ(calibration.xMax, 65535);

        const std::vector<BYTE> report = joystick.MakeInputReport(1000, 2000, {3});
        // Button 3 is the third bit of the mask, so its value is 4.
        EXPECT_EQ(device.GetPressedButtons(report.data(), static_cast<DWORD>(report.size())), 4u);
        // Passing true selects the second axis, which is why 2000 is expected and not 1000.
        EXPECT_EQ(device.GetAxisValue(true, report.data(), static_cast<DWORD>(report.size())),
                  2000u);
        EXPECT_EQ(sim.OpenHandles(), 1);

        // The handle is the device's: a report written on it reaches the device.
        std::vector<BYTE> output(65, 0);
        output[1] = 0x09;
        DWORD written = 0;
        OVERLAPPED overlapped{};
        // The handle is used for overlapped writes, and the device's own thread writes on it as
        // well. A separate event lets the wait below follow this write alone.
        overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        const BOOL ok =
            DriverSys().WriteFile(device.GetHidHandle(), output.data(), 65, nullptr, &overlapped);
        // An overlapped write may finish at once or be pending, and both are fine. The call below
        // waits for the end in either case.
        EXPECT_TRUE(ok || GetLastError() == ERROR_IO_PENDING);
        EXPECT_TRUE(
            DriverSys().GetOverlappedResult(device.GetHidHandle(), &overlapped, &written, TRUE));
        CloseHandle(overlapped.hEvent);
        // The open device's own thread writes too: the report is among them.
        bool arrived = false;
        // Looks at one more report on each pass and compares the newest. The loop ends when the
        // report is found or when no further one arrives within five seconds.
        for (std::size_t count = 1; !arrived; ++count) {
            if (!joystick.WaitForOutputReports(count, std::chrono::seconds(5))) break;
            arrived = joystick.OutputReports()[count - 1].bytes == output;
        }
        EXPECT_TRUE(arrived);
    }
    // Destroying the device closed the joystick and released DirectInput.
    EXPECT_EQ(sim.OpenHandles(), 0);
    EXPECT_EQ(sim.LiveDirectInputObjects(), 0);
    EXPECT_EQ(sim.LivePreparsedData(), 0);
}

}  // namespace vdevice_test
