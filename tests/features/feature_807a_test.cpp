/*
 * Runs the 0x807A feature against a simulated device and compares both its results and the exact
 * bytes it writes. make_indicator installs handlers for functions 0 to 7 that answer from a shared
 * IndicatorState, so a test shapes the replies through that state and then calls the feature.
 * Helpers read the log of written requests back, which shows what was sent, in which order, and
 * what came from the feature's cache of value kind and LED count instead. Tests that need several
 * devices pair TearDown with another make_indicator, so each device starts with an empty cache and
 * log.
 */
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "async/error_record.h"
#include "async/executor.h"
#include "features/feature_807a_rpm_indicator.h"
#include "features/feature_registry.h"
#include "features/feature_test_fixture.h"
#include "support/naming_executor.h"

namespace tarnic {
namespace {

using Bytes = std::vector<Byte>;
using Values = std::vector<u32>;
using RpmMode = IIFeature807ARpmIndicator::mode;
using test::SimAnswer;
using test::SimCall;

constexpr u16 k807aId = 0x807A;

// The device side of the indicator: its description, its LED information,
// its mode, the threshold reply it gives and the RPM values it keeps.
struct IndicatorState {
    // The handlers that use the fields below take this lock, and so does a test that changes them
    // after requests have begun.
    std::mutex mutex;
    u8 kind = 2;
    u8 info = 0x5A;
    Bytes leds{0, 1, 1, 2};
    // The count function 0 reports when set; the number of LED bytes when not.
    std::optional<u8> reported_count;
    u8 mode = 0;
    Bytes thresholds;
    std::array<Byte, 6> rpm{};
};

class RpmIndicatorTest : public test::DeviceFeatureTest {
protected:
    // Builds a fresh device, state and feature. ASSERT_TRUE can only be used in a function
    // returning void, so the results are handed over in the members index, state and feature.
    void make_indicator(u8 kind = 2) {
        make();
        state = std::make_shared<IndicatorState>();
        state->kind = kind;
        // The handlers share ownership of the state, so it stays alive for them even after a later
        // make_indicator has put a new one in the member.
        auto s = state;
        test::SimFeature f{k807aId, 0, 0, {}};
        f.functions[0] = [s](const SimCall&) {
            std::lock_guard lock(s->mutex);
            // Unless a test sets reported_count, the count follows the LED list, so the default
            // list of four bytes reports 4. Setting it lets the announced count disagree with what
            // function 1 returns.
            const u8 count = s->reported_count.value_or(static_cast<u8>(s->leds.size()));
            return SimAnswer::payload({s->kind, s->info, count});
        };
        f.functions[1] = [s](const SimCall&) {
            std::lock_guard lock(s->mutex);
            return SimAnswer::payload(s->leds);
        };
        f.functions[2] = [s](const SimCall&) {
            std::lock_guard lock(s->mutex);
            return SimAnswer::payload({s->mode});
        };
        // Answers with the mode it replaced.
        f.functions[3] = [s](const SimCall& c) {
            std::lock_guard lock(s->mutex);
            const u8 before = s->mode;
            s->mode = c.param(0);
            return SimAnswer::payload({before});
        };
        f.functions[4] = [s](const SimCall&) {
            std::lock_guard lock(s->mutex);
            return SimAnswer::payload(s->thresholds);
        };
        f.functions[5] = [](const SimCall&) { return SimAnswer::payload(); };
        f.functions[6] = [s](const SimCall& c) {
            std::lock_guard lock(s->mutex);
            // Keeps the six parameter bytes as they came, so function 7 returns what was sent and
            // GetRpm can be checked against SetRpm.
            for (std::size_t i = 0; i < s->rpm.size(); ++i)
                s->rpm[i] = c.param(i);
            return SimAnswer::payload();
        };
        f.functions[7] = [s](const SimCall&) {
            std::lock_guard lock(s->mutex);
            return SimAnswer::payload(Bytes(s->rpm.begin(), s->rpm.end()));
        };
        // Must come after all handlers are set, because f is moved away here. The returned index
        // is what the log helpers filter by and what request() puts into its third byte.
        index = sim->firmware().add_feature(std::move(f));
        feature = feature_of<IFeature807ARpmIndicator>(k807aId);
        ASSERT_TRUE(feature);
    }

