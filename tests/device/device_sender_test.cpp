#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "device/random_source.h"
#include "device/request_path_fixture.h"

namespace tarnic::test {
namespace {

using namespace std::chrono_literals;

constexpr std::int32_t kLongTimeoutMs = 20000;

class SenderTest : public RequestPathTest {
protected:
    // A request whose reply the simulator holds until let_go, so that later
    // requests wait in the queue.
    future<std::vector<Byte>> send_held(Byte index) {
        device->set_response_timeout(kLongTimeoutMs);
        sim->hold_replies(true);
        return device->send_request_async(command(index, 0, {0xA0}), 0, {}, {}, 0, 0);
    }
    // That request, in flight.
    std::shared_ptr<Watched> occupy_sender(Byte index) {
        auto first = Watched::of(send_held(index));
        EXPECT_TRUE(sim->wait_for_writes(1));
        return first;
    }
    void let_go() {
        sim->hold_replies(false);
        sim->release_held();
    }
    // Parameter byte 0 of each request written to `index`.
    std::vector<Byte> written_params(Byte index) {
        std::vector<Byte> out;
        for (const auto& r : written_to(index))
            out.push_back(r[4]);
        return out;
    }
};

TEST_F(SenderTest, RequestCarriesSoftwareIdAndGetsPaddedReply) {
    make();
    const Byte echo = add_echo_feature();
    auto reply = send(command(echo, 0, {1, 2, 3}));
    ASSERT_TRUE(reply->wait());
    ASSERT_TRUE(reply->ok());
    const std::vector<Byte> bytes = reply->value();
    ASSERT_EQ(bytes.size(), 20u);
    EXPECT_EQ(bytes[2], echo);
    EXPECT_EQ(bytes[3], 0x0A);
    EXPECT_EQ(std::vector<Byte>(bytes.begin() + 4, bytes.begin() + 7),
              (std::vector<Byte>{1, 2, 3}));
    // The device's software id went into the low nibble of byte 3.
    ASSERT_EQ(written_to(echo).size(), 1u);
    EXPECT_EQ(written_to(echo)[0][3], 0x0A);
}

TEST_F(SenderTest, HigherPriorityOvertakesAndEqualPrioritiesKeepArrivalOrder) {
    make();
    const Byte echo = add_echo_feature();
    auto first = occupy_sender(echo);
    auto low1 = send(command(echo, 0, {1}), 0);
    auto low2 = send(command(echo, 0, {2}), 0);
    auto high = send(command(echo, 0, {5}), 5);
    auto mid = send(command(echo, 0, {3}), 3);
    let_go();
    for (auto& w : {first, low1, low2, high, mid})
        ASSERT_TRUE(w->wait());
    EXPECT_EQ(written_params(echo), (std::vector<Byte>{0xA0, 5, 3, 1, 2}));
}

TEST_F(SenderTest, LookAlikesCollapseOntoTheOneNearestTheFront) {
    make();
    const Byte echo = add_echo_feature();
    auto first = occupy_sender(echo);
    auto always = [](const std::vector<Byte>&, const std::vector<Byte>&) { return true; };
    // Another function of the same feature is no look-alike.
    auto other = send(command(echo, 1, {0x77}), 0, 0, always);
    auto x1 = send(command(echo, 0, {1}), 0, 0, always);
    auto x2 = send(command(echo, 0, {2}), 0, 0, always);
    auto x3 = send(command(echo, 0, {3}), 0, 0, always);
    let_go();
    for (auto& w : {first, other, x1, x2, x3})
        ASSERT_TRUE(w->wait());

    // x2 was superseded: it fails before any other queued request completes.
    EXPECT_TRUE(x2->failed_with<TarnicExceptionRequestCancelled>());
    EXPECT_LT(x2->completed_at(), other->completed_at());
    // x1 stayed in its place with the newest parameters, next to x3.
    ASSERT_TRUE(x1->ok());
    EXPECT_EQ(x1->value()[4], 3);
    EXPECT_TRUE(x3->ok());
    EXPECT_EQ(written_params(echo), (std::vector<Byte>{0xA0, 0x77, 3, 3}));
}

TEST_F(SenderTest, FrontRequestIsNeverRewritten) {
    make();
    const Byte echo = add_echo_feature();
    auto first = occupy_sender(echo);
    auto only_same_first_byte = [](const std::vector<Byte>& queued,
                                   const std::vector<Byte>& fresh) {
        return !queued.empty() && !fresh.empty() && (queued[0] & 0xF0) == (fresh[0] & 0xF0);
    };
    auto x1 = send(command(echo, 0, {0x11}), 0, 0, only_same_first_byte);
    auto x2 = send(command(echo, 0, {0x12}), 0, 0, only_same_first_byte);
    // Not accepted by the predicate: neither supersedes nor is superseded.
    auto y = send(command(echo, 0, {0x21}), 0, 0, only_same_first_byte);
    auto x3 = send(command(echo, 0, {0x13}), 0, 0, only_same_first_byte);
    let_go();
    for (auto& w : {first, x1, x2, y, x3})
        ASSERT_TRUE(w->wait());
    // x1 is the front request: kept as it was; x2, a look-alike behind it,
    // is cancelled when x3 comes.
    EXPECT_TRUE(x1->ok());
    EXPECT_TRUE(x2->failed_with<TarnicExceptionRequestCancelled>());
    EXPECT_TRUE(y->ok());
    EXPECT_TRUE(x3->ok());
    EXPECT_EQ(written_params(echo), (std::vector<Byte>{0xA0, 0x11, 0x21, 0x13}));
}

TEST_F(SenderTest, DisconnectedDeviceRefusesOrdinaryRequestsAtOnce) {
    make();
    const Byte echo = add_echo_feature();
    auto connecting = send(command(echo, 0, {1}));
    ASSERT_TRUE(connecting->wait());
    ASSERT_TRUE(connecting->ok());
    sim->disconnect();
    ASSERT_TRUE(eventually([&] { return device->lost(); }));
    const std::size_t before = sim->write_count();

    auto ordinary = Watched::of(device->send_request_async(command(echo, 0, {2}), 0, {}, {}, 0, 0));
    // Refused before anything is queued.
    EXPECT_TRUE(ordinary->ready());
    EXPECT_TRUE(ordinary->failed_with<TarnicExceptionNotConnected>());

    // A cacheable request is queued; with nothing cached its exchange fails.
    auto cacheable = send(command(echo, 0, {3}), 0, 0, {}, 1);
    ASSERT_TRUE(cacheable->wait());
    EXPECT_TRUE(cacheable->failed_with<TarnicExceptionNotConnected>());
    EXPECT_EQ(sim->write_count(), before);
}

TEST_F(SenderTest, FastDisconnectEndsTheExchangeInFlightAndFailsTheQueue) {
    make();
    const Byte echo = add_echo_feature();
    device->set_cookie(0x1234);
    auto first = occupy_sender(echo);
    auto queued = send(command(echo, 0, {1}));
    const auto started = std::chrono::steady_clock::now();
    sim->disconnect();
    ASSERT_TRUE(first->wait());
    ASSERT_TRUE(queued->wait());
    // Ended by the disconnect, not by the 20 s reply time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_TRUE(first->failed_with<TarnicExceptionNotConnected>());
    EXPECT_TRUE(queued->failed_with<TarnicExceptionNotConnected>());
    // NotConnected is not retried: the request gave up, the cookie went.
    EXPECT_EQ(device->cookie(), 0);
    EXPECT_EQ(written_to(echo).size(), 1u);
}

TEST_F(SenderTest, ExchangeCutByFastDisconnectFailsEvenAfterAReconnect) {
    make();
    const Byte echo = add_echo_feature();
    sim->hold_replies(true);
    gate taken;
    gate write_released;
    std::atomic<bool> first{true};
    sim->on_write_taken([&](bool) {
        if (!first.exchange(false)) return;
        taken.open();
        write_released.wait();
    });
    auto cut = send(command(echo, 0, {1}));
    ASSERT_TRUE(taken.wait_for());
    sim->disconnect();
    // The fast disconnect has run on the read thread.
    ASSERT_TRUE(sim->settle());
    ASSERT_TRUE(device->lost());
    {
        // The sender, its write done, cannot yet look at how it ended.
        std::unique_lock sender_held(device->reply_lock());
        write_released.open();
        sim->restore();
        sim->set_connected(true);
        ASSERT_TRUE(eventually([&] { return !device->lost(); }));
    }
    ASSERT_TRUE(cut->wait());
    EXPECT_TRUE(cut->failed_with<TarnicExceptionNotConnected>());
    EXPECT_TRUE(cut->value().empty());
}

TEST_F(SenderTest, RequestWhoseThreadCannotStartFailsItsFutureAndIsNeverSent) {
    using Refusal = ThreadRefusal;
    make();
    const Byte echo = add_echo_feature();
    auto feature =
        std::make_shared<Feature>(0x4321, echo, device, static_cast<u32>(ProtocolKind::Kxp20));
    Byte parameter = 0;
    for (const Refusal refusal : {Refusal::NoResources, Refusal::NoOwner}) {
        SCOPED_TRACE(static_cast<int>(refusal));
        device->refuse_threads = refusal;

        set_last_error(ErrorCode::Success);
        auto queued = Watched::of(
            device->send_request_async(command(echo, 0, {++parameter}), 0, {}, {}, 0, 0));
        EXPECT_EQ(get_last_error().code, ErrorCode::UnexpectedException);
        ASSERT_TRUE(queued->ready());
        EXPECT_EQ(queued->code(), ErrorCode::UnexpectedException);

        std::vector<Byte> reply{0xEE};
        EXPECT_FALSE(device->send_request(command(echo, 0, {++parameter}), reply, 0, {}));
        EXPECT_TRUE(reply.empty());
        EXPECT_EQ(get_last_error().code, ErrorCode::UnexpectedException);

        auto through_feature =
            Watched::of(feature->requestAsync(0, {++parameter}, 0, {}, {}, 0, 0));
        ASSERT_TRUE(through_feature->wait());
        EXPECT_EQ(through_feature->code(), ErrorCode::UnexpectedException);
    }

    // A later request that starts the thread sends only itself.
    device->refuse_threads = Refusal::None;
    auto later = send(command(echo, 0, {0x40}));
    ASSERT_TRUE(later->wait());
    EXPECT_TRUE(later->ok());
    EXPECT_EQ(written_params(echo), (std::vector<Byte>{0x40}));
}

TEST_F(SenderTest, DestroyedDeviceCompletesWhatIsLeftWithTypedErrors) {
    make();
    const Byte echo = add_echo_feature();
    std::weak_ptr<ProtocolDevice> weak = device;
    // The reply's delivery holds the device for a moment after it has handed
    // the reply over; while anyone holds it, the device lives and its sender
    // goes on sending. The request's own continuation, which runs on the
    // sender thread, waits until the sender holds the last reference.
    future<std::vector<Byte>> held = send_held(echo);
    held.set_executor(immediate_executor());
    auto first = Watched::of(held.then(
        [&weak](future<std::vector<Byte>> done) {
            EXPECT_TRUE(eventually([&] { return weak.use_count() == 1; }));
            return done.get();
        },
        "wait until only the sender holds the device"));
    ASSERT_TRUE(sim->wait_for_writes(1));
    auto always = [](const std::vector<Byte>&, const std::vector<Byte>&) { return true; };
    auto other = send(command(echo, 1, {0x77}));
    auto x1 = send(command(echo, 0, {1}), 0, 0, always);
    auto x2 = send(command(echo, 0, {2}), 0, 0, always);
    auto x3 = send(command(echo, 0, {3}), 0, 0, always);

    // The device is destroyed on the sender thread as soon as the request in
    // flight ends.
    device.reset();
    ASSERT_FALSE(weak.expired());
    let_go();
    for (auto& w : {first, other, x1, x2, x3})
        ASSERT_TRUE(w->wait());
    EXPECT_TRUE(eventually([&] { return weak.expired(); }));

    EXPECT_TRUE(first->ok());
    EXPECT_TRUE(other->failed_with<TarnicExceptionDeviceRemoved>());
    EXPECT_TRUE(x1->failed_with<TarnicExceptionDeviceRemoved>());
    EXPECT_TRUE(x2->failed_with<TarnicExceptionRequestCancelled>());
    EXPECT_TRUE(x3->failed_with<TarnicExceptionDeviceRemoved>());
    EXPECT_EQ(written_to(echo).size(), 1u);
}

TEST_F(SenderTest, DestroyedIdleDeviceStopsItsSender) {
    make();
    const Byte echo = add_echo_feature();
    auto reply = send(command(echo, 0, {1}));
    ASSERT_TRUE(reply->wait());
    ASSERT_TRUE(reply->ok());
    // Once the sender has let go of the device, the destructor runs on this
    // thread and joins the waiting sender.
    ASSERT_TRUE(eventually([&] { return device.use_count() == 1; }));
    std::weak_ptr<ProtocolDevice> weak = device;
    device.reset();
    EXPECT_TRUE(weak.expired());
}

TEST_F(SenderTest, DetachedDeviceFailsRequestsAsRemoved) {
    make();
    const Byte echo = add_echo_feature();
    device->detach();
    auto queued = send(command(echo, 0, {1}));
    ASSERT_TRUE(queued->wait());
    EXPECT_TRUE(queued->failed_with<TarnicExceptionDeviceRemoved>());
    // The blocking form reports it, it never throws.
    std::vector<Byte> reply;
    EXPECT_FALSE(device->send_request(command(echo, 0, {2}), reply, 0, {}));
    EXPECT_EQ(get_last_error().code, ErrorCode::DeviceRemoved);
    EXPECT_TRUE(written_to(echo).empty());
}

TEST_F(SenderTest, BlockingRequestOnTheRequestThreadIsRefused) {
    make();
    const Byte echo = add_echo_feature();
    std::atomic<bool> refused{false};
    std::atomic<u32> code{0};
    // Held until the continuation is attached, so that the request thread
    // runs it.
    future<std::vector<Byte>> first = send_held(echo);
    first.set_executor(immediate_executor());
    auto checked = Watched::of(first.then(
        [&](future<std::vector<Byte>> done) {
            done.get();
            // Runs on the request thread, which completed the request.
            std::vector<Byte> reply;
            refused = !device->send_request(command(echo, 0, {2}), reply, 0, {});
            code = static_cast<u32>(get_last_error().code);
        },
        "request from the request thread"));
    let_go();
    ASSERT_TRUE(checked->wait());
    EXPECT_TRUE(checked->ok());
    EXPECT_TRUE(refused);
    EXPECT_EQ(code, static_cast<u32>(ErrorCode::Failure));
}

TEST_F(SenderTest, CommandWithoutReplyCompletesOnceWritten) {
    make();
    const Byte echo = add_echo_feature();
    sim->add_rule(SimRule::silence().always());
    auto sent = Watched::of(device->send_command_async(command(echo, 0, {9})));
    ASSERT_TRUE(sent->wait(2s));
    EXPECT_TRUE(sent->ok());
    EXPECT_EQ(written_to(echo).size(), 1u);
}

TEST_F(SenderTest, AbandonFailsTheExchangeInFlightAndEverythingAfter) {
    make();
    const Byte echo = add_echo_feature();
    auto first = occupy_sender(echo);
    auto queued = send(command(echo, 0, {1}));
    device->abandon_requests();
    // Even the reply arriving now cannot save the request in flight.
    let_go();
    ASSERT_TRUE(first->wait());
    ASSERT_TRUE(queued->wait());
    EXPECT_TRUE(first->failed_with<TarnicExceptionAbandoned>());
    EXPECT_TRUE(queued->failed_with<TarnicExceptionAbandoned>());
    auto raw = Watched::of(device->write_async(command(echo, 0, {2}), false));
    ASSERT_TRUE(raw->wait());
    EXPECT_TRUE(raw->failed_with<TarnicExceptionAbandoned>());
    EXPECT_EQ(written_to(echo).size(), 1u);
}

TEST_F(SenderTest, FailedWritesReachTheCommandMonitor) {
    make();
    const Byte echo = add_echo_feature();
    CommandLog log;
    log.subscribe(std::shared_ptr<Producer<IIDevice::CommandMonitor>>(device),
                  immediate_executor());
    sim->add_rule(SimRule::fail_write().always());

    // A raw write reports its failure twice: from the write and from itself.
    auto raw = Watched::of(device->write_async(command(echo, 0, {1}), false));
    ASSERT_TRUE(raw->wait());
    EXPECT_TRUE(raw->failed_with<TarnicExceptionWriteError>());
    EXPECT_EQ(log.failures().size(), 2u);

    // A queued request reports it once; a write error is not retried.
    auto queued = send(command(echo, 0, {2}));
    ASSERT_TRUE(queued->wait());
    EXPECT_TRUE(queued->failed_with<TarnicExceptionWriteError>());
    const auto failures = log.failures();
    ASSERT_EQ(failures.size(), 3u);
    for (const auto& f : failures)
        EXPECT_EQ(f.first, ErrorCode::WriteError);
    EXPECT_EQ(log.sent_count(), 2u);
}

TEST_F(SenderTest, BlockingRequestReportsThroughLastError) {
    make();
    const Byte echo = add_echo_feature();
    std::vector<Byte> reply{0xEE};
    EXPECT_TRUE(device->send_request(command(echo, 0, {4, 5}), reply, 0, {}));
    ASSERT_EQ(reply.size(), 20u);
    EXPECT_EQ(reply[4], 4);
    EXPECT_EQ(get_last_error().code, ErrorCode::Success);

    sim->add_rule(SimRule::error_reply(Kxp20Error::InvalidArgument).on(echo));
    EXPECT_FALSE(device->send_request(command(echo, 0, {6}), reply, 0, {}));
    EXPECT_TRUE(reply.empty());
    EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20InvalidArgument);
    EXPECT_EQ(get_last_error().value, Kxp20Error::InvalidArgument);
}

TEST_F(SenderTest, CommandMutexItemStillLetsRequestsThrough) {
    make();
    const Byte echo = add_echo_feature();
    manager->configuration()->set(static_cast<int>(ConfigItem::SystemCommandMutex), 1);
    for (Byte i = 0; i < 3; ++i) {
        auto reply = send(command(echo, 0, {i}));
        ASSERT_TRUE(reply->wait());
        EXPECT_TRUE(reply->ok());
    }
    manager->configuration()->set(static_cast<int>(ConfigItem::SystemCommandMutex), 0);
    auto reply = send(command(echo, 0, {9}));
    ASSERT_TRUE(reply->wait());
    EXPECT_TRUE(reply->ok());
}

TEST_F(SenderTest, ManyClientsOneDevice) {
    make();
    const Byte echo = add_echo_feature();
    constexpr int kThreads = 4;
    constexpr int kEach = 25;
    std::vector<std::thread> clients;
    std::atomic<int> good{0};
    for (int t = 0; t < kThreads; ++t) {
        clients.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                std::vector<Byte> reply;
                const Byte tag = static_cast<Byte>(t * kEach + i);
                if (device->send_request(command(echo, 0, {tag}), reply, 0, {}) &&
                    reply.size() > 4 && reply[4] == tag)
                    ++good;
            }
        });
    }
    for (auto& c : clients)
        c.join();
    EXPECT_EQ(good, kThreads * kEach);
}

