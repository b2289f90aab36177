#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "async/continuation.h"
#include "async/future.h"
#include "device/tarnic_exceptions.h"
#include "receiver/kxp10_command.h"
#include "receiver/receiver_fixture.h"

namespace tarnic::test {
namespace {

using K = KXP10Command;
using Value = std::array<Byte, 3>;
using Name = K::ReceiverPairedDeviceNameResponse;

class Kxp10BitOperation : public ReceiverTest {
protected:
    void reset(Value register_value) {
        sim->hardware()->clear_rules();
        sim->clear_requests();
        device->set_answer_filter({});
        sim->set_short(0x00, register_value);
    }
};

// Read, then write (byte and not clear) or set, only when that changes the
// register.
TEST_F(Kxp10BitOperation, WritesOnlyAChange) {
    struct Case {
        const char* name;
        Value before;
        Value set;
        Value clear;
        std::optional<Value> written;
        std::size_t cut = 20;
    };
    const std::vector<Case> cases = {
        {"set bit already set", {0x00, 0x01, 0x00}, {0x00, 0x01, 0x00}, {}, std::nullopt},
        {"no masks", {0x12, 0x34, 0x56}, {}, {}, std::nullopt},
        {"clear bit already clear", {0x00, 0x01, 0x00}, {}, {0x00, 0x08, 0x00}, std::nullopt},
        {"clear", {0x00, 0x09, 0x00}, {}, {0x00, 0x08, 0x00}, Value{0x00, 0x01, 0x00}},
        {"set", {0x00, 0x01, 0x00}, {0x00, 0x08, 0x00}, {}, Value{0x00, 0x09, 0x00}},
        {"set and clear",
         {0x00, 0x01, 0x00},
         {0x00, 0x08, 0x00},
         {0x00, 0x08, 0x00},
         Value{0x00, 0x09, 0x00}},
        {"every byte",
         {0x0F, 0xF0, 0x55},
         {0x10, 0x01, 0xAA},
         {0x0F, 0x00, 0x55},
         Value{0x10, 0xF1, 0xAA}},
        // Handed only five bytes, bytes 5 and 6 read as 0.
        {"short read", {0x12, 0x34, 0x56}, {0x00, 0x01, 0x02}, {}, Value{0x12, 0x01, 0x02}, 5},
    };
    for (bool sync : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (sync ? " (waited)" : ""));
            reset(c.before);
            device->set_answer_filter(cut_to(c.cut));
            const auto call = [&] {
                if (sync)
                    return K::short_register_bit_operation(receiver(), 0x00, c.set[0], c.set[1],
                                                           c.set[2], c.clear[0], c.clear[1],
                                                           c.clear[2]);
                return wait_result(K::short_register_bit_operation_async(
                    receiver(), 0x00, c.set[0], c.set[1], c.set[2], c.clear[0], c.clear[1],
                    c.clear[2]));
            };
            const Outcome o = outcome_of(call);
            EXPECT_TRUE(o.ok);
            EXPECT_EQ(o.code, ErrorCode::Success);
            const auto sent = sim->requests();
            ASSERT_EQ(sent.size(), c.written ? 2u : 1u);
            EXPECT_EQ(sent[0], (Bytes{0x10, 0xFF, 0x81, 0x00, 0x00, 0x00, 0x00}));
            if (!c.written) continue;
            const Value w = *c.written;
            EXPECT_EQ(sent[1], (Bytes{0x10, 0xFF, 0x80, 0x00, w[0], w[1], w[2]}));
            EXPECT_EQ(sim->short_value(0x00), w);
        }
    }
}

