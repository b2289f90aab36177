#pragma once

// The simulation thread of an open virtual device: one Win32 thread at the
// highest priority that reads the device's input reports, starts and stops
// button-triggered effects, keeps the axis data the host-simulated effects
// read, runs its family's tick and writes every output report of the device,
// paced to one every 8 ms. The families derive from CSimThread and supply the
// tick (and, where their stop report differs, WriteStopReport).

#include "driver/fir_filter.h"
#include "driver/input.h"
#include "driver/timer_resolution.h"

#include <windows.h>

#include <atomic>
#include <cstdint>

class CVDevice;

class CSimThread {
public:
    // The ring holds kRingEntries - 1 reports at most.
    static constexpr DWORD kRingEntries = 32;
    // Entries that only stops may fill, so a slot can be stopped at once even
    // when the ring is busy.
    static constexpr DWORD kStopReserve = 4;
    // The device's condition slots that the native conditions' slot commands
    // address.
    static constexpr DWORD kDeviceSlots = 3;
    // How often the drain tries the oldest entry before it gives it up.
    static constexpr DWORD kReportAttempts = 3;
    // The size the families build their reports in, before the device's
    // output report length is taken into account (ReportBufferSize).
    static constexpr DWORD kMinReportBuffer = 65;
    // The slot owner of a device force slot that no effect holds.
    static constexpr DWORD kNoOwner = 0xFFFFFFFF;
    // The wait a write gets before it is given up: kWriteWaits waits of
    // kWriteWaitMs that end without an I/O completion, and never longer than
    // their sum, however often completion routines wake the wait.
    static constexpr DWORD kWriteWaits = 20;
    static constexpr DWORD kWriteWaitMs = 50;
    static constexpr DWORD kWriteLimitMs = kWriteWaits * kWriteWaitMs;
    // The pace of the output reports.
    static constexpr DWORD kReportPeriodMs = 8;
    // The window of the wheel's smoothing filters.
    static constexpr std::int32_t kWheelFilterOrder = 9;
    static constexpr std::int32_t kWheelFilterTaps[kWheelFilterOrder + 1] = {
        6523, 6542, 6557, 6568, 6574, 6574, 6568, 6557, 6542, 6523};
    static constexpr std::int32_t kFilterScale = 65536;

    // The families, which differ in how they read input, whether they keep
    // axis data and how they drain the ring.
    enum class Family {
        // ReadFile with an event, polled after each tick; ring entries go out
        // after the report id.
        Joystick,
        // ReadFileEx with a completion routine that also keeps the axis data
        // and the status value; smoothing filters; entries after the report id.
        Wheel,
        // ReadFile with an event; ring entries go out as they are, their
        // byte 0 taking the report id.
        Norvath,
        // ReadFile with an event; the ring is not drained.
        Rumble,
    };

    CSimThread(CVDevice* device, Family family);
    CSimThread(const CSimThread&) = delete;
    CSimThread& operator=(const CSimThread&) = delete;
    // Every family destructor calls Stop first: the thread runs the family's
    // virtual operations, which are gone once the base destructor runs.
    virtual ~CSimThread();

