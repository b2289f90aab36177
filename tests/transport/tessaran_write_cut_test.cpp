#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "async/executors.h"
#include "transport/tessaran_packet_layer.h"
#include "transport/transport_fixture.h"

namespace tarnic::test {
namespace {

// Report length 20 and the two header bytes: chunks of 17.
constexpr u32 kCutReportLength = 20;
constexpr u32 kCutHeader = 2;
constexpr auto kCutBound = std::chrono::seconds(10);

// A message of four fragments.
Bytes four_fragment_message() {
    Bytes m{0x11, 0xFF};
    for (Byte i = 0; i < 3 * 17 + 5; ++i)
        m.push_back(i);
    return m;
}

// Records writes like its base; the write at one position stays pending,
// as a slow link leaves it, until the test completes it.
class HeldWriteDevice : public RecordingDevice {
public:
    explicit HeldWriteDevice(std::size_t position) : held_at(position) {}

    future<void> write(Bytes report, bool expect_reply) override {
        future<void> done = RecordingDevice::write(std::move(report), expect_reply);
        std::lock_guard lock(mutex);
        if (++calls != held_at + 1) return done;
        held = std::make_shared<promise<void>>();
        reached.notify_all();
        return held->get_future();
    }

    // Whether the held write was asked for within the bound.
    bool wait_held() {
        std::unique_lock lock(mutex);
        return reached.wait_for(lock, kCutBound, [this] { return held != nullptr; });
    }
    void release() {
        std::shared_ptr<promise<void>> p;
        {
            std::lock_guard lock(mutex);
            p = held;
        }
        p->set_value();
    }

private:
    const std::size_t held_at;
    std::mutex mutex;
    std::condition_variable reached;
    std::size_t calls = 0;
    std::shared_ptr<promise<void>> held;
};

// The outcome of a future, or nothing when it did not end within the bound.
std::optional<ErrorCode> cut_outcome(future<void> f) {
    auto seen = std::make_shared<std::promise<ErrorCode>>();
    std::future<ErrorCode> result = seen->get_future();
    f.set_executor(immediate_executor());
    f.then([seen](future<void> done) { seen->set_value(failure_of(std::move(done))); }, "")
        .ignore();
    if (result.wait_for(kCutBound) != std::future_status::ready) return std::nullopt;
    return result.get();
}

TEST(TessaranWriteCut, AFastDisconnectCutsTheMessageUnderWay) {
    struct Row {
        // The fragment whose write is pending when the link drops.
        std::size_t held;
        ErrorCode result;
    };
    const Row rows[] = {
        {0, ErrorCode::NotConnected},
        {1, ErrorCode::NotConnected},
        {2, ErrorCode::NotConnected},
        // Every fragment was handed down before the link dropped: nothing
        // is left to cut.
        {3, ErrorCode::Success},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.held);
        auto inner = std::make_shared<HeldWriteDevice>(row.held);
        auto layer = std::make_shared<TessaranPacketLayer>(inner, kCutReportLength, kCutHeader);
        // Followed as the protocol device follows it.
        DeviceEvents events;
        events.listen_links(layer);

        future<void> cut = layer->write(four_fragment_message(), true);
        ASSERT_TRUE(inner->wait_held());
        inner->fast_disconnect();
        inner->release();
        EXPECT_EQ(cut_outcome(std::move(cut)), row.result);
        EXPECT_EQ(inner->writes().size(), row.held + 1);

        // The next message goes out whole, numbered from 0.
        EXPECT_EQ(cut_outcome(layer->write(four_fragment_message(), true)), ErrorCode::Success);
        const auto written = inner->writes();
        ASSERT_EQ(written.size(), row.held + 1 + 4);
        const Bytes controls{0x01, 0x03, 0x05, 0x06};
        for (std::size_t k = 0; k < 4; ++k)
            EXPECT_EQ(written[row.held + 1 + k][2], controls[k]);
        EXPECT_EQ(events.take_links(), std::vector<std::string>{"fast disconnect"});
    }
}

// A message waiting behind another has sent nothing when the link drops:
// it starts afresh on the link that comes back, whole.
TEST(TessaranWriteCut, AMessageNotYetStartedIsNotCut) {
    auto inner = std::make_shared<HeldWriteDevice>(0);
    auto layer = std::make_shared<TessaranPacketLayer>(inner, kCutReportLength, kCutHeader);
    DeviceEvents events;
    events.listen_links(layer);

    future<void> first = layer->write(four_fragment_message(), true);
    future<void> second = layer->write(four_fragment_message(), true);
    ASSERT_TRUE(inner->wait_held());
    inner->fast_disconnect();
    inner->release();
    EXPECT_EQ(cut_outcome(std::move(first)), ErrorCode::NotConnected);
    EXPECT_EQ(cut_outcome(std::move(second)), ErrorCode::Success);
    EXPECT_EQ(inner->writes().size(), 1u + 4u);
}

} // namespace
} // namespace tarnic::test
