#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bluetooth/winrt_bluetooth_bus_table.h"
#include "bluetooth/winrt_bluetooth_device_text.h"
#include "bluetooth/winrt_bluetooth_handler_gate.h"

namespace tarnic {
namespace {

TEST(WinRTBluetoothText, AddressTextAndNumberRoundTrip) {
    EXPECT_EQ(formatBluetoothAddress(std::vector<Byte>{0x02, 0x7f, 0x3d, 0x00, 0x0b, 0xff, 0x99}),
              "02:7f:3d:00:0b:ff");
    EXPECT_EQ(formatBluetoothAddress(std::vector<Byte>{1, 2, 3}), "");
    // The high two bytes of the 64-bit address are not part of the text.
    EXPECT_EQ(formatBluetoothAddress(u64{0xABCD027F3D000BFFull}), "02:7f:3d:00:0b:ff");
    EXPECT_EQ(parseAddress("02:7f:3d:00:0b:ff"), 0x027F3D000BFFull);
    EXPECT_EQ(formatBluetoothAddress(parseAddress("02:7f:3d:00:00:01")), "02:7f:3d:00:00:01");
}

TEST(WinRTBluetoothText, ParseAddressStopsAtTheFirstNonDigit) {
    struct Case {
        const char* text;
        u64 value;
    } cases[] = {
        {"", 0}, {"zz:00", 0}, {"12:3g:45", 0x123}, {"AB:cd", 0xABCD}, {":::", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseAddress(c.text), c.value) << c.text;
}

TEST(WinRTBluetoothText, AddressOfDeviceIdIsItsLast17Characters) {
    EXPECT_EQ(addressOfDeviceId("BluetoothLE#BluetoothLE02:7f:3d:00:00:ff-02:7f:3d:00:00:01"),
              "02:7f:3d:00:00:01");
    EXPECT_EQ(addressOfDeviceId("02:7f:3d:00:00:01"), "02:7f:3d:00:00:01");
    EXPECT_FALSE(addressOfDeviceId("7f:3d:00:00:01").has_value());
}

TEST(WinRTBluetoothText, NotificationBecomesA20ByteReport) {
    struct Case {
        std::size_t value_length;
        Byte report_id;
        u32 length;
    } cases[] = {
        {0, 0x10, 2}, {4, 0x10, 6}, {7, 0x10, 9}, {8, 0x11, 10}, {18, 0x11, 20}, {25, 0x11, 27},
    };
    for (const auto& c : cases) {
        std::vector<Byte> value(c.value_length);
        for (std::size_t i = 0; i < value.size(); ++i)
            value[i] = static_cast<Byte>(0xA0 + i);
        const auto out = notificationReport(value);
        ASSERT_EQ(out.report.size(), 20u) << c.value_length;
        EXPECT_EQ(out.report[0], c.report_id) << c.value_length;
        EXPECT_EQ(out.report[1], 0xFF);
        EXPECT_EQ(out.length, c.length) << c.value_length;
        for (std::size_t i = 2; i < 20; ++i) {
            const Byte expected = i - 2 < value.size() ? value[i - 2] : 0;
            EXPECT_EQ(out.report[i], expected) << c.value_length << " at " << i;
        }
    }
}

TEST(WinRTBluetoothText, ReportBecomesAn18BytePacketOrIsRefused) {
    std::vector<Byte> long_report(20);
    for (std::size_t i = 0; i < long_report.size(); ++i)
        long_report[i] = static_cast<Byte>(i + 1);
    auto packet = gattPacket(long_report);
    EXPECT_EQ(packet.refusal, ErrorCode::Success);
    EXPECT_EQ(packet.packet, std::vector<Byte>(long_report.begin() + 2, long_report.end()));

    const std::vector<Byte> short_report{0x10, 0xFF, 0x00, 0x1A, 0x01, 0x02, 0x03};
    packet = gattPacket(short_report);
    std::vector<Byte> expected{0x00, 0x1A, 0x01, 0x02, 0x03};
    expected.resize(18, 0);
    EXPECT_EQ(packet.packet, expected);

    EXPECT_EQ(gattPacket({0x10, 0xFF}).packet, std::vector<Byte>(18, 0));
    EXPECT_EQ(gattPacket({0x10}).refusal, ErrorCode::WriteTooShort);
    EXPECT_EQ(gattPacket({}).refusal, ErrorCode::WriteTooShort);
    EXPECT_EQ(gattPacket(std::vector<Byte>(21)).refusal, ErrorCode::WriteExceedsCollectionSize);
    EXPECT_TRUE(gattPacket(std::vector<Byte>(21)).packet.empty());
}

TEST(WinRTBluetoothText, PnpProductIdNeedsFiveBytes) {
    EXPECT_EQ(pnpProductId({0x01, 0x3D, 0x7F, 0x78, 0x56, 0x00, 0x01}), 0x5678u);
    EXPECT_EQ(pnpProductId({0x01, 0x3D, 0x7F, 0x34, 0x12}), 0x1234u);
    EXPECT_FALSE(pnpProductId({0x01, 0x3D, 0x7F, 0x34}).has_value());
    EXPECT_FALSE(pnpProductId({}).has_value());
}

TEST(WinRTBluetoothText, CapTextNeverSplitsACharacter) {
    EXPECT_EQ(capText("short", 8), "short");
    EXPECT_EQ(capText("abcdefgh", 4), "abcd");
    // "é" is two bytes: a cut between them keeps neither.
    EXPECT_EQ(capText("abc\xC3\xA9", 4), "abc");
    EXPECT_EQ(capText(std::string(300, 'x')).size(), kMaxDeviceTextBytes);
    // Binary bytes (a serial number) survive untouched below the cap.
    EXPECT_EQ(capText(std::string("AB\0\0", 4)), std::string("AB\0\0", 4));
}

TEST(WinRTBluetoothBusTable, ForgetsTheAddressHeardFromLongestAgo) {
    AdvertisementTable<int> table(3);
    table.insert("a", 1);
    table.insert("b", 2);
    table.insert("c", 3);
    ASSERT_NE(table.find("a"), nullptr); // heard again: "b" is now the oldest
    table.insert("d", 4);
    EXPECT_EQ(table.size(), 3u);
    EXPECT_EQ(table.find("b"), nullptr);
    EXPECT_EQ(*table.find("a"), 1);
    EXPECT_EQ(*table.find("d"), 4);
    // Replacing a present key makes no room.
    table.insert("d", 5);
    EXPECT_EQ(table.size(), 3u);
    EXPECT_EQ(*table.find("c"), 3);
    table.clear();
    EXPECT_EQ(table.size(), 0u);
}

TEST(WinRTBluetoothHandlerGate, CloseWaitsOutARunningPassAndRefusesLaterOnes) {
    HandlerGate gate;
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    std::thread handler([&] {
        auto pass = gate.enter();
        ASSERT_TRUE(pass);
        inside = true;
        while (!release)
            std::this_thread::yield();
        finished = true;
    });
    while (!inside)
        std::this_thread::yield();
    std::thread closer([&] {
        gate.close();
        // Close returned: the pass that was running has ended.
        EXPECT_TRUE(finished.load());
    });
    while (!gate.closed())
        std::this_thread::yield();
    EXPECT_FALSE(gate.enter());
    release = true;
    closer.join();
    handler.join();
}

// Shut refuses later passes like close, and returns with a pass of another
// thread still running.
TEST(WinRTBluetoothHandlerGate, ShutRefusesLaterPassesAndWaitsForNone) {
    HandlerGate gate;
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    std::thread handler([&] {
        auto pass = gate.enter();
        EXPECT_TRUE(pass);
        inside = true;
        while (!release)
            std::this_thread::yield();
    });
    while (!inside)
        std::this_thread::yield();
    gate.shut();
    EXPECT_TRUE(gate.closed());
    EXPECT_FALSE(gate.enter());
    release = true;
    handler.join();
}

TEST(WinRTBluetoothHandlerGate, ClosingFromInsideOwnPassDoesNotWaitForItself) {
    HandlerGate gate;
    auto outer = gate.enter();
    ASSERT_TRUE(outer);
    {
        auto nested = gate.enter();
        EXPECT_TRUE(nested);
        gate.close();
    }
    EXPECT_FALSE(gate.enter());
}

// A thread closing the gate's owner from inside its pass is excused: no
// close waits for it any more, and it knows it, as it knows it closes from
// inside. Gates of another owner still wait for it.
TEST(WinRTBluetoothHandlerGate, APassWhoseThreadClosesTheOwnerIsNotWaitedFor) {
    int owner = 0;
    int other_owner = 0;
    HandlerGate gate(&owner);
    HandlerGate other(&other_owner);
    std::atomic<bool> excused{false};
    std::atomic<bool> release{false};
    std::thread handler([&] {
        auto pass = gate.enter();
        auto other_pass = other.enter();
        EXPECT_TRUE(HandlerGate::excuse_calling_thread(&owner));
        EXPECT_TRUE(gate.excused_here());
        EXPECT_FALSE(other.excused_here());
        excused = true;
        while (!release)
            std::this_thread::yield();
    });
    while (!excused)
        std::this_thread::yield();
    EXPECT_FALSE(gate.excused_here()) << "only the excused thread is";
    EXPECT_FALSE(HandlerGate::excuse_calling_thread(&owner)) << "this thread is inside no pass";
    // Closes `g` on a thread of its own, then sets `done`.
    auto close_aside = [](HandlerGate& g, std::atomic<bool>& done) {
        return std::thread([&g, &done] {
            g.close();
            done = true;
        });
    };
    std::atomic<bool> closed{false};
    std::thread closer = close_aside(gate, closed);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!closed && std::chrono::steady_clock::now() < limit)
        std::this_thread::yield();
    EXPECT_TRUE(closed.load()) << "close waited for an excused pass";
    std::atomic<bool> other_closed{false};
    std::thread other_closer = close_aside(other, other_closed);
    while (HandlerGate::closers_waiting() == 0 && !other_closed)
        std::this_thread::yield();
    EXPECT_FALSE(other_closed.load()) << "another owner's gate waits as before";
    release = true;
    handler.join();
    closer.join();
    other_closer.join();
    EXPECT_TRUE(other_closed.load());
}

} // namespace
} // namespace tarnic
