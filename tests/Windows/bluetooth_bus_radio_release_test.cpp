// Stack queries of the classic Bluetooth bus that run while a radio is
// released: the released radio's handle is closed by the HID bus and its
// value may be given to the next radio that opens.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Windows/bluetooth_fixture.h"

namespace tarnic::test {
namespace {

constexpr auto kHeldWait = std::chrono::seconds(20);
constexpr u64 kPairedAddress = 0x02A1B2C3D4E5;

using Events = std::vector<std::string>;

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

// A radio pulled out gets no removal query, only the handle's "remove
// pending" or "remove complete", and the interface's removal some time
// later; the HID bus closes the radio's handle on whichever removal message
// its handle gets. A radio plugged meanwhile, whose path comes first, is
// given the closed value. A query never reaches the pulled radio's handle:
// the device connected through the new radio is read as connected through
// it, and the pulled radio's removal leaves the device alone.
class BluetoothPulledRadioTest : public BluetoothBusTest,
                                 public ::testing::WithParamInterface<UINT> {};

TEST_P(BluetoothPulledRadioTest, ARadioWhoseHandleClosesIsOutOfEveryQueryBeforeItCloses) {
    // Radios 2 to 7 are pulled in turn, and 10 to 15 plugged, until one is
    // given the value closed just before (another thread of the process may
    // take it first).
    constexpr int kTries = 6;
    for (int k = 0; k < kTries; ++k) {
        add_radio(2 + k);
        answer(2 + k, kPairedAddress, stack_answer(false, true));
        answer(10 + k, kPairedAddress, stack_answer(true, true));
    }
    ASSERT_TRUE(bus->start());
    radio_events.log.take();
    int pulled = 0;
    int plugged = 0;
    for (int k = 0; k < kTries && !plugged; ++k) {
        const HANDLE freed = handle_of(2 + k);
        broadcast(GetParam(), handle_broadcast(freed, notification_of(2 + k)));
        EXPECT_FALSE(is_open(2 + k));
        // Asked of that radio alone, the pairing check reaches no handle.
        const std::size_t asked = system->radios().queries();
        std::string radio = radio_path(2 + k);
        EXPECT_FALSE(bus->verify_pairing(kPairedAddress, radio, 2));
        EXPECT_EQ(get_last_error().code, ErrorCode::NoBluetoothRadio);
        EXPECT_EQ(system->radios().queries(), asked) << "a query reached the closed handle";
        // Its devices and the pairing layer hear of it at once.
        EXPECT_EQ(radio_events.log.take(), (Events{"removal " + radio_path(2 + k)}));

        add_radio(10 + k);
        system->reuse_handle_value(freed);
        radio_broadcast(DBT_DEVICEARRIVAL, 10 + k);
        ASSERT_TRUE(is_open(10 + k));
        EXPECT_EQ(radio_events.log.take(), (Events{"arrival " + radio_path(10 + k)}));
        if (handle_of(10 + k) == freed) {
            pulled = 2 + k;
            plugged = 10 + k;
        }
    }
    ASSERT_NE(plugged, 0) << "no value was given again";

    stack_broadcast(plugged, kL2capEvent, l2cap(kPairedAddress, 0x13, true));
    auto device = bus->find_device(kPairedAddress);
    ASSERT_TRUE(device);
    EXPECT_TRUE(device->is_connected());
    EXPECT_EQ(device->radio({}, BluetoothMicrosoftDevice::kStoredRadioOnly), radio_path(plugged));
    std::string radio = radio_path(pulled);
    EXPECT_FALSE(device->verify_pairing(radio));
    EXPECT_EQ(get_last_error().code, ErrorCode::NoBluetoothRadio);

    BtDeviceEvents events;
    events.attach(device);
    radio_broadcast(DBT_DEVICEREMOVECOMPLETE, pulled);
    EXPECT_EQ(events.log.take(), Events{}) << "told of the pulled radio";
    EXPECT_TRUE(is_open(plugged));
    EXPECT_EQ(radio_events.log.take(), (Events{"removal " + radio_path(pulled)}));
    events.detach(device);
}

INSTANTIATE_TEST_SUITE_P(EveryRemovalMessage, BluetoothPulledRadioTest,
                         ::testing::Values(DBT_DEVICEQUERYREMOVE, DBT_DEVICEREMOVEPENDING,
                                           DBT_DEVICEREMOVECOMPLETE),
                         [](const ::testing::TestParamInfo<UINT>& info) {
                             switch (info.param) {
                             case DBT_DEVICEQUERYREMOVE: return std::string("QueryRemove");
                             case DBT_DEVICEREMOVEPENDING: return std::string("RemovePending");
                             default: return std::string("RemoveComplete");
                             }
                         });

// The HID bus ends before the classic bus and closes the radio handles still
// registered: the classic bus asks none of them again.
TEST_F(BluetoothBusTest, TheRadiosTheHidBusClosesAsItEndsAreAskedNoMore) {
    add_radio(1);
    add_radio(2);
    ASSERT_TRUE(bus->start());
    answer(1, kPairedAddress, stack_answer(true, true));
    std::weak_ptr<SimWin32Bus> weak = win32;
    win32.reset();
    ASSERT_TRUE(eventually([&] { return weak.expired(); }));
    EXPECT_EQ(system->radios().open_handles(), 0u);
    EXPECT_FALSE(is_open(1));
    EXPECT_FALSE(is_open(2));
    const std::size_t asked = system->radios().queries();
    bool connected = false;
    EXPECT_FALSE(bus->get_connect_state_via_bgdi(kPairedAddress, 2, &connected, nullptr, nullptr));
    EXPECT_EQ(get_last_error().code, ErrorCode::NoBluetoothRadio);
    EXPECT_EQ(system->radios().queries(), asked) << "a query reached a closed handle";
}

} // namespace
} // namespace tarnic::test
