/*
 * Runs a Win32Device through opening, reading, writing, removal, closing and destruction against a
 * simulated HID interface, and checks both ends: the events the device publishes and what the
 * interface saw. Reads are published from the device's own read thread, so tests wait with
 * wait_count or eventually before they look at the log, and state shared with a hook is atomic or
 * locked. Several tests fix one interleaving by holding a write in the simulated driver or the
 * reader inside its handler, act meanwhile, and then let go. Counts of open handles and of I/O on
 * released handles show whether a handle was given up in the right order.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Windows/win32_device_fixture.h"
#include "async/future_error.h"

namespace tarnic::test {
namespace {

using namespace std::chrono_literals;
using Kind = DeviceEvents::Kind;
using Bytes = std::vector<Byte>;

// An event report of 20 bytes, filled with `fill` after its header.
Bytes event_report(Byte marker, Byte fill = 0xA5) {
    // Byte 4 carries the marker, which is how later checks tell reports apart. event_report(3)
    // gives 11 FF 05 00 03 followed by fifteen fill bytes.
    Bytes r(20, fill);
    r[0] = 0x11;
    r[1] = 0xFF;
    r[2] = 0x05;
    r[3] = 0x00;
    r[4] = marker;
    return r;
}

// ---- reading

TEST_F(Win32DeviceTest, ReportsArePublishedInOrderEachAfterItsTraffic) {
    auto i = add(SimHidSetup::long_collection(0xB012));
    auto device = device_for(i);
    ASSERT_TRUE(device->open());
    // The first Read subscriber comes after the open and starts the thread.
    events.attach(device);
    // send returns how many open handles took the report, so 1 means the device got it and 0 means
    // nobody was listening.
    for (Byte n = 1; n <= 5; ++n)
        ASSERT_EQ(i->send(event_report(n)), 1u);
    // Waiting for the fifth Read is enough for the whole log, because the Traffic event of a
    // report comes before its Read.
    ASSERT_TRUE(events.wait_count(Kind::Read, 5));
    const auto log = events.events();
    ASSERT_EQ(log.size(), 10u);
    // Five reports give ten events in pairs. For k = 2 the pair is at indices 4 and 5 and both
    // carry marker 3.
    for (std::size_t k = 0; k < 5; ++k) {
        const auto& traffic = log[2 * k];
        const auto& read = log[2 * k + 1];
        EXPECT_EQ(traffic.kind, Kind::Traffic);
        EXPECT_EQ(read.kind, Kind::Read);
        EXPECT_EQ(read.report, event_report(static_cast<Byte>(k + 1)));
        EXPECT_EQ(traffic.report, read.report);
        EXPECT_EQ(traffic.code, 0u);
        EXPECT_EQ(read.value, 0u);
        EXPECT_EQ(read.length, 20u);
    }
    device->close();
}

TEST_F(Win32DeviceTest, AShortReportIsPublishedAtFullLengthWithZerosPastItsEnd) {
    auto i = add(SimHidSetup::long_collection(0xB012));
    auto device = device_for(i);
    events.attach(device);
    ASSERT_TRUE(device->open());
    // The first report fills its tail with 0xEE, so bytes left over in a reused buffer would show
    // up in the shorter report that follows.
    ASSERT_EQ(i->send(event_report(1, 0xEE)), 1u);
    ASSERT_EQ(i->send({0x11, 0xFF, 0x05, 0x00, 0x02}), 1u);
    ASSERT_TRUE(events.wait_count(Kind::Read, 2));
    // Index 3 stays zero because the sent byte is 0x00; indices 5 to 19 are zero because nothing
    // was sent for them.
    Bytes expected(20, 0);
    expected[0] = 0x11;
    expected[1] = 0xFF;
    expected[2] = 0x05;
    expected[4] = 0x02;
    const auto reads = events.of(Kind::Read);
    EXPECT_EQ(reads[1].report, expected) << "nothing of the report before shows through";
    EXPECT_EQ(reads[1].length, 20u);
    device->close();
}

// A removal while a read is pending has to surface as Unplug, then a failed Traffic and Read pair,
// then FastDisconnect. The object then refuses further use even when the same interface comes
// back.
TEST_F(Win32DeviceTest, ARemovedDeviceIsAnnouncedInOrderAndStaysRemoved) {
    auto i = add(SimHidSetup::long_collection(0xB012));
    auto device = device_for(i);
    events.attach_bus(host);
    events.attach(device);
    ASSERT_TRUE(device->open());
    ASSERT_EQ(i->send(event_report(1)), 1u);
    ASSERT_TRUE(events.wait_count(Kind::Read, 1));
    // The next read is pending when the device goes.
    i->unplug();
    ASSERT_TRUE(events.wait_count(Kind::FastDisconnect, 1));
    auto log = events.events();
    // Indices 0 and 1 are the Traffic and Read of the one good report, so the removal sequence
    // occupies 2 to 5.
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[2].kind, Kind::Unplug);
    EXPECT_EQ(log[2].path, i->library_path());
    EXPECT_EQ(log[3].kind, Kind::Traffic);
    EXPECT_TRUE(log[3].report.empty());
    // The failed Traffic event carries both the library's code and the Win32 error, the latter in
    // value. The Read event is checked for the Win32 error alone, with an empty report and length
    // 0.
    EXPECT_EQ(log[3].code, static_cast<u32>(ErrorCode::NotConnected));
    EXPECT_EQ(log[3].value, static_cast<u32>(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_EQ(log[4].kind, Kind::Read);
    EXPECT_TRUE(log[4].report.empty());
    EXPECT_EQ(log[4].value, static_cast<u32>(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_EQ(log[4].length, 0u);
    EXPECT_EQ(log[5].kind, Kind::FastDisconnect);

    // Plugging the interface in again proves that the refusal comes from state kept in the device
    // object and not from a missing path.
    i->plug();
    EXPECT_FALSE(device->open()) << "removed for good";
    EXPECT_EQ(last_error_pair().first, ErrorCode::DeviceRemoved);
    EXPECT_EQ(failure_code(device->write(event_report(2), false)), ErrorCode::DeviceRemoved);
    EXPECT_EQ(host->unplugged(), std::vector<std::string>{i->library_path()});
}

TEST_F(Win32DeviceTest, AReadThatFailsAtOnceOnARemovedDeviceIsItsOutcome) {
    auto i = add(SimHidSetup::long_collection(0xB012));
    auto device = device_for(i);
    events.attach_bus(host);
    ASSERT_TRUE(device->open());
    // Gone before the first read is issued: that read fails without pending.
    i->unplug();
    events.attach(device);
    ASSERT_TRUE(events.wait_count(Kind::FastDisconnect, 1));
    const auto log = events.events();
    // The same four events as for a pending read, without the two of an earlier report: Unplug,
    // Traffic, Read, FastDisconnect.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].kind, Kind::Unplug);
    EXPECT_EQ(log[1].value, static_cast<u32>(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_EQ(log[2].kind, Kind::Read);
    EXPECT_EQ(log[3].kind, Kind::FastDisconnect);
    EXPECT_FALSE(device->open());
    EXPECT_EQ(last_error_pair().first, ErrorCode::DeviceRemoved);
}

TEST_F(Win32DeviceTest, AReaderWhoseReadsFailAtOnceStopsWhenClosed) {
    auto i = add(SimHidSetup::long_collection(0xB012));
    auto device = device_for(i);
    // This error is not a removal, so the reader must keep trying. Reaching three Read events
    // shows that it did not stop at the first failure.
    i->fail_reads(ERROR_GEN_FAILURE);
    events.attach(device);
    ASSERT_TRUE(device->open());
    // Each failure is published, and the reader goes on after a pause.
    ASSERT_TRUE(events.wait_count(Kind::Read, 3));
    EXPECT_EQ(events.of(Kind::Read)[0].value, static_cast<u32>(ERROR_GEN_FAILURE));
    EXPECT_TRUE(closes_in_time(device)) << "the stop request was lost in a pause";
    EXPECT_EQ(system->io_on_released_handles(), 0u);
}

// The reader sits in a pending read after the first report, and close has to cancel it silently.
// The subscription outlives the close, so a plain reopen is enough to resume reading.
TEST_F(Win32DeviceTest, CloseEndsAPendingReadWithoutPublishingIt) {
    auto i = add(SimHidSetup::long_collection(0xB012));
    auto device = device_for(i);
    events.attach(device);
    ASSERT_TRUE(device->open());
    ASSERT_EQ(i->send(event_report(1)), 1u);
    ASSERT_TRUE(events.wait_count(Kind::Read, 1));
    device->close();
    EXPECT_EQ(system->open_handles(), 0u);
    // The two events are the Traffic and Read of the one report; a cancelled read adds neither.
    EXPECT_EQ(events.events().size(), 2u);
    // Opened again, it reads again: the subscriber still wants reports.
    ASSERT_TRUE(device->open());
    ASSERT_EQ(i->send(event_report(2)), 1u);
    ASSERT_TRUE(events.wait_count(Kind::Read, 2));
    device->close();
}

TEST_F(Win32DeviceTest, CloseFromAReadHandlerLetsTheThreadEndOnItsOwn) {
    auto i = add(SimHidSetup::long_collection(0xB012));
    auto device = device_for(i);
    std::atomic<bool> closed{false};
    events.set_hook([&](const DeviceEvents::Event& e) {
        // exchange lets only the first Read close the device. Without it the Read after the
        // reopening would close the device again.
        if (e.kind == Kind::Read && !closed.exchange(true)) device->close();
    });
    events.attach(device);
    ASSERT_TRUE(device->open());
    ASSERT_EQ(i->send(event_report(1)), 1u);
    // A thread cannot join itself, so a close made on the reader cannot wait for the reader's end.
    // The handle's release is therefore polled for.
    ASSERT_TRUE(eventually([&] { return closed.load() && system->open_handles() == 0; }));
    EXPECT_EQ(i->send(event_report(2)), 0u) << "no handle is open";
    ASSERT_TRUE(device->open());
    ASSERT_EQ(i->send(event_report(3)), 1u);
    ASSERT_TRUE(events.wait_count(Kind::Read, 2));
    // Report 2 found no open handle and was lost, so the second Read is report 3.
    EXPECT_EQ(events.of(Kind::Read)[1].report, event_report(3));
    device->close();
}

// The last reference is dropped inside the Traffic handler, which runs between the two events of
// one report. The read loop must notice that its device is gone and neither publish the Read nor
// touch the object again.
TEST_F(Win32DeviceTest, ADeviceDestroyedFromItsReadHandlerDoesNotReturnIntoItself) {
    auto i = add(SimHidSetup::long_collection(0xB012));
    std::mutex mutex;
    std::shared_ptr<Win32Device> last_owner = device_for(i);
    std::weak_ptr<Win32Device> weak = last_owner;
    events.set_hook([&](const DeviceEvents::Event& e) {
        // Traffic is the earlier event of the pair, so destroying the device here leaves a Read
        // still to be published, which is the case under test.
        if (e.kind != Kind::Traffic) return;
        std::shared_ptr<Win32Device> dropped;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // The reference is moved out under the lock and reset after it, so the destructor does
            // not run with the mutex held. A later Traffic event would find last_owner empty and
            // do nothing.
            dropped = std::move(last_owner);
        }
        dropped.reset(); // destroyed here, on its read thread
    });
    events.attach(last_owner);
    ASSERT_TRUE(last_owner->open());
    ASSERT_EQ(i->send(event_report(1)), 1u);
    ASSERT_TRUE(eventually([&] { return weak.expired() && system->open_handles() == 0; }));
    EXPECT_TRUE(events.of(Kind::Read).empty()) << "nothing is published by a destroyed device";
    EXPECT_EQ(host->registered_handles(), 0u);
}

TEST_F(Win32DeviceTest, AFutureWaitedOnInAReadHandlerFailsInsteadOfBlocking) {
    auto i = add(SimHidSetup::long_collection(0xB012));
    auto device = device_for(i);
    // -1 means the handler has not finished, 0 that get returned normally, and another value is
    // the code of the future_error.
    std::atomic<int> outcome{-1};
    events.set_hook([&](const DeviceEvents::Event& e) {
        if (e.kind != Kind::Read) return;
        // Nobody fulfils this promise, so a get that really blocked would hold the read thread for
        // good. The wait has to be refused with must_not_wait instead.
        promise<void> never;
        try {
            never.get_future().get();
            outcome = 0;
        } catch (const future_error& error) {
            outcome = static_cast<int>(error.code());
        }
    });
    events.attach(device);
    ASSERT_TRUE(device->open());
    ASSERT_EQ(i->send(event_report(1)), 1u);
    ASSERT_TRUE(eventually([&] { return outcome.load() != -1; }));
    EXPECT_EQ(outcome.load(), static_cast<int>(future_errc::must_not_wait));
    device->close();
}

// ---- writing

struct ShapeRow {
    // Becomes the suffix of the test's name, so it has to be unique among the rows and made of
    // letters and digits.
    const char* name;
    bool short_collection;
    Bytes report;
    ErrorCode code;
    // Left empty for refused rows, where the test checks instead that nothing was written.
    Bytes written; // as it reaches the device
};

// Joins the device fixture with the row parameter, so each row runs with a fixture of its own.
class WriteShapes : public Win32DeviceTest, public ::testing::WithParamInterface<ShapeRow> {};

// The collection decides the size and the report id: 7 bytes with id 0x10 on a short one, 20 bytes
// with id 0x11 on a long one. The caller's first byte is replaced, shorter reports are padded with
// zeros, and longer or empty ones are refused before they reach the device.
TEST_P(WriteShapes, TheReportIdFollowsTheLength) {
    const ShapeRow& row = GetParam();
    auto i = add(row.short_collection ? SimHidSetup::short_collection(0xB012)
                                      : SimHidSetup::long_collection(0xB012));
    i->set_silent(true);
    auto device = device_for(i);
    events.attach(device, false);
    EXPECT_EQ(failure_code(device->write(row.report, false)), row.code);
    const auto writes = events.of(Kind::Write);
    // A refused write publishes a Write event too, so there is exactly one event whatever the
    // outcome.
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].code, static_cast<u32>(row.code));
    // Value holds a system error, and neither a success nor a refusal by the library has one.
    EXPECT_EQ(writes[0].value, 0u);
    if (row.code == ErrorCode::Success) {
        ASSERT_TRUE(i->wait_written(1, 20s));
        EXPECT_EQ(i->written().front(), row.written);
        // The event shows the report as it was sent, after padding and the change of id, not as
        // the caller passed it.
        EXPECT_EQ(writes[0].report, row.written);
    } else {
        EXPECT_TRUE(i->written().empty());
    }
    device->close();
}

// The 0xAA rows show that the caller's id does not count: AA FF 01 02 03 has five bytes and goes
// out as 10 FF 01 02 03 00 00. On a short collection 20 bytes exceed 7 and are refused, not cut;
// 21 is one more than a long collection takes.
const ShapeRow kShapeRows[] = {
    {"ShortReportOnShortCollection",
     true,
     {0xAA, 0xFF, 1, 2, 3, 4, 5},
     ErrorCode::Success,
     {0x10, 0xFF, 1, 2, 3, 4, 5}},
    {"FiveBytesOnShortCollection",
     true,
     {0xAA, 0xFF, 1, 2, 3},
     ErrorCode::Success,
     {0x10, 0xFF, 1, 2, 3, 0, 0}},
    {"LongReportOnShortCollection",
     true,
     Bytes(20, 0x11),
     ErrorCode::WriteExceedsCollectionSize,
     {}},
    {"ShortReportOnLongCollection",
     false,
     {0x10, 0xFF, 0, 0x0A, 0, 0, 0},
     ErrorCode::Success,
     {0x11, 0xFF, 0, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"TooLongForAnyCollection", false, Bytes(21, 0x11), ErrorCode::WriteExceedsCollectionSize, {}},
    {"EmptyReport", false, {}, ErrorCode::WriteTooShort, {}},
};

INSTANTIATE_TEST_SUITE_P(Win32Device, WriteShapes, ::testing::ValuesIn(kShapeRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Win32DeviceTest, ARefusedWriteSetsTheCallersLastError) {
    auto i = add(SimHidSetup::short_collection(0xB012));
    auto device = device_for(i);
    auto refused = device->write(Bytes(20, 0x11), false);
    // The last error is read before the future is consumed, which shows that write itself set it
    // on the calling thread.
    EXPECT_EQ(last_error_pair().first, ErrorCode::WriteExceedsCollectionSize);
    EXPECT_EQ(failure_code(std::move(refused)), ErrorCode::WriteExceedsCollectionSize);
    device->close();
}

// A Write handler that writes again must not change what the first write
// reports: its own failure and the thread's last error stay the first one's.
TEST_F(Win32DeviceTest, AWriteFromAWriteHandlerLeavesTheFirstWritesFailure) {
    // The nested write is refused for the opposite reason to the outer one, so a code that leaked
    // from one to the other would be visible.
    struct Case {
        const char* what;
        Bytes report;
        ErrorCode code;
        Bytes nested;
    } cases[] = {
        {"too short", {}, ErrorCode::WriteTooShort, Bytes(20, 0x11)},
        {"too long", Bytes(20, 0x11), ErrorCode::WriteExceedsCollectionSize, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto i = add(SimHidSetup::short_collection(0xB012));
        i->set_silent(true);
        auto device = device_for(i);
        events.attach(device, false);
        std::atomic<bool> nested{false};
        events.set_hook([&](const auto&) {
            // The nested write publishes a Write event as well and so enters this hook again; the
            // flag ends the recursion after one level.
            if (!nested.exchange(true)) (void)device->write(c.nested, false);
        });
        EXPECT_EQ(failure_code(device->write(c.report, false)), c.code);
        EXPECT_EQ(last_error_pair().first, c.code);
        EXPECT_TRUE(nested.load());
        // The hook refers to locals of this iteration, so it has to be cleared before they go out
        // of scope.
        events.set_hook({});
        events.detach();
        device->close();
    }
}

TEST_F(Win32DeviceTest, ABlockingWriteNeedsTheReadThreadAndMayNotRunOnIt) {
    auto i = add(SimHidSetup::long_collection(0xB012));
    i->set_silent(true);
    auto device = device_for(i);
    events.attach(device, false);
    // Only writes are observed so far. Without a Read subscriber no read thread runs, and a
    // blocking write is refused.
    EXPECT_EQ(failure_code(device->write(event_report(1), true)),
              ErrorCode::CannotPerformWriteWithoutReadThreadRunning);
    EXPECT_EQ(events.of(Kind::Write).back().code,
              static_cast<u32>(ErrorCode::CannotPerformWriteWithoutReadThreadRunning));

    std::mutex mutex;
    std::vector<future<void>> from_handler;
    events.set_hook([&](const DeviceEvents::Event& e) {
        if (e.kind != Kind::Read) return;
        // The futures are handed out of the handler and examined on the test's thread, since
        // waiting for one on the read thread fails by itself.
        auto blocking = device->write(event_report(2), true);
        auto queued = device->write(event_report(3), false);
        std::lock_guard<std::mutex> lock(mutex);
        from_handler.push_back(std::move(blocking));
        from_handler.push_back(std::move(queued));
    });
    // This attachment brings the Read subscriber, which starts the read thread.
    events.attach(device);
    ASSERT_EQ(i->send(event_report(9)), 1u);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return from_handler.size() == 2;
    }));
    events.set_hook(nullptr);
    EXPECT_EQ(failure_code(std::move(from_handler[0])),
              ErrorCode::CannotPerformBlockingWriteOnReadThread);
    EXPECT_EQ(failure_code(std::move(from_handler[1])), ErrorCode::Success);
    ASSERT_TRUE(i->wait_written(1, 20s));
    // Marker 3 is the first thing to arrive: the refused blocking write, marker 2, was not sent at
    // all, while the queued one from the same handler was.
    EXPECT_EQ(i->written().front()[4], 3);
    // A blocking write from another thread goes out.
    EXPECT_EQ(failure_code(device->write(event_report(4), true)), ErrorCode::Success);
    device->close();
}

TEST_F(Win32DeviceTest, AWriteThatNeverCompletesTimesOutAndIsAwaitedAfterItsCancellation) {
    auto i = add(SimHidSetup::long_collection(0xB012));
    i->set_silent(true);
    auto device = device_for(i);
    device->set_write_timeout_for_test(100);
    events.attach(device, false);
    // The simulated driver keeps the write pending, so the 100 ms limit must run out.
    i->hold_writes(true);
    EXPECT_EQ(failure_code(device->write(event_report(1), false)), ErrorCode::WriteTimeout);
    // The cancelled write completes later on another thread; the write has
    // waited for that before it let its report and record go.
    EXPECT_EQ(i->cancelled_writes(), 1u);
    EXPECT_EQ(i->held_writes(), 0u);
    const auto writes = events.of(Kind::Write);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].code, static_cast<u32>(ErrorCode::WriteTimeout));
    EXPECT_EQ(writes[0].value, 0u);

    // The late completion does not pass for the next write's.
    i->hold_writes(false);
    EXPECT_EQ(failure_code(device->write(event_report(2), false)), ErrorCode::Success);
    ASSERT_TRUE(i->wait_written(1, 20s));
    // The first report to reach the device is the second write's, so the cancelled one left
    // nothing behind.
    EXPECT_EQ(i->written().front()[4], 2);
    manager->drain();
    EXPECT_TRUE(manager->sentry_events().empty()) << "a time-out is not reported";
    device->close();
}

TEST_F(Win32DeviceTest, EachDistinctWriteErrorIsReportedOnce) {
    auto i = add(SimHidSetup::long_collection(0xB012));
    i->set_silent(true);
    auto device = device_for(i);
    ASSERT_TRUE(device->open());
    // Expects the next write to fail with WriteError and the given system error in its record. The
    // return in the catch block means that the last line is reached only if the write succeeded.
    auto fails_with = [&](DWORD expected) {
        auto f = device->write(event_report(1), false);
        try {
            f.get();
        } catch (const TarnicException& e) {
            EXPECT_EQ(e.code(), ErrorCode::WriteError);
            EXPECT_EQ(e.record().value, static_cast<u32>(expected));
            return;
        }
        ADD_FAILURE() << "the write succeeded";
    };
    // Three failed writes give two reports: the repeated ERROR_GEN_FAILURE (31, 0x1F) is reported
    // once, and ERROR_CRC (23, 0x17) is new and adds the second.
    i->fail_writes(ERROR_GEN_FAILURE, 2);
    fails_with(ERROR_GEN_FAILURE);
    fails_with(ERROR_GEN_FAILURE);
    i->fail_writes(ERROR_CRC, 1);
    fails_with(ERROR_CRC);
    manager->drain();
    const auto sentries = manager->sentry_events();
    ASSERT_EQ(sentries.size(), 2u);
    EXPECT_EQ(sentries[0].text, "device pid 0xB012 write error 0x0000001F");
    EXPECT_EQ(sentries[1].text, "device pid 0xB012 write error 0x00000017");
    for (const auto& s : sentries) {
        EXPECT_EQ(s.severity, IIDeviceManager::SentryEvent::Severity::Error);
        EXPECT_EQ(s.category, IIDeviceManager::SentryEvent::Category::HidWrite);
        EXPECT_TRUE(s.flag);
    }
    device->close();
}

TEST_F(Win32DeviceTest, CloseFailsTheQueuedWritesAndLetsTheRunningOneFinish) {
    auto i = add(SimHidSetup::long_collection(0xB012));
    i->set_silent(true);
    auto device = device_for(i);
    // Long enough that the held write does not time out while close is waiting for it.
    device->set_write_timeout_for_test(20000);
    ASSERT_TRUE(device->open());
    i->hold_writes(true);
    auto running = device->write(event_report(1), false);
    auto queued = device->write(event_report(2), false);
    // One held write means the first is running and the second still sits in the queue. Closing
    // earlier could stop the queue before the first had started.
    ASSERT_TRUE(eventually([&] { return i->held_writes() == 1; }));
    // Close waits for the running write, which the device completes once
    // close has stopped the queue: a job posted to it then fails at once.
    executor old_queue = device->write_queue_for_test();
    std::thread release([&] {
        // While the queue still accepts jobs, a probe waits behind the held write and is not
        // ready. A ready probe therefore means that the queue has been stopped, and only then may
        // the write be released; earlier, the queued write could still run.
        EXPECT_TRUE(eventually([&] {
            return async(
                       old_queue, [] {}, "probe")
                .state()
                ->is_ready();
        }));
        i->release_writes();
    });
    device->close();
    release.join();
    EXPECT_EQ(failure_code(std::move(running)), ErrorCode::Success);
    try {
        queued.get();
        ADD_FAILURE() << "the queued write ran";
    } catch (const executor_error& e) {
        // The queued write fails with the executor's own error and not with an ErrorCode, because
        // its job was never run.
        EXPECT_EQ(e.code(), executor_errc::job_queue_stopped);
    }
    ASSERT_TRUE(i->wait_written(1, 20s));
    EXPECT_EQ(i->written().size(), 1u);
}

TEST_F(Win32DeviceTest, AWriteWhoseCancellationNeverCompletesFailsWithTheTimeOut) {
    auto i = add(SimHidSetup::long_collection(0xB012));
    i->set_silent(true);
    auto device = device_for(i);
    device->set_write_timeout_for_test(100);
    // Limits the second wait, the one for the cancelled write to complete. With cancellations
    // ignored that completion does not come, so this limit is what lets the write return.
    device->set_cancel_wait_for_test(100);
    events.attach(device, false);
    i->hold_writes(true);
    i->ignore_cancellations(true);
    // Shared ownership makes the callable copyable although the future inside can only be moved.
    auto kept = std::make_shared<future<void>>(device->write(event_report(1), false));
    ErrorCode code = ErrorCode::Success;
    ASSERT_TRUE(returns_in_time([kept, &code] { code = failure_code(std::move(*kept)); }));
    EXPECT_EQ(code, ErrorCode::WriteTimeout);
    EXPECT_EQ(events.of(Kind::Write).back().code, static_cast<u32>(ErrorCode::WriteTimeout));

    // The driver completes the kept write at last, into what was kept for it;
    // that completion does not pass for the next write's.
    i->hold_writes(false);
    i->ignore_cancellations(false);
    i->release_writes();
    EXPECT_EQ(failure_code(device->write(event_report(2), false)), ErrorCode::Success);
    EXPECT_TRUE(closes_in_time(device));
}

TEST_F(Win32DeviceTest, AReadWhoseCancellationNeverCompletesLetsCloseReturnAndIsReportedOnce) {
    // Notes each error as its context and numeric code. The lock is needed because errors may
    // arrive on a thread other than the test's.
    struct Errors : IIDeviceManager::UnreportedError {
        void onUnreportedError(const char* context, ErrorCode code, const char* /*message*/,
                               unsigned long /*value*/) override {
            std::lock_guard<std::mutex> lock(mutex);
            seen.push_back(std::string(context) + " " + std::to_string(static_cast<int>(code)));
        }
        std::mutex mutex;
        std::vector<std::string> seen;
    } errors;
    manager->Producer<IIDeviceManager::UnreportedError>::subscribe(&errors, immediate_executor());
    auto i = add(SimHidSetup::long_collection(0xB012));
    i->set_silent(true);
    auto device = device_for(i);
    device->set_cancel_wait_for_test(100);
    events.attach(device);
    i->ignore_read_cancellations(true);
    // Both rounds leave a read that ignores its cancellation, yet the list checked afterwards
    // holds a single entry: the second occurrence must not be reported again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Taken before the open, so the wait below sees a read issued in this round and not one
        // left from the round before.
        const std::size_t reads = i->reads_issued();
        ASSERT_TRUE(device->open());
        // Issued under the reader's lock, which the stop request takes.
        ASSERT_TRUE(eventually([&] { return i->reads_issued() > reads; }));
        EXPECT_TRUE(closes_in_time(device)) << "waited for the kept read";
    }
    manager->drain();
    {
        std::lock_guard<std::mutex> lock(errors.mutex);
        EXPECT_EQ(errors.seen, (std::vector<std::string>{"Win32Device::read_loop 55"}));
    }

    // Reading resumes on the next handle, with an event of its own.
    i->ignore_read_cancellations(false);
    ASSERT_TRUE(device->open());
    ASSERT_TRUE(eventually([&] { return i->send(event_report(1)) == 1; }));
    ASSERT_TRUE(events.wait_count(Kind::Read, 1));
    EXPECT_EQ(events.of(Kind::Read).front().report, event_report(1));
    EXPECT_TRUE(closes_in_time(device));
    // The manager was given a plain pointer to a local object, so it has to be unsubscribed before
    // that object goes.
    manager->Producer<IIDeviceManager::UnreportedError>::unsubscribe(&errors);
}

