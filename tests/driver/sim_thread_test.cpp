#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "driver/com_server.h"
#include "driver/effect.h"
#include "driver/model_settings.h"
#include "driver/sim_thread.h"
#include "driver/vdevice.h"
#include "driver/vdevice_models.h"
#include "support/sim_system.h"

// Named, not anonymous: the test files are compiled together in batches.
namespace sim_thread_test {

using krff::test::RecordedReport;
using krff::test::SimulatedJoystick;
using krff::test::SimulatedJoystickSetup;
using krff::test::SimulatedSystem;
using Clock = std::chrono::steady_clock;
using Family = CSimThread::Family;
using Bytes = std::vector<BYTE>;

bool WaitFor(const std::function<bool()>& done,
             std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto end = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() > end) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// A device of no family whose effect table the test fills directly.
class ThreadDevice final : public CVDevice {
public:
    ThreadDevice() = default;
    ThreadDevice(CGlobalData* settings, DWORD modelId) { OpenModelSettings(settings, modelId); }

    void PutEffect(DWORD slot, CEffect* effect) {
        CVDeviceLock lock(*this);
        effects_[slot] = effect;
    }
};

// Counts the starts and stops that trigger buttons cause.
class ButtonEffect final : public CEffect {
public:
    // trigger: a button instance number, or DIEB_NOTRIGGER.
    ButtonEffect(DWORD trigger, DWORD durationUs) {
        DIEFFECT params{};
        params.dwSize = sizeof(params);
        params.dwFlags = DIEFF_CARTESIAN | DIEFF_OBJECTIDS;
        params.dwDuration = durationUs;
        params.dwTriggerButton = trigger == DIEB_NOTRIGGER
                                     ? DIEB_NOTRIGGER
                                     : (DIDFT_PSHBUTTON | DIDFT_MAKEINSTANCE(trigger));
        setResult = CEffect::SetParameters(DIEP_DURATION | DIEP_TRIGGERBUTTON, &params);
    }

    DWORD IsPlaying() override { return playing; }
    HRESULT Start(DWORD, DWORD iterations) override {
        playing = 1;
        ++starts;
        lastIterations = iterations;
        return S_OK;
    }
    HRESULT Stop() override {
        playing = 0;
        ++stops;
        return S_OK;
    }
    bool IsSimulated() override { return false; }

    HRESULT setResult = E_FAIL;
    std::atomic<DWORD> playing{0};
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    std::atomic<DWORD> lastIterations{0};
};

// A family-less thread: its tick writes the force reports the test asks for,
// one write on request, then drains the ring, and rests 8 ms when it wrote
// nothing.
class TestThread final : public CSimThread {
public:
    TestThread(CVDevice* device, Family family) : CSimThread(device, family) {}
    ~TestThread() override { Stop(); }

    bool Tick() override {
        ++ticks;
        if (throwInTick) throw std::runtime_error("tick failed");
        bool wrote = false;
        if (forceReports > 0) {
            --forceReports;
            BYTE* report = ClearedScratchReport();
            report[1] = 0x11;
            report[2] = static_cast<BYTE>(++forceSerial);
            const auto start = Clock::now();
            WriteReport(report, GetOutputReportLength());
            const double took = Ms(Clock::now() - start);
            if (took < shortestWriteMs) shortestWriteMs = took;
            wrote = true;
        }
        if (writeRequested.exchange(false)) {
            BYTE* report = ClearedScratchReport();
            report[1] = 0x77;
            const auto start = Clock::now();
            writeResult = WriteReport(report, GetOutputReportLength());
            writeMs = Ms(Clock::now() - start);
            writeDone = true;
            wrote = true;
        }
        if (DrainRing() == 0 && !wrote) Sleep(8);
        return true;
    }

    DWORD Drain() { return DrainRing(); }
    // Reports whose byte 1 is `refused` fail at once, as a device that keeps
    // refusing one report does.
    bool WriteReport(BYTE* report, DWORD length) override {
        if (refused >= 0 && report && length > 1 && report[1] == refused) return false;
        return CSimThread::WriteReport(report, length);
    }

    std::atomic<int> refused{-1};
    std::atomic<bool> throwInTick{false};

    std::atomic<int> ticks{0};
    std::atomic<int> forceReports{0};
    int forceSerial = 0;
    std::atomic<double> shortestWriteMs{1e9};
    std::atomic<bool> writeRequested{false};
    std::atomic<bool> writeDone{false};
    std::atomic<bool> writeResult{false};
    std::atomic<double> writeMs{0};
};

// The tick count once a paused thread holds: the step in progress ends first,
// which on a loaded machine can take a while.
int SettledTicks(const TestThread& thread) {
    int ticks = thread.ticks;
    for (int i = 0; i < 200; ++i) {
        Sleep(25);
        if (thread.ticks == ticks) break;
        ticks = thread.ticks;
    }
    return ticks;
}

// A simulated joystick opened by a device; the thread under test is made on
// top and must be destroyed first.
struct Rig {
    SimulatedSystem sim;
    SimulatedJoystick* joystick = nullptr;
    std::unique_ptr<ThreadDevice> device;

