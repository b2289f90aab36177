/*
 * Checks that a setting whose configuration step fails reports the failure and writes nothing to
 * the device. The first test runs a table of settings from many feature classes through one loop:
 * it finds or serves the feature, prepares answers, calls the write, then checks the result, the
 * last error and the request count. The second test does the same for one class in its
 * asynchronous and synchronous forms. Both script the failure through the device, which therefore
 * has to exist before the exception is set.
 */
#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <vector>

#include "async/error_record.h"
#include "async/future_error.h"
#include "device/tarnic_exceptions.h"
#include "features/feature_18a1_1890_led_state_rf_test.h"
#include "features/feature_1b00_1b03_special_keys.h"
#include "features/feature_1b04_special_keys.h"
#include "features/feature_2005_2006_button_swap_axes.h"
#include "features/feature_2121_hires_wheel.h"
#include "features/feature_2130_ratchet_wheel.h"
#include "features/feature_2150_thumbwheel.h"
#include "features/feature_2205_pointer_motion_scaling.h"
#include "features/feature_2250_activity_tracking.h"
#include "features/feature_40a2_fn_inversion.h"
#include "features/feature_4521_disable_keys.h"
#include "features/feature_4600_vorrel.h"
#include "features/feature_6100_touchpad_raw_xy.h"
#include "features/feature_6501_gestures.h"
#include "features/responder_fixture.h"