// Holds the reader in its handler of the first read report until let go,
// then runs `then` there, on the reader's thread.
class HeldFirstRead {
public:
    // The test waits on inside, arranges the state it wants, and opens leave; then runs only after
    // that, so the test decides what the handler's action meets.
    explicit HeldFirstRead(DeviceEvents& events, std::function<void()> then = {})
        : events_(events) {
        events_.set_hook([this, then = std::move(then)](const DeviceEvents::Event& e) {
            // The kind is tested first, so other events do not use up the flag. Later Read events
            // pass straight through.
            if (e.kind != Kind::Read || held_.exchange(true)) return;
            inside.open();
            leave.wait();
            if (then) then();
        });
    }
    // leave is opened first so that a test which returns early through an ASSERT does not leave
    // the reader blocked in its handler.
    ~HeldFirstRead() {
        leave.open();
        events_.set_hook({});
    }
    HeldFirstRead(const HeldFirstRead&) = delete;
    HeldFirstRead& operator=(const HeldFirstRead&) = delete;

    gate inside;
    gate leave;

private:
    DeviceEvents& events_;
    std::atomic<bool> held_{false};
};

// The device's last reference is gone, but its own destructor is held: the
// handle callback can no longer reach it while its reader still runs.
class HeldDestruction : public Win32Device {
public:
    using Win32Device::Win32Device;
    // A derived destructor runs before the base one, so while it waits here the Win32Device part,
    // including its reader, is still whole.
    ~HeldDestruction() override {
        inside->open();
        release->wait();
    }
    // The flag's pointer is copied before the loop runs, because the object may be gone by the
    // time the base loop returns.
    void read_loop(std::shared_ptr<ReadSession> session) override {
        auto ended = loop_ended;
        Win32Device::read_loop(std::move(session));
        *ended = true;
    }

