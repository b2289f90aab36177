#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "async/error_record.h"
#include "async/future.h"
#include "device/device_request.h"
#include "device/tarnic_exceptions.h"

namespace tarnic {
namespace {

using Bytes = std::vector<Byte>;

std::shared_ptr<DeviceRequest> make_request(const Bytes& command, std::vector<u32> positions = {},
                                            u32 protocol = 2, u32 kind = 0) {
    return std::make_shared<DeviceRequest>(command, kind, std::move(positions), protocol, 0);
}

// The exception a future of the request holds, as its record; Success when
// it holds a value.
ErrorRecord outcome(future<Bytes> f) {
    try {
        f.get();
    } catch (const TarnicException& e) {
        return e.record();
    }
    return ErrorRecord{};
}

struct MatchCase {
    const char* what;
    Bytes command;
    std::vector<u32> positions;
    Bytes report;
    bool matches;
};

TEST(DeviceRequestTest, MatchRule) {
    const Bytes get = {0x10, 0xFF, 0x02, 0x1A, 0x00, 0x00, 0x00};
    const Bytes reg = {0x10, 0xFF, 0x81, 0xB2, 0x00, 0x00, 0x00};
    const Bytes ping = {0x10, 0xFF, 0x00, 0x1A, 0x00, 0x00, 0x5A};
    const MatchCase cases[] = {
        {"long reply to a short request", get, {}, {0x11, 0xFF, 0x02, 0x1A, 0x05, 0x01}, true},
        {"software id differs", get, {}, {0x11, 0xFF, 0x02, 0x1B, 0x05}, false},
        {"function differs", get, {}, {0x11, 0xFF, 0x02, 0x2A, 0x05}, false},
        {"device index differs", get, {}, {0x11, 0x01, 0x02, 0x1A, 0x05}, false},
        {"feature index differs", get, {}, {0x11, 0xFF, 0x03, 0x1A, 0x05}, false},
        {"2.0 error reply", get, {}, {0x11, 0xFF, 0xFF, 0x02, 0x1A, 0x08}, true},
        {"2.0 error reply for another function",
         get,
         {},
         {0x11, 0xFF, 0xFF, 0x02, 0x2A, 0x08},
         false},
        {"2.0 error reply from another index",
         get,
         {},
         {0x11, 0x00, 0xFF, 0x02, 0x1A, 0x08},
         false},
        {"1.0 error reply with index 0 for 0xFF",
         reg,
         {},
         {0x10, 0x00, 0x8F, 0x81, 0xB2, 0x03, 0},
         true},
        {"1.0 error reply with the same index",
         reg,
         {},
         {0x10, 0xFF, 0x8F, 0x81, 0xB2, 0x03, 0},
         true},
        {"1.0 error reply from another index",
         reg,
         {},
         {0x10, 0x02, 0x8F, 0x81, 0xB2, 0x03, 0},
         false},
        {"error replies ignore match positions",
         ping,
         {2},
         {0x10, 0xFF, 0xFF, 0x00, 0x1A, 0x08},
         true},
        {"echo at the match position", ping, {2}, {0x11, 0xFF, 0x00, 0x1A, 0x00, 0x00, 0x5A}, true},
        {"other echo at the match position",
         ping,
         {2},
         {0x11, 0xFF, 0x00, 0x1A, 0x00, 0x00, 0x5B},
         false},
        {"missing byte at a position reads as 0",
         {0x10, 0xFF, 0x00, 0x1A, 0, 0, 0},
         {2},
         {0x11, 0xFF, 0x00, 0x1A, 0x00, 0x00},
         true},
        {"missing byte is not the ping", ping, {2}, {0x11, 0xFF, 0x00, 0x1A, 0x00, 0x00}, false},
        {"position far beyond both ends", get, {0xFFFFFFFFu}, {0x11, 0xFF, 0x02, 0x1A}, true},
        {"one byte each", {0x10}, {}, {0x11}, true},
        {"empty report", get, {}, {}, false},
        {"empty command", {}, {}, {0x11, 0xFF, 0x02, 0x1A}, false},
    };
    for (const MatchCase& c : cases) {
        auto request = make_request(c.command, c.positions);
        EXPECT_EQ(request->matches(c.report), c.matches) << c.what;
    }
}

struct ErrorCase {
    u32 protocol;
    Byte type;
    Byte error_byte;
    ErrorCode code;
};

TEST(DeviceRequestTest, EveryErrorReplyMapping) {
    using E = ErrorCode;
    const ErrorCase cases[] = {
        // KXP++ 1.0, whatever the device's protocol.
        {2, 0x8F, 0, E::Kxp10Success},
        {2, 0x8F, 1, E::Kxp10InvalidSubid},
        {2, 0x8F, 2, E::Kxp10InvalidAddress},
        {2, 0x8F, 3, E::Kxp10InvalidValue},
        {2, 0x8F, 4, E::Kxp10ConnectFail},
        {2, 0x8F, 5, E::Kxp10TooManyDevices},
        {2, 0x8F, 6, E::Kxp10AlreadyExists},
        {2, 0x8F, 7, E::Kxp10Busy},
        {2, 0x8F, 8, E::Kxp10UnknownDevice},
        {2, 0x8F, 9, E::Kxp10ResourceError},
        {2, 0x8F, 10, E::Kxp10RequestUnavailable},
        {2, 0x8F, 11, E::Kxp10InvalidParamValue},
        {2, 0x8F, 12, E::Kxp10WrongPinCode},
        {2, 0x8F, 13, E::Kxp10UnknownError},
        {2, 0x8F, 255, E::Kxp10UnknownError},
        {3, 0x8F, 7, E::Kxp10Busy},
        {1, 0x8F, 2, E::Kxp10InvalidAddress},
        // KXP++ 2.0: any protocol but Tessaran.
        {2, 0xFF, 0, E::Kxp20NoError},
        {2, 0xFF, 1, E::Kxp20Unknown},
        {2, 0xFF, 2, E::Kxp20InvalidArgument},
        {2, 0xFF, 3, E::Kxp20OutOfRange},
        {2, 0xFF, 4, E::Kxp20HwError},
        {2, 0xFF, 5, E::Kxp20NotAllowed},
        {2, 0xFF, 6, E::Kxp20InvalidFeatureIndex},
        {2, 0xFF, 7, E::Kxp20InvalidFunctionId},
        {2, 0xFF, 8, E::Kxp20Busy},
        {2, 0xFF, 9, E::Kxp20Unsupported},
        {2, 0xFF, 10, E::Kxp20UnknownError},
        {2, 0xFF, 255, E::Kxp20UnknownError},
        {1, 0xFF, 8, E::Kxp20Busy},
        {0, 0xFF, 3, E::Kxp20OutOfRange},
        // Tessaran.
        {3, 0xFF, 0, E::TessppNoError},
        {3, 0xFF, 1, E::TessppInvalidFeature},
        {3, 0xFF, 2, E::TessppInvalidFunctionId},
        {3, 0xFF, 3, E::TessppInvalidSize},
        {3, 0xFF, 4, E::TessppInvalidSwid},
        {3, 0xFF, 5, E::TessppInvalidParam},
        {3, 0xFF, 6, E::TessppTimeout},
        {3, 0xFF, 7, E::TessppLowResource},
        {3, 0xFF, 8, E::TessppNotConnected},
        {3, 0xFF, 9, E::TessppBusy},
        {3, 0xFF, 10, E::TessppNotAvailable},
        {3, 0xFF, 11, E::TessppFailed},
        {3, 0xFF, 12, E::TessppMalformed},
        {3, 0xFF, 13, E::TessppUnknownError},
        {3, 0xFF, 14, E::TessppNotAuthorized},
        {3, 0xFF, 15, E::TessppUnknownError},
        {3, 0xFF, 255, E::TessppUnknownError},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "protocol " << c.protocol << " type " << static_cast<int>(c.type)
                     << " error " << static_cast<int>(c.error_byte));
        auto request = make_request({0x10, 0xFF, 0x02, 0x1A, 0, 0, 0}, {}, c.protocol);
        Bytes reply(20, 0);
        reply[0] = 0x11;
        reply[1] = 0xFF;
        reply[2] = c.type;
        reply[3] = 0x02;
        reply[4] = 0x1A;
        reply[5] = c.error_byte;
        request->set_reply(reply);
        EXPECT_EQ(request->error().code, c.code);
        EXPECT_EQ(request->error().value, c.error_byte);

        set_last_error(ErrorCode::Success);
        EXPECT_FALSE(request->check_reply());
        EXPECT_EQ(get_last_error().code, c.code);
        EXPECT_EQ(get_last_error().value, c.error_byte);

        auto f = request->get_future();
        request->complete(request);
        const ErrorRecord failed = outcome(std::move(f));
        EXPECT_EQ(failed.code, c.code);
        EXPECT_EQ(failed.value, c.error_byte);
    }
}

TEST(DeviceRequestTest, ErrorReplyCompletesWithTheCodesClass) {
    auto request = make_request({0x10, 0xFF, 0x02, 0x1A, 0, 0, 0});
    auto f = request->get_future();
    request->set_reply({0x11, 0xFF, 0xFF, 0x02, 0x1A, 0x08, 0, 0});
    request->complete(request);
    EXPECT_THROW(f.get(), TarnicExceptionKxp20Busy);
}

TEST(DeviceRequestTest, ErrorReplyCutBeforeItsErrorByteIsNotReadPastItsEnd) {
    struct Case {
        Bytes reply;
        u32 protocol;
        ErrorCode code;
    };
    const Case cases[] = {
        {{0x11, 0xFF, 0xFF, 0x02, 0x1A}, 2, ErrorCode::Kxp20NoError},
        {{0x11, 0xFF, 0xFF, 0x02}, 3, ErrorCode::TessppNoError},
        {{0x10, 0x00, 0x8F, 0x81}, 2, ErrorCode::Kxp10Success},
    };
    for (const Case& c : cases) {
        auto request = make_request({0x10, 0xFF, 0x02, 0x1A}, {}, c.protocol);
        // The stored copy is exactly as long as the reply, so that a read
        // beyond it is caught.
        request->set_reply(c.reply);
        EXPECT_FALSE(request->check_reply());
        EXPECT_EQ(get_last_error().code, c.code);
        EXPECT_EQ(get_last_error().value, 0u);
    }
}

TEST(DeviceRequestTest, ReplyCheckWithoutErrorReply) {
    auto request = make_request({0x10, 0xFF, 0x02, 0x1A});
    set_last_error(ErrorCode::NoResponse);
    // Nothing received yet is the success of a request that expects nothing,
    // and the last error is cleared.
    EXPECT_TRUE(request->check_reply());
    EXPECT_EQ(get_last_error().code, ErrorCode::Success);
    request->set_reply({0x11, 0xFF, 0x02});
    EXPECT_TRUE(request->check_reply());
    request->set_reply({0x11, 0xFF, 0x02, 0x1A, 0x01, 0x02});
    EXPECT_TRUE(request->check_reply());
    EXPECT_EQ(request->error().code, ErrorCode::Success);

    // The request's own error wins over a good reply.
    request->fail(ErrorCode::Abandoned);
    EXPECT_FALSE(request->check_reply());
    EXPECT_EQ(get_last_error().code, ErrorCode::Abandoned);
    request->clear_error();
    EXPECT_TRUE(request->check_reply());
}

TEST(DeviceRequestTest, RecordLastErrorKeepsCodeMessageAndValue) {
    auto request = make_request({0x10, 0xFF, 0x02, 0x1A});
    static const char* const kMessage = "write failed";
    set_last_error(ErrorCode::WriteError, kMessage, 31);
    request->record_last_error();
    set_last_error(ErrorCode::Success);
    EXPECT_FALSE(request->check_reply());
    const ErrorRecord last = get_last_error();
    EXPECT_EQ(last.code, ErrorCode::WriteError);
    EXPECT_EQ(last.message, kMessage);
    EXPECT_EQ(last.value, 31u);
}

TEST(DeviceRequestTest, CacheableKindOnlyForFeatureRequests) {
    EXPECT_EQ(make_request({0x10, 0xFF, 0x83, 0xB5, 0, 0, 0}, {}, 2, 1)->kind(), 0u);
    EXPECT_EQ(make_request({0x10, 0xFF, 0x80, 0x00}, {}, 2, 1)->kind(), 0u);
    EXPECT_EQ(make_request({0x10, 0xFF, 0x7F, 0x00}, {}, 2, 1)->kind(), 1u);
    EXPECT_EQ(make_request({0x10, 0xFF}, {}, 2, 1)->kind(), 1u);
    auto request = make_request({0x10, 0xFF, 0x02, 0x1A}, {}, 2, 1);
    request->set_kind(0);
    EXPECT_EQ(request->kind(), 0u);
}

TEST(DeviceRequestTest, ReplyPayloadAndReserve) {
    auto request = make_request({0x10, 0xFF, 0x02, 0x1A});
    EXPECT_EQ(request->reserve_reply(7), Bytes(7, 0));
    request->set_reply({0x10, 0xFF, 0x02, 0x1A});
    EXPECT_TRUE(request->payload().empty());
    request->set_reply({0x10, 0xFF, 0x02, 0x1A, 0x05, 0x06});
    EXPECT_EQ(request->payload(), (Bytes{0x05, 0x06}));
    // A longer reply stays as it is.
    EXPECT_EQ(request->reserve_reply(3).size(), 6u);
    // Setting the reply from itself keeps it.
    request->set_reply(request->reply());
    EXPECT_EQ(request->reply().size(), 6u);
}

TEST(DeviceRequestTest, CompletionWithTheWholeReply) {
    auto request = make_request({0x10, 0xFF, 0x02, 0x1A});
    auto first = request->get_future();
    auto second = request->get_future();
    const Bytes reply = {0x11, 0xFF, 0x02, 0x1A, 0x05};
    request->set_reply(reply);
    request->complete(request);
    // A second completion neither throws nor changes the result.
    request->complete(request);
    EXPECT_EQ(first.get(), reply);
    second.ignore();
}

TEST(DeviceRequestTest, FailureReachesEveryFuture) {
    auto request = make_request({0x10, 0xFF, 0x02, 0x1A});
    auto first = request->get_future();
    auto second = request->get_future();
    request->fail(ErrorCode::NoResponse);
    request->complete(request);
    EXPECT_THROW(first.get(), TarnicExceptionNoResponse);
    EXPECT_THROW(second.get(), TarnicExceptionNoResponse);
    // A late future sees the same result.
    EXPECT_THROW(request->get_future().get(), TarnicExceptionNoResponse);
}

TEST(DeviceRequestTest, DroppedUncompletedRequestFailsWithDeviceRemoved) {
    future<Bytes> f;
    {
        auto request = make_request({0x10, 0xFF, 0x02, 0x1A});
        f = request->get_future();
    }
    const ErrorRecord failed = outcome(std::move(f));
    EXPECT_EQ(failed.code, ErrorCode::DeviceRemoved);

    // Through the synchronous wait it is a last error, not an escape.
    future<Bytes> g;
    {
        auto request = make_request({0x10, 0xFF, 0x02, 0x1A});
        g = request->get_future();
    }
    EXPECT_TRUE(wait_result(std::move(g)).empty());
    EXPECT_EQ(get_last_error().code, ErrorCode::DeviceRemoved);
}

TEST(DeviceRequestTest, WaitReturnsTheReplyCheckOnceCompleted) {
    auto request = make_request({0x10, 0xFF, 0x02, 0x1A});
    std::thread completer([request] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        request->set_reply({0x11, 0xFF, 0xFF, 0x02, 0x1A, 0x05, 0, 0});
        request->complete(request);
    });
    EXPECT_FALSE(request->wait());
    EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20NotAllowed);
    completer.join();

    auto good = make_request({0x10, 0xFF, 0x02, 0x1A});
    good->set_reply({0x11, 0xFF, 0x02, 0x1A, 0x05});
    good->complete(good);
    EXPECT_TRUE(good->wait());
    EXPECT_EQ(get_last_error().code, ErrorCode::Success);
}

