#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "transport/tessaran_packet_layer.h"
#include "transport/transport_fixture.h"

namespace tarnic::test {
namespace {

// Report length 20 and the two header bytes: chunks of 17.
constexpr u32 kReportLength = 20;
constexpr u32 kHeader = 2;

Bytes message_of(std::size_t n, Byte first = 0x01) {
    Bytes m{0x11, 0xFF};
    for (std::size_t i = 2; i < n; ++i)
        m.push_back(static_cast<Byte>(first + i));
    return m;
}

struct PacketLayerTest : ::testing::Test {
    std::shared_ptr<RecordingDevice> inner = std::make_shared<RecordingDevice>();
    std::shared_ptr<TessaranPacketLayer> layer =
        std::make_shared<TessaranPacketLayer>(inner, kReportLength, kHeader);
};

struct CutCase {
    std::size_t size;
    Bytes controls;
    std::vector<std::size_t> lengths;
};

TEST_F(PacketLayerTest, CutsMessagesIntoNumberedFragments) {
    const CutCase cases[] = {
        {19, {0x00}, {20}},
        {36, {0x01, 0x02}, {20, 20}},
        {40, {0x01, 0x03, 0x04}, {20, 20, 7}},
        {2, {0x00}, {3}},
    };
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.size);
        inner = std::make_shared<RecordingDevice>();
        layer = std::make_shared<TessaranPacketLayer>(inner, kReportLength, kHeader);
        const Bytes m = message_of(c.size);
        ASSERT_EQ(failure_of(layer->write(m, true)), ErrorCode::Success);
        const auto written = inner->writes();
        ASSERT_EQ(written.size(), c.controls.size());
        Bytes joined(m.begin(), m.begin() + 2);
        for (std::size_t i = 0; i < written.size(); ++i) {
            EXPECT_EQ(written[i].size(), c.lengths[i]);
            EXPECT_EQ(Bytes(written[i].begin(), written[i].begin() + 2),
                      Bytes(m.begin(), m.begin() + 2));
            EXPECT_EQ(written[i][2], c.controls[i]);
            joined.insert(joined.end(), written[i].begin() + 3, written[i].end());
        }
        EXPECT_EQ(joined, m);
    }
}

TEST_F(PacketLayerTest, RefusesWhatTheSequenceCannotNumber) {
    // 128 fragments: the last one carries sequence 127.
    ASSERT_EQ(failure_of(layer->write(message_of(2 + 128 * 17), true)), ErrorCode::Success);
    const auto written = inner->writes();
    ASSERT_EQ(written.size(), 128u);
    EXPECT_EQ(written.back()[2], 127 << 1);

    // One more would wrap to 0 and read as a new message.
    EXPECT_EQ(failure_of(layer->write(message_of(2 + 128 * 17 + 1), true)),
              ErrorCode::WriteExceedsCollectionSize);
    EXPECT_EQ(failure_of(layer->write({0x11}, true)), ErrorCode::WriteTooShort);
    EXPECT_EQ(inner->writes().size(), 128u);
}

TEST_F(PacketLayerTest, AFailedFragmentEndsTheMessage) {
    inner->fail_write(1, ErrorCode::WriteError);
    EXPECT_EQ(failure_of(layer->write(message_of(40), true)), ErrorCode::WriteError);
    EXPECT_EQ(inner->writes().size(), 2u);
    // The next message starts after the failed one.
    EXPECT_EQ(failure_of(layer->write(message_of(19), true)), ErrorCode::Success);
    EXPECT_EQ(inner->writes().size(), 3u);
}

TEST_F(PacketLayerTest, ConcurrentMessagesGoOutWholeAndInOrder) {
    constexpr int kRounds = 50;
    // Every payload byte of a message is its number: writer * kRounds + round.
    auto numbered = [](int number) {
        Bytes m{0x11, 0xFF};
        m.resize(40, static_cast<Byte>(number));
        return m;
    };
    std::vector<future<void>> done[2];
    std::thread writers[2];
    for (int w = 0; w < 2; ++w)
        writers[w] = std::thread([&, w] {
            for (int i = 0; i < kRounds; ++i)
                done[w].push_back(layer->write(numbered(w * kRounds + i), true));
        });
    for (auto& t : writers)
        t.join();
    for (auto& list : done)
        for (auto& f : list)
            ASSERT_EQ(failure_of(std::move(f)), ErrorCode::Success);

    const auto written = inner->writes();
    ASSERT_EQ(written.size(), 2u * kRounds * 3);
    int next[2] = {0, kRounds};
    for (std::size_t i = 0; i < written.size(); i += 3) {
        const int number = written[i][3];
        SCOPED_TRACE(number);
        ASSERT_LT(number, 2 * kRounds);
        // Each writer's messages in the order it wrote them.
        const int writer = number / kRounds;
        EXPECT_EQ(number, next[writer]++);
        const Bytes controls{0x01, 0x03, 0x04};
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(written[i + k][2], controls[k]);
            // The three fragments carry that message alone.
            EXPECT_EQ(std::count(written[i + k].begin() + 3, written[i + k].end(),
                                 static_cast<Byte>(number)),
                      static_cast<std::ptrdiff_t>(written[i + k].size() - 3));
        }
    }
    EXPECT_EQ(next[0], kRounds);
    EXPECT_EQ(next[1], 2 * kRounds);
}

