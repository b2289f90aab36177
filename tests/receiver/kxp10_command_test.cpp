#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "async/error_record.h"
#include "async/future.h"
#include "async/future_error.h"
#include "async/thread_context.h"
#include "device/tarnic_exceptions.h"
#include "receiver/kxp10_command.h"
#include "receiver/receiver_fixture.h"
#include "support/job_probe.h"

namespace tarnic::test {
namespace {

using K = KXP10Command;

// How a command judges its answer.
enum class Judged {
    A,        // a failed request keeps its error; shorter than 7 bytes: too short
    B,        // as A, and an answer about another register is invalid
    Activity, // read_register_b3: shorter than 10 bytes is too short
    Async,    // not judged: missing bytes decode as 0
};

// What the rows' calls leave behind.
struct Results {
    u32 c0 = 0xEEEE;
    u8 status = 0xEE;
    u8 b0 = 0xEE, b1 = 0xEE, b2 = 0xEE;
    Bytes bytes;
    K::DfuControlInfo dfu;
    PairingInfo pairing;
    TavrelPairing::Info tavrel;
    K::ReceiverConnectionStateResponse connection;
    K::ReceiverFirmwareInfo firmware;
    K::ReceiverPairedDeviceNameResponse name;
};

using DevicePtr = std::shared_ptr<IDevice>;

// The last error is Success exactly when the call succeeded.
template <class T>
bool waited(future<T> f, T& out) {
    out = wait_result(std::move(f));
    return get_last_error().code == ErrorCode::Success;
}
inline bool waited(future<void> f) {
    return wait_result(std::move(f));
}

struct Row {
    const char* name;
    Judged judged;
    // The first request the command sends.
    Bytes request;
    std::function<bool(DevicePtr, Results&)> run;
    // What a successful call gives back.
    std::function<void(const Results&)> check;
    // Requests a successful call sends in all.
    std::size_t requests = 1;
};

Bytes long_request(Bytes head) {
    head.resize(20, 0);
    return head;
}

const std::vector<Row>& command_rows() {
    static const std::vector<Row> rows = {
        {"set_register_b2_action1",
         Judged::A,
         {0x10, 0xFF, 0x80, 0xB2, 0x01, 0x00, 0x00},
         [](DevicePtr d, Results&) { return K::set_register_b2_action1(d); },
         {}},
        {"set_register_b2_action2",
         Judged::A,
         {0x10, 0xFF, 0x80, 0xB2, 0x02, 0x00, 0x00},
         [](DevicePtr d, Results&) { return K::set_register_b2_action2(d); },
         {}},
        {"set_register_b2_action3",
         Judged::A,
         {0x10, 0xFF, 0x80, 0xB2, 0x03, 0x44, 0x00},
         [](DevicePtr d, Results&) { return K::set_register_b2_action3(d, 0x44); },
         {}},
        {"set_register_b2_action7",
         Judged::A,
         {0x10, 0xFF, 0x80, 0xB2, 0x07, 0x00, 0x00},
         [](DevicePtr d, Results&) { return K::set_register_b2_action7(d); },
         {}},
        {"read_register_b3",
         Judged::Activity,
         {0x10, 0xFF, 0x83, 0xB3, 0x00, 0x00, 0x00},
         [](DevicePtr d, Results& r) {
             r.bytes = K::read_register_b3(d);
             return !r.bytes.empty();
         },
         [](const Results& r) {
             EXPECT_EQ(r.bytes, (Bytes{1, 2, 3, 4, 5, 6}));
         }},
        {"read_register_c0",
         Judged::A,
         {0x10, 0xFF, 0x81, 0xC0, 0x00, 0x00, 0x00},
         [](DevicePtr d, Results& r) { return K::read_register_c0(d, &r.c0); },
         [](const Results& r) { EXPECT_EQ(r.c0, 0x5Au); }},
        {"set_register_c0",
         Judged::A,
         {0x10, 0xFF, 0x80, 0xC0, 0x01, 0x02, 0x00},
         [](DevicePtr d, Results&) { return K::set_register_c0(d, 0x01, 0x02); },
         {}},
        {"set_register_c1_action1",
         Judged::A,
         long_request(
             {0x11, 0xFF, 0x82, 0xC1, 0x01, 0x00, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x10, 0x20}),
         [](DevicePtr d, Results&) {
             return K::set_register_c1_action1(d, "01:02:03:04:05:06", 0x10, 0x20);
         },
         {}},
        {"set_register_c1_action2",
         Judged::A,
         long_request({0x11, 0xFF, 0x82, 0xC1, 0x02}),
         [](DevicePtr d, Results&) { return K::set_register_c1_action2(d); },
         {}},
        {"set_register_c1_action3",
         Judged::A,
         long_request({0x11, 0xFF, 0x82, 0xC1, 0x03, 0x55}),
         [](DevicePtr d, Results&) { return K::set_register_c1_action3(d, 0x55); },
         {}},
        {"set_register_f0",
         Judged::A,
         {0x10, 0x03, 0x80, 0xF0, 0x01, 0x02, 0x03},
         [](DevicePtr d, Results&) { return K::set_register_f0(d, 0x03, 0x01, 0x02, 0x03); },
         {}},
        {"set_register_f7",
         Judged::B,
         {0x11, 0xFF, 0x82, 0xF7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
         [](DevicePtr d, Results& r) {
             return K::set_register_f7(
                 d, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20},
                 &r.status);
         },
         [](const Results& r) { EXPECT_EQ(r.status, 0x42); }},
        {"set_register_f8", Judged::B, long_request({0x11, 0xFF, 0x82, 0xF8, 0x09, 0x08, 0x07}),
         [](DevicePtr d, Results& r) {
             return K::set_register_f8(d, {0x09, 0x08, 0x07}, &r.status);
         },
         [](const Results& r) { EXPECT_EQ(r.status, 0x43); }},
        {"read_register_f9",
         Judged::B,
         {0x10, 0xFF, 0x81, 0xF9, 0x00, 0x00, 0x00},
         [](DevicePtr d, Results& r) { return K::read_register_f9(d, &r.b0, &r.b1, &r.b2); },
         [](const Results& r) {
             EXPECT_EQ((Bytes{r.b0, r.b1, r.b2}), (Bytes{0x11, 0x22, 0x33}));
         }},
        {"set_register_f9",
         Judged::B,
         {0x10, 0xFF, 0x80, 0xF9, 0x66, 0x00, 0x00},
         [](DevicePtr d, Results&) { return K::set_register_f9(d, 0x66); },
         {}},
        {"set_register_fa",
         Judged::B,
         {0x10, 0xFF, 0x80, 0xFA, 0x77, 0x00, 0x00},
         [](DevicePtr d, Results&) { return K::set_register_fa(d, 0x77); },
         {}},
        {"set_register_03_bit",
         Judged::A,
         {0x10, 0xFF, 0x81, 0x03, 0x00, 0x00, 0x00},
         [](DevicePtr d, Results&) { return K::set_register_03_bit(d, 0); },
         {},
         2},
        {"short_register_bit_operation",
         Judged::Async,
         {0x10, 0xFF, 0x81, 0x00, 0x00, 0x00, 0x00},
         [](DevicePtr d, Results&) {
             return K::short_register_bit_operation(d, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00);
         },
         {},
         2},
        {"read_dfu_control",
         Judged::Async,
         {0x10, 0xFF, 0x83, 0xF5, 0x00, 0x00, 0x00},
         [](DevicePtr d, Results& r) { return waited(K::read_dfu_control(d), r.dfu); },
         [](const Results& r) {
             EXPECT_EQ(r.dfu, (K::DfuControlInfo{true, 0x2A, 0x05}));
         }},
        {"read_pairing_info",
         Judged::Async,
         {0x10, 0xFF, 0x83, 0xB5, 0x21, 0x00, 0x00},
         [](DevicePtr d, Results& r) { return waited(K::read_pairing_info(d, 1), r.pairing); },
         [](const Results& r) {
             EXPECT_EQ(r.pairing, (PairingInfo{0x02, 0x05, 0x1234}));
         }},
        {"tavrel_read_pairing_info",
         Judged::Async,
         {0x10, 0xFF, 0x83, 0xB5, 0x52, 0x00, 0x00},
         [](DevicePtr d, Results& r) { return waited(K::tavrel_read_pairing_info(d, 1), r.tavrel); },
         [](const Results& r) {
             EXPECT_EQ(r.tavrel, (TavrelPairing::Info{0x0E, 0x07, 0x1234, 0x0F, true, 0x01020304,
                                                      0x0C, 0x0D}));
         }},
        {"read_receiver_paired_device_name",
         Judged::Async,
         {0x10, 0xFF, 0x83, 0xB5, 0x41, 0x00, 0x00},
         [](DevicePtr d, Results& r) {
             return waited(K::read_receiver_paired_device_name(d, 1, 0), r.name);
         },
         [](const Results& r) {
             EXPECT_EQ(r.name, (K::ReceiverPairedDeviceNameResponse{"Sim mouse", 0}));
         }},
        {"read_receiver_connection_state",
         Judged::Async,
         {0x10, 0xFF, 0x81, 0x02, 0x00, 0x00, 0x00},
         [](DevicePtr d, Results& r) {
             return waited(K::read_receiver_connection_state(d), r.connection);
         },
         [](const Results& r) {
             EXPECT_EQ(r.connection, (K::ReceiverConnectionStateResponse{0x03, 0x07}));
         }},
        {"set_receiver_connection_state",
         Judged::Async,
         {0x10, 0xFF, 0x80, 0x02, 0x02, 0x00, 0x00},
         [](DevicePtr d, Results&) { return waited(K::set_receiver_connection_state(d, 1)); },
         {}},
        {"read_receiver_firmware_info",
         Judged::Async,
         {0x10, 0xFF, 0x83, 0xF4, 0x02, 0x00, 0x00},
         [](DevicePtr d, Results& r) {
             return waited(K::read_receiver_firmware_info(d, 2), r.firmware);
         },
         [](const Results& r) {
             EXPECT_EQ(r.firmware,
                       (K::ReceiverFirmwareInfo{1, 2, 3, 0x1234, {0xA0, 0xA1, 0xA2, 0xA3, 0xA4}}));
         }},
        {"read_register_fb",
         Judged::Async,
         {0x10, 0xFF, 0x83, 0xFB, 0x00, 0x00, 0x00},
         [](DevicePtr d, Results& r) { return waited(K::read_register_fb(d), r.bytes); },
         [](const Results& r) {
             EXPECT_EQ(r.bytes, (Bytes{'A', 'B', 'C'}));
         }},
    };
    return rows;
}

class Kxp10Commands : public ReceiverTest {
protected:
    void SetUp() override {
        ReceiverTest::SetUp();
        fill_registers();
    }

