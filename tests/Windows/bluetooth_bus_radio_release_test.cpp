// Stack queries of the classic Bluetooth bus that run while a radio is
// released: the released radio's handle is closed by the HID bus and its
// value may be given to the next radio that opens.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <tuple>
#include <utility>

#include "Windows/bluetooth_fixture.h"

namespace tarnic::test {
namespace {

constexpr auto kHeldWait = std::chrono::seconds(20);
constexpr u64 kPairedAddress = 0x02A1B2C3D4E5;

// Ends a hold on every way out of a test, before the threads it holds are
// waited for.
class HoldEnd {
public:
    explicit HoldEnd(SimHoldPoint& point) : point_(point) {}
    ~HoldEnd() { point_.hold(false); }
    HoldEnd(const HoldEnd&) = delete;
    HoldEnd& operator=(const HoldEnd&) = delete;

private:
    SimHoldPoint& point_;
};

TEST_F(BluetoothBusTest, AQueryNeverAsksARadioReleasedWhileItRanNorTheOneGivenItsHandleValue) {
    // Radios 2 to 5 are removed while the query runs; 6 to 9 arrive then,
    // each with the value of the handle closed just before, unless another
    // thread of the process took that value first.
    constexpr int kReleased = 4;
    add_radio(1);
    answer(1, kPairedAddress, stack_answer(false, true));
    for (int k = 0; k < kReleased; ++k) {
        add_radio(2 + k);
        answer(2 + k, kPairedAddress, stack_answer(false, true));
        answer(2 + kReleased + k, kPairedAddress, stack_answer(true, true, L"newcomer"));
    }
    ASSERT_TRUE(bus->start());

    // The query is held as it asks radio 1.
    system->radios().calls().hold(true);
    auto query = std::async(std::launch::async, [&] {
        bool connected = false;
        std::string radio = "none";
        const bool ok =
            bus->get_connect_state_via_bgdi(kPairedAddress, 2, &connected, &radio, nullptr);
        return std::make_tuple(ok, connected, radio);
    });
    HoldEnd ending(system->radios().calls());
    ASSERT_TRUE(system->radios().calls().wait_held(kHeldWait));

    bool reused = false;
    for (int k = 0; k < kReleased && !reused; ++k) {
        const int removed = 2 + k;
        const int arriving = 2 + kReleased + k;
        const HANDLE freed = handle_of(removed);
        broadcast(DBT_DEVICEQUERYREMOVE, handle_broadcast(freed, notification_of(removed)));
        ASSERT_FALSE(is_open(removed));
        add_radio(arriving);
        system->reuse_handle_value(freed);
        radio_broadcast(DBT_DEVICEARRIVAL, arriving);
        ASSERT_TRUE(is_open(arriving));
        reused = handle_of(arriving) == freed;
    }
    ASSERT_TRUE(reused) << "no value was given again";

    system->radios().calls().hold(false);
    const auto [ok, connected, radio] = query.get();
    EXPECT_TRUE(ok);
    EXPECT_FALSE(connected) << "answered through " << radio << ", a radio being removed";
    EXPECT_EQ(radio, "");
    // Asked now, a newcomer answers for itself.
    bool now = false;
    std::string through = "none";
    EXPECT_TRUE(bus->get_connect_state_via_bgdi(kPairedAddress, 2, &now, &through, nullptr));
    EXPECT_TRUE(now);
    EXPECT_NE(through.find("#radio"), std::string::npos) << through;
}

TEST_F(BluetoothBusTest, ARadiosReleaseWaitsForThePairingCheckThatAsksItsHandle) {
    add_radio(2);
    ASSERT_TRUE(bus->start());
    // Radio 2 no longer remembers the device; radio 3 would.
    answer(2, kPairedAddress, stack_answer(false, false));
    answer(3, kPairedAddress, stack_answer(false, true));

    // The check has taken radio 2's handle and is held as it asks.
    system->radios().calls().hold(true);
    auto check = std::async(std::launch::async, [&] {
        std::string radio = radio_path(2);
        const bool ok = bus->verify_pairing(kPairedAddress, radio, 2);
        return std::make_pair(ok, radio);
    });
    HoldEnd ending(system->radios().calls());
    ASSERT_TRUE(system->radios().calls().wait_held(kHeldWait));

    // Radio 2's removal is asked meanwhile. Its handle may close only once
    // the check is done with it; were it closed at once, radio 3 would take
    // its value and answer the check.
    const HANDLE asked = handle_of(2);
    auto removal = std::async(std::launch::async, [&] {
        send_device_change(win32->window(), DBT_DEVICEQUERYREMOVE,
                           handle_broadcast(asked, notification_of(2)));
    });
    ASSERT_TRUE(eventually([&] {
        return bus->releases_waiting_for_test() == 1 ||
               removal.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    if (removal.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        add_radio(3);
        system->reuse_handle_value(asked);
        radio_broadcast(DBT_DEVICEARRIVAL, 3);
        ASSERT_EQ(handle_of(3), asked) << "the value was not given again";
    }
    system->radios().calls().hold(false);
    const auto [ok, radio] = check.get();
    removal.get();
    manager->drain();
    EXPECT_TRUE(ok);
    EXPECT_EQ(radio, "") << "answered by another radio than the one asked";
    EXPECT_FALSE(is_open(2));
    EXPECT_EQ(bus->releases_waiting_for_test(), 0u);
}

} // namespace
} // namespace tarnic::test