// Fragments of a 40-byte reply as the device sends them: header 12 FF.
Bytes fragment(Byte control, Byte fill, std::size_t chunk = 17) {
    Bytes f{0x12, 0xFF, control};
    f.resize(3 + chunk, fill);
    return f;
}

struct JoinCase {
    const char* name;
    std::vector<Bytes> reports;
    // The messages published: header and the chunks' fill bytes.
    std::vector<Bytes> published;
};

Bytes joined(std::initializer_list<std::pair<Byte, std::size_t>> chunks) {
    Bytes m{0x12, 0xFF};
    for (auto [fill, n] : chunks)
        m.insert(m.end(), n, fill);
    return m;
}

class PacketJoin : public ::testing::TestWithParam<JoinCase> {};

TEST_P(PacketJoin, JoinsInOrderFragments) {
    auto inner = std::make_shared<RecordingDevice>();
    auto layer = std::make_shared<TessaranPacketLayer>(inner, kReportLength, kHeader);
    DeviceEvents events;
    events.listen_reads(layer);
    for (const Bytes& r : GetParam().reports)
        inner->read(r, 7);
    EXPECT_EQ(events.read_reports(), GetParam().published);
    for (const auto& seen : events.reads) {
        EXPECT_EQ(seen.length, seen.report.size());
        EXPECT_EQ(seen.error, 7u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PacketJoin,
    ::testing::Values(JoinCase{"InOrder",
                               {fragment(0x01, 0xA1), fragment(0x03, 0xA2),
                                fragment(0x04, 0xA3, 4)},
                               {joined({{0xA1, 17}, {0xA2, 17}, {0xA3, 4}})}},
                      JoinCase{"WholeInOne", {fragment(0x00, 0xB1, 5)}, {joined({{0xB1, 5}})}},
                      JoinCase{"ReorderedFragmentIsDropped",
                               {fragment(0x01, 0xA1), fragment(0x05, 0xA3), fragment(0x02, 0xA2)},
                               {joined({{0xA1, 17}, {0xA2, 17}})}},
                      JoinCase{"DuplicateIsDropped",
                               {fragment(0x01, 0xA1), fragment(0x03, 0xA2), fragment(0x03, 0xA2),
                                fragment(0x04, 0xA3, 4)},
                               {joined({{0xA1, 17}, {0xA2, 17}, {0xA3, 4}})}},
                      JoinCase{"DroppedFragmentLeavesTheMessageOpen",
                               {fragment(0x01, 0xA1), fragment(0x04, 0xA3, 4)},
                               {}},
                      JoinCase{"OversizeChunkIsKept",
                               {fragment(0x01, 0xA1, 30), fragment(0x02, 0xA2, 2)},
                               {joined({{0xA1, 30}, {0xA2, 2}})}},
                      JoinCase{"SequenceZeroRestarts",
                               {fragment(0x01, 0xA1), fragment(0x03, 0xA2), fragment(0x01, 0xC1),
                                fragment(0x02, 0xC2, 3)},
                               {joined({{0xC1, 17}, {0xC2, 3}})}},
                      JoinCase{"StrayFragmentWhileIdle", {fragment(0x07, 0xA1)}, {}},
                      JoinCase{"ShortReportPassesAndResets",
                               {fragment(0x01, 0xA1), Bytes{}, fragment(0x02, 0xA2)},
                               {Bytes{}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PacketLayerTest, FastDisconnectDropsAPartialMessage) {
    DeviceEvents events;
    events.listen(layer);
    inner->read(fragment(0x01, 0xA1));
    inner->fast_disconnect();
    inner->read(fragment(0x03, 0xA2));
    inner->read(fragment(0x04, 0xA3, 4));
    EXPECT_TRUE(events.reads.empty());
    EXPECT_EQ(events.fast_disconnects, 1);
    EXPECT_EQ(events.jobs(),
              std::vector<std::string>{"TessaranPacketLayer::FastDisconnect::onFastDisconnect"});
}

} // namespace
} // namespace tarnic::test