    // Shared, so that the test can keep the gates and the flag after it has given the device away.
    std::shared_ptr<gate> inside = std::make_shared<gate>();
    std::shared_ptr<gate> release = std::make_shared<gate>();
    std::shared_ptr<std::atomic<bool>> loop_ended = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(Win32DeviceTest, AHandleTakenBackFromADeviceBeingDestroyedIsNotReadAgain) {
    auto i = add(SimHidSetup::long_collection(0xB012));
    i->set_silent(true);
    auto device = std::make_shared<HeldDestruction>(host, system, i->library_path(), 0);
    HeldFirstRead handler(events);
    events.attach(device);
    ASSERT_TRUE(device->open());
    const HANDLE file = i->last_handle();
    ASSERT_TRUE(eventually([&] { return i->send(event_report(1)) == 1; }));
    handler.inside.wait();
    auto inside = device->inside;
    auto release = device->release;
    auto ended = device->loop_ended;
    // Dropping the last reference blocks until release is opened, so it needs a thread of its own.
    std::thread dropping([d = std::move(device)]() mutable { d.reset(); });
    inside->wait();
    // The bus takes the handle back and closes it while the reader is in
    // its handler; the reader returns from it before the destructor runs.
    ASSERT_TRUE(host->query_remove(file));
    handler.leave.open();
    // Either outcome ends the wait: the loop finishes, as it should, or it touches the released
    // handle, which the final count then turns into a failure.
    EXPECT_TRUE(eventually([&] { return ended->load() || system->io_on_released_handles() > 0; }));
    release->open();
    dropping.join();
    EXPECT_EQ(system->io_on_released_handles(), 0u);
}

TEST_F(Win32DeviceTest, AReadHandlerThatWritesWhileAnotherThreadClosesStartsNoSecondReader) {
    auto i = add(SimHidSetup::long_collection(0xB012));
    i->set_silent(true);
    auto device = device_for(i);
    future<void> written;
    HeldFirstRead handler(events, [&] { written = device->write(event_report(2), false); });
    events.attach(device);
    ASSERT_TRUE(device->open());
    ASSERT_TRUE(eventually([&] { return i->send(event_report(1)) == 1; }));
    handler.inside.wait();
    std::thread closing([&] { device->close(); });
    // Once close is joining the reader, the handler can be let go; its write is then sure to fall
    // in the middle of the close.
    ASSERT_TRUE(eventually([&] { return device->joining_reader_for_test(); }));
    handler.leave.open();
    closing.join();
    // The close ends the device as a whole: the handler's write neither
    // reopened it nor left a reader on the handle the close released.
    EXPECT_EQ(failure_code(std::move(written)), ErrorCode::FileHandleClosed);
    EXPECT_EQ(system->handles_opened(), 1u);
    EXPECT_EQ(system->open_handles(), 0u);
    EXPECT_EQ(system->io_on_released_handles(), 0u);
    EXPECT_EQ(events.of(Kind::Read).size(), 1u);
}

TEST_F(Win32DeviceTest, AReadHandlerThatWritesWhileTheDeviceIsDestroyedIsRefusedAsClosed) {
    auto i = add(SimHidSetup::long_collection(0xB012));
    i->set_silent(true);
    auto device = device_for(i);
    // The reference moves to the dropping thread, so the handler needs a plain pointer. It stays
    // valid because the destructor joins the reader before the object's storage goes.
    Win32Device* const raw = device.get();
    future<void> written;
    HeldFirstRead handler(events, [&] {
        // An earlier failure on this thread is not the refusal's reason.
        set_last_error(ErrorCode::WriteTimeout);
        written = raw->write(event_report(2), false);
    });
    events.attach(device);
    ASSERT_TRUE(device->open());
    ASSERT_TRUE(eventually([&] { return i->send(event_report(1)) == 1; }));
    handler.inside.wait();
    std::thread dropping([d = std::move(device)]() mutable { d.reset(); });
    // The destructor joins the reader, which is in the handler.
    EXPECT_TRUE(eventually([&] { return raw->joining_reader_for_test(); }));
    handler.leave.open();
    dropping.join();
    EXPECT_EQ(failure_code(std::move(written)), ErrorCode::FileHandleClosed);
}

// The write arrives after the device has given up its handle but before the bus has closed it. It
// must still succeed, and without any I/O on the released handle.
TEST_F(Win32DeviceTest, AWriteDuringARemovalQueryDoesNotUseTheReleasedHandle) {
    auto i = add(SimHidSetup::long_collection(0xB012));
    i->set_silent(true);
    auto device = device_for(i);
    ASSERT_TRUE(device->open());
    ErrorCode meanwhile = ErrorCode::Failure;
    // Between the device giving its I/O up and the bus closing the handle.
    ASSERT_TRUE(host->query_remove(i->last_handle(), [&] {
        meanwhile = failure_code(device->write(event_report(1), false));
    }));
    EXPECT_EQ(meanwhile, ErrorCode::Success);
    EXPECT_EQ(system->io_on_released_handles(), 0u);
    ASSERT_TRUE(i->wait_written(1, 20s));
    device->close();
}

TEST_F(Win32DeviceTest, ARemovalQueryEndsTheHandlesIoBeforeTheBusClosesIt) {
    auto i = add(SimHidSetup::long_collection(0xB012));
    i->set_silent(true);
    auto device = device_for(i);
    events.attach(device);
    ASSERT_TRUE(device->open());
    i->hold_writes(true);
    auto pending = device->write(event_report(1), false);
    ASSERT_TRUE(eventually([&] { return i->held_writes() == 1; }));
    ASSERT_TRUE(host->query_remove(i->last_handle()));
    // By the time the bus closed the handle, the write had been cancelled
    // and awaited, and the read thread had ended without publishing.
    EXPECT_EQ(i->cancelled_writes(), 1u);
    // The write was cancelled by the query and not by its own time limit, so it ends as WriteError
    // and not as WriteTimeout.
    EXPECT_EQ(failure_code(std::move(pending)), ErrorCode::WriteError);
    EXPECT_TRUE(events.of(Kind::Read).empty());
    EXPECT_EQ(system->open_handles(), 0u);

    // The next write opens a new handle, and reading resumes on it.
    i->hold_writes(false);
    EXPECT_EQ(failure_code(device->write(event_report(2), false)), ErrorCode::Success);
    // One handle from open and one from this write; the Read subscription survived the query, so
    // the reader starts again on the new one.
    EXPECT_EQ(system->handles_opened(), 2u);
    ASSERT_EQ(i->send(event_report(3)), 1u);
    ASSERT_TRUE(events.wait_count(Kind::Read, 1));
    device->close();
}

TEST_F(Win32DeviceTest, TeardownClosesEveryHandleTheTableOpened) {
    std::vector<std::shared_ptr<Win32Device>> devices;
    // Closing and reopening each of three devices opens six handles in all, of which three stay
    // open and registered. Those are the counts checked below.
    for (unsigned n = 0; n < 3; ++n) {
        auto i = add(SimHidSetup::long_collection(static_cast<u16>(0xB010 + n), n));
        auto device = device_for(i);
        ASSERT_TRUE(device->open());
        device->close();
        ASSERT_TRUE(device->open());
        EXPECT_EQ(failure_code(device->write(event_report(1), false)), ErrorCode::Success);
        devices.push_back(device);
    }
    // One of them is reading, one has a write in flight.
    DeviceEvents reader;
    reader.attach(devices[0]);
    system->find(devices[1]->path())->hold_writes(true);
    // Keeps the teardown short: the held write has to reach its time-out before its device can
    // finish being destroyed.
    devices[1]->set_write_timeout_for_test(100);
    auto in_flight = devices[1]->write(event_report(2), false);
    ASSERT_TRUE(eventually([&] { return system->find(devices[1]->path())->held_writes() == 1; }));
    EXPECT_EQ(system->handles_opened(), 6u);
    EXPECT_EQ(system->open_handles(), 3u);
    EXPECT_EQ(host->registered_handles(), 3u);

    // The vector holds the last references, so this destroys every device while one is reading and
    // another has a write pending.
    devices.clear();
    EXPECT_EQ(failure_code(std::move(in_flight)), ErrorCode::WriteTimeout);
    EXPECT_EQ(system->open_handles(), 0u);
    EXPECT_EQ(host->registered_handles(), 0u);
    EXPECT_EQ(system->active_notifications(), 0u);
}

// ---- the protocol stack over the device

TEST_F(Win32DeviceTest, AProtocolDeviceAnswersARequestOverIt) {
    auto i = add(SimHidSetup::long_collection(0xB012));
    auto hardware = device_for(i);
    auto device = manager->make_device(hardware);
    ASSERT_NE(device, nullptr) << last_error_text();
    // Feature set (index 1), GetCount, software id 10.
    const Bytes get_count{0x10, 0xFF, 0x01, 0x0A, 0x00, 0x00, 0x00};
    // The request has 7 bytes and id 0x10, but the answer comes back with id 0x11. Its fifth byte
    // is the count 3, one less than the 4 that feature_count_async gives.
    const Bytes reply = device->send_request_async(get_count, 0, {}, {}, 0, 0).get();
    ASSERT_GE(reply.size(), 5u);
    EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 5), (Bytes{0x11, 0xFF, 0x01, 0x0A, 0x03}));
    EXPECT_EQ(device->feature_count_async().get(), 4u);
    ASSERT_EQ(i->written().size() >= 1, true);
    EXPECT_EQ(i->written().front().size(), 20u) << "written as a long report";
    // The manager gives the protocol device up first, then its reference goes, and last that of
    // the hardware it was built on.
    manager->remove_device(device);
    device.reset();
    hardware.reset();
}

} // namespace
} // namespace tarnic::test