    // The function of every request written to the feature, in order.
    std::vector<int> functions() {
        std::vector<int> out;
        // Byte 3 of a request holds the function in its high four bits and the software id in the
        // low four, so the shift leaves the function: 0x5A gives 5.
        for (const auto& w : written_to(index))
            out.push_back(w[3] >> 4);
        return out;
    }
    std::size_t sent(int function) {
        std::size_t n = 0;
        for (int f : functions())
            n += f == function ? 1 : 0;
        return n;
    }
    // The request the device core writes: header, then the parameters.
    Bytes request(u8 function, const Bytes& parameters) {
        // Builds the expected bytes independently of the feature: report id, 0xFF, feature index,
        // then function and software id sharing one byte.
        Bytes out{0x10, 0xFF, index, static_cast<Byte>((function << 4) | device->software_id())};
        out.insert(out.end(), parameters.begin(), parameters.end());
        // Seven bytes hold the four header bytes and three parameters. {0, 2, 0x03} therefore
        // stays with id 0x10, while {0x00, 0x0A, 0x01, 0x01} makes eight bytes and goes out as
        // 0x11.
        if (out.size() > 7) out[0] = 0x11;
        return out;
    }
    // The last request written with this function.
    Bytes last(int function) {
        // Stays empty when the function was never sent, which then compares unequal to any
        // request().
        Bytes found;
        for (const auto& w : written_to(index))
            if ((w[3] >> 4) == function) found = w;
        return found;
    }
    // Replaces the handler from make_indicator, so it has to be called after it. The function then
    // answers each request with this error code.
    void fail_function(u8 function, u8 code) {
        sim->firmware().set_handler(k807aId, function,
                                    [code](const SimCall&) { return SimAnswer::error(code); });
    }

    u8 index = 0;
    std::shared_ptr<IndicatorState> state;
    std::shared_ptr<IFeature807ARpmIndicator> feature;
};

TEST_F(RpmIndicatorTest, RegisteredForKxp20AndFoundByItsInterface) {
    make_indicator();
    // The last argument decides: with 2 the factory gives this feature, with 3 the cast below must
    // come out null, whether the factory made nothing or something else.
    auto made = FeatureRegistry::create_feature(k807aId, 4, nullptr, 2);
    EXPECT_TRUE(std::dynamic_pointer_cast<Feature807ARpmIndicator>(made));
    EXPECT_FALSE(std::dynamic_pointer_cast<IFeature807ARpmIndicator>(
        FeatureRegistry::create_feature(k807aId, 4, nullptr, 3)));
    // How the driver's bridge reaches it: by type, through the device.
    auto found = get_feature<IFeature807ARpmIndicator>(*device);
    ASSERT_TRUE(found);
    EXPECT_EQ(found, feature);
}

// The cache: GetInfo keeps the kind only when asked for it and the count
// always; the implicit reads fill what is missing and nothing more.
TEST_F(RpmIndicatorTest, InfoIsReadOnceAndKeptAsAsked) {
    make_indicator(2);
    u8 kind = 0;
    u32 info = 0, count = 0;
    // Passing null for the kind is what leaves it out of the cache; the count is kept, so the LED
    // read below needs no second function 0.
    ASSERT_TRUE(feature->GetInfo(nullptr, &info, &count));
    EXPECT_EQ(info, 0x5Au);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(last(0), request(0, {}));

    Bytes leds{9};
    ASSERT_TRUE(feature->GetLedInfo(leds));
    EXPECT_EQ(leds, (Bytes{0, 1, 1, 2}));
    EXPECT_EQ(functions(), (std::vector<int>{0, 1}));

    // The kind was not kept: the write reads it first.
    ASSERT_TRUE(feature->SetLedThresholds(0, 1, {7}));
    EXPECT_EQ(functions(), (std::vector<int>{0, 1, 0, 5}));
    ASSERT_TRUE(feature->SetLedThresholds(0, 1, {7}));
    EXPECT_EQ(functions(), (std::vector<int>{0, 1, 0, 5, 5}));

    // A changed description is seen by an explicit read.
    {
        // Requests have already been answered from this state, so the change is made under the
        // lock the handlers use.
        std::lock_guard lock(state->mutex);
        state->leds = {3, 3, 3, 3, 3, 3};
        state->kind = 3;
    }
    // Refreshes kind and count together, although only the kind is asked for. With the old count
    // of 4 the LED read below would give four entries instead of six.
    ASSERT_TRUE(feature->GetInfo(&kind, nullptr, nullptr));
    EXPECT_EQ(kind, 3);
    ASSERT_TRUE(feature->GetLedInfo(leds));
    EXPECT_EQ(leds, Bytes(6, 3));
    // Kind 3 packs bits, so the values 1 and 1 share one byte, 0x03. With the earlier kind 2 they
    // would have been two bytes.
    ASSERT_TRUE(feature->SetLedThresholds(0, 2, {1, 1}));
    EXPECT_EQ(last(5), request(5, {0, 2, 0x03}));
    // The three reads are the first GetInfo, the one the first threshold write made for the kind,
    // and the explicit one above.
    EXPECT_EQ(sent(0), 3u);
}

TEST_F(RpmIndicatorTest, LedInfoFailuresLeaveTheVector) {
    make_indicator();
    Bytes leds{9};
    // The count's own read fails: no function 1.
    fail_function(0, 5);
    EXPECT_FALSE(feature->GetLedInfo(leds));
    EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20NotAllowed);
    EXPECT_EQ(functions(), (std::vector<int>{0}));
    EXPECT_EQ(leds, (Bytes{9}));
    // Ends this device by hand so that the next make_indicator starts with an empty cache and an
    // empty request log.
    TearDown();