    // Runs a row on a receiver without faults from earlier rows.
    Outcome run(const Row& row, Results& results) {
        return outcome_of([&] { return row.run(receiver(), results); });
    }
    void reset() {
        sim->hardware()->clear_rules();
        sim->clear_requests();
        device->set_answer_filter({});
    }
    static SimRegister first_of(const Row& row) { return {row.request[2], row.request[3]}; }
};

TEST_F(Kxp10Commands, EveryCommandSendsItsRequestAndTakesItsAnswer) {
    for (const Row& row : command_rows()) {
        SCOPED_TRACE(row.name);
        reset();
        Results results;
        const Outcome o = run(row, results);
        EXPECT_TRUE(o.ok);
        EXPECT_EQ(o.code, ErrorCode::Success);
        const auto sent = sim->requests();
        ASSERT_EQ(sent.size(), row.requests);
        EXPECT_EQ(sent[0], row.request);
        if (row.check) row.check(results);
    }
    // The writes reached the registers.
    EXPECT_EQ(sim->short_value(0xC0), (std::array<Byte, 3>{0x01, 0x02, 0x00}));
    EXPECT_EQ(sim->short_value(0x03), (std::array<Byte, 3>{0x11, 0x20, 0x30}));
    EXPECT_EQ(sim->short_value(0x00), (std::array<Byte, 3>{0x00, 0x09, 0x00}));
    EXPECT_EQ(sim->long_value(0xF7)->at(15), 16);
}

// Error replies fail every command with their own code, whichever
// convention judges it, and the KXP++ 1.0 code as the error's value.
TEST_F(Kxp10Commands, ErrorRepliesFailEveryCommandWithTheirCode) {
    for (const Row& row : command_rows()) {
        SCOPED_TRACE(row.name);
        reset();
        sim->error_reply(first_of(row), Kxp10Error::InvalidValue);
        Results results;
        const Outcome o = run(row, results);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.code, ErrorCode::Kxp10InvalidValue);
        EXPECT_EQ(o.value, 3u);
        EXPECT_EQ(sim->requests().size(), 1u) << "nothing follows a failed first request";
    }
}

TEST_F(Kxp10Commands, SilenceFailsEveryCommandWithNoResponse) {
    for (const Row& row : command_rows()) {
        SCOPED_TRACE(row.name);
        reset();
        sim->silence(first_of(row));
        Results results;
        const Outcome o = with_short_timeout([&] { return run(row, results); });
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.code, ErrorCode::NoResponse);
        EXPECT_EQ(sim->requests().size(), 1u);
    }
}