    // 0, or ERROR_NO_SYSTEM_RESOURCES when the thread or its run event cannot
    // be made (the device then stays open and silent). A second Start while
    // a thread exists does nothing and returns 0. After a Pause that no
    // Resume followed, the thread starts paused: it runs no step until
    // resumed (or stopped).
    virtual DWORD Start();
    // Holds the thread between two steps; nothing is written while paused.
    // Before Start it makes the thread start paused.
    virtual DWORD Pause();
    virtual DWORD Resume();
    // Wakes a paused thread, lets its last step write the family's stop
    // actions and returns once the thread has ended. Must not be called on
    // the simulation thread itself (it then only clears running), nor under
    // the device mutex, which the thread's tick takes.
    virtual DWORD Stop();
    virtual bool IsRunning();
    // One step of the thread; false when the thread is to end. The family
    // framing: the first input read, the tick, the input completion, and the
    // stop path (drain, stop report, the input read cancelled and awaited).
    virtual bool Step(bool stopping);
    // Writes length bytes of report to the device, byte 0 replaced by the
    // model's report id, and paces the caller to one report per 8 ms. True
    // when the write completed successfully within about one second; a write
    // that never completes is cancelled and false is returned. The buffer
    // must hold length bytes.
    virtual bool WriteReport(BYTE* report, DWORD length);
    // Queues a report without its report id (at most the output report
    // length is kept, the rest of the entry is zero); false when the ring is
    // full, only its reserve is left or a slot stop waits for room.
    virtual bool QueueReport(const BYTE* bytes, DWORD length);
    // Takes the oldest entry (output-report-length bytes) into target; false
    // when the ring is empty. Simulation thread only.
    virtual bool DequeueReport(BYTE* target);
    virtual bool GetAxisCalibration(AxisCalibration* out);
    virtual bool GetRawAxisCalibration(AxisCalibration* out);
    virtual CVDevice* GetDevice();
    // Starts and stops the effects whose trigger button changed in the
    // current input report; takes the device mutex.
    virtual void OnButtons();
    // Takes the axis positions of the current input report and feeds the
    // position and velocity filters.
    virtual void OnAxes();
    // One simulation pass of the family; called by Step only.
    virtual bool Tick() = 0;
    // The family's last report when the thread ends, after the drain: the
    // stop report {id, 0xF3} unless the family overrides it.
    virtual void WriteStopReport();

    // Like QueueReport, but may use the reserved entries.
    bool QueueStopReport(const BYTE* bytes, DWORD length);
    // A native condition's command for device slot `slot` (0 to 2): a load
    // is queued like QueueReport; a stop may use the reserve and, when the
    // ring is full, waits beside it (one per slot, the newest kept) and
    // enters it ahead of anything queued later, so no stop is ever lost. The
    // thread remembers, per slot, whether the last command it took loads a
    // condition. False when a load was refused or the slot is out of range.
    bool QueueSlotCommand(DWORD slot, bool load, const BYTE* bytes, DWORD length);
    // Whether device slot `slot` may play a condition, which it does until
    // it is stopped: the last command taken for it loads one, or a queued
    // report was dropped since.
    bool SlotLoaded(DWORD slot);
    // The queued reports given up after kReportAttempts failed writes.
    DWORD DroppedReports() const { return droppedReports_.load(std::memory_order_relaxed); }
    // Whether the thread has begun its wait ahead of its first step: one
    // started paused has then run no step and is held there.
    bool FirstWaitBegun() const { return firstWaitBegun_.load(); }

    // The axis data the host-simulated effects read: the last raw positions
    // and the filtered position changes (65536-fold on the wheel).
    std::int32_t GetRawX() const { return rawX_.load(std::memory_order_relaxed); }
    std::int32_t GetRawY() const { return rawY_.load(std::memory_order_relaxed); }
    std::int32_t GetFilteredX() const { return filteredX_.load(std::memory_order_relaxed); }
    std::int32_t GetFilteredY() const { return filteredY_.load(std::memory_order_relaxed); }
    std::int32_t GetVelocityX() const { return velocityX_.load(std::memory_order_relaxed); }
    std::int32_t GetVelocityY() const { return velocityY_.load(std::memory_order_relaxed); }
    // Buttons 1 to 32 (bit 0 = button 1) of the last processed input report.
    DWORD GetButtons() const { return buttons_.load(std::memory_order_relaxed); }

    Family GetFamily() const { return family_; }
    DWORD GetInputReportLength() const { return inputLength_; }
    DWORD GetOutputReportLength() const { return outputLength_; }
    // The size a report buffer must have for this device: room for a 65-byte
    // report and for a dequeued entry after the report id, whatever the
    // device's output report length.
    DWORD ReportBufferSize() const { return bufferSize_; }

protected:
    // Writes the queued entries as the family sends them (nothing for the
    // rumble family), oldest first, up to the first write that fails, which
    // keeps its entry for the next drain until it has failed kReportAttempts
    // times: it is then dropped, so what follows goes out, and every device
    // slot counts as loaded again. Returns the number of writes tried.
    DWORD DrainRing();
    // The settings' force switch as the tick sees it, once per tick; true
    // while force is off, when the tick plays nothing. When the switch goes
    // off the family's stop state is written once and the ring is held; when
    // it comes on again, what the device held is forgotten and the settings
    // are applied again, so that whatever still plays is sent anew.
    bool ForceSwitchedOff();
    // The stop state of the force switch: the family's stop report unless
    // the family has another.
    virtual void WriteForcesOff();
    // Forgets what the device holds once its forces were stopped: the ring's
    // entries, which a stopped device no longer needs, and the slots' loads.
    // The families forget their last reports and slot owners as well.
    virtual void ForgetDeviceState();
    // The simulation thread's own report buffer, ReportBufferSize bytes,
    // zeroed; for the tick and the stop path only.
    BYTE* ClearedScratchReport();
    // Whether the caller runs on the simulation thread.
    bool OnSimThread() const;