    // A count beyond the 16 payload bytes of a reply.
    make_indicator();
    // The LED list itself still has four bytes. Function 1 is sent all the same, as the expected
    // {0, 1} shows, and the refusal follows without touching the vector.
    state->reported_count = 17;
    EXPECT_FALSE(feature->GetLedInfo(leds));
    EXPECT_EQ(leds, (Bytes{9}));
    EXPECT_EQ(functions(), (std::vector<int>{0, 1}));
    TearDown();

    // No LED information at all is an empty list.
    make_indicator();
    state->leds.clear();
    ASSERT_TRUE(feature->GetLedInfo(leds));
    EXPECT_TRUE(leds.empty());
}

// One threshold write: the value kind the device announces, the arguments of SetLedThresholds, and
// the parameter bytes expected after the header. Cases that expect a refusal leave parameters
// empty.
struct WriteCase {
    const char* name;
    u8 kind;
    u8 first;
    u8 count;
    Values values;
    Bytes parameters;
};

TEST_F(RpmIndicatorTest, ThresholdsArePackedByTheValueKind) {
    // With kind 3 any nonzero value sets a bit, lowest bit first: values 0 and 8 of the first case
    // land in bit 0 of two bytes, giving 0x01, 0x01. Kind 2 keeps the low byte, so 0x1234 becomes
    // 0x34, and stops at the count, so the 9 is dropped. Kind 1 sends the low 24 bits, high byte
    // first, so 0x12ABCDEF becomes AB CD EF.
    const WriteCase cases[] = {
        {"bits", 3, 0, 10, {1, 0, 0, 0, 0, 0, 0, 0, 5, 0}, {0x00, 0x0A, 0x01, 0x01}},
        {"bytes, count first", 2, 4, 2, {0x1234, 7, 9}, {0x04, 0x02, 0x34, 0x07}},
        {"bytes, fewer values", 2, 0, 5, {1, 2}, {0x00, 0x05, 0x01, 0x02}},
        // Every value, and the count byte as passed.
        {"24 bits", 1, 0, 1, {0x12ABCDEF, 16}, {0x00, 0x01, 0xAB, 0xCD, 0xEF, 0x00, 0x00, 0x10}},
        {"no value", 2, 3, 0, {}, {0x03, 0x00}},
        // The most that one report carries.
        {"14 bytes", 2, 0, 14, Values(20, 0x42),
         [] {
             // Two bytes for first and count leave 14 of the 16 parameter bytes. The list holds 20
             // values, but only the 14 that the count names are packed.
             Bytes b{0x00, 0x0E};
             b.insert(b.end(), 14, 0x42);
             return b;
         }()},
        {"112 bits", 3, 0, 112, Values(112, 1),
         [] {
             // 112 bits are exactly 14 bytes, all of them 0xFF because every value is 1.
             Bytes b{0x00, 0x70};
             b.insert(b.end(), 14, 0xFF);
             return b;
         }()},
        {"four 24-bit values", 1, 0, 4, Values(4, 0x010203),
         [] {
             // Four values take 12 of the 14 bytes; a fifth would need 15.
             Bytes b{0x00, 0x04};
             for (int i = 0; i < 4; ++i)
                 b.insert(b.end(), {0x01, 0x02, 0x03});
             return b;
         }()},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        make_indicator(c.kind);
        ASSERT_TRUE(feature->SetLedThresholds(c.first, c.count, c.values));
        EXPECT_EQ(functions(), (std::vector<int>{0, 5}));
        EXPECT_EQ(last(5), request(5, c.parameters));
        TearDown();
    }
}

// A list longer than one report is refused whole: no function 5.
TEST_F(RpmIndicatorTest, ListsBeyondOneReportAreRefused) {
    // Each case passes the 14-byte limit: five 24-bit values and 113 bits both need 15 bytes. The
    // first is refused although its count is 1, because kind 1 packs the whole list.
    const WriteCase cases[] = {
        {"five 24-bit values", 1, 0, 1, Values(5, 1), {}},
        {"15 bytes", 2, 0, 15, Values(15, 1), {}},
        {"113 bits", 3, 0, 113, Values(113, 1), {}},
        {"255 bytes", 2, 0, 255, Values(300, 1), {}},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        make_indicator(c.kind);
        u8 kind = 0;
        // Puts the kind into the cache first. The unchanged write count below then means that the
        // refused call sent nothing at all, not even a description read.
        ASSERT_TRUE(feature->GetInfo(&kind, nullptr, nullptr));
        const std::size_t writes = sim->write_count();
        EXPECT_FALSE(feature->SetLedThresholds(c.first, c.count, c.values));
        EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20InvalidArgument);
        EXPECT_EQ(sim->write_count(), writes);
        TearDown();
    }
}