// Answers that a transport hands over shorter than the device pads them:
// the synchronous conventions refuse what lacks their bytes, the
// asynchronous decoders read the missing bytes as 0.
TEST_F(Kxp10Commands, ShortAnswersAreJudgedByEachConvention) {
    struct Case {
        std::size_t length;
        bool a_ok;
        bool activity_ok;
    };
    for (const Case c : {Case{6, false, false}, Case{7, true, false}, Case{9, true, false},
                         Case{10, true, true}}) {
        for (const Row& row : command_rows()) {
            SCOPED_TRACE(std::string(row.name) + " cut to " + std::to_string(c.length));
            reset();
            device->set_answer_filter(cut_to(c.length));
            Results results;
            const Outcome o = run(row, results);
            bool expected = true;
            if (row.judged == Judged::A || row.judged == Judged::B) expected = c.a_ok;
            if (row.judged == Judged::Activity) expected = c.activity_ok;
            EXPECT_EQ(o.ok, expected);
            EXPECT_EQ(o.code, expected ? ErrorCode::Success : ErrorCode::CommandResponseTooShort);
        }
    }
}

TEST_F(Kxp10Commands, OnlyConventionBChecksTheEchoedRegister) {
    for (const Row& row : command_rows()) {
        SCOPED_TRACE(row.name);
        reset();
        device->set_answer_filter(about_register(0x5E));
        Results results;
        const Outcome o = run(row, results);
        const bool b = row.judged == Judged::B;
        EXPECT_EQ(o.ok, !b);
        EXPECT_EQ(o.code, b ? ErrorCode::CommandResponseInvalid : ErrorCode::Success);
    }
}