    explicit Rig(SimulatedJoystickSetup setup, CGlobalData* settings = nullptr, DWORD modelId = 0) {
        setup.joystickId = 1;
        setup.containerId = GUID{0x51A7, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
        joystick = &sim.Add(setup);
        device = settings ? std::make_unique<ThreadDevice>(settings, modelId)
                          : std::make_unique<ThreadDevice>();
        EXPECT_EQ(device->Init(1), S_OK);
    }

    std::vector<Bytes> Outputs() const {
        std::vector<Bytes> out;
        for (const RecordedReport& r : joystick->OutputReports())
            out.push_back(r.bytes);
        return out;
    }

    // A report as the device receives it: the report id, then body, zero
    // padded to the output report length.
    Bytes Report(const Bytes& body) const {
        Bytes out(joystick->Setup().outputReportLength, 0);
        out[0] = device->GetReportId();
        for (std::size_t i = 0; i < body.size() && i + 1 < out.size(); ++i)
            out[i + 1] = body[i];
        return out;
    }

    bool SendInput(ULONG x, ULONG y, const std::vector<USHORT>& pressed) {
        return joystick->SendInputReport(joystick->MakeInputReport(x, y, pressed));
    }
};

SimulatedJoystickSetup WheelSetup(USHORT productId = 0xB10F, USHORT outputLength = 65) {
    SimulatedJoystickSetup setup;
    setup.productId = productId;
    setup.outputReportLength = outputLength;
    return setup;
}

LONG ObjectCount() {
    return InterlockedCompareExchange(&g_objectCount, 0, 0);
}

// ---- the ring

TEST(SimThreadRing, HoldsThirtyOneEntriesKeepingFourForStopCommands) {
    Rig rig(WheelSetup(0xB10F, 8));
    TestThread thread(rig.device.get(), Family::Wheel);
    BYTE command[7] = {0x21, 0x0B};
    for (int i = 0; i < 27; ++i) {
        command[2] = static_cast<BYTE>(i);
        ASSERT_TRUE(thread.QueueReport(command, sizeof(command))) << i;
    }
    EXPECT_FALSE(thread.QueueReport(command, sizeof(command)));
    const BYTE stop[7] = {0x23, 0x0B};
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(thread.QueueStopReport(stop, sizeof(stop))) << i;
    EXPECT_FALSE(thread.QueueStopReport(stop, sizeof(stop)));
    EXPECT_FALSE(thread.QueueReport(nullptr, 7));

    BYTE target[16] = {};
    for (int i = 0; i < 31; ++i) {
        ASSERT_TRUE(thread.DequeueReport(target)) << i;
        EXPECT_EQ(target[0], i < 27 ? 0x21 : 0x23) << i;
        if (i < 27) {
            EXPECT_EQ(target[2], i);
        }
    }
    EXPECT_FALSE(thread.DequeueReport(target));
    // Room again once entries were taken.
    EXPECT_TRUE(thread.QueueReport(command, sizeof(command)));
}

// A slot stop that finds the ring full waits beside it, one per slot with the
// newest kept: nothing queued after it overtakes it, and the next drain sends
// it after what was queued before it. The slots remember what they got last.
TEST(SimThreadRing, ASlotStopIsNeverLostAndNothingOvertakesIt) {
    Rig rig(WheelSetup(0xB10F, 8));
    TestThread thread(rig.device.get(), Family::Wheel);
    const BYTE entry[7] = {0x5A};
    const BYTE load[7] = {0x41, 0x0B};
    int queued = 0;
    while (thread.QueueStopReport(entry, sizeof(entry)))
        ++queued;
    ASSERT_EQ(queued, 31);
    // A load is refused by a full ring, as by the reserve.
    EXPECT_FALSE(thread.QueueSlotCommand(1, true, load, sizeof(load)));
    EXPECT_FALSE(thread.SlotLoaded(1));

    const BYTE older[7] = {0x23, 0x01};
    const BYTE newer[7] = {0x23, 0x02};
    const BYTE other[7] = {0x83, 0x03};
    EXPECT_TRUE(thread.QueueSlotCommand(0, false, older, sizeof(older)));
    EXPECT_TRUE(thread.QueueSlotCommand(2, false, other, sizeof(other)));
    EXPECT_TRUE(thread.QueueSlotCommand(0, false, newer, sizeof(newer)));

    BYTE target[16] = {};
    ASSERT_TRUE(thread.DequeueReport(target));
    EXPECT_FALSE(thread.QueueReport(entry, sizeof(entry)));
    EXPECT_FALSE(thread.QueueStopReport(entry, sizeof(entry)));
    EXPECT_FALSE(thread.QueueSlotCommand(1, true, load, sizeof(load)));
    std::vector<Bytes> rest;
    while (thread.DequeueReport(target))
        rest.emplace_back(target, target + 2);
    ASSERT_EQ(rest.size(), 32u);
    for (std::size_t i = 0; i < 30; ++i)
        EXPECT_EQ(rest[i], (Bytes{0x5A, 0x00})) << i;
    EXPECT_EQ(rest[30], (Bytes{0x23, 0x02}));
    EXPECT_EQ(rest[31], (Bytes{0x83, 0x03}));

    // With nothing waiting, a load is taken again and its slot counts as
    // loaded until a stop follows.
    EXPECT_TRUE(thread.QueueSlotCommand(1, true, load, sizeof(load)));
    EXPECT_TRUE(thread.SlotLoaded(1));
    EXPECT_FALSE(thread.SlotLoaded(0));
    EXPECT_TRUE(thread.QueueSlotCommand(1, false, older, sizeof(older)));
    EXPECT_FALSE(thread.SlotLoaded(1));
    // Only the three device slots exist.
    EXPECT_FALSE(thread.QueueSlotCommand(3, false, older, sizeof(older)));
    EXPECT_FALSE(thread.SlotLoaded(3));
}

TEST(SimThreadRing, EntriesAreClippedToTheOutputLengthAndZeroFilled) {
    Rig rig(WheelSetup(0xB10F, 8));
    TestThread thread(rig.device.get(), Family::Joystick);
    // Every entry of the ring once held a long report.
    Bytes longReport(64, 0xAA);
    Bytes target(12, 0xEE);
    for (DWORD i = 0; i < CSimThread::kRingEntries; ++i) {
        ASSERT_TRUE(thread.QueueReport(longReport.data(), 64));
        ASSERT_TRUE(thread.DequeueReport(target.data()));
    }
    // Only the output report length is kept, and only that much comes out.
    EXPECT_EQ(target,
              (Bytes{0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xEE, 0xEE, 0xEE, 0xEE}));

    const BYTE shortReport[3] = {0x11, 0x22, 0x33};
    ASSERT_TRUE(thread.QueueReport(shortReport, 3));
    ASSERT_TRUE(thread.QueueReport(shortReport, 1));
    ASSERT_TRUE(thread.DequeueReport(target.data()));
    EXPECT_EQ(target, (Bytes{0x11, 0x22, 0x33, 0, 0, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE}));
    ASSERT_TRUE(thread.DequeueReport(target.data()));
    EXPECT_EQ(target, (Bytes{0x11, 0, 0, 0, 0, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE}));
    EXPECT_EQ(thread.ReportBufferSize(), 66u);
}

TEST(SimThreadRing, ProducersOnSeveralThreadsLoseAndDuplicateNothing) {
    Rig rig(WheelSetup(0xB10F, 8));
    TestThread thread(rig.device.get(), Family::Wheel);
    constexpr int kPerProducer = 200;
    std::vector<std::thread> producers;
    for (BYTE p = 0; p < 3; ++p)
        producers.emplace_back([&thread, p] {
            for (int i = 0; i < kPerProducer;) {
                const BYTE entry[3] = {p, static_cast<BYTE>(i), static_cast<BYTE>(i >> 8)};
                if (thread.QueueReport(entry, 3))
                    ++i;
                else
                    std::this_thread::yield();
            }
        });
    int next[3] = {};
    int taken = 0;
    BYTE target[8];
    while (taken < 3 * kPerProducer) {
        if (!thread.DequeueReport(target)) {
            std::this_thread::yield();
            continue;
        }
        ASSERT_LT(target[0], 3);
        // Each producer's entries come out in its own order.
        EXPECT_EQ(target[1] | target[2] << 8, next[target[0]]);
        ++next[target[0]];
        ++taken;
    }
    for (std::thread& t : producers)
        t.join();
    EXPECT_FALSE(thread.DequeueReport(target));
}

// ---- lifecycle, stop path and drain

TEST(SimThread, CountsAsAnObjectAndRunsBetweenStartAndStop) {
    Rig rig(WheelSetup());
    const LONG before = ObjectCount();
    {
        TestThread thread(rig.device.get(), Family::Joystick);
        EXPECT_EQ(ObjectCount(), before + 1);
        EXPECT_FALSE(thread.IsRunning());
        EXPECT_EQ(thread.Stop(), 0u);
        EXPECT_EQ(thread.Start(), 0u);
        EXPECT_TRUE(thread.IsRunning());
        EXPECT_EQ(thread.Start(), 0u);
        ASSERT_TRUE(WaitFor([&] { return thread.ticks > 3; }));
        EXPECT_EQ(thread.Stop(), 0u);
        EXPECT_FALSE(thread.IsRunning());
        // An idle thread wrote nothing but its stop report; the simulator
        // may record it a moment after the write completed.
        EXPECT_TRUE(rig.joystick->WaitForOutputReports(1, std::chrono::seconds(5)));
        EXPECT_EQ(rig.Outputs(), std::vector<Bytes>{rig.Report({0xF3})});
        const int ticks = thread.ticks;
        EXPECT_EQ(thread.Stop(), 0u);
        Sleep(30);
        EXPECT_EQ(thread.ticks, ticks);
    }
    EXPECT_EQ(ObjectCount(), before);
}

struct StopCase {
    const char* name;
    Family family;
    USHORT outputLength;
    // Reports as the device receives them, byte 0 (the report id) left out.
    std::vector<Bytes> expected;
};

TEST(SimThread, StopOnAPausedThreadDrainsAndWritesTheStopReport) {
    // Two queued entries: a 7-byte slot command and a short report whose
    // byte 0 the flight-system family replaces.
    const Bytes command = {0x21, 0x0B, 0x80, 0x80, 0xFF, 0x01, 0xFF};
    const Bytes shortEntry = {0x00, 0x5A, 0x5B};
    const StopCase cases[] = {
        {"joystick", Family::Joystick, 65, {command, shortEntry, {0xF3}}},
        {"wheel, output length 8: the command follows the id",
         Family::Wheel,
         8,
         {command, shortEntry, {0xF3}}},
        {"wheel, output length 5: four command bytes leave",
         Family::Wheel,
         5,
         {{0x21, 0x0B, 0x80, 0x80}, shortEntry, {0xF3}}},
        {"flight system: entries keep their place",
         Family::Norvath,
         65,
         {{0x0B, 0x80, 0x80, 0xFF, 0x01, 0xFF}, {0x5A, 0x5B}, {0xF3}}},
        {"rumble: the ring is not drained", Family::Rumble, 65, {{0xF3}}},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(WheelSetup(0xB10F, c.outputLength));
        TestThread thread(rig.device.get(), c.family);
        ASSERT_EQ(thread.Start(), 0u);
        ASSERT_TRUE(WaitFor([&] { return thread.ticks > 0; }));
        thread.Pause();
        const int ticks = SettledTicks(thread);
        ASSERT_TRUE(thread.QueueReport(command.data(), static_cast<DWORD>(command.size())));
        ASSERT_TRUE(thread.QueueReport(shortEntry.data(), static_cast<DWORD>(shortEntry.size())));
        Sleep(50);
        // Paused: no tick ran and nothing was written.
        EXPECT_EQ(thread.ticks, ticks);
        EXPECT_TRUE(rig.Outputs().empty());

        EXPECT_EQ(thread.Stop(), 0u);
        EXPECT_FALSE(thread.IsRunning());
        std::vector<Bytes> expected;
        for (const Bytes& body : c.expected)
            expected.push_back(rig.Report(body));
        EXPECT_TRUE(rig.joystick->WaitForOutputReports(expected.size(), std::chrono::seconds(5)));
        EXPECT_EQ(rig.Outputs(), expected);
    }
}

TEST(SimThread, APauseBeforeStartHoldsTheThreadAheadOfItsFirstStep) {
    Rig rig(WheelSetup());
    TestThread thread(rig.device.get(), Family::Wheel);
    thread.forceReports = 1;
    thread.Pause();
    ASSERT_EQ(thread.Start(), 0u);
    EXPECT_TRUE(thread.IsRunning());
    ASSERT_TRUE(WaitFor([&] { return thread.FirstWaitBegun(); }));
    EXPECT_EQ(thread.ticks, 0);
    thread.Resume();
    ASSERT_TRUE(WaitFor([&] { return thread.ticks > 2; }));
    EXPECT_EQ(thread.Stop(), 0u);
    EXPECT_TRUE(rig.joystick->WaitForOutputReports(2, std::chrono::seconds(5)));
    EXPECT_EQ(rig.Outputs(), (std::vector<Bytes>{rig.Report({0x11, 0x01}), rig.Report({0xF3})}));
}

TEST(SimThread, AStepThatThrowsEndsTheThreadThroughItsStopPath) {
    // The ring is drained and the stop report written; the input read, of
    // either kind, is ended, so the thread object can go.
    const Bytes command = {0x21, 0x0B, 0x80, 0x80, 0xFF, 0x01, 0xFF};
    for (Family family : {Family::Joystick, Family::Wheel}) {
        SCOPED_TRACE(static_cast<int>(family));
        Rig rig(WheelSetup());
        const LONG before = ObjectCount();
        {
            TestThread thread(rig.device.get(), family);
            ASSERT_TRUE(thread.QueueReport(command.data(), static_cast<DWORD>(command.size())));
            thread.throwInTick = true;
            ASSERT_EQ(thread.Start(), 0u);
            ASSERT_TRUE(WaitFor([&] { return !thread.IsRunning(); }));
            EXPECT_EQ(thread.ticks, 1);
            EXPECT_TRUE(rig.joystick->WaitForOutputReports(2, std::chrono::seconds(5)));
            EXPECT_EQ(rig.Outputs(), (std::vector<Bytes>{rig.Report(command), rig.Report({0xF3})}));
            EXPECT_EQ(thread.Stop(), 0u);
        }
        EXPECT_EQ(ObjectCount(), before);
    }
}

// A thread opened by a FamilyDevice; with pauseOnStart it pauses its device
// on the way into Start, after the device published it: a pause that comes
// between the two.
class OpenedThread final : public CSimThread {
public:
    OpenedThread(CVDevice* device, bool pauseOnStart)
        : CSimThread(device, Family::Joystick), pauseOnStart_(pauseOnStart) {}
    ~OpenedThread() override { Stop(); }
    DWORD Start() override {
        if (pauseOnStart_) GetDevice()->SendForceFeedbackCommand(DISFFC_PAUSE);
        return CSimThread::Start();
    }
    bool Tick() override {
        ++ticks;
        Sleep(8);
        return true;
    }
    std::atomic<int> ticks{0};

private:
    const bool pauseOnStart_;
};

// A device of the family machinery over such a thread; pause and continue
// reach the thread as they do on every family.
class FamilyDevice final : public CVDevice {
public:
    ~FamilyDevice() override { CloseFamily(); }
    HRESULT Open(DWORD externalId, SimThreadFactory makeThread) {
        return OpenFamily(externalId, makeThread);
    }
    HRESULT OnStateChanged() override { return FamilyStateChanged(false); }
    OpenedThread* Thread() {
        CVDeviceLock lock(*this);
        return static_cast<OpenedThread*>(GetSimThread());
    }
};

TEST(SimThread, ADevicePausedBeforeItsThreadStartsStartsItHeld) {
    struct Case {
        const char* name;
        bool pausedBeforeOpen;
        CSimThread* (*make)(CVDevice*);
    };
    const Case cases[] = {
        {"paused before the open", true,
         [](CVDevice* d) -> CSimThread* { return new OpenedThread(d, false); }},
        {"paused between publishing and starting", false,
         [](CVDevice* d) -> CSimThread* { return new OpenedThread(d, true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedSystem sim;
        SimulatedJoystickSetup setup = WheelSetup();
        setup.joystickId = 1;
        setup.containerId = GUID{0x51A7, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
        sim.Add(setup);
        FamilyDevice device;
        if (c.pausedBeforeOpen) {
            ASSERT_EQ(device.SendForceFeedbackCommand(DISFFC_PAUSE), S_OK);
        }
        ASSERT_EQ(device.Open(1, c.make), S_OK);
        OpenedThread* thread = device.Thread();
        ASSERT_NE(thread, nullptr);
        ASSERT_TRUE(WaitFor([&] { return thread->FirstWaitBegun(); }));
        EXPECT_EQ(thread->ticks, 0);
        EXPECT_TRUE(device.GetState() & DIGFFS_PAUSED);
        ASSERT_EQ(device.SendForceFeedbackCommand(DISFFC_CONTINUE), S_OK);
        EXPECT_TRUE(WaitFor([&] { return thread->ticks > 2; }));
    }
}

TEST(SimThread, ResumeLetsAPausedThreadTickAgain) {
    Rig rig(WheelSetup());
    TestThread thread(rig.device.get(), Family::Joystick);
    ASSERT_EQ(thread.Start(), 0u);
    thread.Pause();
    const int ticks = SettledTicks(thread);
    Sleep(30);
    EXPECT_EQ(thread.ticks, ticks);
    thread.Resume();
    EXPECT_TRUE(WaitFor([&] { return thread.ticks > ticks + 2; }));
}

// ---- the paced write

TEST(SimThreadWrite, ReportsArePacedToOneEvery8Ms) {
    Rig rig(WheelSetup());
    TestThread thread(rig.device.get(), Family::Joystick);
    constexpr int kReports = 12;
    thread.forceReports = kReports;
    ASSERT_EQ(thread.Start(), 0u);
    ASSERT_TRUE(rig.joystick->WaitForOutputReports(kReports, std::chrono::seconds(10)));
    thread.Stop();
    const std::vector<RecordedReport> reports = rig.joystick->OutputReports();
    ASSERT_EQ(reports.size(), kReports + 1u);
    for (int i = 0; i < kReports; ++i) {
        EXPECT_EQ(reports[i].bytes[0], rig.device->GetReportId());
        EXPECT_EQ(reports[i].bytes[1], 0x11);
        EXPECT_EQ(reports[i].bytes[2], i + 1);
        EXPECT_EQ(reports[i].bytes.size(), 65u);
    }
    // Every write that completed at once still took about 8 ms; arrival
    // times jitter, so only their span is held to the pace.
    EXPECT_GE(thread.shortestWriteMs, 6.0);
    EXPECT_GE(Ms(reports[kReports - 1].time - reports[0].time), (kReports - 1) * 6.0);
}

TEST(SimThreadWrite, AWriteThatNeverCompletesIsCancelledAfterAboutOneSecond) {
    Rig rig(WheelSetup());
    TestThread thread(rig.device.get(), Family::Wheel);
    BYTE report[65] = {0, 0x42};

    // On an application thread.
    rig.joystick->SetStalled(true);
    auto start = Clock::now();
    EXPECT_FALSE(thread.WriteReport(report, 65));
    double took = Ms(Clock::now() - start);
    EXPECT_GE(took, 900.0);
    EXPECT_LT(took, 10000.0);
    rig.joystick->SetStalled(false);
    report[1] = 0x43;
    EXPECT_TRUE(thread.WriteReport(report, 65));
    // The cancelled report never reached the device.
    ASSERT_TRUE(WaitFor([&] { return !rig.Outputs().empty(); }));
    EXPECT_EQ(rig.Outputs(), std::vector<Bytes>{rig.Report({0x43})});

    // On the simulation thread, where the wheel's input still arrives in the
    // middle of the stalled write.
    ButtonEffect* effect = new ButtonEffect(0, INFINITE);
    ASSERT_EQ(effect->setResult, DI_OK);
    rig.device->PutEffect(0, effect);
    ASSERT_EQ(thread.Start(), 0u);
    rig.joystick->SetStalled(true);
    thread.writeRequested = true;
    ASSERT_TRUE(rig.SendInput(100, 100, {1}));
    EXPECT_TRUE(WaitFor([&] { return effect->starts == 1; }));
    EXPECT_FALSE(thread.writeDone);
    ASSERT_TRUE(WaitFor([&] { return thread.writeDone.load(); }, std::chrono::seconds(10)));
    EXPECT_FALSE(thread.writeResult);
    EXPECT_GE(thread.writeMs, 900.0);
    rig.joystick->SetStalled(false);
    thread.Stop();
    EXPECT_TRUE(rig.joystick->WaitForOutputReports(2, std::chrono::seconds(5)));
    EXPECT_EQ(rig.Outputs(), (std::vector<Bytes>{rig.Report({0x43}), rig.Report({0xF3})}));
}

TEST(SimThreadWrite, AQueuedCommandWhoseWriteFailedLeavesAtTheNextDrain) {
    Rig rig(WheelSetup(0xB10F, 8));
    TestThread thread(rig.device.get(), Family::Wheel);
    const BYTE first[7] = {0x21, 0x0B, 0x80, 0x80, 0xFF, 0x01, 0xFF};
    const BYTE second[7] = {0x13, 0x00};
    ASSERT_TRUE(thread.QueueReport(first, 7));
    ASSERT_TRUE(thread.QueueReport(second, 7));
    rig.joystick->SetStalled(true);
    // The first write fails; nothing more is tried while the device stalls.
    EXPECT_EQ(thread.Drain(), 1u);
    rig.joystick->SetStalled(false);
    EXPECT_EQ(thread.Drain(), 2u);
    EXPECT_EQ(thread.Drain(), 0u);
    ASSERT_TRUE(WaitFor([&] { return rig.Outputs().size() >= 2; }));
    EXPECT_EQ(rig.Outputs(), (std::vector<Bytes>{rig.Report(Bytes(first, first + 7)),
                                                 rig.Report(Bytes(second, second + 7))}));
}

// A queued report that the device keeps refusing is tried a few times and
// then given up, so that the reports behind it, a slot stop among them, go out.
TEST(SimThreadWrite, AReportThatKeepsFailingIsDroppedSoTheRestGoOut) {
    Rig rig(WheelSetup(0xB10F, 8));
    TestThread thread(rig.device.get(), Family::Wheel);
    const BYTE refused[7] = {0x99};
    const BYTE stop[7] = {0x23, 0x0B, 0x80};
    ASSERT_TRUE(thread.QueueReport(refused, sizeof(refused)));
    ASSERT_TRUE(thread.QueueSlotCommand(0, false, stop, sizeof(stop)));
    thread.refused = 0x99;
    for (DWORD i = 0; i < CSimThread::kReportAttempts; ++i) {
        EXPECT_EQ(thread.DroppedReports(), 0u);
        EXPECT_EQ(thread.Drain(), 1u) << i;
    }
    EXPECT_EQ(thread.DroppedReports(), 1u);
    // What was dropped may have been a stop: every slot counts as loaded
    // again, so the tick stops each slot that nobody plays.
    for (DWORD slot = 0; slot < CSimThread::kDeviceSlots; ++slot)
        EXPECT_TRUE(thread.SlotLoaded(slot)) << slot;
    EXPECT_EQ(thread.Drain(), 1u);
    EXPECT_EQ(thread.Drain(), 0u);
    ASSERT_TRUE(WaitFor([&] { return !rig.Outputs().empty(); }));
    EXPECT_EQ(rig.Outputs(), std::vector<Bytes>{rig.Report(Bytes(stop, stop + 7))});
}

TEST(SimThreadWrite, AWriteWithoutADeviceFailsAndIsStillPaced) {
    TestThread thread(nullptr, Family::Joystick);
    BYTE report[65] = {};
    const auto start = Clock::now();
    EXPECT_FALSE(thread.WriteReport(report, 65));
    EXPECT_GE(Ms(Clock::now() - start), 6.0);
    EXPECT_EQ(thread.GetOutputReportLength(), 0u);
    EXPECT_EQ(thread.ReportBufferSize(), 66u);
}

TEST(SimThreadWrite, AWriteToAnUnpluggedDeviceFails) {
    Rig rig(WheelSetup());
    TestThread thread(rig.device.get(), Family::Joystick);
    rig.joystick->Unplug();
    BYTE report[65] = {0, 0x11};
    EXPECT_FALSE(thread.WriteReport(report, 65));
}

// ---- input: buttons, axes and the status value

TEST(SimThreadInput, TriggerButtonsStartAndStopEffects) {
    for (Family family : {Family::Joystick, Family::Wheel}) {
        SCOPED_TRACE(family == Family::Wheel ? "completion-routine reads" : "polled reads");
        Rig rig(WheelSetup());
        // Button 1 (instance 0) triggers an infinite and a finite effect;
        // button 2 an infinite one; the last has no trigger.
        auto* infinite = new ButtonEffect(0, INFINITE);
        auto* finite = new ButtonEffect(0, 5000000);
        auto* other = new ButtonEffect(1, INFINITE);
        auto* none = new ButtonEffect(DIEB_NOTRIGGER, INFINITE);
        for (ButtonEffect* e : {infinite, finite, other, none})
            ASSERT_EQ(e->setResult, DI_OK);
        rig.device->PutEffect(3, infinite);
        rig.device->PutEffect(10, finite);
        rig.device->PutEffect(20, other);
        rig.device->PutEffect(63, none);
        TestThread thread(rig.device.get(), family);
        ASSERT_EQ(thread.Start(), 0u);

        ASSERT_TRUE(rig.SendInput(100, 100, {1}));
        ASSERT_TRUE(WaitFor([&] { return thread.GetButtons() == 1u; }));
        EXPECT_TRUE(WaitFor([&] { return infinite->starts == 1 && finite->starts == 1; }));
        EXPECT_EQ(infinite->lastIterations, 1u);
        EXPECT_EQ(other->starts, 0);
        EXPECT_EQ(none->starts, 0);

        // Release: only the infinite effect stops; the finite one plays on.
        ASSERT_TRUE(rig.SendInput(100, 100, {}));
        ASSERT_TRUE(WaitFor([&] { return thread.GetButtons() == 0u; }));
        EXPECT_TRUE(WaitFor([&] { return infinite->stops == 1; }));
        EXPECT_EQ(infinite->playing, 0u);
        EXPECT_EQ(finite->stops, 0);
        EXPECT_EQ(finite->playing, 1u);

        // A press while playing restarts: the finite effect is stopped first.
        ASSERT_TRUE(rig.SendInput(100, 100, {1, 2}));
        ASSERT_TRUE(WaitFor([&] { return thread.GetButtons() == 3u; }));
        EXPECT_TRUE(WaitFor([&] { return finite->starts == 2 && other->starts == 1; }));
        EXPECT_EQ(finite->stops, 1);
        EXPECT_EQ(infinite->starts, 2);
        EXPECT_EQ(infinite->stops, 1);
        // An unchanged report changes nothing.
        ASSERT_TRUE(rig.SendInput(200, 100, {1, 2}));
        Sleep(50);
        EXPECT_EQ(finite->starts, 2);
        EXPECT_EQ(none->starts + none->stops, 0);
        thread.Stop();
    }
}

TEST(SimThreadInput, WheelAxesFeedTheSmoothingFilters) {
    Rig rig(WheelSetup());
    AxisCalibration raw{};
    rig.device->GetRawAxisCalibration(&raw);
    TestThread thread(rig.device.get(), Family::Wheel);
    EXPECT_EQ(thread.GetRawX(), raw.xCenter);
    EXPECT_EQ(thread.GetRawY(), raw.yCenter);
    EXPECT_EQ(thread.GetVelocityX(), 0);
    ASSERT_EQ(thread.Start(), 0u);

    const std::int32_t x1 = 1000, x2 = 1300, y1 = 400;
    ASSERT_TRUE(rig.SendInput(x1, y1, {}));
    ASSERT_TRUE(WaitFor([&] { return thread.GetRawX() == x1; }));
    EXPECT_EQ(thread.GetRawY(), y1);
    EXPECT_EQ(thread.GetFilteredX(), 6523 * x1);
    EXPECT_EQ(thread.GetVelocityX(), 6523 * (x1 - raw.xCenter));
    EXPECT_EQ(thread.GetVelocityY(), 6523 * (y1 - raw.yCenter));

    ASSERT_TRUE(rig.SendInput(x2, y1, {}));
    ASSERT_TRUE(WaitFor([&] { return thread.GetRawX() == x2; }));
    EXPECT_EQ(thread.GetFilteredX(), 6523 * x2 + 6542 * x1);
    EXPECT_EQ(thread.GetVelocityX(), 6523 * (x2 - x1) + 6542 * (x1 - raw.xCenter));
    EXPECT_EQ(thread.GetVelocityY(), 6542 * (y1 - raw.yCenter));
    thread.Stop();
}

TEST(SimThreadInput, PolledFamiliesKeepNoAxisData) {
    Rig rig(WheelSetup());
    TestThread thread(rig.device.get(), Family::Joystick);
    const std::int32_t centre = thread.GetRawX();
    ASSERT_EQ(thread.Start(), 0u);
    ASSERT_TRUE(rig.SendInput(1000, 1000, {3}));
    ASSERT_TRUE(WaitFor([&] { return thread.GetButtons() == 4u; }));
    EXPECT_EQ(thread.GetRawX(), centre);
    EXPECT_EQ(thread.GetVelocityX(), 0);
    thread.Stop();
}

struct StatusCase {
    // Y's low byte is input byte 3.
    ULONG y;
    BYTE byte11;
    DWORD expected;
};

TEST(SimThreadInput, WheelInputSetsTheStatusValue) {
    {
        SCOPED_TRACE("B10F: 1 after every report");
        Rig rig(WheelSetup(0xB10F), new CArdwinGlobalData, CVArdwinWheelDevice::kModelId);
        TestThread thread(rig.device.get(), Family::Wheel);
        EXPECT_EQ(rig.device->GetStatusValue(), 0xFFFFFFFFu);
        ASSERT_EQ(thread.Start(), 0u);
        ASSERT_TRUE(rig.SendInput(10, 0, {}));
        EXPECT_TRUE(WaitFor([&] { return rig.device->GetStatusValue() == 1u; }));
        thread.Stop();
    }
    // Each case's value differs from the one before, so every report shows.
    const StatusCase cases[] = {
        {0x80, 0x01, 0}, {0x00, 0x01, 1},          {0x00, 0x00, 0xFFFFFFFF},
        {0x80, 0x01, 0}, {0x80, 0x00, 0xFFFFFFFF}, {0x00, 0x01, 1},
    };
    for (USHORT inputLength : {USHORT{16}, USHORT{0}}) {
        SCOPED_TRACE(inputLength ? "B10D, 16-byte input" : "B10D, input too short for byte 11");
        SimulatedJoystickSetup setup = WheelSetup(0xB10D);
        setup.inputReportLength = inputLength;
        Rig rig(setup, new CRestowGlobalData, CVRestowWheelDevice::kModelId);
        TestThread thread(rig.device.get(), Family::Wheel);
        ASSERT_EQ(thread.Start(), 0u);
        ULONG x = 1;
        for (const StatusCase& c : cases) {
            const bool hasByte11 = rig.joystick->Setup().inputReportLength > 11;
            if (!hasByte11 && c.byte11 == 0) continue;
            Bytes report = rig.joystick->MakeInputReport(++x, c.y, {});
            if (hasByte11) report[11] = c.byte11;
            ASSERT_TRUE(rig.joystick->SendInputReport(report));
            EXPECT_TRUE(WaitFor([&] { return rig.device->GetStatusValue() == c.expected; }))
                << "y " << c.y << " byte 11 " << int(c.byte11) << " status "
                << rig.device->GetStatusValue();
        }
        thread.Stop();
    }
}

} // namespace sim_thread_test