// One threshold read: the value kind, the reply to function 4 including its index and count bytes,
// and the values expected from it.
struct ReadCase {
    const char* name;
    u8 kind;
    Bytes payload;
    Values values;
};

TEST_F(RpmIndicatorTest, ThresholdsAreUnpackedByTheValueKind) {
    // Bits are read lowest first: 0xA5 gives 1, 0, 1, 0, 0, 1, 0, 1 and 0x02 adds 0, 1, ten values
    // in all. The reply's own count decides the length, not the 9 in the call. A count of 0x20
    // with nothing after it yields 14 zeros, the rest of the padded report.
    const ReadCase cases[] = {
        {"bits", 3, {0x00, 0x0A, 0xA5, 0x02}, {1, 0, 1, 0, 0, 1, 0, 1, 0, 1}},
        {"24 bits", 1, {0x00, 0x02, 0x00, 0x00, 0x07, 0x00, 0x01, 0x02}, {7, 258}},
        {"bytes", 2, {0x00, 0x03, 0x10, 0x20, 0x30, 0x40}, {0x10, 0x20, 0x30}},
        // The 14 bytes after index and count hold four whole 24-bit values.
        {"24 bits beyond the report",
         1,
         {0x00, 0x09, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0xFF, 0xFF},
         {1, 2, 3, 4}},
        {"bytes to the end of the report", 2, {0x00, 0x20}, Values(14, 0)},
        {"none", 2, {0x00, 0x00, 0x11}, {}},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        make_indicator(c.kind);
        state->thresholds = c.payload;
        // Old content that must be gone afterwards: the read replaces the vector and does not
        // append to it.
        Values values{99, 98};
        ASSERT_TRUE(feature->GetLedThresholds(2, 9, values));
        EXPECT_EQ(values, c.values);
        // The thresholds first, then the kind they are read with.
        EXPECT_EQ(functions(), (std::vector<int>{4, 0}));
        EXPECT_EQ(last(4), request(4, {2, 9}));
        // The kind is cached by now, so the second read adds a function 4 and no function 0.
        ASSERT_TRUE(feature->GetLedThresholds(2, 9, values));
        EXPECT_EQ(values, c.values);
        EXPECT_EQ(functions(), (std::vector<int>{4, 0, 4}));
        TearDown();
    }
}