TEST_F(Kxp10Commands, Kxp10ErrorCodesBecomeLibraryCodes) {
    struct Case {
        u8 reply;
        ErrorCode code;
    };
    const std::vector<Case> cases = {
        {0x00, ErrorCode::Kxp10Success},           {0x01, ErrorCode::Kxp10InvalidSubid},
        {0x02, ErrorCode::Kxp10InvalidAddress},    {0x04, ErrorCode::Kxp10ConnectFail},
        {0x05, ErrorCode::Kxp10TooManyDevices},    {0x06, ErrorCode::Kxp10AlreadyExists},
        {0x08, ErrorCode::Kxp10UnknownDevice},     {0x0A, ErrorCode::Kxp10RequestUnavailable},
        {0x0B, ErrorCode::Kxp10InvalidParamValue}, {0x0C, ErrorCode::Kxp10WrongPinCode},
        {0x0D, ErrorCode::Kxp10UnknownError},      {0xFF, ErrorCode::Kxp10UnknownError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.reply));
        reset();
        sim->error_reply({0x80, 0xC0}, c.reply);
        const Outcome o = outcome_of([&] { return K::set_register_c0(receiver(), 1, 2); });
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.code, c.code);
        EXPECT_EQ(o.value, c.reply);

        // The asynchronous form fails with the class of the code.
        sim->error_reply({0x83, 0xF5}, c.reply);
        auto f = K::read_dfu_control(receiver());
        try {
            f.get();
            ADD_FAILURE() << "no failure";
        } catch (const TarnicException& e) {
            EXPECT_EQ(e.code(), c.code);
            EXPECT_EQ(e.record().value, c.reply);
            if (c.code == ErrorCode::Kxp10UnknownError) {
                EXPECT_NE(dynamic_cast<const TarnicExceptionKxp10UnknownError*>(&e), nullptr);
            }
        }
    }
}

TEST_F(Kxp10Commands, ErrorReplyWithDeviceIndexZeroEndsARequestToTheReceiver) {
    sim->errors_from_index_zero(true);
    sim->error_reply({0x81, 0xF9}, Kxp10Error::UnknownDevice);
    u8 b0 = 0, b1 = 0, b2 = 0;
    const Outcome o = outcome_of([&] { return K::read_register_f9(receiver(), &b0, &b1, &b2); });
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.code, ErrorCode::Kxp10UnknownDevice);
    EXPECT_EQ(sim->requests().size(), 1u);
}