TEST_F(Kxp10BitOperation, FailuresEndTheChainWithTheirOwnError) {
    struct Case {
        const char* name;
        std::function<void(SimReceiver&)> fault;
        ErrorCode code;
        std::size_t requests;
        bool silent = false;
    };
    const std::vector<Case> cases = {
        {"read error",
         [](SimReceiver& s) {
             s.error_reply({0x81, 0x00}, Kxp10Error::InvalidValue);
         },
         ErrorCode::Kxp10InvalidValue, 1},
        {"write error",
         [](SimReceiver& s) {
             s.error_reply({0x80, 0x00}, Kxp10Error::ConnectFail);
         },
         ErrorCode::Kxp10ConnectFail, 2},
        {"read silent",
         [](SimReceiver& s) {
             s.silence({0x81, 0x00});
         },
         ErrorCode::NoResponse, 1, true},
        {"write silent",
         [](SimReceiver& s) {
             s.silence({0x80, 0x00});
         },
         ErrorCode::NoResponse, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh receiver: one whose answer was lost has the next answer
        // of that register taken for the lost one.
        TearDown();
        make();
        reset({0x00, 0x01, 0x00});
        c.fault(*sim);
        auto run = [&] {
            return code_of(
                K::short_register_bit_operation_async(receiver(), 0x00, 0x00, 0x08, 0, 0, 0, 0));
        };
        // The read is answered within the time-out of a silent write.
        EXPECT_EQ(c.silent ? with_short_timeout(run, kPatientTimeoutMs) : run(), c.code);
        EXPECT_EQ(sim->requests().size(), c.requests);
    }
    // The exception is the error reply's own class.
    TearDown();
    make();
    reset({0x00, 0x01, 0x00});
    sim->error_reply({0x81, 0x00}, Kxp10Error::UnknownDevice);
    auto f = K::short_register_bit_operation_async(receiver(), 0x00, 0x00, 0x08, 0, 0, 0, 0);
    EXPECT_THROW(f.get(), TarnicExceptionKxp10UnknownDevice);
}

// The write is decided on the device's job queue: while that queue is busy
// after the read was answered, nothing is written.
TEST_F(Kxp10BitOperation, TheWriteIsDecidedOnTheDevicesJobQueue) {
    reset({0x00, 0x01, 0x00});
    sim->hardware()->hold_replies(true);
    auto f = K::short_register_bit_operation_async(receiver(), 0x00, 0x00, 0x08, 0, 0, 0, 0);
    ASSERT_TRUE(sim->wait_for_requests(1));

    // Not a future: the worker must not block on one.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
        void release() {
            {
                std::lock_guard lock(mutex);
                open = true;
            }
            changed.notify_all();
        }
    } gate;
    auto busy = async(
        manager->get_executor(),
        [&gate] {
            std::unique_lock lock(gate.mutex);
            gate.changed.wait(lock, [&] { return gate.open; });
        },
        "test blocks the queue");
    struct Release {
        Gate& gate;
        ~Release() { gate.release(); }
    } release_on_exit{gate};

    sim->hardware()->hold_replies(false);
    sim->hardware()->release_held();
    EXPECT_TRUE(sim->hardware()->settle());
    EXPECT_EQ(sim->requests().size(), 1u);
    gate.release();
    busy.get();
    f.get();
    EXPECT_EQ(sim->requests().size(), 2u);
}

// ---- names ----

class Kxp10Names : public ReceiverTest {
protected:
    // A name of `length` bytes with every byte value, zero bytes included.
    static std::string name_of(std::size_t length) {
        std::string name;
        for (std::size_t i = 0; i < length; ++i)
            name.push_back(static_cast<char>(i % 7 == 3 ? 0 : 'A' + i % 26));
        return name;
    }
    std::vector<Bytes> name_requests() {
        std::vector<Bytes> out;
        for (const Bytes& r : sim->requests())
            if (r[2] == 0x83 && r[3] == 0xB5) out.push_back(r);
        return out;
    }
    Name read(u32 slot, u32 part) {
        auto f = K::read_receiver_paired_device_name(receiver(), slot, part);
        return f.get();
    }
};

// A receiver of kind 0 answers a name in parts: the first announces the
// length, and as many further parts are read as that calls for.
TEST_F(Kxp10Names, KindZeroJoinsTheParts) {
    device->kind = 0;
    struct Case {
        std::size_t length;
        std::size_t requests;
    };
    for (const Case c :
         {Case{0, 1}, Case{1, 1}, Case{5, 1}, Case{13, 1}, Case{14, 2}, Case{20, 2}, Case{27, 2},
          Case{28, 3}, Case{41, 3}, Case{42, 4}, Case{254, 19}, Case{255, 19}}) {
        SCOPED_TRACE(c.length);
        sim->clear_requests();
        const std::string name = name_of(c.length);
        sim->set_device_name(2, name, true);
        const Name got = read(2, 0);
        EXPECT_EQ(got.name, name);
        EXPECT_EQ(got.name.size(), c.length);
        EXPECT_EQ(got.length, c.length);
        const auto sent = name_requests();
        ASSERT_EQ(sent.size(), c.requests);
        for (std::size_t i = 0; i < sent.size(); ++i)
            EXPECT_EQ(sent[i],
                      (Bytes{0x10, 0xFF, 0x83, 0xB5, 0x63, static_cast<Byte>(i + 1), 0x00}));
    }
}

