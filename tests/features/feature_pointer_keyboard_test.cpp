/*
 * Drives the pointer and keyboard features against a simulated device and checks both directions:
 * bytes staged as replies must decode to the right values, and calls must put the right bytes on
 * the wire. A typical test gets its feature from served, which also sets index, stages answers on
 * the responder, makes the call and then reads the recorded requests. The event tests push
 * messages in, wait for a number of callbacks, let the simulation settle and compare the complete
 * log. The fixture's device, responder and last error are shared state, so answers must be staged
 * before the call that needs them.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "async/error_record.h"
#include "features/feature_2205_pointer_motion_scaling.h"
#include "features/feature_2230_angle_snapping.h"
#include "features/feature_40a0_fn_inversion.h"
#include "features/feature_40a2_fn_inversion.h"
#include "features/feature_4220_lock_key_state.h"
#include "features/feature_4530_dual_platform.h"
#include "features/feature_4531_multi_platform.h"
#include "features/feature_4540_kb_layout.h"
#include "features/feature_8060_report_rate.h"
#include "features/responder_fixture.h"

namespace tarnic::test {
namespace {

using Bytes = std::vector<Byte>;
using Scaling = IFeature2205PointerMotionScaling;
using Snapping = IFeature2230AngleSnapping;
using FnInversion40A0 = IFeature40A0FnInversion;
using FnInversion2 = IFeature40A2FnInversion;
using LockKeys = IFeature4220LockKeyState;
using DualPlatform = IFeature4530DualPlatform;
using MultiPlatform = IFeature4531MultiPlatform;
using Layout = IFeature4540KBLayout;
using ReportRate = IFeature8060ReportRate;

// Extends the shared fixture with one helper. Where a call must leave the last error alone, the
// test first plants a known code with mark_last_error and then checks what is there, since an
// expected Success could not tell an untouched error from a reset one.
class PointerKeyboardTest : public ResponderFeatureTest {
protected:
    // Nothing of its own: a code no request here leaves.
    static void mark_last_error() { set_last_error(ErrorCode::WrongSize); }
};

// ---- 0x2205 ----

TEST_F(PointerKeyboardTest, ScalingReplies) {
    auto f = served<Scaling>(0x2205);
    struct Case {
        Bytes payload;
        u32 scaling;
    };
    // The first two bytes form a big-endian number: 0x01, 0x00 gives 1 * 256 + 0 = 256. If the
    // third byte were read as well, the same reply would give 65536. The second case must stay
    // 65535, so nothing may be sign-extended on the way to u32.
    const Case cases[] = {{{0x01, 0x00, 0x00}, 256}, {{0xFF, 0xFF, 0x00}, 65535}};
    for (const Case& c : cases) {
        responder->payload(index, 0, c.payload);
        // Both halves of the start value are non-zero, so a getter that wrote just the low 16 bits
        // would leave 0xDEAD0100 for the first case and fail.
        u32 scaling = 0xDEADBEEF;
        ASSERT_TRUE(f->GetScaling(&scaling));
        EXPECT_EQ(scaling, c.scaling);
    }
    // A null output is accepted and the request still goes out, which is why three requests are
    // expected after two cases.
    EXPECT_TRUE(f->GetScaling(nullptr));
    EXPECT_EQ(responder->requests(index, 0), std::vector<Bytes>(3, request(0)));
}

// 1000 is 0x03E8, so 0x03 must leave before 0xE8; the opposite byte order would send 0xE8, 0x03.
// The empty reply payload is enough for the setter to report success.
TEST_F(PointerKeyboardTest, ScalingIsSentBigEndian) {
    auto f = served<Scaling>(0x2205);
    responder->payload(index, 1, {});
    ASSERT_TRUE(f->SetScaling(1000));
    ASSERT_TRUE(f->SetScaling(0xFFFF));
    EXPECT_EQ(responder->requests(index, 1),
              (std::vector<Bytes>{request(1, {0x03, 0xE8}), request(1, {0xFF, 0xFF})}));
}

// ---- 0x2230 ----

TEST_F(PointerKeyboardTest, AngleSnappingIsOnlyTheByteOne) {
    auto f = served<Snapping>(0x2230);
    struct Case {
        Byte byte0;
        bool enabled;
    };
    // The getter tests for equality with 1 and not for non-zero, so 0x02 and 0xFF both read as
    // off. Changing it to a plain truth test would break the last two cases.
    const Case cases[] = {{0x01, true}, {0x00, false}, {0x02, false}, {0xFF, false}};
    for (const Case& c : cases) {
        // The unary plus promotes the byte to int, so a failure shows it as a number and not as a
        // raw character.
        SCOPED_TRACE(+c.byte0);
        responder->payload(index, 0, {c.byte0});
        // Starting from the opposite of the expected value means a getter that returns true
        // without writing its output still fails.
        bool enabled = !c.enabled;
        ASSERT_TRUE(f->GetAngleSnapping(enabled));
        EXPECT_EQ(enabled, c.enabled);
    }
    EXPECT_EQ(responder->requests(index, 0).back(), request(0));
}

// The argument is a raw byte and is not reduced to 0 or 1: 2 goes out as 0x02, although the getter
// would read that byte as off.
TEST_F(PointerKeyboardTest, AngleSnappingIsSentUnchanged) {
    auto f = served<Snapping>(0x2230);
    responder->payload(index, 1, {});
    ASSERT_TRUE(f->SetAngleSnapping(1));
    ASSERT_TRUE(f->SetAngleSnapping(2));
    EXPECT_EQ(responder->requests(index, 1),
              (std::vector<Bytes>{request(1, {0x01}), request(1, {0x02})}));
}

// ---- 0x40A0 ----

TEST_F(PointerKeyboardTest, FnInversionIsTheLowNibbleEqualToOne) {
    auto f = served<FnInversion40A0>(0x40A0);
    struct Case {
        Byte byte0;
        bool inverted;
    };
    // The high nibble is masked off before the comparison with 1: 0x11 & 0x0F is 1, so inverted,
    // while 0x10 leaves 0 and 0x02 leaves 2, both not inverted. Together the cases rule out a
    // whole-byte comparison, a non-zero test and a lone look at the high nibble.
    const Case cases[] = {
        {0x11, true}, {0x10, false}, {0x02, false}, {0x00, false}, {0x01, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(+c.byte0);
        responder->payload(index, 0, {c.byte0});
        bool inverted = !c.inverted;
        ASSERT_TRUE(f->GetFnInversion(inverted));
        EXPECT_EQ(inverted, c.inverted);
    }
    EXPECT_EQ(responder->requests(index, 0).back(), request(0));
}

TEST_F(PointerKeyboardTest, FnInversionWritesZeroOrOne) {
    auto f = served<FnInversion40A0>(0x40A0);
    // The reply carries 0xAA, which matches neither written value, so the setter's success cannot
    // depend on the device echoing what was sent.
    responder->payload(index, 1, {0xAA});
    ASSERT_TRUE(f->SetFnInversion(true));
    ASSERT_TRUE(f->SetFnInversion(false));
    EXPECT_EQ(responder->requests(index, 1),
              (std::vector<Bytes>{request(1, {0x01}), request(1, {0x00})}));
}

// ---- 0x40A2 ----

TEST_F(PointerKeyboardTest, FnInversionWithSecondFlag) {
    auto f = served<FnInversion2>(0x40A2);
    struct Case {
        Bytes payload;
        bool inverted, second;
    };
    // Unlike 0x40A0, both flags here count as set for a non-zero byte: 0x02 and 0x80 give true.
    // Byte 0 is the inversion and byte 1 the second flag; the first two cases set one flag each,
    // so swapped outputs would be noticed.
    const Case cases[] = {
        {{0x02, 0x00}, true, false},
        {{0x00, 0x01}, false, true},
        {{0x80, 0xFF}, true, true},
        {{0x00, 0x00}, false, false},
    };
    for (const Case& c : cases) {
        responder->payload(index, 0, c.payload);
        bool inverted = !c.inverted, second = !c.second;
        ASSERT_TRUE(f->GetFnInversion(inverted, second));
        EXPECT_EQ(Outputs(inverted, second), Outputs(c.inverted, c.second));
    }
    EXPECT_EQ(responder->requests(index, 0).back(), request(0, {0x00}));

    responder->payload(index, 1, {});
    ASSERT_TRUE(f->SetFnInversion(true));
    ASSERT_TRUE(f->SetFnInversion(false));
    EXPECT_EQ(responder->requests(index, 1),
              (std::vector<Bytes>{request(1, {0x01}), request(1, {0x00})}));
}

// Turns a callback into one comparable entry that holds both arguments, so a wrong software id
// fails a test just like a wrong flag.
struct FnInversionChanges : EventLog<IIFeature40A2FnInversion::SettingChange> {
    void onSettingChange(unsigned int software_id, bool inverted) override {
        add(Outputs(software_id, inverted));
    }
};

// Replies of the write that nobody awaits are changes; nothing else is.
TEST_F(PointerKeyboardTest, FnInversionChangeFromAnUnawaitedWriteReply) {
    auto f = served<FnInversion2>(0x40A2);
    FnInversionChanges events;
    events.listen(f);
    // The third argument is the software id that comes back in the callback. This reply belongs to
    // function 0, the read, and must be ignored, as must the event on the next line even though it
    // names function 1.
    responder->unexpected(index, 0, 3, {0x01});
    responder->event(index, 1, {0x01});
    responder->unexpected(index, 1, 3, {0x01});
    // Here byte 0 is 0 and byte 1 is 1, and false is expected, so the callback takes its flag from
    // byte 0. The next reply, 0x40, must give true, so the non-zero rule of the getter holds for
    // changes too.
    responder->unexpected(index, 1, 7, {0x00, 0x01});
    responder->unexpected(index, 1, 15, {0x40});
    ASSERT_TRUE(events.wait_for(3));
    // wait_for returns once three entries are there; settling afterwards gives a surplus callback
    // time to arrive, and the exact comparison of the log then catches it.
    ASSERT_TRUE(sim->settle());
    EXPECT_EQ(events.texts(),
              (std::vector<std::string>{Outputs(3, true).text(), Outputs(7, false).text(),
                                        Outputs(15, true).text()}));
    EXPECT_EQ(events.jobs(), std::vector<std::string>(
                                 3, "Feature40A2FnInversion::SettingChange::onSettingChange"));
}

// ---- configuration guard of the settings ----

TEST_F(PointerKeyboardTest, OnlySomeSettingsWaitForTheConfiguration) {
    // The fourth column says whether the write must first ask the device for its configured state.
    // The arguments have to be valid ones: SetReportRate gets 1, because a rate outside 1 to 8
    // sends nothing and would upset the request counts below.
    const GuardRow rows[] = {
        {"SetScaling", 0x2205, 1, true, [](Feature& f) { return as<Scaling>(f).SetScaling(5); }},
        {"SetFnInversion 40A2", 0x40A2, 1, true,
         [](Feature& f) { return as<FnInversion2>(f).SetFnInversion(true); }},
        {"SetAngleSnapping", 0x2230, 1, false,
         [](Feature& f) { return as<Snapping>(f).SetAngleSnapping(1); }},
        {"SetFnInversion 40A0", 0x40A0, 1, false,
         [](Feature& f) { return as<FnInversion40A0>(f).SetFnInversion(true); }},
        {"SetPlatform", 0x4530, 1, false,
         [](Feature& f) { return as<DualPlatform>(f).SetPlatform(1); }},
        {"SetEntry", 0x4531, 3, false,
         [](Feature& f) { return as<MultiPlatform>(f).SetEntry(1, 2); }},
        {"SetReportRate", 0x8060, 2, false,
         [](Feature& f) { return as<ReportRate>(f).SetReportRate(1); }},
    };
    // This test touches device before it has served a feature, so the simulation must already
    // exist at this point.
    if (!sim) make();
    device->script_configuration = true;
    for (const GuardRow& row : rows) {
        SCOPED_TRACE(row.name);
        const u8 at = serve(row.id);
        responder->payload(at, row.function, {});
        auto f = feature_of<Feature>(row.id);
        ASSERT_TRUE(f);
        // The counter runs on across rows, and serving or looking up the feature might raise it,
        // so the starting value is taken here and subtracted at the end.
        const int asked = device->set_configured_calls.load();

        device->configured_result = false;
        set_last_error(ErrorCode::Success);
        // Holds what the write returned: false for a guarded row, true for one that goes ahead
        // although the device is not configured.
        const bool refused = row.write(*f);
        EXPECT_EQ(refused, !row.guarded);
        // A refused write must stop before anything is sent, so a guarded row counts 0 requests
        // here while an unguarded one already counts 1.
        EXPECT_EQ(responder->count(at, row.function), row.guarded ? 0u : 1u);
        if (row.guarded) {
            EXPECT_EQ(get_last_error().code, ErrorCode::NotConfigured);
        }

        // With the device configured, both sorts of row succeed. A guarded row then reaches its
        // first request and has asked twice, once per attempt; an unguarded row reaches its second
        // request without having asked.
        device->configured_result = true;
        EXPECT_TRUE(row.write(*f));
        EXPECT_EQ(responder->count(at, row.function), row.guarded ? 1u : 2u);
        EXPECT_EQ(device->set_configured_calls.load() - asked, row.guarded ? 2 : 0);
    }
}

// ---- 0x4220 ----

TEST_F(PointerKeyboardTest, LockKeyStateIsTheByteWidenedWithoutSign) {
    auto f = served<LockKeys>(0x4220);
    struct Case {
        Byte byte0;
        u16 state;
    };
    // 0xFF must become 255 and 0x80 must become 128; sign extension would give 0xFFFF and 0xFF80
    // in a u16. The extra 0x77 in the reply must not find its way into the result.
    const Case cases[] = {{0xFF, 255}, {0x05, 5}, {0x80, 128}};
    for (const Case& c : cases) {
        responder->payload(index, 0, {c.byte0, 0x77});
        u16 state = 0xFFFF;
        ASSERT_TRUE(f->GetLockKeyState(&state));
        EXPECT_EQ(state, c.state);
    }
    // A null output still sends the read, so three cases and this call make four requests.
    EXPECT_TRUE(f->GetLockKeyState(nullptr));
    EXPECT_EQ(responder->requests(index, 0), std::vector<Bytes>(4, request(0)));
}

// The callback passes a short, yet the value behind it is an unsigned byte, so 0xFF has to be
// logged as 255 and not as -1.
struct LockKeyEvents : EventLog<IIFeature4220LockKeyState::Report> {
    void onLockKeyChange(short state) override { add(Outputs(state)); }
};

TEST_F(PointerKeyboardTest, LockKeyChangeOfEveryFunction) {
    auto f = served<LockKeys>(0x4220);
    LockKeyEvents events;
    events.listen(f);
    // This is a reply that nobody awaits, not an event, and must produce no callback; three
    // entries are therefore expected from four messages. The events use functions 0, 1 and 5 to
    // show that the function number does not filter them, and bytes after the first are ignored.
    responder->unexpected(index, 0, 4, {0x09});
    responder->event(index, 0, {0x01});
    responder->event(index, 1, {0xFF, 0x01});
    responder->event(index, 5, {0x22, 0x33, 0x44});
    ASSERT_TRUE(events.wait_for(3));
    ASSERT_TRUE(sim->settle());
    EXPECT_EQ(events.texts(), (std::vector<std::string>{Outputs(1).text(), Outputs(255).text(),
                                                        Outputs(0x22).text()}));
    EXPECT_EQ(events.jobs(),
              std::vector<std::string>(3, "Feature4220LockKeyState::Report::onLockKeyChange"));
}

// ---- 0x4530 ----

TEST_F(PointerKeyboardTest, DualPlatformReadAndWrite) {
    auto f = served<DualPlatform>(0x4530);
    // 0x81 has its top bit set, so 129 shows that the byte is widened without sign.
    responder->payload(index, 0, {0x81});
    u16 platform = 0;
    ASSERT_TRUE(f->GetPlatform(&platform));
    EXPECT_EQ(platform, 129);
    EXPECT_TRUE(f->GetPlatform(nullptr));
    EXPECT_EQ(responder->requests(index, 0), std::vector<Bytes>(2, request(0)));

    // Any reply that matches will do; the high byte is dropped.
    responder->sequence(index, 1, {},
                        {SimAnswer::long_payload({}), SimAnswer::long_payload(Bytes(16, 0xFF))});
    ASSERT_TRUE(f->SetPlatform(0x0102));
    ASSERT_TRUE(f->SetPlatform(0x00FE));
    EXPECT_EQ(responder->requests(index, 1),
              (std::vector<Bytes>{request(1, {0x02}), request(1, {0xFE})}));
}

// Logs the platform as the short it arrives in; 0x81 must appear as 129, the same value that the
// getter gives for that byte.
struct DualPlatformEvents : EventLog<IIFeature4530DualPlatform::Report> {
    void onPlatformChangeEvent(short platform) override { add(Outputs(platform)); }
};

TEST_F(PointerKeyboardTest, DualPlatformChangeOfEveryFunction) {
    auto f = served<DualPlatform>(0x4530);
    DualPlatformEvents events;
    events.listen(f);
    responder->unexpected(index, 1, 2, {0x03});
    // This event and the next both carry platform 1 and both must be logged, so a repeated value
    // is reported again and not dropped as unchanged.
    responder->event(index, 0, {0x01, 0x09});
    responder->event(index, 1, {0x01});
    responder->event(index, 14, {0x81});
    ASSERT_TRUE(events.wait_for(3));
    ASSERT_TRUE(sim->settle());
    EXPECT_EQ(events.texts(), (std::vector<std::string>{Outputs(1).text(), Outputs(1).text(),
                                                        Outputs(129).text()}));
    EXPECT_EQ(events.jobs(), std::vector<std::string>(
                                 3, "Feature4530DualPlatform::Report::onPlatformChangeEvent"));
}

// ---- 0x4531 ----

TEST_F(PointerKeyboardTest, MultiPlatformInfoKeepsTheSignOfItsFirstValue) {
    auto f = served<MultiPlatform>(0x4531);
    struct Case {
        Bytes payload;
        i32 bytes01;
        u16 rest[5];
    };
    // Bytes 0 and 1 form a signed big-endian number and the five that follow are separate unsigned
    // bytes. So 0x01, 0x02 gives 258, 0xFF, 0xFF gives -1 and 0x80, 0x00 gives -32768, while a
    // single 0xFF or 0x80 further on stays 255 or 128.
    const Case cases[] = {
        {{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}, 258, {3, 4, 5, 6, 7}},
        {{0xFF, 0xFF, 0xFF, 0x80, 0x00, 0x7F, 0x81}, -1, {255, 128, 0, 127, 129}},
        {{0x80, 0x00, 0, 0, 0, 0, 0}, -32768, {0, 0, 0, 0, 0}},
        {{0x7F, 0xFF, 0, 0, 0, 0, 0xFE}, 32767, {0, 0, 0, 0, 254}},
    };
    for (const Case& c : cases) {
        responder->payload(index, 0, c.payload);
        i32 first = 0;
        u16 v[5] = {9, 9, 9, 9, 9};
        ASSERT_TRUE(f->GetInfo(&first, &v[0], &v[1], &v[2], &v[3], &v[4]));
        EXPECT_EQ(Outputs(first, v[0], v[1], v[2], v[3], v[4]),
                  Outputs(c.bytes01, c.rest[0], c.rest[1], c.rest[2], c.rest[3], c.rest[4]));
    }

    // Only the outputs given are written.
    responder->payload(index, 0, {0x80, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55});
    i32 first = 0;
    u16 last = 0;
    // A null output must not shift the ones after it: the last value still comes from the seventh
    // byte, 0x55. The call after this one passes nothing but nulls and succeeds too.
    ASSERT_TRUE(f->GetInfo(&first, nullptr, nullptr, nullptr, nullptr, &last));
    EXPECT_EQ(Outputs(first, last), Outputs(-32768, 0x55));
    ASSERT_TRUE(f->GetInfo(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(responder->requests(index, 0).back(), request(0));
}

TEST_F(PointerKeyboardTest, MultiPlatformBlockIsTheWholePayload) {
    auto f = served<MultiPlatform>(0x4531);
    Bytes sixteen;
    for (Byte b = 1; b <= 16; ++b)
        sixteen.push_back(b);
    responder->payload(index, 1, sixteen);
    // The vector starts longer than the reply and with other content, so appending to it, or
    // overwriting just its first 16 bytes, would fail the comparison.
    Bytes block(40, 0x77);
    // The block number is cut to its low byte: 0x0107 goes out as 0x07.
    ASSERT_TRUE(f->GetBlock(0x0107, &block));
    EXPECT_EQ(block, sixteen);
    EXPECT_TRUE(f->GetBlock(2, nullptr));
    EXPECT_EQ(responder->requests(index, 1),
              (std::vector<Bytes>{request(1, {0x07}), request(1, {0x02})}));
}

TEST_F(PointerKeyboardTest, MultiPlatformBlockOfALongReport) {
    SimHardwareDevice::Options options;
    options.input_report_length = 64;
    // The options have to be applied before served, so that the feature works on the device with
    // 64-byte reports. The 60 block bytes run from 0xA0 to 0xDB without a repeat, which exposes a
    // cut at a shorter report length as well as a shift.
    make(options);
    auto f = served<MultiPlatform>(0x4531);
    Bytes long_block(60);
    for (std::size_t i = 0; i < long_block.size(); ++i)
        long_block[i] = static_cast<Byte>(0xA0 + i);
    responder->payload(index, 1, long_block);
    Bytes block;
    ASSERT_TRUE(f->GetBlock(0, &block));
    EXPECT_EQ(block, long_block);
}

TEST_F(PointerKeyboardTest, MultiPlatformEntries) {
    auto f = served<MultiPlatform>(0x4531);
    // The six outputs take bytes 0 to 5 in order, without sign, and the seventh byte, 0x99, is not
    // returned. The index 0x0203 is cut to 0x03 in the request.
    responder->payload(index, 2, {0x01, 0x02, 0x03, 0x80, 0xFE, 0xFF, 0x99});
    u16 v[6] = {};
    ASSERT_TRUE(f->GetEntry(0x0203, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]));
    EXPECT_EQ(Outputs(v[0], v[1], v[2], v[3], v[4], v[5]), Outputs(1, 2, 3, 128, 254, 255));
    u16 third = 0;
    ASSERT_TRUE(f->GetEntry(4, nullptr, nullptr, &third, nullptr, nullptr, nullptr));
    EXPECT_EQ(third, 3);
    EXPECT_EQ(responder->requests(index, 2),
              (std::vector<Bytes>{request(2, {0x03}), request(2, {0x04})}));

    responder->payload(index, 3, Bytes(16, 0xEE));
    // Both arguments lose their high byte: 0x0105 and 0x0203 go out as 0x05, 0x03, the index
    // first. The reply content has no bearing on success.
    ASSERT_TRUE(f->SetEntry(0x0105, 0x0203));
    EXPECT_EQ(responder->requests(index, 3), (std::vector<Bytes>{request(3, {0x05, 0x03})}));
}

// Keeps the three values in callback order within one entry, so values swapped among them show up.
struct MultiPlatformEvents : EventLog<IIFeature4531MultiPlatform::Report> {
    void onPlatformChangeEvent(short a, short b, short c) override { add(Outputs(a, b, c)); }
};

TEST_F(PointerKeyboardTest, MultiPlatformChangeOfEveryFunction) {
    auto f = served<MultiPlatform>(0x4531);
    MultiPlatformEvents events;
    events.listen(f);
    // As with the other platform feature, an unawaited reply is no event, so two entries come from
    // three messages. The fourth byte of the next event is ignored, and 0xFF, 0x80 arrive as 255
    // and 128.
    responder->unexpected(index, 0, 5, {0x01, 0x02, 0x03});
    responder->event(index, 0, {0x01, 0x02, 0x03, 0x04});
    responder->event(index, 9, {0xFF, 0x80, 0x00});
    ASSERT_TRUE(events.wait_for(2));
    ASSERT_TRUE(sim->settle());
    EXPECT_EQ(events.texts(),
              (std::vector<std::string>{Outputs(1, 2, 3).text(), Outputs(255, 128, 0).text()}));
    EXPECT_EQ(events.jobs(), std::vector<std::string>(
                                 2, "Feature4531MultiPlatform::Report::onPlatformChangeEvent"));
}

// ---- 0x4540 ----

TEST_F(PointerKeyboardTest, KeyboardLayoutIsReadOnceThenFromTheResponseCache) {
    struct Case {
        Byte byte0;
        u32 layout;
    };
    const Case cases[] = {{0x0D, 13}, {0xFF, 255}};
    for (const Case& c : cases) {
        // A fresh device each time: its response cache holds the first answer.
        if (sim) TearDown();
        // The cached answer would otherwise survive into the second case and give 13 where 255 is
        // expected. An earlier device is taken down by hand first; the last one is left to the
        // normal TearDown.
        make();
        auto f = served<Layout>(0x4540);
        responder->payload(index, 0, {c.byte0, 0x01});
        // The second pass must give the same value with no new traffic, so exactly one request is
        // recorded after two reads. The second reply byte does not affect the layout.
        for (int i = 0; i < 2; ++i) {
            u32 layout = 0xDEADBEEF;
            ASSERT_TRUE(f->GetKeyboardLayout(layout));
            EXPECT_EQ(layout, c.layout);
        }
        EXPECT_EQ(responder->requests(index, 0), (std::vector<Bytes>{request(0)}));
    }
}

// ---- 0x8060 ----

TEST_F(PointerKeyboardTest, ReportRateIsSentOnlyInRange) {
    auto f = served<ReportRate>(0x8060);
    responder->payload(index, 2, {});
    ASSERT_TRUE(f->SetReportRate(1));
    ASSERT_TRUE(f->SetReportRate(8));
    // The valid range is 1 to 8 with both ends included, so 0 and 9 are the nearest values outside
    // it. They are refused before sending: the planted error stays, and the request list holds
    // just the two valid writes.
    for (u8 rate : {0, 9, 0xFF}) {
        mark_last_error();
        EXPECT_FALSE(f->SetReportRate(rate));
        EXPECT_EQ(get_last_error().code, ErrorCode::WrongSize);
    }
    EXPECT_EQ(responder->requests(index, 2),
              (std::vector<Bytes>{request(2, {0x01}), request(2, {0x08})}));
}

TEST_F(PointerKeyboardTest, ReportRateReplyOutOfRangeIsRefused) {
    auto f = served<ReportRate>(0x8060);
    struct Case {
        Byte byte0;
        bool ok;
    };
    const Case cases[] = {{0x04, true},  {0x01, true},  {0x08, true},
                          {0x00, false}, {0x09, false}, {0xFF, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(+c.byte0);
        responder->payload(index, 1, {c.byte0});
        u8 rate = 0x55;
        mark_last_error();
        EXPECT_EQ(f->GetReportRate(&rate), c.ok);
        // A refused reply must leave the caller's variable as it was, hence 0x55. With 0x09 the
        // request is answered, the value is rejected and the getter returns false. All six reads
        // reach the device, so the range check comes after the reply.
        EXPECT_EQ(rate, c.ok ? c.byte0 : 0x55);
        // The request went well; the refusal adds no code of its own.
        if (!c.ok) {
            EXPECT_EQ(get_last_error().code, ErrorCode::Success);
        }
    }
    EXPECT_EQ(responder->requests(index, 1), std::vector<Bytes>(6, request(1)));
}

TEST_F(PointerKeyboardTest, ReportRateListAsItIs) {
    auto f = served<ReportRate>(0x8060);
    // No range check applies to the list: 0x00 and 0xFF, which GetReportRate refuses, are passed
    // through here.
    for (Byte byte0 : {0xFF, 0x00, 0x8B}) {
        responder->payload(index, 0, {byte0});
        u8 list = 0x55;
        ASSERT_TRUE(f->GetReportRateList(&list));
        EXPECT_EQ(list, byte0);
    }
    EXPECT_EQ(responder->requests(index, 0), std::vector<Bytes>(3, request(0)));
}

// These two getters treat a null output as a failure, unlike GetScaling, GetLockKeyState or
// GetPlatform, which accept it and still send. Valid answers are staged, so the false result
// cannot come from a failing request, and the planted error must survive.
TEST_F(PointerKeyboardTest, ReportRateWithoutAnOutputSendsNothing) {
    auto f = served<ReportRate>(0x8060);
    responder->payload(index, 0, {0x01});
    responder->payload(index, 1, {0x01});
    mark_last_error();
    EXPECT_FALSE(f->GetReportRateList(nullptr));
    EXPECT_FALSE(f->GetReportRate(nullptr));
    EXPECT_EQ(get_last_error().code, ErrorCode::WrongSize);
    EXPECT_EQ(responder->count(index), 0u);
}

// ---- shared failure behaviour ----

const SharedRow kPointerKeyboardRows[] = {
    {"GetScaling", 0x2205, 0,
     [](Feature& f) {
         // The value 7 is a marker. The row returns the call's result with a snapshot of the
         // output from before and after, so a failing call that still wrote to its output can be
         // told apart from one that left it alone. The other getters here follow the same pattern.
         u32 v = 7;
         Outputs before(v);
         const bool ok = as<Scaling>(f).GetScaling(&v);
         return Outcome{ok, before, Outputs(v)};
     }},
    {"SetScaling", 0x2205, 1,
     [](Feature& f) {
         // A setter has no outputs, so both snapshots stay empty and the result alone counts.
         return Outcome{as<Scaling>(f).SetScaling(7), {}, {}};
     }},
    {"GetAngleSnapping", 0x2230, 0,
     [](Feature& f) {
         bool v = true;
         Outputs before(v);
         const bool ok = as<Snapping>(f).GetAngleSnapping(v);
         return Outcome{ok, before, Outputs(v)};
     }},
    {"SetAngleSnapping", 0x2230, 1,
     [](Feature& f) {
         return Outcome{as<Snapping>(f).SetAngleSnapping(1), {}, {}};
     }},
    {"GetFnInversion", 0x40A0, 0,
     [](Feature& f) {
         // This name and SetFnInversion both occur twice in the table, for 0x40A0 and 0x40A2.
         // Since gtest requires distinct names within a suite, name_of must use more than this
         // text.
         bool v = true;
         Outputs before(v);
         const bool ok = as<FnInversion40A0>(f).GetFnInversion(v);
         return Outcome{ok, before, Outputs(v)};
     }},
    {"SetFnInversion", 0x40A0, 1,
     [](Feature& f) {
         return Outcome{as<FnInversion40A0>(f).SetFnInversion(true), {}, {}};
     }},
    {"GetFnInversion", 0x40A2, 0,
     [](Feature& f) {
         bool a = true, b = true;
         Outputs before(a, b);
         const bool ok = as<FnInversion2>(f).GetFnInversion(a, b);
         return Outcome{ok, before, Outputs(a, b)};
     }},
    {"SetFnInversion", 0x40A2, 1,
     [](Feature& f) {
         return Outcome{as<FnInversion2>(f).SetFnInversion(true), {}, {}};
     }},
    {"GetLockKeyState", 0x4220, 0,
     [](Feature& f) {
         u16 v = 7;
         Outputs before(v);
         const bool ok = as<LockKeys>(f).GetLockKeyState(&v);
         return Outcome{ok, before, Outputs(v)};
     }},
    {"GetPlatform", 0x4530, 0,
     [](Feature& f) {
         u16 v = 7;
         Outputs before(v);
         const bool ok = as<DualPlatform>(f).GetPlatform(&v);
         return Outcome{ok, before, Outputs(v)};
     }},
    {"SetPlatform", 0x4530, 1,
     [](Feature& f) {
         return Outcome{as<DualPlatform>(f).SetPlatform(7), {}, {}};
     }},
    {"GetInfo", 0x4531, 0,
     [](Feature& f) {
         i32 a = 7;
         // The name f is skipped because it is the lambda's own parameter and cannot be declared
         // again in its body.
         u16 b = 7, c = 7, d = 7, e = 7, g = 7;
         Outputs before(a, b, c, d, e, g);
         const bool ok = as<MultiPlatform>(f).GetInfo(&a, &b, &c, &d, &e, &g);
         return Outcome{ok, before, Outputs(a, b, c, d, e, g)};
     }},
    {"GetBlock", 0x4531, 1,
     [](Feature& f) {
         // A block of three sevens differs in length from an ordinary 16-byte payload, so a clear
         // or a resize shows in the snapshot as clearly as changed bytes.
         Bytes block{7, 7, 7};
         Outputs before(block);
         const bool ok = as<MultiPlatform>(f).GetBlock(1, &block);
         return Outcome{ok, before, Outputs(block)};
     }},
    {"GetEntry", 0x4531, 2,
     [](Feature& f) {
         u16 v[6] = {7, 7, 7, 7, 7, 7};
         Outputs before(v[0], v[1], v[2], v[3], v[4], v[5]);
         const bool ok = as<MultiPlatform>(f).GetEntry(1, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
         return Outcome{ok, before, Outputs(v[0], v[1], v[2], v[3], v[4], v[5])};
     }},
    {"SetEntry", 0x4531, 3,
     [](Feature& f) {
         return Outcome{as<MultiPlatform>(f).SetEntry(1, 2), {}, {}};
     }},
    {"GetKeyboardLayout", 0x4540, 0,
     [](Feature& f) {
         u32 v = 7;
         Outputs before(v);
         const bool ok = as<Layout>(f).GetKeyboardLayout(v);
         return Outcome{ok, before, Outputs(v)};
     }},
    {"GetReportRateList", 0x8060, 0,
     [](Feature& f) {
         u8 v = 7;
         Outputs before(v);
         const bool ok = as<ReportRate>(f).GetReportRateList(&v);
         return Outcome{ok, before, Outputs(v)};
     }},
    {"GetReportRate", 0x8060, 1,
     [](Feature& f) {
         u8 v = 7;
         Outputs before(v);
         const bool ok = as<ReportRate>(f).GetReportRate(&v);
         return Outcome{ok, before, Outputs(v)};
     }},
    {"SetReportRate", 0x8060, 2,
     [](Feature& f) {
         // The rate must lie within 1 to 8, or the setter would return before it sends and the row
         // would not exercise a failing request.
         return Outcome{as<ReportRate>(f).SetReportRate(3), {}, {}};
     }},
};
// Runs each test of SharedBehaviourTest once for each row above, so a new feature call gets the
// shared checks by adding a row.
INSTANTIATE_TEST_SUITE_P(PointerKeyboard, SharedBehaviourTest,
                         ::testing::ValuesIn(kPointerKeyboardRows), SharedBehaviourTest::name_of);

} // namespace
} // namespace tarnic::test