// The device retries Busy and ResourceError replies and silent attempts
// that its policy allows; other error replies end the request at once.
TEST_F(Kxp10Commands, FaultsOfSingleAttemptsAreRetriedByTheDevice) {
    struct Case {
        const char* name;
        std::function<void(SimReceiver&)> fault;
        bool ok;
        std::size_t requests;
    };
    const SimRegister c0{0x81, 0xC0};
    const std::vector<Case> cases = {
        {"busy once", [&](SimReceiver& s) { s.error_reply(c0, Kxp10Error::Busy); }, true, 2},
        {"busy twice", [&](SimReceiver& s) { s.error_reply(c0, Kxp10Error::Busy, 1, 2); }, true, 3},
        {"resource error on the second attempt",
         [&](SimReceiver& s) {
             s.error_reply(c0, Kxp10Error::Busy);
             s.error_reply(c0, Kxp10Error::ResourceError, 2);
         },
         true, 3},
        {"busy always", [&](SimReceiver& s) { s.error_reply(c0, Kxp10Error::Busy, 1, 0); }, false,
         3},
        {"invalid value", [&](SimReceiver& s) { s.error_reply(c0, Kxp10Error::InvalidValue); },
         false, 1},
        {"busy, then unknown device",
         [&](SimReceiver& s) {
             s.error_reply(c0, Kxp10Error::Busy);
             s.error_reply(c0, Kxp10Error::UnknownDevice, 2);
         },
         false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        c.fault(*sim);
        u32 value = 0;
        const Outcome o = outcome_of([&] { return K::read_register_c0(receiver(), &value); });
        EXPECT_EQ(o.ok, c.ok);
        EXPECT_EQ(value, c.ok ? 0x5Au : 0u);
        EXPECT_EQ(sim->requests().size(), c.requests);
    }

    // A silent attempt, when the policy allows one more.
    reset();
    device->set_retry_policy(2, 1, 0);
    sim->silence(c0);
    u32 value = 0;
    const Outcome o = with_short_timeout(
        [&] { return outcome_of([&] { return K::read_register_c0(receiver(), &value); }); },
        kPatientTimeoutMs);
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(value, 0x5Au);
    EXPECT_EQ(sim->requests().size(), 2u);
}

// Out-pointers: written on success only, 0 for c0 on failure; the ones a
// command needs must not be null, the one it does not may be.
TEST_F(Kxp10Commands, OutPointers) {
    u32 value = 7;
    sim->error_reply({0x81, 0xC0}, Kxp10Error::InvalidValue);
    EXPECT_FALSE(K::read_register_c0(receiver(), &value));
    EXPECT_EQ(value, 0u);
    EXPECT_TRUE(K::read_register_c0(receiver(), nullptr));
    EXPECT_EQ(get_last_error().code, ErrorCode::Success);

    u8 status = 9;
    sim->error_reply({0x82, 0xF7}, Kxp10Error::InvalidValue);
    EXPECT_FALSE(K::set_register_f7(receiver(), {1}, &status));
    EXPECT_EQ(status, 9);
    u8 b0 = 1, b1 = 2, b2 = 3;
    sim->error_reply({0x81, 0xF9}, Kxp10Error::InvalidValue);
    EXPECT_FALSE(K::read_register_f9(receiver(), &b0, &b1, &b2));
    EXPECT_EQ((Bytes{b0, b1, b2}), (Bytes{1, 2, 3}));
    sim->clear_requests();

    struct Case {
        const char* name;
        std::function<bool()> call;
    };
    const std::vector<Case> refused = {
        {"f7 status", [&] { return K::set_register_f7(receiver(), {1}, nullptr); }},
        {"f8 status", [&] { return K::set_register_f8(receiver(), {1}, nullptr); }},
        {"f9 b0", [&] { return K::read_register_f9(receiver(), nullptr, &b1, &b2); }},
        {"f9 b1", [&] { return K::read_register_f9(receiver(), &b0, nullptr, &b2); }},
        {"f9 b2", [&] { return K::read_register_f9(receiver(), &b0, &b1, nullptr); }},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        const Outcome o = outcome_of(c.call);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.code, ErrorCode::Kxp10InvalidParamValue);
    }
    EXPECT_TRUE(sim->requests().empty());
}