TEST(DeviceRequestTest, CommandText) {
    EXPECT_EQ(make_request({})->command_hex(), "");
    EXPECT_EQ(make_request({0x10, 0xFF, 0x02, 0x1A, 0x0b})->command_hex(), "10 FF 02 1A 0B");
    Bytes forty(40);
    for (std::size_t i = 0; i < forty.size(); ++i)
        forty[i] = static_cast<Byte>(0xA0 + i);
    const std::string text = make_request(forty)->command_hex();
    EXPECT_EQ(text.size(), 95u);
    EXPECT_EQ(text.substr(0, 6), "A0 A1 ");
    EXPECT_EQ(text.substr(text.size() - 2), "BF");
}

TEST(DeviceRequestTest, CommandTextOnManyThreadsAtOnce) {
    std::vector<std::shared_ptr<DeviceRequest>> requests;
    for (int i = 0; i < 4; ++i)
        requests.push_back(make_request(Bytes(8, static_cast<Byte>(0x11 * (i + 1)))));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            const std::string pair = requests[i]->command_hex().substr(0, 2);
            for (int n = 0; n < 500; ++n) {
                if (requests[i]->command_hex().substr(0, 2) != pair) ++wrong;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(DeviceRequestTest, LivenessProbe) {
    struct Case {
        u8 software_id;
        u8 ping;
        u32 protocol;
        Bytes command;
        std::vector<u32> positions;
    };
    const Case cases[] = {
        {10, 0x5A, 2, {0x10, 0xFF, 0x00, 0x1A, 0x00, 0x00, 0x5A}, {2}},
        {10, 0x5A, 3, {0x10, 0xFF, 0x00, 0x1A, 0x5A, 0x00, 0x00}, {}},
        {15, 0x5A, 1, {0x10, 0xFF, 0x00, 0x1F, 0x00, 0x00, 0x00}, {}},
    };
    for (const Case& c : cases) {
        auto ping = DeviceRequest::make_ping(c.software_id, c.ping, c.protocol);
        EXPECT_EQ(ping->command(), c.command);
        EXPECT_EQ(ping->match_positions(), c.positions);
        EXPECT_EQ(ping->kind(), 0u);
        EXPECT_EQ(ping->flags(), 0u);
        EXPECT_EQ(ping->protocol(), c.protocol);
    }
    // Under KXP++ 2.0 only the echo completes the probe.
    auto ping = DeviceRequest::make_ping(10, 0x5A, 2);
    EXPECT_TRUE(ping->matches({0x11, 0xFF, 0x00, 0x1A, 0x00, 0x00, 0x5A}));
    EXPECT_FALSE(ping->matches({0x11, 0xFF, 0x00, 0x1A, 0x00, 0x00, 0x5B}));
}

TEST(DeviceRequestTest, CommandEditing) {
    auto request = make_request({0x10, 0xFF, 0x02, 0x1A, 0x07, 0x08});
    request->set_software_id(0x03);
    EXPECT_EQ(request->command()[3], 0x13);
    request->set_software_id(0xFC);
    EXPECT_EQ(request->command()[3], 0x1C);
    EXPECT_EQ(request->parameters(), (Bytes{0x07, 0x08}));

    auto other = make_request({0x10, 0xFF, 0x04, 0x2A, 0x09});
    request->adopt_command(other);
    EXPECT_EQ(request->command(), other->command());
    EXPECT_EQ(request->parameters(), (Bytes{0x09}));

    auto shorter = make_request({0x10, 0xFF, 0x02});
    shorter->set_software_id(5);
    EXPECT_EQ(shorter->command(), (Bytes{0x10, 0xFF, 0x02}));
    EXPECT_TRUE(shorter->parameters().empty());
}

TEST(DeviceRequestTest, StateTransitionsHappenOnce) {
    auto request = make_request({0x10, 0xFF, 0x02, 0x1A});
    EXPECT_EQ(request->state(), 0u);
    EXPECT_FALSE(request->set_continued());
    EXPECT_TRUE(request->set_continued());
    EXPECT_TRUE(request->is_continued());
    EXPECT_FALSE(request->start());
    EXPECT_EQ(request->state(), 1u);
    EXPECT_FALSE(request->is_cancelled());
    EXPECT_FALSE(request->finish());
    EXPECT_TRUE(request->finish());
    EXPECT_EQ(request->state(), 2u);
    EXPECT_TRUE(request->is_cancelled());
    EXPECT_EQ(request->shared_from_this(), request);

    // Racing finishers: exactly one sees the request unfinished.
    auto raced = make_request({0x10, 0xFF, 0x02, 0x1A});
    std::atomic<int> first{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            if (!raced->finish()) ++first;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(first.load(), 1);
}

TEST(DeviceRequestTest, SharedFromThisWithoutOwner) {
    DeviceRequest alone({0x10, 0xFF, 0x02, 0x1A}, 0, std::vector<u32>{}, 2);
    EXPECT_THROW(alone.shared_from_this(), std::bad_weak_ptr);
}

TEST(DeviceRequestTest, PriorityAndFlags) {
    auto request =
        std::make_shared<DeviceRequest>(Bytes{0x10, 0xFF, 0x02, 0x1A}, 0, std::vector<u32>{}, 3,
                                        kRequestFlagNoReply | kRequestFlagProbeFirst);
    EXPECT_EQ(request->priority(), 0);
    request->set_priority(-4);
    EXPECT_EQ(request->priority(), -4);
    EXPECT_EQ(request->flags(), 3u);
    EXPECT_EQ(request->protocol(), 3u);
    EXPECT_FALSE(request->is_sent());
    request->set_sent(true);
    EXPECT_TRUE(request->is_sent());
}

} // namespace
} // namespace tarnic