TEST(RetrySettings, AreKeptWithinBounds) {
    DeviceSender state;
    state.set_retry_policy(1 << 30, -4, 0);
    EXPECT_EQ(state.max_attempts, DeviceSender::kMaxAttemptsLimit);
    EXPECT_EQ(state.failure_threshold, 0);
    EXPECT_EQ(state.unresponsive_timeout_s, 0u);
    // A negative attempt limit is meaningful: requests fail unsent.
    state.set_retry_policy(-1, 2, 3600);
    EXPECT_EQ(state.max_attempts, -1);
    state.set_reply_timeout(-100);
    EXPECT_EQ(state.reply_timeout_ms, 0);

    const u64 base = detail::retry_periods().backoff_base_ms;
    EXPECT_EQ(DeviceSender::backoff_fixed_ms(0), base);
    EXPECT_EQ(DeviceSender::backoff_fixed_ms(9), base << 9);
    EXPECT_EQ(DeviceSender::backoff_fixed_ms(1000), base << DeviceSender::kMaxBackoffShift);
    EXPECT_EQ(DeviceSender::backoff_fixed_ms(-3), base);
}

TEST(RandomSource, StaysInRange) {
    std::set<u32> seen;
    for (int i = 0; i < 2000; ++i) {
        const u32 v = random_in_range(16, 255);
        ASSERT_GE(v, 16u);
        ASSERT_LE(v, 255u);
        seen.insert(v);
    }
    // Not one value over and over.
    EXPECT_GT(seen.size(), 100u);
    EXPECT_EQ(random_in_range(5, 5), 5u);
    EXPECT_EQ(random_in_range(9, 3), 9u);
    const u32 wide = random_in_range(0, 0xFFFFFFFFu);
    (void)wide;
}

TEST(RandomSource, ThreadsDoNotRepeatEachOther) {
    // A per-thread generator seeded alike would give every thread the same
    // sequence.
    std::vector<std::vector<u32>> drawn(4);
    std::vector<std::thread> threads;
    for (auto& d : drawn)
        threads.emplace_back([&d] {
            for (int i = 0; i < 8; ++i)
                d.push_back(random_in_range(0, 1u << 30));
        });
    for (auto& t : threads)
        t.join();
    EXPECT_NE(drawn[0], drawn[1]);
    EXPECT_NE(drawn[2], drawn[3]);
}

} // namespace
} // namespace tarnic::test
