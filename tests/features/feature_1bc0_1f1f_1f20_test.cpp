#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "async/error_record.h"
#include "features/codec_table.h"
#include "features/feature_1bc0_report_hid_usages.h"
#include "features/feature_1f1f_firmware_properties.h"
#include "features/feature_1f20_adc_measurement.h"
#include "features/root_version_answers.h"

namespace tarnic::test {
namespace {

using Bytes = std::vector<Byte>;
using Usages = IFeature1BC0ReportHIDUsages;
using Package = IIFeature1BC0ReportHIDUsages::UsagePackage;
using FirmwareProperties = IFeature1F1FFirmwareProperties;
using Property = IFeature1F1FFirmwareProperty;
using Adc = IFeature1F20ADCMeasurement;
using State = IIFeature1F20ADCMeasurement::DeviceState;
using Texts = std::vector<std::string>;

class PropertiesAdcTest : public CodecTableTest {
protected:
    using CodecTableTest::request;
    using ResponderFeatureTest::request;
};

// ---- 0x1BC0 ----

// Six usages per request, code and prefix in each; the two-usage minimum is
// the package's, so a last request may carry one usage.
TEST_F(PropertiesAdcTest, UsagesGoInRequestsOfSix) {
    struct Case {
        const char* name;
        u8 code;
        Package package;
        std::vector<Bytes> parameters;
    };
    const Case cases[] = {
        {"two", 0x01, {0x0007, {0x0004, 0x0005}}, {{0x01, 0x00, 0x07, 0x00, 0x04, 0x00, 0x05}}},
        {"prefix and usages cut to 16 bits",
         0x02,
         {0x12345, {0x1ABCD, 0xFFFF}},
         {{0x02, 0x23, 0x45, 0xAB, 0xCD, 0xFF, 0xFF}}},
        {"six",
         0x03,
         {0x0001, {1, 2, 3, 4, 5, 6}},
         {{0x03, 0x00, 0x01, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6}}},
        {"eight",
         0x04,
         {0x0C, {1, 2, 3, 4, 5, 6, 7, 8}},
         {{0x04, 0x00, 0x0C, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6}, {0x04, 0x00, 0x0C, 0, 7, 0, 8}}},
        {"seven",
         0x05,
         {0x0C, {1, 2, 3, 4, 5, 6, 7}},
         {{0x05, 0x00, 0x0C, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6}, {0x05, 0x00, 0x0C, 0, 7}}},
        {"thirteen",
         0x06,
         {0x0C, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
         {{0x06, 0x00, 0x0C, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6},
          {0x06, 0x00, 0x0C, 0, 7, 0, 8, 0, 9, 0, 10, 0, 11, 0, 12},
          {0x06, 0x00, 0x0C, 0, 13}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = served<Usages>(0x1BC0);
        responder->payload(index, 1, {0xEE});
        EXPECT_TRUE(f->SendUsages(c.code, c.package));
        std::vector<Bytes> expected;
        for (const Bytes& p : c.parameters)
            expected.push_back(request(1, p));
        EXPECT_EQ(responder->requests(index, 1), expected);
        TearDown();
    }
}

// Sees each SendUsages call, the ones for the rest of a package too.
class ChunkSeeingUsages : public Feature1BC0ReportHIDUsages {
public:
    using Feature1BC0ReportHIDUsages::Feature1BC0ReportHIDUsages;
    bool SendUsages(u8 code, UsagePackage package) override {
        sizes.push_back(package.usages.size());
        return Feature1BC0ReportHIDUsages::SendUsages(code, std::move(package));
    }
    std::vector<std::size_t> sizes;
};

TEST_F(PropertiesAdcTest, TheRestOfAPackageGoesThroughTheInterface) {
    index = serve(0x1BC0);
    responder->payload(index, 1, {});
    auto f = std::make_shared<ChunkSeeingUsages>(0x1BC0, index, device, 2);
    EXPECT_TRUE(f->SendUsages(1, {0x0C, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}}));
    EXPECT_EQ(f->sizes, (std::vector<std::size_t>{13, 7, 1}));
    EXPECT_EQ(responder->requests(index, 1).back(), request(1, {0x01, 0x00, 0x0C, 0, 13}));
    // A package of one usage of its own is still refused.
    EXPECT_FALSE(f->SendUsages(1, {0x0C, {1}}));
    EXPECT_EQ(responder->count(index, 1), 3u);
}

TEST_F(PropertiesAdcTest, UsagesRefusedOrStoppedByAFailure) {
    auto f = served<Usages>(0x1BC0);
    set_last_error(ErrorCode::Kxp20Busy, "earlier");
    EXPECT_FALSE(f->SendUsages(1, {7, {}}));
    EXPECT_FALSE(f->SendUsages(1, {7, {0x04}}));
    EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20Busy);
    EXPECT_EQ(responder->count(index), 0u);

    // The first request fails: the rest is not sent.
    responder->error(index, 1, Kxp20Error::OutOfRange);
    EXPECT_FALSE(f->SendUsages(1, {7, {1, 2, 3, 4, 5, 6, 7, 8}}));
    EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20OutOfRange);
    EXPECT_EQ(responder->count(index, 1), 1u);

    EXPECT_TRUE(f->IsSupported());
    responder->payload(index, 2, {});
    EXPECT_TRUE(f->SendCommand2());
    EXPECT_EQ(responder->requests(index, 2), (std::vector<Bytes>{request(2)}));
}

struct UsageEvents : EventLog<IIFeature1BC0ReportHIDUsages::Report> {
    void OnUsageEvent(const Package& p) override { add(Outputs(p.prefix, p.usages)); }
};

// ---- 0x1F20 events; 0x1F1F notifies its properties instead ----

struct AdcStatusEvents : EventLog<IIFeature1F20ADCMeasurement::Report> {
    void onStatusChange(const State& s) override {
        add(Outputs(s.value, s.statusBit0, s.statusBit1, s.statusBit2, s.statusBit3));
    }
};

TEST_F(PropertiesAdcTest, Events) {
    const EventRow rows[] = {
        // Zero pairs are no usages, wherever they stand; function 1 is none.
        {"1BC0",
         0x1BC0,
         listen_as<UsageEvents, Usages>(),
         {{1, {0x00, 0x0C, 0x00, 0xE9}},
          {0, {0x00, 0x0C, 0x00, 0xE9, 0x00, 0x00, 0x00, 0xCD}},
          {0, {}},
          {0, {0xAB, 0xCD, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34}}},
         {Outputs(0x0C, std::vector<u32>{0xE9, 0xCD}).text(), Outputs(0, std::vector<u32>{}).text(),
          Outputs(0xABCD, std::vector<u32>{0xFFFF, 0x1234}).text()},
         "IFeature1BC0ReportHIDUsages::Report::OnUsageEvent"},
        {"1F20",
         0x1F20,
         listen_as<AdcStatusEvents, Adc>(),
         {{2, {0x01, 0x00, 0x08}}, {0, {0x01, 0x00, 0x08}}, {0, {0xFF, 0xFF, 0xF7}}},
         {Outputs(0x0100, false, false, false, true).text(),
          Outputs(0xFFFF, true, true, true, false).text()},
         "IFeature1F20ADCMeasurement::Report::onStatusChange"},
    };
    for (const EventRow& row : rows)
        check(row);
}

// ---- 0x1F1F ----

Bytes le(u32 v) {
    return {static_cast<Byte>(v), static_cast<Byte>(v >> 8), static_cast<Byte>(v >> 16),
            static_cast<Byte>(v >> 24)};
}

u32 bits_of(float f) {
    u32 v = 0;
    std::memcpy(&v, &f, sizeof v);
    return v;
}

// A description reply: number, type byte, flags, then value, minimum and
// maximum.
Bytes description(u8 number, u8 type, u8 flags, u32 value, u32 low = 0, u32 high = 0) {
    Bytes out{number, type, flags};
    for (u32 v : {value, low, high}) {
        const Bytes b = le(v);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

struct Changes : EventLog<IIFeature1F1FFirmwareProperty::Notification> {
    void onPropertyChanged() override { add(Outputs("changed")); }
};

class FirmwarePropertiesTest : public PropertiesAdcTest {
protected:
    // The feature with `descriptions` served, one property per description,
    // each named "P" and its number.
    std::shared_ptr<FirmwareProperties> with(const std::vector<Bytes>& descriptions) {
        auto f = served<FirmwareProperties>(0x1F1F);
        responder->payload(index, 0, {static_cast<Byte>(descriptions.size())});
        for (std::size_t n = 0; n < descriptions.size(); ++n) {
            const Byte id = static_cast<Byte>(n);
            responder->payload(index, 2, {id}, {id, 'P', static_cast<Byte>('0' + n)});
            responder->payload(index, 1, {id}, descriptions[n]);
        }
        return f;
    }
};

TEST_F(FirmwarePropertiesTest, LoadReadsNamesAndDescriptions) {
    const float lowest = std::numeric_limits<float>::lowest();
    const float highest = std::numeric_limits<float>::max();
    auto f = with({
        description(0, 0x04, 0x01, 1, static_cast<u32>(-10), 100),
        description(1, 0x04, 0x00, 0xFFFFFFFE),
        description(2, 0x14, 0x00, bits_of(1.5f)),
        description(3, 0x93, 0x03, bits_of(-2.0f), bits_of(-8.0f), bits_of(8.0f)),
        description(4, 0x24, 0x01, 5, 6, 7),
    });
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(f->LoadProperties());
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "props: 5\ncmm: 1 -10 100\ncmm: -2 -2147483648 2147483647\n");
    ASSERT_EQ(f->GetLoadedPropertyCount(), 5u);
    EXPECT_FALSE(f->GetProperty(5));

    struct Expect {
        bool integer, is_float;
        u32 size;
        bool bit1, bit7;
        i32 value, low, high;
        float fvalue, flow, fhigh;
    };
    const Expect expected[] = {
        {true, false, 4, false, false, 1, -10, 100, 0, 0, 0},
        {true, false, 4, false, false, -2, std::numeric_limits<i32>::min(),
         std::numeric_limits<i32>::max(), 0, 0, 0},
        {false, true, 4, false, false, 0, 0, 0, 1.5f, lowest, highest},
        {false, true, 3, true, true, 0, 0, 0, -2.0f, -8.0f, 8.0f},
        {false, false, 4, false, false, 0, 0, 0, 0, 0, 0},
    };
    for (u32 n = 0; n < 5; ++n) {
        SCOPED_TRACE(n);
        auto p = f->GetProperty(n);
        ASSERT_TRUE(p);
        const Expect& e = expected[n];
        std::string name = "P";
        name += static_cast<char>('0' + n);
        name.resize(15, '\0');
        EXPECT_EQ(p->GetDisplayName(), name);
        EXPECT_EQ(Outputs(p->GetId(), p->IsInteger(), p->IsFloat(), p->GetSize(), p->GetFlagsBit1(),
                          p->GetTypeBit7(), p->GetReservedFlag()),
                  Outputs(n, e.integer, e.is_float, e.size, e.bit1, e.bit7, false));
        EXPECT_EQ(Outputs(p->GetIntValue(), p->GetIntMin(), p->GetIntMax()),
                  Outputs(e.value, e.low, e.high));
        EXPECT_EQ(p->GetFloatValue(), e.fvalue);
        EXPECT_EQ(p->GetFloatMin(), e.flow);
        EXPECT_EQ(p->GetFloatMax(), e.fhigh);
    }
    EXPECT_EQ(responder->requests(index, 1, {0x04}), (std::vector<Bytes>{request(1, {0x04})}));
}

TEST_F(FirmwarePropertiesTest, ZeroPropertiesAndPartialLoads) {
    auto f = with({});
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(f->LoadProperties());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "props: 0\n");
    EXPECT_EQ(f->GetLoadedPropertyCount(), 0u);
    EXPECT_FALSE(f->GetProperty(0));
    u32 count = 9;
    EXPECT_TRUE(f->GetPropertyCount(nullptr));
    EXPECT_TRUE(f->GetPropertyCount(&count));
    EXPECT_EQ(count, 0u);
    TearDown();

    // The second name fails: the list has its new length, the first object
    // is whole and the second has nothing.
    f = with({description(0, 0x04, 0x00, 3), description(1, 0x04, 0x00, 4),
              description(2, 0x04, 0x00, 5)});
    responder->error(index, 2, {0x01}, Kxp20Error::HwError);
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(f->LoadProperties());
    (void)::testing::internal::GetCapturedStdout();
    EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20HwError);
    ASSERT_EQ(f->GetLoadedPropertyCount(), 3u);
    EXPECT_EQ(f->GetProperty(0)->GetIntValue(), 3);
    ASSERT_TRUE(f->GetProperty(1));
    EXPECT_FALSE(f->GetProperty(1)->IsInteger());
    EXPECT_FALSE(f->GetProperty(2));
    EXPECT_EQ(responder->count(index, 1), 1u);
}

// A reply about another property changes nothing and sets no error; a null
// property sends nothing.
TEST_F(FirmwarePropertiesTest, RepliesMustNameTheProperty) {
    auto f = with({description(0, 0x04, 0x00, 3)});
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(f->LoadProperties());
    (void)::testing::internal::GetCapturedStdout();
    auto p = f->GetProperty(0);
    responder->payload(index, 3, {0x01, 0x00, 0x09, 0x00, 0x00, 0x00});
    responder->payload(index, 5, {0x01});
    responder->payload(index, 6, {0x00});
    EXPECT_FALSE(f->GetPropertyValue(p.get()));
    EXPECT_FALSE(p->SendCommand5());
    EXPECT_NE(get_last_error().code, ErrorCode::CommandResponseTooShort);
    EXPECT_EQ(p->GetIntValue(), 3);
    EXPECT_TRUE(p->SendCommand6());
    EXPECT_EQ(responder->last_parameters(index, 5), (Bytes{0x00, 0xFF}));
    EXPECT_EQ(responder->last_parameters(index, 6), (Bytes{0x00, 0xFF}));

    responder->payload(index, 3, {0x00, 0x00, 0x09, 0x01, 0x00, 0x00});
    EXPECT_TRUE(f->GetPropertyValue(p.get()));
    EXPECT_EQ(p->GetIntValue(), 0x109);
    EXPECT_EQ(responder->last_parameters(index, 3), (Bytes{0x00, 0xFF}));

    const std::size_t sent = responder->count(index);
    for (bool ok : {f->GetPropertyInfo(nullptr), f->GetPropertyName(nullptr),
                    f->GetPropertyValue(nullptr), f->SetPropertyValue(nullptr),
                    f->SendPropertyCommand5(nullptr), f->SendPropertyCommand6(nullptr)})
        EXPECT_FALSE(ok);
    EXPECT_EQ(responder->count(index), sent);
}

// The write carries the new value; the cache keeps the old one until the
// device echoes the value it took.
TEST_F(FirmwarePropertiesTest, ValueWrites) {
    auto f = served<FirmwareProperties>(0x1F1F);
    auto owner = std::weak_ptr<FirmwareProperties>(f);
    auto integer = std::make_shared<Feature1F1FFirmwareProperty>(owner, 3);
    integer->SetInfo(false, false, false, 0x04);
    responder->payload(index, 4, {0x03, 0x04, 0x07, 0x00, 0x00, 0x00});
    ASSERT_TRUE(integer->SetIntValue(5));
    EXPECT_EQ(responder->last_parameters(index, 4),
              (Bytes{0x03, 0x04, 0x05, 0x00, 0x00, 0x00, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(responder->requests(index, 4).back()[0], 0x11);
    EXPECT_EQ(integer->GetIntValue(), 7);

    responder->error(index, 4, Kxp20Error::OutOfRange);
    EXPECT_FALSE(integer->SetIntValue(-1));
    EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20OutOfRange);
    EXPECT_EQ(responder->last_parameters(index, 4)[2], 0xFF);
    EXPECT_EQ(integer->GetIntValue(), 7);

    responder->payload(index, 4, {0x02});
    EXPECT_FALSE(integer->SetIntValue(9));
    EXPECT_EQ(integer->GetIntValue(), 7);

    auto real = std::make_shared<Feature1F1FFirmwareProperty>(owner, 1);
    real->SetInfo(false, false, false, 0x14);
    const Bytes echo = le(bits_of(0.25f));
    Bytes reply{0x01, 0x04};
    reply.insert(reply.end(), echo.begin(), echo.end());
    responder->payload(index, 4, reply);
    ASSERT_TRUE(real->SetFloatValue(0.5f));
    const Bytes half = le(bits_of(0.5f));
    EXPECT_EQ(
        responder->last_parameters(index, 4),
        (Bytes{0x01, 0x04, half[0], half[1], half[2], half[3], 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(real->GetFloatValue(), 0.25f);

    // Neither kind: zeros go out and the value written is kept; a read
    // stores nothing.
    auto neither = std::make_shared<Feature1F1FFirmwareProperty>(owner, 2);
    neither->SetInfo(false, false, false, 0x24);
    responder->payload(index, 4, {0x02, 0x04, 0x09});
    ASSERT_TRUE(neither->SetIntValue(5));
    EXPECT_EQ(responder->last_parameters(index, 4),
              (Bytes{0x02, 0x04, 0, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    responder->payload(index, 3, {0x02, 0x00, 0x09});
    EXPECT_TRUE(f->GetPropertyValue(neither.get()));
    EXPECT_EQ(Outputs(neither->GetIntValue(), neither->GetFloatValue()), Outputs(5, 0));
}

// A write of the other kind sends the cached value of the property's own
// kind; a property with both marks sends its integer. The value written is
// kept once the write succeeds (the echo replaces the value of the kind
// sent), and a failed write changes nothing.
TEST_F(FirmwarePropertiesTest, ValueWritesSendThePropertysKind) {
    auto f = served<FirmwareProperties>(0x1F1F);
    auto owner = std::weak_ptr<FirmwareProperties>(f);
    const u32 seven = 7, three_quarters = bits_of(0.75f), echo = bits_of(2.0f);
    const i32 echoed = static_cast<i32>(echo);
    struct Case {
        const char* name;
        std::vector<u8> types;
        bool write_int;
        u32 sent;
        // The values after the write succeeded.
        i32 int_after;
        float float_after;
    };
    const Case cases[] = {
        {"integer, integer write", {0x04}, true, 5, echoed, 0.0f},
        {"integer, float write", {0x04}, false, seven, echoed, 0.5f},
        {"float, float write", {0x14}, false, bits_of(0.5f), 0, 2.0f},
        {"float, integer write", {0x14}, true, three_quarters, 5, 2.0f},
        {"both kinds, float write", {0x04, 0x14}, false, seven, echoed, 0.5f},
        {"neither kind, integer write", {0x24}, true, 0, 5, 0.0f},
        {"neither kind, float write", {0x24}, false, 0, 0, 0.5f},
    };
    Bytes reply{0x03, 0x04};
    const Bytes echoed_bytes = le(echo);
    reply.insert(reply.end(), echoed_bytes.begin(), echoed_bytes.end());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = std::make_shared<Feature1F1FFirmwareProperty>(owner, 3);
        for (u8 type : c.types)
            p->SetInfo(false, false, false, type);
        p->ReadValue(le(p->IsInteger() ? seven : three_quarters), 0);
        const Outputs before(p->GetIntValue(), p->GetFloatValue());
        // The value bytes of the last write.
        const auto write = [&] {
            const bool ok = c.write_int ? p->SetIntValue(5) : p->SetFloatValue(0.5f);
            const Bytes sent = responder->last_parameters(index, 4);
            EXPECT_EQ(sent.size(), 16u);
            if (sent.size() >= 6) {
                EXPECT_EQ(Bytes(sent.begin() + 2, sent.begin() + 6), le(c.sent));
            }
            return ok;
        };

        responder->error(index, 4, Kxp20Error::OutOfRange);
        EXPECT_FALSE(write());
        EXPECT_EQ(Outputs(p->GetIntValue(), p->GetFloatValue()), before);

        responder->payload(index, 4, reply);
        EXPECT_TRUE(write());
        EXPECT_EQ(Outputs(p->GetIntValue(), p->GetFloatValue()),
                  Outputs(c.int_after, c.float_after));
    }
    EXPECT_EQ(responder->count(index, 4), 2 * std::size(cases));
}

TEST_F(FirmwarePropertiesTest, PropertiesOutliveTheirFeature) {
    auto f = with({description(0, 0x04, 0x00, 3)});
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(f->LoadProperties());
    (void)::testing::internal::GetCapturedStdout();
    auto p = f->GetProperty(0);
    std::weak_ptr<FirmwareProperties> weak = f;
    f.reset();
    std::weak_ptr<FeatureTestDevice> weak_device = device;
    device.reset();
    ASSERT_TRUE(eventually([&] { return weak_device.expired() && weak.expired(); }));
    for (bool ok : {p->SendCommand5(), p->SendCommand6(), p->SetIntValue(1)}) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(get_last_error().code, ErrorCode::DeviceRemoved);
    }
    EXPECT_EQ(p->GetIntValue(), 3);
}

// Entries [number, unread byte, value] up to 0xFF, a number past the list,
// or an entry whose value would run past the payload.
TEST_F(FirmwarePropertiesTest, EventsNotifyTheirProperties) {
    auto f = with({description(0, 0x04, 0x00, 3), description(1, 0x02, 0x00, 4),
                   description(2, 0x24, 0x00, 0)});
    // Before the load: nothing is known.
    responder->event(index, 0, {0x00, 0x04, 0x0A, 0x00, 0x00, 0x00, 0xFF});
    ASSERT_TRUE(sim->settle());
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(f->LoadProperties());
    (void)::testing::internal::GetCapturedStdout();
    auto p0 = f->GetProperty(0), p1 = f->GetProperty(1), p2 = f->GetProperty(2);
    Changes c0, c1, c2;
    c0.listen(p0);
    c1.listen(p1);
    c2.listen(p2);

    responder->event(index, 1, {0x00, 0x04, 0x0A, 0x00, 0x00, 0x00, 0xFF});
    responder->event(index, 0, {0x00, 0x04, 0x0A, 0x00, 0x00, 0x00, 0xFF});
    ASSERT_TRUE(c0.wait_for(1));
    ASSERT_TRUE(sim->settle());
    EXPECT_EQ(c0.texts().size(), 1u);
    EXPECT_EQ(p0->GetIntValue(), 10);

    // Property 1 (size 2), then 2 (neither kind, still notified), then a
    // number past the list.
    responder->event(index, 0,
                     {0x01, 0x00, 0x14, 0x00, 0x02, 0x00, 0x55, 0x00, 0x00, 0x00, 0x07, 0x00});
    ASSERT_TRUE(c1.wait_for(1) && c2.wait_for(1));
    ASSERT_TRUE(sim->settle());
    EXPECT_EQ(p1->GetIntValue(), 0x020014);
    EXPECT_EQ(Outputs(c0.texts().size(), c1.texts().size(), c2.texts().size()), Outputs(1, 1, 1));

    // Zeros are entries of property 0: at 0 and 6; the one at 12 would run
    // past the 16 bytes.
    responder->event(index, 0, Bytes(16, 0x00));
    ASSERT_TRUE(c0.wait_for(3));
    ASSERT_TRUE(sim->settle());
    EXPECT_EQ(c0.texts().size(), 3u);
    EXPECT_EQ(p0->GetIntValue(), 0);
    EXPECT_EQ(c0.jobs(), Texts(3, "IFeature1F1FFirmwareProperty::Notification::onPropertyChanged"));
}

// Events write the values on the routing thread while a client reads them
// and loads the list again.
TEST_F(FirmwarePropertiesTest, EventsWhileAClientReads) {
    auto f = with({description(0, 0x04, 0x00, 3)});
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(f->LoadProperties());
    auto p = f->GetProperty(0);
    Changes changes;
    changes.listen(p);
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            (void)p->GetIntValue();
            (void)p->GetDisplayName();
            if (auto again = f->GetProperty(0)) (void)again->GetSize();
        }
    });
    for (Byte v = 1; v <= 20; ++v)
        responder->event(index, 0, {0x00, 0x00, v, 0x00, 0x00, 0x00, 0xFF});
    ASSERT_TRUE(changes.wait_for(20));
    EXPECT_EQ(p->GetIntValue(), 20);
    EXPECT_TRUE(f->LoadProperties());
    done = true;
    reader.join();
    (void)::testing::internal::GetCapturedStdout();
}

// ---- 0x1F20 ----

class AdcTest : public PropertiesAdcTest {
protected:
    // The root answers the version look-up with `version` unless it is told
    // to fail.
    std::shared_ptr<Feature1F20ADCMeasurement> with_version(u8 version) {
        auto f = served<Feature1F20ADCMeasurement>(0x1F20, version);
        root.install(*sim, 0x1F20, index, version);
        return f;
    }
    RootVersionAnswers root;
};

TEST_F(AdcTest, Measurements) {
    auto f = served<Adc>(0x1F20);
    struct Case {
        Bytes reply;
        Outputs expected;
    };
    const Case cases[] = {
        {{0x0C, 0x34, 0x05}, Outputs(0x0C34, true, false, true, false)},
        {{0x00, 0x01, 0x02}, Outputs(1, false, true, false, false)},
        {{0xFF, 0xFF, 0xF8}, Outputs(0xFFFF, false, false, false, true)},
    };
    for (const Case& c : cases) {
        responder->payload(index, 0, c.reply);
        State s;
        ASSERT_TRUE(f->GetMeasurement(s, 0x05));
        EXPECT_EQ(Outputs(s.value, s.statusBit0, s.statusBit1, s.statusBit2, s.statusBit3),
                  c.expected);
    }
    EXPECT_EQ(responder->last_parameters(index, 0), (Bytes{0x05}));
    State untouched;
    untouched.value = 77;
    EXPECT_FALSE(f->GetMeasurement(untouched, 0x12));
    EXPECT_EQ(untouched.value, 77);
    EXPECT_EQ(responder->count(index, 0), 3u);

    responder->payload(index, 1, {0xAB});
    u8 info = 0;
    ASSERT_TRUE(f->GetInfo(info));
    EXPECT_EQ(info, 0xAB);
    responder->payload(index, 2, {});
    EXPECT_TRUE(f->SetControl(0x33));
    EXPECT_EQ(responder->requests(index, 2), (std::vector<Bytes>{request(2, {0x33})}));
}

TEST_F(AdcTest, OptionsFromVersionFour) {
    auto f = with_version(4);
    struct Case {
        Bytes reply;
        u32 flags;
        bool state;
    };
    // The state starts true: only bit 0 of byte 0 lets byte 1 through.
    const Case cases[] = {{{0x00, 0x00}, 0, true},
                          {{0x01, 0x01}, 1, true},
                          {{0x03, 0x00}, 3, false},
                          {{0xFE, 0x00}, 0xFE, true}};
    for (const Case& c : cases) {
        responder->payload(index, 3, c.reply);
        u32 flags = 99;
        bool state = true;
        ASSERT_TRUE(f->GetOptions(flags, state));
        EXPECT_EQ(Outputs(flags, state), Outputs(c.flags, c.state));
    }
    responder->payload(index, 4, {});
    EXPECT_FALSE(f->SetOption(2, 1));
    EXPECT_TRUE(f->SetOption(1, 0x20));
    EXPECT_EQ(responder->requests(index, 4), (std::vector<Bytes>{request(4, {0x01, 0x20})}));
    EXPECT_EQ(f->feature_version(), 4u);
    EXPECT_EQ(root.lookups.load(), 1);
}

// An older or unknown version keeps the version-4 functions off the device;
// an unknown one is asked again.
TEST_F(AdcTest, OptionsRefusedBelowVersionFour) {
    auto f = with_version(3);
    root.fails = true;
    u32 flags = 0;
    bool state = false;
    EXPECT_FALSE(f->GetOptions(flags, state));
    EXPECT_FALSE(f->SetOption(1, 0x20));
    EXPECT_EQ(f->feature_version(), 0xFFu);
    EXPECT_EQ(root.lookups.load(), 3);
    root.fails = false;
    EXPECT_EQ(f->feature_version(), 3u);
    EXPECT_FALSE(f->GetOptions(flags, state));
    EXPECT_FALSE(f->SetOption(1, 0x20));
    EXPECT_EQ(root.lookups.load(), 4);
    EXPECT_EQ(responder->count(index), 0u);
}

// ---- shared failure behaviour ----

const SharedRow kPropertiesAdcRows[] = {
    {"SendUsages", 0x1BC0, 1,
     [](Feature& f) {
         return Outcome{as<Usages>(f).SendUsages(1, {2, {3, 4}}), {}, {}};
     }},
    {"SendCommand2", 0x1BC0, 2,
     [](Feature& f) {
         return Outcome{as<Usages>(f).SendCommand2(), {}, {}};
     }},
    {"GetPropertyCount", 0x1F1F, 0,
     [](Feature& f) {
         u32 count = 7;
         Outputs before(count);
         const bool ok = as<FirmwareProperties>(f).GetPropertyCount(&count);
         return Outcome{ok, before, Outputs(count)};
     }},
    {"LoadProperties", 0x1F1F, 0,
     [](Feature& f) {
         Outputs before(as<FirmwareProperties>(f).GetLoadedPropertyCount());
         const bool ok = as<FirmwareProperties>(f).LoadProperties();
         return Outcome{ok, before, Outputs(as<FirmwareProperties>(f).GetLoadedPropertyCount())};
     }},
    {"GetMeasurement", 0x1F20, 0,
     [](Feature& f) {
         State s;
         s.value = 7;
         Outputs before(s.value, s.statusBit0);
         const bool ok = as<Adc>(f).GetMeasurement(s, 1);
         return Outcome{ok, before, Outputs(s.value, s.statusBit0)};
     }},
    {"GetInfo", 0x1F20, 1,
     [](Feature& f) {
         u8 info = 7;
         Outputs before(info);
         const bool ok = as<Adc>(f).GetInfo(info);
         return Outcome{ok, before, Outputs(info)};
     }},
    {"SetControl", 0x1F20, 2,
     [](Feature& f) {
         return Outcome{as<Adc>(f).SetControl(1), {}, {}};
     }},
};
INSTANTIATE_TEST_SUITE_P(PropertiesAdc, SharedBehaviourTest,
                         ::testing::ValuesIn(kPropertiesAdcRows), SharedBehaviourTest::name_of);

} // namespace
} // namespace tarnic::test