TEST_F(Kxp10Commands, NullDeviceIsRefusedWithoutSending) {
    const char* const generic = "null device pointer passed to KXP10Command!";
    for (const Row& row : command_rows()) {
        SCOPED_TRACE(row.name);
        Results results;
        const Outcome o = outcome_of([&] { return row.run(nullptr, results); });
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.code, ErrorCode::Kxp10InvalidParamValue);
        EXPECT_EQ(o.value, 0u);
        ASSERT_NE(o.message, nullptr);
    }
    // Each command names itself where it has its own message; an
    // asynchronous one fails its future (and sets the last error too).
    struct Case {
        const char* message;
        std::function<future<void>()> call;
    };
    auto as_void = [](auto f) {
        f.set_executor(immediate_executor());
        return f.then([](auto done) { done.get(); }, "test");
    };
    const std::vector<Case> cases = {
        {"null device pointer passed to KXP10Command::read_dfu_control!",
         [&] { return as_void(K::read_dfu_control(nullptr)); }},
        {"null device pointer passed to KXP10Command::set_dfu_control!",
         [&] {
             return K::set_dfu_control(nullptr, 1, {1, 2, 3});
         }},
        {"null device pointer passed to KXP10Command::read_pairing_info!",
         [&] { return as_void(K::read_pairing_info(nullptr, 1)); }},
        {generic, [&] { return as_void(K::read_register_fb(nullptr)); }},
        {generic, [&] { return as_void(K::tavrel_read_pairing_info(nullptr, 1)); }},
        {generic, [&] { return as_void(K::read_receiver_paired_device_name(nullptr, 1, 0)); }},
        {generic, [&] { return as_void(K::read_receiver_connection_state(nullptr)); }},
        {generic, [&] { return K::set_receiver_connection_state(nullptr, 1); }},
        {generic, [&] { return as_void(K::read_receiver_firmware_info(nullptr, 1)); }},
        {generic,
         [&] { return K::short_register_bit_operation_async(nullptr, 0, 1, 0, 0, 0, 0, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        set_last_error(ErrorCode::Success);
        future<void> f = c.call();
        EXPECT_EQ(get_last_error().code, ErrorCode::Kxp10InvalidParamValue);
        try {
            f.get();
            ADD_FAILURE() << "the future holds no failure";
        } catch (const TarnicExceptionKxp10InvalidParamValue& e) {
            EXPECT_STREQ(e.record().message, c.message);
        }
    }
    EXPECT_TRUE(sim->requests().empty());
}

// On the manager's worker, which decodes receiver answers and must not
// block, every synchronous command is refused at once instead of waiting
// for an answer that could never be decoded.
TEST_F(Kxp10Commands, SynchronousCommandsRefuseToWaitOnAThreadThatMustNotBlock) {
    // As in the library's own use: without the runtime's debug checks, which
    // would refuse the wait themselves.
    struct ChecksOff {
        const bool checks = debug_future_checks.load();
        const bool strict = debug_future_strict.load();
        const bool trace = debug_future_trace.load();
        ChecksOff() { detail::set_debug_future_switches(false, false, trace); }
        ~ChecksOff() { detail::set_debug_future_switches(checks, strict, trace); }
    } checks_off;
    for (const Row& row : command_rows()) {
        if (row.judged == Judged::Async && row.name != std::string("short_register_bit_operation"))
            continue;
        SCOPED_TRACE(row.name);
        Outcome o;
        ASSERT_TRUE(manager->run_on_jobs([&] {
            Results results;
            o = outcome_of([&] { return row.run(receiver(), results); });
        }));
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.code, ErrorCode::CannotPerformBlockingWriteOnReadThread);
    }
    EXPECT_TRUE(sim->requests().empty());
    // Elsewhere the same commands wait as usual.
    EXPECT_TRUE(K::set_register_b2_action1(receiver()));
}

// Whatever the wait throws stays inside a synchronous command: it becomes
// the last error.
TEST_F(Kxp10Commands, NoExceptionOfTheWaitLeavesASynchronousCommand) {
    device->set_answer_filter(
        [](Bytes) -> Bytes { throw future_error(future_errc::broken_promise); });
    Outcome o;
    EXPECT_NO_THROW(o = outcome_of([&] { return K::set_register_c0(receiver(), 1, 2); }));
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.code, ErrorCode::BrokenPromise);
    EXPECT_NO_THROW(o = outcome_of([&] {
                        return K::short_register_bit_operation(receiver(), 0, 1, 0, 0, 0, 0, 0);
                    }));
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.code, ErrorCode::BrokenPromise);

    device->set_answer_filter([](Bytes) -> Bytes { throw std::runtime_error("not ours"); });
    EXPECT_NO_THROW(o = outcome_of([&] { return K::set_register_fa(receiver(), 1); }));
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.code, ErrorCode::UnexpectedException);
    device->set_answer_filter({});

    // A device being destroyed refuses the request itself.
    device->refuse_next_request();
    EXPECT_NO_THROW(o = outcome_of([&] { return K::set_register_b2_action2(receiver()); }));
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.code, ErrorCode::DeviceRemoved);
}

