/*
 * Checks six wheel features (0x8131, 0x8133, 0x8134, 0x8136, 0x8138 and 0x8139) against scripted
 * device answers: how 16-bit values are packed into requests and unpacked from replies, which
 * device events reach a listener, and what a failed call leaves behind. Most cases are table rows
 * whose lambda casts the generic feature to its own interface, makes one call and returns the
 * outputs as text-comparable values. The rows go to check functions of the base fixtures, or to a
 * parameterized suite instantiated at the end. Behaviour that does not fit a row, such as the
 * limit check before a range is written, has a test of its own that drives the responder directly.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "async/error_record.h"
#include "features/codec_table.h"
#include "features/feature_8131_8133_8136_spring_damping_torque.h"
#include "features/feature_8134_8138_8139_range_brake_hapticor.h"

namespace tarnic::test {
namespace {

using Bytes = std::vector<Byte>;
using CenterSpring = IFeature8131CenterSpring;
using GlobalDamping = IFeature8133GlobalDamping;
using TorqueLimit = IFeature8136TorqueLimit;
using OperatingRange = IFeature8138OperatingRange;
using BrakeForce = IFeature8134BrakeForce;
using Hapticor = IFeature8139Hapticor;

// Adds nothing to its base; it gives these tests their own suite name, while serve, responder, sim
// and feature_of are inherited.
class WheelSettingsTest : public CodecTableTest {};

// Each row pairs one call with the reply bytes fed to it, the request bytes it has to send and the
// outputs expected. SetOperatingRange is not in the table because it reads the limits before it
// writes, so a single exchange cannot describe it.
TEST_F(WheelSettingsTest, Codecs) {
    const CodecRow rows[] = {
        {"8131 GetCenterSpring",
         0x8131,
         0,
         {0x01, 0xF4, 0x99},
         {},
         [](Feature& f, bool& ok) {
             // The start value differs from the expected one, so an output that was never written
             // shows up as 7. The reply decodes high byte first: 0x01 * 256 + 0xF4 = 500, and the
             // trailing 0x99 must not change it.
             u16 v = 7;
             ok = as<CenterSpring>(f).GetCenterSpring(&v);
             return Outputs(v);
         },
         Outputs(500)},
        {"8131 GetCenterSpring without output",
         0x8131,
         0,
         {0x01, 0xF4},
         {},
         [](Feature& f, bool& ok) {
             // A null output pointer is accepted: the call still has to succeed, with nothing to
             // store.
             ok = as<CenterSpring>(f).GetCenterSpring(nullptr);
             return Outputs();
         },
         Outputs()},
        {"8131 SetCenterSpring",
         0x8131,
         1,
         {},
         {0xFF, 0xFF},
         [](Feature& f, bool& ok) {
             // The largest 16-bit value goes out unchanged as FF FF, so the setter may not clamp
             // it.
             ok = as<CenterSpring>(f).SetCenterSpring(0xFFFF);
             return Outputs();
         },
         Outputs()},
        {"8133 GetGlobalDamping",
         0x8133,
         0,
         {0x01, 0x02, 0x00},
         {},
         [](Feature& f, bool& ok) {
             // The two bytes differ, so a swapped order would give 0x0201 instead of 0x0102.
             u16 v = 7;
             ok = as<GlobalDamping>(f).GetGlobalDamping(v);
             return Outputs(v);
         },
         Outputs(0x0102)},
        {"8133 SetGlobalDamping",
         0x8133,
         1,
         {},
         {0x00, 0x00},
         [](Feature& f, bool& ok) {
             // Zero is a value like any other: it is sent as two zero bytes, not skipped.
             ok = as<GlobalDamping>(f).SetGlobalDamping(0);
             return Outputs();
         },
         Outputs()},
        {"8136 GetInfo",
         0x8136,
         0,
         {0x07, 0x00, 0x00},
         {},
         [](Feature& f, bool& ok) {
             // Starts at 9 rather than the usual 7, because 7 is the expected answer here and an
             // untouched output would otherwise pass.
             u8 v = 9;
             ok = as<TorqueLimit>(f).GetInfo(&v);
             return Outputs(v);
         },
         Outputs(7)},
        {"8136 GetTorqueLimit",
         0x8136,
         1,
         {0xFF, 0x00},
         {},
         [](Feature& f, bool& ok) {
             // FF 00 has the top bit set: read as unsigned, high byte first, it is 65280, while
             // swapped bytes would give 255.
             u16 v = 7;
             ok = as<TorqueLimit>(f).GetTorqueLimit(&v);
             return Outputs(v);
         },
         Outputs(65280)},
        {"8136 SetTorqueLimit",
         0x8136,
         2,
         {},
         {0x12, 0x34},
         [](Feature& f, bool& ok) {
             ok = as<TorqueLimit>(f).SetTorqueLimit(0x1234);
             return Outputs();
         },
         Outputs()},
        {"8138 GetInfo",
         0x8138,
         0,
         {0x00, 0x28, 0x03, 0x84, 0xAB, 0xCD, 0xEE},
         {},
         [](Feature& f, bool& ok) {
             // Three different results, so exchanged outputs are noticed: 0x0028 is 40, 0x0384 is
             // 900 and the third is 0xABCD. The seventh byte, 0xEE, belongs to none of them.
             u16 minimum = 7, maximum = 7, third = 7;
             ok = as<OperatingRange>(f).GetInfo(&minimum, &maximum, &third);
             return Outputs(minimum, maximum, third);
         },
         Outputs(40, 900, 0xABCD),
         true},
        {"8138 GetInfo without outputs",
         0x8138,
         0,
         {0x00, 0x28, 0x03, 0x84, 0x00, 0x00},
         {},
         [](Feature& f, bool& ok) {
             // All three outputs may be null at once, and the call must still report success.
             ok = as<OperatingRange>(f).GetInfo(nullptr, nullptr, nullptr);
             return Outputs();
         },
         Outputs(),
         true},
        {"8138 GetOperatingRange",
         0x8138,
         1,
         {0x03, 0x84},
         {},
         [](Feature& f, bool& ok) {
             u16 v = 7;
             ok = as<OperatingRange>(f).GetOperatingRange(v);
             return Outputs(v);
         },
         Outputs(900)},
        {"8134 GetInfo",
         0x8134,
         0,
         {0x5A},
         {},
         [](Feature& f, bool& ok) {
             // The only value of this reply is a single byte, so no byte order is involved.
             u8 v = 7;
             ok = as<BrakeForce>(f).GetInfo(&v);
             return Outputs(v);
         },
         Outputs(0x5A)},
        {"8134 GetMaxLoadPoint",
         0x8134,
         1,
         {0x12, 0x34},
         {},
         [](Feature& f, bool& ok) {
             u16 v = 7;
             ok = as<BrakeForce>(f).GetMaxLoadPoint(&v);
             return Outputs(v);
         },
         Outputs(0x1234)},
        {"8134 GetMaxLoadPoint without output",
         0x8134,
         1,
         {0x12, 0x34},
         {},
         [](Feature& f, bool& ok) {
             ok = as<BrakeForce>(f).GetMaxLoadPoint(nullptr);
             return Outputs();
         },
         Outputs()},
        {"8134 SetMaxLoadPoint",
         0x8134,
         2,
         {},
         {0x12, 0x34},
         [](Feature& f, bool& ok) {
             ok = as<BrakeForce>(f).SetMaxLoadPoint(0x1234);
             return Outputs();
         },
         Outputs()},
        {"8139 GetGainKF",
         0x8139,
         0,
         {0xFF, 0x00},
         {},
         [](Feature& f, bool& ok) {
             // The two gains use separate function pairs: 0 and 1 read and write KF, 2 and 3 read
             // and write HC. A mixed-up pair would reach the wrong function of the same feature.
             u16 v = 7;
             ok = as<Hapticor>(f).GetGainKF(v);
             return Outputs(v);
         },
         Outputs(65280)},
        {"8139 SetGainKF",
         0x8139,
         1,
         {},
         {0x12, 0x34},
         [](Feature& f, bool& ok) {
             ok = as<Hapticor>(f).SetGainKF(0x1234);
             return Outputs();
         },
         Outputs()},
        {"8139 GetGainHC",
         0x8139,
         2,
         {0x00, 0x10},
         {},
         [](Feature& f, bool& ok) {
             u16 v = 7;
             ok = as<Hapticor>(f).GetGainHC(v);
             return Outputs(v);
         },
         Outputs(16)},
        {"8139 SetGainHC",
         0x8139,
         3,
         {},
         {0xFF, 0xFF},
         [](Feature& f, bool& ok) {
             ok = as<Hapticor>(f).SetGainHC(0xFFFF);
             return Outputs();
         },
         Outputs()},
    };
    for (const CodecRow& row : rows)
        check(row);
}

// Each of these listeners turns a callback into one log entry holding the decoded value, which the
// tests then compare as text. The callback names differ in spelling from one interface to the
// next, and override makes the compiler check that each matches.
struct SpringEvents : EventLog<IIFeature8131CenterSpring::Event> {
    void onCenterSpringUpdated(u16 v) override { add(Outputs(v)); }
};
struct DampingEvents : EventLog<IIFeature8133GlobalDamping::Event> {
    void OnGlobalDampingUpdated(u16 v) override { add(Outputs(v)); }
};
struct TorqueEvents : EventLog<IIFeature8136TorqueLimit::Event> {
    void onTorqueLimitUpdated(u16 v) override { add(Outputs(v)); }
};
struct RangeEvents : EventLog<IIFeature8138OperatingRange::Event> {
    void operatingRangeUpdated(u16 v) override { add(Outputs(v)); }
};
struct LoadPointEvents : EventLog<IIFeature8134BrakeForce::Event> {
    void OnMaxLoadPointChanged(u16 v) override { add(Outputs(v)); }
};
// Both callbacks carry a plain u16, so each entry is tagged with its gain; without the tag a KF
// update could not be told from an HC update.
struct GainEvents : EventLog<IIFeature8139Hapticor::Event> {
    void onGainKFUpdated(u16 v) override { add(Outputs("KF", v)); }
    void onGainHCUpdated(u16 v) override { add(Outputs("HC", v)); }
};

// Function 0 only (0x8139: 0 and 1), bytes 0-1; other functions publish
// nothing.
TEST_F(WheelSettingsTest, Events) {
    // A row lists the events to send as function and payload, then the texts that may be logged
    // and the name the callback job runs under. In the 8131 row 0x0064 is logged as 100, while
    // 0x0065 on function 1 would appear as 101 if it leaked through. The 8138 and 8134 rows send
    // the same value on both functions, so there a leak shows as a second entry. The 8136 row also
    // shows that an update to zero is published.
    const EventRow rows[] = {
        {"8131",
         0x8131,
         listen_as<SpringEvents, CenterSpring>(),
         {{0, {0x00, 0x64, 0x77}}, {1, {0x00, 0x65}}},
         {Outputs(100).text()},
         "feature8131CenterSpring::Event::onCenterSpringUpdated"},
        {"8133",
         0x8133,
         listen_as<DampingEvents, GlobalDamping>(),
         {{2, {0x00, 0x01}}, {0, {0xFF, 0x00}}},
         {Outputs(65280).text()},
         "IFeature8133GlobalDamping::Report::OnGlobalDampingUpdated"},
        {"8136",
         0x8136,
         listen_as<TorqueEvents, TorqueLimit>(),
         {{0, {0x01, 0xF4}}, {1, {0x01, 0xF5}}, {0, {0x00, 0x00}}},
         {Outputs(500).text(), Outputs(0).text()},
         "feature8136TorqueLimit::Event::onTorqueLimitUpdated"},
        {"8138",
         0x8138,
         listen_as<RangeEvents, OperatingRange>(),
         {{1, {0x03, 0x84}}, {0, {0x03, 0x84}}},
         {Outputs(900).text()},
         "feature8138OperatingRange::report::operatingRangeUpdated"},
        {"8134",
         0x8134,
         listen_as<LoadPointEvents, BrakeForce>(),
         {{1, {0x12, 0x34}}, {0, {0x12, 0x34}}},
         {Outputs(0x1234).text()},
         "IFeature8134BrakeForce::Report::OnMaxLoadPointChanged"},
    };
    for (const EventRow& row : rows)
        check(row);
}

// The two gains arrive under names of their own.
TEST_F(WheelSettingsTest, HapticorEventsByFunction) {
    const u8 index = serve(0x8139);
    auto f = feature_of<Hapticor>(0x8139);
    ASSERT_TRUE(f);
    GainEvents events;
    // The listener has to be registered before the events are sent, or the first ones could be
    // missed.
    events.listen(f);
    // Function 2 publishes nothing, though it is a valid request number for this feature. It is
    // sent first, so if it were published its value 1 would head the log and break the comparison
    // below.
    responder->event(index, 2, {0x00, 0x01});
    responder->event(index, 1, {0x00, 0x02});
    responder->event(index, 0, {0x00, 0x03});
    // Two entries are awaited, then the simulator is settled before the log is read, so that the
    // comparison does not run on a half-filled log.
    ASSERT_TRUE(events.wait_for(2));
    ASSERT_TRUE(sim->settle());
    // The order matters as well: HC with 2 was sent before KF with 3 and must be logged first.
    EXPECT_EQ(events.texts(),
              (std::vector<std::string>{Outputs("HC", 2).text(), Outputs("KF", 3).text()}));
    EXPECT_EQ(events.jobs(),
              (std::vector<std::string>{"feature8139Hapticor::report::onGainHCUpdated",
                                        "feature8139Hapticor::report::onGainKFUpdated"}));
}

// The range is checked against the device's limits first (both limits
// taken); a refused range sends nothing and sets no error of its own: the
// record is what the limits' read left.
TEST_F(WheelSettingsTest, OperatingRangeWithinTheLimits) {
    const u8 index = serve(0x8138);
    auto f = feature_of<OperatingRange>(0x8138);
    ASSERT_TRUE(f);
    // Limits for this test: minimum 0x0028 = 40 and maximum 0x0384 = 900.
    responder->payload(index, 0, {0x00, 0x28, 0x03, 0x84, 0x00, 0x00});
    // The write on function 2 is answered with an empty payload, which is enough for the setter to
    // succeed.
    responder->payload(index, 2, {});
    struct Case {
        u16 range;
        bool sent;
    };
    // Covers both limits, the values just outside them (39 and 901) and the extremes of u16.
    // 0x0100 is 256 and lies inside, but with its bytes swapped it would be 1, so it also guards
    // the byte order of the request.
    const Case cases[] = {{40, true},   {900, true}, {0x0100, true}, {39, false},
                          {901, false}, {0, false},  {0xFFFF, false}};
    std::vector<Bytes> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        // Plants an unrelated error before each call. A refused range must then show Success,
        // which proves that the limits' read replaced the record even when the limits were already
        // cached.
        set_last_error(ErrorCode::Kxp20Busy, "earlier");
        EXPECT_EQ(f->SetOperatingRange(c.range), c.sent);
        if (c.sent)
            expected.push_back(request(
                index, 2, {static_cast<Byte>(c.range >> 8), static_cast<Byte>(c.range & 0xFF)}));
        else
            EXPECT_EQ(get_last_error().code, ErrorCode::Success);
    }
    // Compares the full list in order: exactly three writes, for 40, 900 and 256, and none for the
    // four refused ranges.
    EXPECT_EQ(responder->requests(index, 2), expected);
    // The limits are cacheable: read from the device once.
    EXPECT_EQ(responder->count(index, 0), 1u);
}

TEST_F(WheelSettingsTest, OperatingRangeStopsWhenTheLimitsFail) {
    const u8 index = serve(0x8138);
    auto f = feature_of<OperatingRange>(0x8138);
    ASSERT_TRUE(f);
    // With the limits unreadable there is nothing to check the range against, so the setter has to
    // fail, keep the read's own error code and send no write.
    responder->error(index, 0, Kxp20Error::HwError);
    EXPECT_FALSE(f->SetOperatingRange(100));
    EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20HwError);
    EXPECT_EQ(responder->count(index, 2), 0u);
}

// ---- shared failure behaviour ----

void limits(SimResponder& r, u8 index) {
    // Setup for the SetOperatingRange row below: limits of 0 to 0xFFFF let any range through, so
    // the call gets past its check and reaches function 2, the one that row is about.
    r.payload(index, 0, {0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00});
}

// A row names the method, the feature id, the function it calls and the call itself, with an
// optional setup step. The lambda returns the call's result with the outputs as they were before
// and after it, so a failed call that changed an output can be noticed.
const SharedRow kWheelSettingRows[] = {
    {"GetCenterSpring", 0x8131, 0,
     [](Feature& f) {
         u16 v = 7;
         // Taken before the call on purpose: built afterwards, it would always equal the second
         // snapshot and hide a change.
         Outputs before(v);
         const bool ok = as<CenterSpring>(f).GetCenterSpring(&v);
         return Outcome{ok, before, Outputs(v)};
     }},
    {"SetCenterSpring", 0x8131, 1,
     [](Feature& f) {
         // A setter has no outputs, so both snapshots stay empty and only the result counts.
         return Outcome{as<CenterSpring>(f).SetCenterSpring(1), {}, {}};
     }},
    {"GetGlobalDamping", 0x8133, 0,
     [](Feature& f) {
         u16 v = 7;
         Outputs before(v);
         const bool ok = as<GlobalDamping>(f).GetGlobalDamping(v);
         return Outcome{ok, before, Outputs(v)};
     }},
    {"SetGlobalDamping", 0x8133, 1,
     [](Feature& f) {
         return Outcome{as<GlobalDamping>(f).SetGlobalDamping(1), {}, {}};
     }},
    {"GetInfo", 0x8136, 0,
     [](Feature& f) {
         u8 v = 7;
         Outputs before(v);
         const bool ok = as<TorqueLimit>(f).GetInfo(&v);
         return Outcome{ok, before, Outputs(v)};
     }},
    {"GetTorqueLimit", 0x8136, 1,
     [](Feature& f) {
         u16 v = 7;
         Outputs before(v);
         const bool ok = as<TorqueLimit>(f).GetTorqueLimit(&v);
         return Outcome{ok, before, Outputs(v)};
     }},
    {"SetTorqueLimit", 0x8136, 2,
     [](Feature& f) {
         return Outcome{as<TorqueLimit>(f).SetTorqueLimit(1), {}, {}};
     }},
    {"GetInfo", 0x8138, 0,
     [](Feature& f) {
         // All three outputs go into both snapshots, so a change to just one of them is still
         // visible.
         u16 a = 7, b = 7, c = 7;
         Outputs before(a, b, c);
         const bool ok = as<OperatingRange>(f).GetInfo(&a, &b, &c);
         return Outcome{ok, before, Outputs(a, b, c)};
     }},
    {"GetOperatingRange", 0x8138, 1,
     [](Feature& f) {
         u16 v = 7;
         Outputs before(v);
         const bool ok = as<OperatingRange>(f).GetOperatingRange(v);
         return Outcome{ok, before, Outputs(v)};
     }},
    {"SetOperatingRange", 0x8138, 2,
     [](Feature& f) {
         // The range 1 is accepted only because of the wide limits installed by this row's setup.
         return Outcome{as<OperatingRange>(f).SetOperatingRange(1), {}, {}};
     },
     limits},
    {"GetInfo", 0x8134, 0,
     [](Feature& f) {
         u8 v = 7;
         Outputs before(v);
         const bool ok = as<BrakeForce>(f).GetInfo(&v);
         return Outcome{ok, before, Outputs(v)};
     }},
    {"GetMaxLoadPoint", 0x8134, 1,
     [](Feature& f) {
         u16 v = 7;
         Outputs before(v);
         const bool ok = as<BrakeForce>(f).GetMaxLoadPoint(&v);
         return Outcome{ok, before, Outputs(v)};
     }},
    {"SetMaxLoadPoint", 0x8134, 2,
     [](Feature& f) {
         return Outcome{as<BrakeForce>(f).SetMaxLoadPoint(1), {}, {}};
     }},
    {"GetGainKF", 0x8139, 0,
     [](Feature& f) {
         u16 v = 7;
         Outputs before(v);
         const bool ok = as<Hapticor>(f).GetGainKF(v);
         return Outcome{ok, before, Outputs(v)};
     }},
    {"SetGainKF", 0x8139, 1,
     [](Feature& f) {
         return Outcome{as<Hapticor>(f).SetGainKF(1), {}, {}};
     }},
    {"GetGainHC", 0x8139, 2,
     [](Feature& f) {
         u16 v = 7;
         Outputs before(v);
         const bool ok = as<Hapticor>(f).GetGainHC(v);
         return Outcome{ok, before, Outputs(v)};
     }},
    {"SetGainHC", 0x8139, 3,
     [](Feature& f) {
         return Outcome{as<Hapticor>(f).SetGainHC(1), {}, {}};
     }},
};
// Runs each shared behaviour test once per row. GoogleTest needs unique parameter names, and three
// rows are called GetInfo, so name_of cannot rely on the method name alone.
INSTANTIATE_TEST_SUITE_P(WheelSettings, SharedBehaviourTest, ::testing::ValuesIn(kWheelSettingRows),
                         SharedBehaviourTest::name_of);

} // namespace
} // namespace tarnic::test
