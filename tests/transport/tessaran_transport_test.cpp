#include <gtest/gtest.h>

#include <optional>

#include "manager/manager_fixture.h"
#include "support/test_device_manager.h"
#include "transport/tessaran_transport.h"
#include "transport/transport_fixture.h"

namespace tarnic::test {
namespace {

struct FramingCase {
    const char* name;
    Bytes prefix;
    bool length_flag;
    bool outgoing;
    Bytes in;
    // What the inner device gets (outgoing) or the subscribers get (incoming);
    // none: refused or dropped with `code`.
    std::optional<Bytes> out;
    ErrorCode code = ErrorCode::Success;
};

Bytes long_report(std::size_t payload) {
    Bytes r{0x12, 0x05};
    r.resize(2 + payload, 0x5A);
    return r;
}

Bytes framed_long(std::size_t payload) {
    Bytes r{0x12, 0xAA, static_cast<Byte>(payload)};
    r.resize(3 + payload, 0x5A);
    return r;
}

class TransportFraming : public ::testing::TestWithParam<FramingCase> {};

TEST_P(TransportFraming, FramesAndUnframes) {
    const FramingCase& c = GetParam();
    auto inner = std::make_shared<RecordingDevice>();
    auto transport =
        std::make_shared<TessaranTransport>(inner, c.prefix, static_cast<Byte>(c.length_flag));
    DeviceEvents events;
    events.listen(transport);
    set_last_error(ErrorCode::Success);
    if (c.outgoing) {
        const ErrorCode code = failure_of(transport->write(c.in, true));
        EXPECT_EQ(code, c.code);
        if (c.out) {
            EXPECT_EQ(inner->writes(), std::vector<Bytes>{*c.out});
        } else {
            EXPECT_TRUE(inner->writes().empty());
        }
    } else {
        inner->read(c.in, 31);
        if (c.out) {
            ASSERT_EQ(events.reads.size(), 1u);
            EXPECT_EQ(events.reads[0].report, *c.out);
            // The numbers pass unchanged, the length is not recomputed.
            EXPECT_EQ(events.reads[0].error, 31u);
            EXPECT_EQ(events.reads[0].length, c.in.size());
            EXPECT_EQ(events.jobs(), std::vector<std::string>{"TessaranTransport::Read::onRead"});
        } else {
            EXPECT_TRUE(events.reads.empty());
        }
    }
    if (c.code != ErrorCode::Success) {
        EXPECT_EQ(get_last_error().code, c.code);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TransportFraming,
    ::testing::Values(
        FramingCase{"PrefixAndLengthOut",
                    {0xAA},
                    true,
                    true,
                    {0x12, 0x05, 0x01, 0x02, 0x03},
                    Bytes{0x12, 0xAA, 0x03, 0x01, 0x02, 0x03}},
        FramingCase{"PrefixAndLengthIn",
                    {0xAA},
                    true,
                    false,
                    {0x20, 0xAA, 0x02, 0x31, 0x32, 0x33},
                    Bytes{0x12, 0xFF, 0x31, 0x32}},
        FramingCase{"LengthBeyondTheBytesIsDropped",
                    {0xAA},
                    true,
                    false,
                    {0x20, 0xAA, 0x04, 0x31},
                    std::nullopt,
                    ErrorCode::Failure},
        FramingCase{"ShorterThanTheFramingPassesAsItIs",
                    {0xAA},
                    true,
                    false,
                    {0x20, 0xAA},
                    Bytes{0x20, 0xAA}},
        FramingCase{"PrefixIsNotCompared",
                    {0xAA},
                    true,
                    false,
                    {0x20, 0xBB, 0x01, 0x31},
                    Bytes{0x12, 0xFF, 0x31}},
        FramingCase{"BareOut", {}, false, true, {0x11, 0xFF, 0x01, 0x02}, Bytes{0x11, 0x01, 0x02}},
        FramingCase{"BareIn", {}, false, false, {0x11, 0x01, 0x02}, Bytes{0x12, 0xFF, 0x01, 0x02}},
        FramingCase{"FailedReadPassesWithItsError", {0xAA}, true, false, {}, Bytes{}},
        FramingCase{"LongestPayloadTheLengthByteCounts",
                    {0xAA},
                    true,
                    true,
                    long_report(255),
                    framed_long(255)},
        FramingCase{"PayloadPastTheLengthByteIsRefused",
                    {0xAA},
                    true,
                    true,
                    long_report(256),
                    std::nullopt,
                    ErrorCode::WriteExceedsCollectionSize},
        FramingCase{"ReportWithoutDeviceIndexIsRefused",
                    {0xAA},
                    true,
                    true,
                    {0x12},
                    std::nullopt,
                    ErrorCode::WriteTooShort}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TransportDrops, AReportDroppedForItsLengthByteIsReported) {
    auto manager = TestDeviceManager::create();
    auto reports = std::make_shared<ManagerEvents>();
    reports->listen(manager);
    auto inner = std::make_shared<RecordingDevice>();
    auto transport = std::make_shared<TessaranTransport>(inner, Bytes{0xAA}, 1, manager);
    DeviceEvents events;
    events.listen(transport);
    inner->read({0x20, 0xAA, 0x04, 0x31});
    ASSERT_TRUE(manager->drain());
    EXPECT_TRUE(events.reads.empty());
    EXPECT_EQ(
        reports->of("error "),
        std::vector<std::string>{
            "error TessaranTransport::onRead 1 Tessaran report shorter than its length byte"});
}

} // namespace
} // namespace tarnic::test