    CVDevice* device_;
    const Family family_;
    // Its time is the start of the previous tick (of Start before the first);
    // it holds a raised timer period from Start until destruction.
    TimerResolutionGuard tickClock_;
    // Wheel: its time is the arrival of the last input report (construction
    // at first); raised from construction until destruction.
    TimerResolutionGuard inputClock_;

    FirFilter xPositionFilter_;
    FirFilter yPositionFilter_;
    FirFilter xVelocityFilter_;
    FirFilter yVelocityFilter_;
    std::atomic<std::int32_t> rawX_{0};
    std::atomic<std::int32_t> rawY_{0};
    std::atomic<std::int32_t> filteredX_{0};
    std::atomic<std::int32_t> filteredY_{0};
    std::atomic<std::int32_t> velocityX_{0};
    std::atomic<std::int32_t> velocityY_{0};

private:
    struct InputRead;
    struct WriteRecord;

    static DWORD WINAPI ThreadProc(LPVOID context);
    static VOID CALLBACK OnReadComplete(DWORD error, DWORD bytes, LPOVERLAPPED overlapped);

    void StartRead();
    // Cancels a pending input read and waits, bounded, for its completion;
    // a read that never completes keeps its memory for ever.
    void FinishRead();
    void HandleWheelInput();
    void UpdateStatusValue();
    bool TryQueue(const BYTE* bytes, DWORD length, DWORD reserve);
    // Under the ring lock: the free entries, an entry appended, and the
    // waiting stops moved into the ring as far as it has room.
    DWORD FreeEntriesLocked() const;
    // At most the output report length of bytes, zeros after them.
    void FillEntry(BYTE* entry, const BYTE* bytes, DWORD length) const;
    void AppendLocked(const BYTE* bytes, DWORD length);
    void AdmitWaitingStopsLocked();
    // The oldest entry, left in the ring; false when the ring is empty.
    bool PeekReport(BYTE* target);
    void DropOldestReport();
    void DiscardRing();
    // Waits, bounded, for a cancelled write; false when it never completed.
    bool AwaitCancelledWrite(WriteRecord* record, bool alertable);

    HANDLE thread_ = nullptr;
    DWORD threadId_ = 0;
    HANDLE runEvent_ = nullptr;
    std::atomic<DWORD> running_{0};
    // Pause and Resume as last asked for, before Start as well.
    std::atomic<bool> paused_{false};
    std::atomic<bool> firstWaitBegun_{false};
    DWORD firstStep_ = 1;
    DWORD inputLength_ = 0;
    DWORD outputLength_ = 0;
    DWORD entrySize_ = 0;
    DWORD bufferSize_ = 0;
    InputRead* read_ = nullptr;
    // The simulation thread's write record, made again only after a write
    // that never completed kept the old one.
    WriteRecord* writeRecord_ = nullptr;
    BYTE* scratch_ = nullptr;
    BYTE* ring_ = nullptr;
    SRWLOCK ringLock_ = SRWLOCK_INIT;
    DWORD ringWrite_ = 0;
    DWORD ringRead_ = 0;
    // Slot stops that found the ring full, one entry per device slot, and
    // the slots that have one; under the ring lock like the slots' loads.
    BYTE* waitingStops_ = nullptr;
    DWORD waitingMask_ = 0;
    bool slotLoaded_[kDeviceSlots] = {};
    // Failed writes of the oldest entry; simulation thread only.
    DWORD headFailures_ = 0;
    std::atomic<DWORD> droppedReports_{0};
    // The force switch as the last tick saw it.
    bool forceOff_ = false;
    std::atomic<DWORD> buttons_{0};
};
