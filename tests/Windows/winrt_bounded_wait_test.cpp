// The bounded wait on a Windows Runtime operation and the set of pending
// operations whose end cancels it.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "bluetooth/winrt_async.h"
#include "support/job_probe.h"
#include "support/winrt_substitute_win.h"

namespace tarnic::test {
namespace {

using namespace tarnic::winrt;

using StatusOperation = SubstituteOperation<GattCommunicationStatus>;

class WinRTBoundedWait : public ::testing::Test {
protected:
    void TearDown() override {
        operation_wait_bound_ms() = saved;
        EXPECT_EQ(StatusOperation::alive_count(), 0);
    }
    const u32 saved = operation_wait_bound_ms().load();
};

TEST_F(WinRTBoundedWait, AnOperationThatEndsGivesItsResult) {
    auto op = winrt::make<StatusOperation>();
    std::thread completer([&] { op->complete(GattCommunicationStatus::Unreachable); });
    auto pending = std::make_shared<PendingOperations>();
    EXPECT_EQ(wait_bounded<GattCommunicationStatus>(op, pending),
              GattCommunicationStatus::Unreachable);
    completer.join();
}

TEST_F(WinRTBoundedWait, ExpiryCancelsTheOperationAndFails) {
    operation_wait_bound_ms() = 50;
    auto op = winrt::make<StatusOperation>();
    op->ignore_cancel();
    const int cancels = substitute_cancels().load();
    expect_failure([&] { wait_bounded<GattCommunicationStatus>(op); }, "wait_results failed",
                   kWaitTimedOut);
    EXPECT_EQ(substitute_cancels().load(), cancels + 1);
    op->finish(AsyncStatus::Canceled);
}

// A wait of a device (the child set) ends when the device cancels its
// operations, when the bus (the parent) stops, and at once when it starts
// after the bus has stopped; the operation is cancelled each time.
TEST_F(WinRTBoundedWait, TheOwnersEndCancelsTheWait) {
    enum class End { ChildCancels, ParentStops, ParentStoppedBefore };
    for (End end : {End::ChildCancels, End::ParentStops, End::ParentStoppedBefore}) {
        SCOPED_TRACE(static_cast<int>(end));
        auto parent = std::make_shared<PendingOperations>();
        auto child = std::make_shared<PendingOperations>(parent);
        if (end == End::ParentStoppedBefore) parent->stop();
        auto op = winrt::make<StatusOperation>();
        op->ignore_cancel();
        const int cancels = substitute_cancels().load();
        gate done;
        std::thread waiter([&] {
            expect_failure([&] { wait_bounded<GattCommunicationStatus>(op, child); },
                           "wait_results failed", kWaitCancelled);
            done.open();
        });
        if (end != End::ParentStoppedBefore) {
            ASSERT_TRUE(eventually([&] { return op->has_handler(); }));
            if (end == End::ChildCancels) child->cancel_all();
            if (end == End::ParentStops) parent->stop();
        }
        EXPECT_TRUE(done.wait_for(std::chrono::seconds(10)));
        if (!done.wait_for(std::chrono::milliseconds(0))) op->complete();
        waiter.join();
        EXPECT_EQ(substitute_cancels().load(), cancels + 1);
        op->finish(AsyncStatus::Canceled);
    }
}

} // namespace
} // namespace tarnic::test