// Without a value kind of 1 to 3 there is nothing to decode or encode: both
// operations fail, the write sends nothing, the read leaves the vector.
TEST_F(RpmIndicatorTest, NoKnownValueKindFailsBothWays) {
    struct Case {
        const char* name;
        u8 kind;
        bool info_fails;
        ErrorCode error;
        // A kind the device announced is kept, known or not; a kind never
        // read, or read as 0, is asked for again.
        std::vector<int> functions;
    };
    // The lists cover one read followed by one write. The read sends 4 and then 0; the write adds
    // another 0 only where no usable kind was kept, and never a 5.
    const Case cases[] = {
        {"kind 0", 0, false, ErrorCode::UnexpectedResponse, {4, 0, 0}},
        {"kind 4", 4, false, ErrorCode::UnexpectedResponse, {4, 0}},
        {"kind 255", 255, false, ErrorCode::UnexpectedResponse, {4, 0}},
        {"info read fails", 2, true, ErrorCode::Kxp20HwError, {4, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make_indicator(c.kind);
        if (c.info_fails) fail_function(0, 4);
        // These bytes would decode to 5 and 6 under kind 2, so it is the kind, not the reply, that
        // makes the read fail.
        state->thresholds = {0x00, 0x02, 0x05, 0x06};
        Values values{99};
        EXPECT_FALSE(feature->GetLedThresholds(0, 2, values));
        EXPECT_EQ(get_last_error().code, c.error);
        EXPECT_EQ(values, (Values{99}));
        EXPECT_FALSE(feature->SetLedThresholds(0, 2, {5, 6}));
        EXPECT_EQ(get_last_error().code, c.error);
        EXPECT_EQ(functions(), c.functions);
        TearDown();
    }
}

TEST_F(RpmIndicatorTest, ModeIsReadAndSet) {
    make_indicator();
    // A missing output is refused before anything is written, as the write count of 0 confirms.
    EXPECT_FALSE(feature->GetMode(nullptr));
    EXPECT_EQ(sim->write_count(), 0u);

    u8 echo = 9;
    // The echo carries what the device answers, here the mode that was replaced: 0 now, and 3 when
    // 7 is set further down.
    ASSERT_TRUE(feature->SetMode(RpmMode{3}, &echo));
    EXPECT_EQ(last(3), request(3, {3}));
    EXPECT_EQ(echo, 0);
    RpmMode m{};
    ASSERT_TRUE(feature->GetMode(&m));
    EXPECT_EQ(m, RpmMode{3});
    EXPECT_EQ(last(2), request(2, {}));
    ASSERT_TRUE(feature->SetMode(RpmMode{7}, &echo));
    EXPECT_EQ(echo, 3);
    // The bridge's form: mode 0, no echo.
    ASSERT_TRUE(feature->SetMode(RpmMode{0}, nullptr));
    EXPECT_EQ(last(3), request(3, {0}));
    ASSERT_TRUE(feature->GetMode(&m));
    EXPECT_EQ(m, RpmMode{0});
}

TEST_F(RpmIndicatorTest, RpmTravelsAsThreeBigEndianWords) {
    make_indicator();
    // 300 is 0x012C, so the first word travels as 01 2C; 65535 is the largest value that comes
    // back unchanged.
    ASSERT_TRUE(feature->SetRpm(300, 1, 65535));
    EXPECT_EQ(last(6), request(6, {0x01, 0x2C, 0x00, 0x01, 0xFF, 0xFF}));
    u32 a = 0, b = 0, c = 0;
    ASSERT_TRUE(feature->GetRpm(&a, &b, &c));
    EXPECT_EQ((std::array<u32, 3>{a, b, c}), (std::array<u32, 3>{300, 1, 65535}));
    // Above 16 bits only the low 16 go out.
    ASSERT_TRUE(feature->SetRpm(0x12345, 0x10000, 0xFFFFFFFF));
    EXPECT_EQ(last(6), request(6, {0x23, 0x45, 0x00, 0x00, 0xFF, 0xFF}));
    u32 only = 0;
    // Outputs may be null one by one, and the remaining one still gets its own word, the third.
    ASSERT_TRUE(feature->GetRpm(nullptr, nullptr, &only));
    EXPECT_EQ(only, 0xFFFFu);
}

TEST_F(RpmIndicatorTest, FailedRequestsLeaveOutputsAndPassTheErrorOn) {
    make_indicator();
    // Covers all eight functions, so none of the calls below can succeed by way of an unchanged
    // handler.
    for (u8 fn = 0; fn < 8; ++fn)
        fail_function(fn, 5);
    u8 kind = 9;
    u32 info = 9, count = 9, a = 9;
    Bytes leds{9};
    RpmMode m{9};
    u8 echo = 9;
    Values values{9};
    const auto failed = [] { return get_last_error().code == ErrorCode::Kxp20NotAllowed; };
    EXPECT_FALSE(feature->GetInfo(&kind, &info, &count));
    EXPECT_TRUE(failed());
    EXPECT_FALSE(feature->GetLedInfo(leds));
    EXPECT_TRUE(failed());
    EXPECT_FALSE(feature->GetMode(&m));
    EXPECT_TRUE(failed());
    EXPECT_FALSE(feature->SetMode(RpmMode{0}, &echo));
    EXPECT_TRUE(failed());
    EXPECT_FALSE(feature->GetLedThresholds(0, 1, values));
    EXPECT_TRUE(failed());
    EXPECT_FALSE(feature->SetRpm(1, 2, 3));
    EXPECT_TRUE(failed());
    EXPECT_FALSE(feature->GetRpm(&a, &a, &a));
    EXPECT_TRUE(failed());
    EXPECT_EQ((std::array<u32, 4>{kind, info, count, a}), (std::array<u32, 4>{9, 9, 9, 9}));
    EXPECT_EQ(leds, (Bytes{9}));
    EXPECT_EQ(m, RpmMode{9});
    EXPECT_EQ(echo, 9);
    EXPECT_EQ(values, (Values{9}));
    // The kind stays unknown: the write fails on its read.
    EXPECT_FALSE(feature->SetLedThresholds(0, 1, {1}));
    EXPECT_TRUE(failed());
    EXPECT_EQ(sent(5), 0u);
}

TEST(RpmIndicator, WithoutADeviceEverythingFailsWithDeviceRemoved) {
    // The feature is made with a null device. The calls still get valid arguments where a missing
    // one would be refused by itself, such as the output of GetMode.
    auto feature = std::dynamic_pointer_cast<IFeature807ARpmIndicator>(
        FeatureRegistry::create_feature(k807aId, 4, nullptr, 2));
    ASSERT_TRUE(feature);
    Bytes leds;
    Values values;
    RpmMode m{};
    EXPECT_FALSE(feature->GetInfo(nullptr, nullptr, nullptr));
    EXPECT_EQ(get_last_error().code, ErrorCode::DeviceRemoved);
    EXPECT_FALSE(feature->GetLedInfo(leds));
    EXPECT_EQ(get_last_error().code, ErrorCode::DeviceRemoved);
    EXPECT_FALSE(feature->GetMode(&m));
    EXPECT_FALSE(feature->SetMode(RpmMode{0}, nullptr));
    EXPECT_FALSE(feature->GetLedThresholds(0, 1, values));
    EXPECT_FALSE(feature->SetLedThresholds(0, 1, {1}));
    EXPECT_EQ(get_last_error().code, ErrorCode::DeviceRemoved);
    EXPECT_FALSE(feature->SetRpm(1, 2, 3));
    EXPECT_FALSE(feature->GetRpm(nullptr, nullptr, nullptr));
    EXPECT_EQ(get_last_error().code, ErrorCode::DeviceRemoved);
}

// Subscriber that collects the published modes. The callback runs through an executor while the
// test polls, so the mutex guards the list and seen() hands out a copy.
class ModeRecorder : public IIFeature807ARpmIndicator::Report {
public:
    void OnRPMModeChanged(RpmMode m) override {
        std::lock_guard lock(mutex);
        modes.push_back(m);
    }
    std::vector<RpmMode> seen() {
        std::lock_guard lock(mutex);
        return modes;
    }

private:
    std::mutex mutex;
    std::vector<RpmMode> modes;
};

TEST_F(RpmIndicatorTest, ModeChangeEventsArePublished) {
    make_indicator();
    auto naming = std::make_shared<test::NamingExecutor>();
    ModeRecorder recorder;
    feature->subscribe(&recorder, executor(naming));
    // Routing starts once the device reads: one request first.
    ASSERT_TRUE(feature->GetInfo(nullptr, nullptr, nullptr));
    // Event 1 is raised before event 0. If it were published too, its 4 would stand in the list
    // beside the 5.
    sim->raise_event(index, 1, {4});
    sim->raise_event(index, 0, {5});
    ASSERT_TRUE(test::eventually([&] { return !recorder.seen().empty(); }));
    // Lets late events arrive before the list is compared; waiting for the first entry alone would
    // not show a surplus one.
    EXPECT_TRUE(sim->settle());
    // An empty payload cannot come from the device, which pads every report.
    std::dynamic_pointer_cast<Feature>(feature)->dispatch_feature_report(0, {});
    // A single 5 means that event 1 was ignored and that the empty payload published nothing.
    EXPECT_EQ(recorder.seen(), (std::vector<RpmMode>{RpmMode{5}}));
    EXPECT_EQ(naming->taken(),
              (std::vector<std::string>{"Feature807ARpmIndicator::report::OnRPMModeChanged"}));
    // The recorder is a local object, so it is unsubscribed before it goes out of scope.
    feature->unsubscribe(&recorder);
}

// Callers on several threads share one feature whose cache is empty: each
// fills what it lacks, and every request carries the right encoding.
TEST_F(RpmIndicatorTest, ConcurrentCallersShareTheCache) {
    make_indicator(2);
    state->thresholds = {0x00, 0x02, 0x21, 0x22};
    constexpr int kThreads = 6;
    constexpr int kRounds = 5;
    std::vector<std::thread> threads;
    std::mutex mutex;
    int failures = 0;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads are already
        // running.
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                Bytes leds;
                Values values;
                // The chain stops at the first failing call, so a round counts as one failure at
                // most.
                const bool ok = feature->SetLedThresholds(static_cast<u8>(t), 2, {0x10, 0x11}) &&
                                feature->GetLedThresholds(0, 2, values) &&
                                feature->GetLedInfo(leds) && values == Values{0x21, 0x22} &&
                                leds == Bytes{0, 1, 1, 2};
                if (!ok) {
                    std::lock_guard lock(mutex);
                    ++failures;
                }
            }
        });
    }
    for (auto& t : threads)
        t.join();
    // Read without the mutex, which is fine once all threads have been joined.
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(sent(5), static_cast<std::size_t>(kThreads * kRounds));
    for (const auto& w : written_to(index)) {
        if ((w[3] >> 4) != 5) continue;
        // The threads' requests interleave in no fixed order, so the first index is taken from the
        // request itself and the other bytes are compared.
        EXPECT_EQ(w, request(5, {w[4], 0x02, 0x10, 0x11}));
    }
    // Only callers that found the cache empty read the description.
    EXPECT_GE(sent(0), 1u);
    // Allows two description reads for each thread, 12 in all, against the 90 calls the threads
    // make together.
    EXPECT_LE(sent(0), static_cast<std::size_t>(2 * kThreads));
}

} // namespace
} // namespace tarnic