namespace tarnic::test {
namespace {

using RfTest = IFeature1890RfTest;
using Keys1B04 = IFeature1B04SpecialKeys;
using Wheel = IFeature2121HiResWheel;
using Gestures6501 = IFeature6501Gestures;

using GuardedSettingTest = ResponderFeatureTest;

// `function` must be the number the write itself would send. With a wrong number the final request
// count would be zero whatever the write did, and the row would prove nothing.
struct GuardedRow {
    const char* name;
    u16 id;
    u8 function;
    std::function<bool(Feature&)> write;
    // Answers for what the write reads before its guard.
    std::function<void(SimResponder&, u8 index)> prepare = {};
};

// Gesture 0 can be enabled and diverted; parameter 0 has one byte.
void describe_gestures(SimResponder& r, u8 at) {
    // Answers function 0, which is not the function of any row using this helper, so it never
    // replaces the empty answer the loop gives the write.
    r.payload(at, 0, {0x41, 0x01, 0x21, 0x01, 0x13, 0x01, 0x01, 0x00});
}

// Several rows may share one feature id, as the seven for 0x1890 do; they all run against the same
// device and differ in function number or call.
const GuardedRow kGuardedRows[] = {
    {"SetCtrlIdReporting 1B03", 0x1B03, 5,
     [](Feature& f) { return as<IFeature1B03SpecialKeys>(f).SetCtrlIdReporting(1, 1); }},
    {"SetCtrlIdReporting 1B04", 0x1B04, 3,
     [](Feature& f) { return as<Keys1B04>(f).SetCtrlIdReporting(1, 1, 2, 3); }},
    {"SetButtonSwapCancel", 0x2005, 1,
     [](Feature& f) { return as<IFeature2005ButtonSwapCancel>(f).SetButtonSwapCancel(1); }},
    {"SetWheelSettings short", 0x2121, 2,
     [](Feature& f) {
         // The overload with eight arguments; the next row calls the one with twelve. Both are
         // checked against function 2.
         return as<Wheel>(f).SetWheelSettings(true, false, 1, 2, nullptr, nullptr, nullptr,
                                              nullptr);
     }},
    {"SetWheelSettings", 0x2121, 2,
     [](Feature& f) {
         return as<Wheel>(f).SetWheelSettings(true, false, true, 1, 2, false, nullptr, nullptr,
                                              nullptr, nullptr, nullptr, nullptr);
     }},
    {"RunRfTest0", 0x1890, 0,
     [](Feature& f) {
         // Only there to bind the output parameter; the row reports just the bool.
         u32 result = 0;
         return as<RfTest>(f).RunRfTest0(1, 2, 3, 4, 5, 6, 7, 8, 9, result);
     }},
    {"RunRfTest1", 0x1890, 1, [](Feature& f) { return as<RfTest>(f).RunRfTest1(1, 2, 3, 4, 5); }},
    {"RunRfTest2", 0x1890, 2, [](Feature& f) { return as<RfTest>(f).RunRfTest2(1, 2, 3, 4, 5); }},
    {"RunRfTest3", 0x1890, 3,
     [](Feature& f) { return as<RfTest>(f).RunRfTest3(1, 2, 3, 4, 5, 6, 7); }},
    {"RunRfTest4", 0x1890, 4,
     [](Feature& f) { return as<RfTest>(f).RunRfTest4(1, 2, 3, 4, 5, 6, 7); }},
    {"RunRfTest5", 0x1890, 5,
     [](Feature& f) { return as<RfTest>(f).RunRfTest5(1, 2, 3, 4, 5, 6, 7, 8, 9); }},
    {"RunRfTest6", 0x1890, 6,
     [](Feature& f) { return as<RfTest>(f).RunRfTest6(1, 2, 3, 4, 5, 6, 7); }},
    {"SetMode 2130", 0x2130, 1,
     [](Feature& f) { return as<IFeature2130RatchetWheel>(f).SetMode(1); }},
    {"SetReporting 2150", 0x2150, 2,
     [](Feature& f) { return as<IFeature2150Thumbwheel>(f).SetReporting(1, 0); }},
    {"SetScaling 2205", 0x2205, 1,
     [](Feature& f) { return as<IFeature2205PointerMotionScaling>(f).SetScaling(5); }},
    {"SetMode 2250", 0x2250, 1,
     [](Feature& f) { return as<IFeature2250ActivityTracking>(f).SetMode(1); }},
    {"SetFnInversion 40A2", 0x40A2, 1,
     [](Feature& f) { return as<IFeature40A2FnInversion>(f).SetFnInversion(true); }},
    {"SetDisabledKeys 4521", 0x4521, 2,
     [](Feature& f) {
         return as<IFeature4521DisableKeys>(f).SetDisabledKeys(true, true, true, true, true);
     }},
    {"SetMode 4600", 0x4600, 2,
     [](Feature& f) {
         IIFeature4600Vorrel::VorrelMode m{1, 2, 3, 4, 5};
         return as<IFeature4600Vorrel>(f).SetMode(m);
     }},
    {"SetMode 6100", 0x6100, 2,
     [](Feature& f) { return as<IFeature6100TouchPadRawXY>(f).SetMode(1); }},
    {"SetGestureEnabled 6501", 0x6501, 2,
     [](Feature& f) { return as<Gestures6501>(f).SetGestureEnabled(0, true, 0); },
     describe_gestures},
    {"SetGestureDiverted 6501", 0x6501, 4,
     [](Feature& f) { return as<Gestures6501>(f).SetGestureDiverted(0, true, 0); },
     describe_gestures},
    // The parameter sizes are known once the description is loaded.
    {"SetParam 6501", 0x6501, 8,
     [](Feature& f) {
         // If loading the description failed, `&&` would skip SetParam and the row would give
         // false without reaching its guard. The checks of the last error's code and value help
         // tell that case from the expected one.
         auto& g = as<Gestures6501>(f);
         return g.GetGestureInfo(0, nullptr) && g.SetParam(0, {1}, 0);
     },
     describe_gestures},
};

// The configuration step waits for the device, and that wait passes a
// future error on (the must-not-wait check, for one): a guarded setting
// turns it into false with a last error and sends nothing.
TEST_F(GuardedSettingTest, AThrowingConfigurationStepIsAFailure) {
    make();
    device->script_configuration = true;
    // Held as an exception_ptr, so the one exception can serve every row of the loop.
    device->configured_throws = std::make_exception_ptr(
        future_error(future_errc::must_not_wait, "tarnic waiting in context which must not block"));
    for (const GuardedRow& row : kGuardedRows) {
        SCOPED_TRACE(row.name);
        // The feature may be there already, from the standard set or from an earlier row. It is
        // added only when unknown, so RunRfTest1 reuses the index that RunRfTest0 ended up with.
        const auto known = sim->firmware().index_of(row.id);
        const u8 at = known ? *known : serve(row.id);
        // A good answer stands ready, so a write that slipped past its guard would not fail merely
        // for want of a reply.
        responder->payload(at, row.function, {});
        if (row.prepare) row.prepare(*responder, at);
        auto f = feature_of<Feature>(row.id);
        ASSERT_TRUE(f);
        // Every row expects the same error, so without this reset a row that set none would pass
        // on what the previous row left.
        set_last_error(ErrorCode::Success);
        // Starts as true so that a write that throws, and so never assigns it, also fails the
        // check for false.
        bool ok = true;
        EXPECT_NO_THROW(ok = row.write(*f));
        EXPECT_FALSE(ok);
        EXPECT_EQ(get_last_error().code, ErrorCode::UnexpectedException);
        // The general code alone would not show which exception arrived; the value carries the
        // future error's own number.
        EXPECT_EQ(get_last_error().value, static_cast<u32>(future_errc::must_not_wait));
        // Counts this function only, so the reads that some settings make before their guard do
        // not matter.
        EXPECT_EQ(responder->count(at, row.function), 0u);
    }
}

// The asynchronous form fails its future with the step's failure; one code
// for a broken promise, as every synchronous wait gives it.
TEST_F(GuardedSettingTest, TheAsynchronousReportingWriteFailsItsFuture) {
    // Also makes the device and sets `index`, both of which the lines below use.
    auto f = served<Keys1B04>(0x1B04);
    device->script_configuration = true;
    // A broken promise has an error code of its own, whereas must_not_wait in the test above ends
    // as UnexpectedException with a value.
    device->configured_throws = std::make_exception_ptr(future_error(future_errc::broken_promise));
    responder->payload(index, 3, {});
    future<void> written;
    // The call itself must not throw; the failure may surface only through the future it returns.
    EXPECT_NO_THROW(written = f->SetCtrlIdReportingAsync(1, 2, 3, 4));
    try {
        written.get();
        // Reached only if get() returns normally, which would mean the failure was lost.
        ADD_FAILURE() << "the write went out";
    } catch (const TarnicException& e) {
        // The step threw a future_error, yet the future must deliver a TarnicException; another
        // type would leave this handler and fail the test.
        EXPECT_EQ(e.code(), ErrorCode::BrokenPromise);
    }
    // The scripted exception is still in place, so the synchronous form meets the same failure and
    // must give the same code.
    EXPECT_FALSE(f->SetCtrlIdReporting(1, 2, 3, 4));
    EXPECT_EQ(get_last_error().code, ErrorCode::BrokenPromise);
    // Covers both calls above.
    EXPECT_EQ(responder->count(index, 3), 0u);
}

} // namespace
} // namespace tarnic::test