// The longest name the announced length allows: 255 bytes in 19 parts,
// zero bytes and all.
TEST_F(Kxp10Names, LongestKindZeroNameTakesNineteenRequests) {
    device->kind = 0;
    std::string name;
    for (int i = 0; i < 255; ++i)
        name.push_back(static_cast<char>(255 - i));
    name[100] = '\0';
    name[254] = '\0';
    sim->set_device_name(5, name, true);
    const Name got = read(5, 0);
    EXPECT_EQ(got.length, 255u);
    ASSERT_EQ(got.name.size(), 255u);
    EXPECT_EQ(got.name, name);
    EXPECT_EQ(name_requests().size(), 19u);
    EXPECT_EQ(name_requests().back(), (Bytes{0x10, 0xFF, 0x83, 0xB5, 0x66, 19, 0x00}));
}

// A part asked for by number, or a name from another kind of receiver, is
// one answer's record and one request.
TEST_F(Kxp10Names, SingleAnswers) {
    device->kind = 0;
    const std::string name = name_of(40);
    sim->set_device_name(1, name, true);
    EXPECT_EQ(read(1, 1), (Name{name.substr(0, 13), 40}));
    EXPECT_EQ(read(1, 3), (Name{name.substr(27, 13) + std::string(1, '\0'), 0}));
    EXPECT_EQ(name_requests(), (std::vector<Bytes>{{0x10, 0xFF, 0x83, 0xB5, 0x62, 0x01, 0x00},
                                                   {0x10, 0xFF, 0x83, 0xB5, 0x62, 0x03, 0x00}}));

    // Other kinds: byte 5 is the length, at most 14 bytes are taken.
    device->kind = 2;
    struct Case {
        Byte length;
        std::size_t taken;
    };
    const std::string bytes = "ABCDEFGHIJKLMN";
    for (const Case c : {Case{0, 0}, Case{5, 5}, Case{14, 14}, Case{20, 14}, Case{255, 14}}) {
        SCOPED_TRACE(static_cast<int>(c.length));
        sim->clear_requests();
        std::vector<Byte> rest{c.length};
        rest.insert(rest.end(), bytes.begin(), bytes.end());
        sim->set_page(0xB5, 0x44, rest);
        EXPECT_EQ(read(4, 0), (Name{bytes.substr(0, c.taken), 0}));
        EXPECT_EQ(name_requests(),
                  (std::vector<Bytes>{{0x10, 0xFF, 0x83, 0xB5, 0x44, 0x00, 0x00}}));
    }
    // Zero bytes inside the length are name bytes.
    sim->set_page(0xB5, 0x44, {6, 'a', 0, 'b', 0, 0, 'c'});
    EXPECT_EQ(read(4, 0).name, std::string("a\0b\0\0c", 6));
}

// A failed part fails the whole name with its own error; the parts already
// asked for are still sent.
TEST_F(Kxp10Names, AFailedPartFailsTheName) {
    device->kind = 0;
    struct Case {
        const char* name;
        std::optional<Byte> part;
        bool silent;
        ErrorCode code;
        std::size_t requests;
    };
    const std::vector<Case> cases = {
        {"first part", 1, false, ErrorCode::Kxp10UnknownDevice, 1},
        {"third part", 3, false, ErrorCode::Kxp10UnknownDevice, 5},
        {"last part", 5, false, ErrorCode::Kxp10UnknownDevice, 5},
        {"second part silent", 2, true, ErrorCode::NoResponse, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim->hardware()->clear_rules();
        sim->clear_requests();
        // 60 bytes: parts 1 to 5.
        sim->set_device_name(3, name_of(60), true);
        const SimRegister target{0x83, 0xB5, 0x64, c.part};
        if (c.silent)
            sim->silence(target);
        else
            sim->error_reply(target, Kxp10Error::UnknownDevice);
        auto run = [&] { return code_of(K::read_receiver_paired_device_name(receiver(), 3, 0)); };
        // Part 1 is answered within the time-out of a silent part.
        EXPECT_EQ(c.silent ? with_short_timeout(run, kPatientTimeoutMs) : run(), c.code);
        EXPECT_TRUE(sim->wait_for_requests(c.requests));
        ASSERT_TRUE(manager->drain());
        EXPECT_EQ(name_requests().size(), c.requests);
    }
    // A name read of another kind fails the same way.
    device->kind = 1;
    sim->error_reply({0x83, 0xB5}, Kxp10Error::InvalidValue);
    EXPECT_EQ(code_of(K::read_receiver_paired_device_name(receiver(), 3, 0)),
              ErrorCode::Kxp10InvalidValue);
}

} // namespace
} // namespace tarnic::test