TEST_F(Kxp10Commands, SetDfuControlAwaitsNoAnswer) {
    struct Case {
        Bytes parameters;
        Bytes request;
    };
    const std::vector<Case> cases = {
        {{}, long_request({0x11, 0xFF, 0x82, 0xF5, 0x01})},
        {{0xA1}, long_request({0x11, 0xFF, 0x82, 0xF5, 0x01, 0x00, 0x00, 0x00, 0xA1})},
        {{0xA1, 0xA2, 0xA3, 0xA4, 0xA5},
         long_request({0x11, 0xFF, 0x82, 0xF5, 0x01, 0x00, 0x00, 0x00, 0xA1, 0xA2, 0xA3})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parameters.size());
        reset();
        // Its error reply comes once the command is done; nothing waits for
        // it.
        sim->error_reply({0x82, 0xF5}, Kxp10Error::InvalidValue);
        sim->hardware()->hold_replies(true);
        EXPECT_TRUE(waited(K::set_dfu_control(receiver(), 0x01, c.parameters)));
        ASSERT_EQ(sim->requests().size(), 1u);
        EXPECT_EQ(sim->requests()[0], c.request);
        EXPECT_EQ(sim->hardware()->held_count(), 1u);
        sim->hardware()->hold_replies(false);
        sim->hardware()->release_held();
        // The late reply ends no later request.
        u32 value = 0;
        EXPECT_TRUE(K::read_register_c0(receiver(), &value));
        EXPECT_EQ(value, 0x5Au);
    }
    // A write that cannot be made fails it.
    reset();
    sim->hardware()->add_rule(SimRule::fail_write().on(0x82));
    EXPECT_EQ(code_of(K::set_dfu_control(receiver(), 0x01, {})), ErrorCode::WriteError);
}

TEST_F(Kxp10Commands, ConnectionStateActionIsDoubledToEightBits) {
    for (auto [action, sent] :
         std::vector<std::pair<u8, Byte>>{{0, 0}, {1, 2}, {0x41, 0x82}, {0x80, 0}, {0xFF, 0xFE}}) {
        SCOPED_TRACE(static_cast<int>(action));
        reset();
        EXPECT_TRUE(waited(K::set_receiver_connection_state(receiver(), action)));
        ASSERT_EQ(sim->requests().size(), 1u);
        EXPECT_EQ(sim->requests()[0], (Bytes{0x10, 0xFF, 0x80, 0x02, sent, 0x00, 0x00}));
    }
}

// Bit `bit` modulo 32 of the first byte of register 0x03; bits 8 and above
// rewrite the register as it was.
TEST_F(Kxp10Commands, Register03BitIsSetInTheFirstByte) {
    struct Case {
        u32 bit;
        Byte first;
    };
    for (const Case c :
         {Case{0, 0x11}, Case{1, 0x12}, Case{4, 0x10}, Case{7, 0x90}, Case{8, 0x10}, Case{9, 0x10},
          Case{31, 0x10}, Case{32, 0x11}, Case{33, 0x12}, Case{0xFFFFFFFF, 0x10}}) {
        SCOPED_TRACE(c.bit);
        reset();
        sim->set_short(0x03, {0x10, 0x20, 0x30});
        EXPECT_TRUE(K::set_register_03_bit(receiver(), c.bit));
        const auto sent = sim->requests();
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[1], (Bytes{0x10, 0xFF, 0x80, 0x03, c.first, 0x20, 0x30}));
    }
    // The write's own failure is reported.
    reset();
    sim->error_reply({0x80, 0x03}, Kxp10Error::InvalidValue);
    const Outcome o = outcome_of([&] { return K::set_register_03_bit(receiver(), 0); });
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.code, ErrorCode::Kxp10InvalidValue);
    EXPECT_EQ(sim->requests().size(), 2u);
}

TEST_F(Kxp10Commands, ActivityTakesSixBytes) {
    EXPECT_EQ(K::read_register_b3(receiver()), (Bytes{1, 2, 3, 4, 5, 6}));
    device->set_answer_filter(cut_to(10));
    EXPECT_EQ(K::read_register_b3(receiver()), (Bytes{1, 2, 3, 4, 5, 6}));
    device->set_answer_filter(cut_to(9));
    EXPECT_TRUE(K::read_register_b3(receiver()).empty());
    EXPECT_EQ(get_last_error().code, ErrorCode::CommandResponseTooShort);
}

// Reads of register 0xB5 take only the answer of their page; an error
// reply carries no page and ends any of them.
TEST_F(Kxp10Commands, PagedReadsMatchTheirPage) {
    Bytes other_page(20, 0);
    other_page[0] = 0x11;
    other_page[1] = 0xFF;
    other_page[2] = 0x83;
    other_page[3] = 0xB5;
    other_page[4] = 0x22;
    other_page[11] = 0x09;
    sim->hardware()->add_rule(SimRule::answer()
                                  .on(0x83)
                                  .when([](const Bytes& r) { return r[3] == 0xB5; })
                                  .preceded_by(other_page));
    PairingInfo info;
    ASSERT_TRUE(waited(K::read_pairing_info(receiver(), 1), info));
    EXPECT_EQ(info, (PairingInfo{0x02, 0x05, 0x1234}));
    // The simulation counts a report once its read handlers have it, which can
    // be after the answer has completed the read.
    EXPECT_TRUE(eventually([&] { return sim->hardware()->delivered_count() == 2u; }));

    sim->error_reply({0x83, 0xB5}, Kxp10Error::UnknownDevice);
    EXPECT_EQ(code_of(K::read_pairing_info(receiver(), 1)), ErrorCode::Kxp10UnknownDevice);
}

// Receiver notifications arriving while a request waits are no answer to
// it; the device reports them as events.
TEST_F(Kxp10Commands, NotificationsDoNotAnswerRequests) {
    class Reports : public Subscriber<IIDevice::Report> {
    public:
        void onReport(const std::vector<Byte>& report, u32, u32,
                      IIDevice::ReportType type) override {
            std::lock_guard lock(mutex);
            seen.emplace_back(report, type);
        }
        std::vector<std::pair<Bytes, IIDevice::ReportType>> taken() {
            std::lock_guard lock(mutex);
            return seen;
        }

    private:
        std::mutex mutex;
        std::vector<std::pair<Bytes, IIDevice::ReportType>> seen;
    } reports;
    reports.Subscriber<IIDevice::Report>::subscribe(
        std::shared_ptr<Producer<IIDevice::Report>>(device), immediate_executor());

    sim->hardware()->hold_replies(true);
    auto answer = K::read_dfu_control(receiver());
    ASSERT_TRUE(sim->wait_for_requests(1));
    sim->notify(0x02, 0x41, {0x04, 0x61, 0xB0});
    sim->notify(0xFF, 0x4B, {0x01, 0x00, 0x00, 0x00, 0x05});
    ASSERT_TRUE(sim->hardware()->settle());
    EXPECT_FALSE(answer.state()->is_ready());
    sim->hardware()->hold_replies(false);
    sim->hardware()->release_held();
    EXPECT_EQ(answer.get(), (K::DfuControlInfo{true, 0x2A, 0x05}));
    ASSERT_TRUE(sim->hardware()->settle());

    const auto seen = reports.taken();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].first, (Bytes{0x10, 0x02, 0x41, 0x04, 0x61, 0xB0, 0x00}));
    EXPECT_EQ(seen[0].second, IIDevice::ReportType::FeatureEvent);
    EXPECT_EQ(seen[1].first.size(), 20u);
    EXPECT_EQ(seen[1].second, IIDevice::ReportType::FeatureEvent);
    EXPECT_EQ(seen[2].second, IIDevice::ReportType::Reply);
}

} // namespace
} // namespace tarnic::test
