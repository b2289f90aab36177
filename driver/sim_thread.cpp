#include "driver/sim_thread.h"

#include "driver/com_server.h"
#include "driver/driver_system.h"
#include "driver/effect.h"
#include "driver/global_data.h"
#include "driver/vdevice.h"
#include "driver/vdevice_models.h"

#include <mmsystem.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// How long a cancelled read or write may take to report its end before its
// memory is given up for lost.
constexpr DWORD kCancelGraceMs = 2000;
constexpr DWORD kCancelPollMs = 10;

constexpr DWORD kNoTriggerInstance = 0xFFFF;

bool IoPending(const OVERLAPPED& overlapped) {
    // The kernel writes the status behind the compiler's back.
    return *reinterpret_cast<const volatile ULONG_PTR*>(&overlapped.Internal) == STATUS_PENDING;
}

DWORD TriggerInstance(DWORD triggerButton) {
    return (triggerButton >> 8) & 0xFFFF;
}

} // namespace

// The input read's memory. It outlives the thread object when a read never
// reports its end after being cancelled, since the kernel may still write it.
struct CSimThread::InputRead {
    explicit InputRead(CSimThread* thread, DWORD length)
        : owner(thread), buffer(new BYTE[std::max<DWORD>(length, 1)]()) {}
    ~InputRead() {
        if (event) CloseHandle(event);
        delete[] buffer;
    }
    InputRead(const InputRead&) = delete;
    InputRead& operator=(const InputRead&) = delete;

    OVERLAPPED overlapped{};
    CSimThread* owner;
    BYTE* buffer;
    // The read event of the families that poll their read.
    HANDLE event = nullptr;
    // Wheel: a completion routine is still owed.
    bool pending = false;
    // Wheel: the read is being cancelled; its completion processes nothing.
    bool closing = false;
};

// One write in flight: the record and its event stay together until the
// write has ended.
struct CSimThread::WriteRecord {
    WriteRecord() : event(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~WriteRecord() {
        if (event) CloseHandle(event);
    }
    WriteRecord(const WriteRecord&) = delete;
    WriteRecord& operator=(const WriteRecord&) = delete;

    OVERLAPPED overlapped{};
    HANDLE event;
};

CSimThread::CSimThread(CVDevice* device, Family family) : device_(device), family_(family) {
    AxisCalibration raw{0, 128, 255, 0, 128, 255};
    if (device_) {
        inputLength_ = device_->GetInputReportLength();
        outputLength_ = device_->GetOutputReportLength();
        device_->GetRawAxisCalibration(&raw);
    }
    rawX_ = raw.xCenter;
    rawY_ = raw.yCenter;
    filteredX_ = raw.xCenter;
    filteredY_ = raw.yCenter;

    entrySize_ = std::max<DWORD>(outputLength_, 1);
    bufferSize_ = std::max<DWORD>(outputLength_, kMinReportBuffer) + 1;

    static constexpr std::int32_t kPassThrough[1] = {1};
    const bool wheel = family_ == Family::Wheel;
    for (FirFilter* filter :
         {&xPositionFilter_, &yPositionFilter_, &xVelocityFilter_, &yVelocityFilter_})
        filter->Init(wheel ? kWheelFilterOrder : 0, kFilterScale,
                     wheel ? kWheelFilterTaps : kPassThrough);
    if (family_ == Family::Wheel) {
        inputClock_.Begin();
        inputClock_.time = timeGetTime();
    }

    ring_ = new BYTE[static_cast<std::size_t>(kRingEntries) * entrySize_]();
    try {
        waitingStops_ = new BYTE[static_cast<std::size_t>(kDeviceSlots) * entrySize_]();
        scratch_ = new BYTE[bufferSize_]();
        read_ = new InputRead(this, inputLength_);
        writeRecord_ = new WriteRecord;
    } catch (...) {
        delete read_;
        delete[] scratch_;
        delete[] waitingStops_;
        delete[] ring_;
        throw;
    }
    IncrementObjectCount();
}

CSimThread::~CSimThread() {
    Stop();
    // A thread that never ran its stop path (it never started) has no read.
    if (read_ && !IoPending(read_->overlapped) && !read_->pending) delete read_;
    delete writeRecord_;
    delete[] scratch_;
    delete[] waitingStops_;
    delete[] ring_;
    DecrementObjectCount();
}

DWORD CSimThread::Start() {
    if (thread_) return 0;
    // A pause asked for before the start holds the thread ahead of its first step.
    runEvent_ = CreateEventW(nullptr, TRUE, paused_ ? FALSE : TRUE, nullptr);
    if (!runEvent_) return ERROR_NO_SYSTEM_RESOURCES;
    running_ = 1;
    firstStep_ = 1;
    firstWaitBegun_ = false;
    // Made before the thread, so its first tick measures from here.
    tickClock_.Begin();
    tickClock_.time = timeGetTime();
    thread_ = CreateThread(nullptr, 0, &CSimThread::ThreadProc, this, CREATE_SUSPENDED, &threadId_);
    if (!thread_) {
        running_ = 0;
        threadId_ = 0;
        CloseHandle(runEvent_);
        runEvent_ = nullptr;
        return ERROR_NO_SYSTEM_RESOURCES;
    }
    SetThreadPriority(thread_, THREAD_PRIORITY_HIGHEST);
    ResumeThread(thread_);
    return 0;
}

DWORD CSimThread::Pause() {
    paused_ = true;
    if (thread_) ResetEvent(runEvent_);
    return 0;
}

DWORD CSimThread::Resume() {
    paused_ = false;
    if (thread_) SetEvent(runEvent_);
    return 0;
}

DWORD CSimThread::Stop() {
    running_ = 0;
    if (!thread_ || OnSimThread()) return 0;
    Resume();
    // Not alertable: the caller's own completion routines must not run here.
    DWORD code = 0;
    while (GetExitCodeThread(thread_, &code) && code == STILL_ACTIVE)
        WaitForSingleObject(thread_, 10);
    CloseHandle(thread_);
    CloseHandle(runEvent_);
    thread_ = nullptr;
    runEvent_ = nullptr;
    threadId_ = 0;
    return 0;
}

bool CSimThread::IsRunning() {
    return running_ != 0 && thread_ != nullptr;
}

bool CSimThread::OnSimThread() const {
    return threadId_ != 0 && GetCurrentThreadId() == threadId_;
}

DWORD WINAPI CSimThread::ThreadProc(LPVOID context) {
    auto* self = static_cast<CSimThread*>(context);
    if (!self) return 1;
    bool stopping = false;
    try {
        // The first step waits too: a thread started paused runs no tick.
        self->firstWaitBegun_ = true;
        for (;;) {
            WaitForSingleObject(self->runEvent_, INFINITE);
            stopping = self->running_ == 0;
            const bool keep = self->Step(stopping);
            self->firstStep_ = 0;
            if (!keep) break;
        }
    } catch (...) {
        // Nothing may leave the thread. It ends as if stopped, stop report
        // included, so the last force does not stay on the device.
        self->firstStep_ = 0;
        if (!stopping) {
            try {
                self->Step(true);
            } catch (...) {
            }
        }
    }
    self->running_ = 0;
    return 0;
}

bool CSimThread::Step(bool stopping) {
    if (firstStep_) StartRead();
    if (stopping) {
        // While force is off nothing but the stop state reaches the device.
        if (forceOff_)
            DiscardRing();
        else
            DrainRing();
        WriteStopReport();
        FinishRead();
        return false;
    }
    Tick();
    // Completion routines waiting for this thread run here.
    SleepEx(0, TRUE);
    if (family_ != Family::Wheel && read_ && !IoPending(read_->overlapped)) {
        OnButtons();
        read_->overlapped.Offset = 0;
        read_->overlapped.OffsetHigh = 0;
        DriverSys().ReadFile(GetDevice() ? device_->GetHidHandle() : INVALID_HANDLE_VALUE,
                             read_->buffer, inputLength_, nullptr, &read_->overlapped);
    }
    return true;
}

void CSimThread::StartRead() {
    if (!read_) read_ = new (std::nothrow) InputRead(this, inputLength_);
    if (!read_) return;
    const HANDLE handle = device_ ? device_->GetHidHandle() : INVALID_HANDLE_VALUE;
    read_->overlapped = OVERLAPPED{};
    read_->closing = false;
    if (family_ == Family::Wheel) {
        // The routine finds its read through the event field, which a
        // completion-routine read leaves free.
        read_->overlapped.hEvent = reinterpret_cast<HANDLE>(read_);
        read_->pending =
            DriverSys().ReadFileEx(handle, read_->buffer, inputLength_, &read_->overlapped,
                                   &CSimThread::OnReadComplete) != FALSE;
        return;
    }
    if (!read_->event) read_->event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    read_->overlapped.hEvent = read_->event;
    DriverSys().ReadFile(handle, read_->buffer, inputLength_, nullptr, &read_->overlapped);
}

void CSimThread::FinishRead() {
    if (!read_) return;
    const HANDLE handle = device_ ? device_->GetHidHandle() : INVALID_HANDLE_VALUE;
    bool ended = true;
    if (family_ == Family::Wheel) {
        if (read_->pending) {
            read_->closing = true;
            DriverSys().CancelIoEx(handle, &read_->overlapped);
            // The routine runs only in an alertable wait of this thread.
            const DWORD start = timeGetTime();
            while (read_->pending && timeGetTime() - start < kCancelGraceMs)
                SleepEx(kCancelPollMs, TRUE);
            ended = !read_->pending;
        }
    } else if (IoPending(read_->overlapped)) {
        DriverSys().CancelIoEx(handle, &read_->overlapped);
        for (DWORD waited = 0; IoPending(read_->overlapped) && waited < kCancelGraceMs;
             waited += kCancelPollMs) {
            if (read_->event)
                WaitForSingleObject(read_->event, kCancelPollMs);
            else
                Sleep(kCancelPollMs);
        }
        ended = !IoPending(read_->overlapped);
    }
    if (!ended) {
        // The kernel may still write into it: it is never freed.
        read_ = nullptr;
        return;
    }
    if (read_->event) {
        CloseHandle(read_->event);
        read_->event = nullptr;
    }
    read_->overlapped = OVERLAPPED{};
    read_->pending = false;
}

VOID CALLBACK CSimThread::OnReadComplete(DWORD, DWORD, LPOVERLAPPED overlapped) {
    auto* read = reinterpret_cast<InputRead*>(overlapped->hEvent);
    read->pending = false;
    if (read->closing) return;
    try {
        read->owner->HandleWheelInput();
    } catch (...) {
        // A completion routine lets nothing escape.
    }
}

void CSimThread::HandleWheelInput() {
    OnButtons();
    OnAxes();
    inputClock_.Begin();
    inputClock_.time = timeGetTime();
    // Read from the buffer before the next read may fill it again.
    UpdateStatusValue();
    read_->overlapped.Offset = 0;
    read_->overlapped.OffsetHigh = 0;
    read_->pending = DriverSys().ReadFileEx(
                         device_ ? device_->GetHidHandle() : INVALID_HANDLE_VALUE, read_->buffer,
                         inputLength_, &read_->overlapped, &CSimThread::OnReadComplete) != FALSE;
}

void CSimThread::UpdateStatusValue() {
    if (!device_) return;
    device_->SetStatusValue(0);
    CGlobalData* settings = device_->GetSettings();
    if (!settings) return;
    const std::uint32_t model = settings->GetModelId();
    if (model == CVArdwinWheelDevice::kModelId) {
        device_->SetStatusValue(1);
    } else if (model == CVRestowWheelDevice::kModelId) {
        // Byte 0 is the report id; a report too short for a byte leaves its
        // part of the value alone.
        const BYTE* report = read_->buffer;
        if (inputLength_ > 3 && !(report[3] & 0x80)) device_->SetStatusValue(1);
        if (inputLength_ > 11 && !(report[11] & 0x01)) device_->SetStatusValue(0xFFFFFFFF);
    }
}

bool CSimThread::WriteReport(BYTE* report, DWORD length) {
    const bool simThread = OnSimThread();
    TimerResolutionGuard guard;
    guard.Begin();
    const DWORD start = timeGetTime();
    bool result = false;

    // Application threads (open and close reports) bring their own record.
    WriteRecord* record = simThread ? writeRecord_ : new (std::nothrow) WriteRecord;
    CVDevice* device = GetDevice();
    if (record && record->event && device && report) {
        report[0] = device->GetReportId();
        const HANDLE handle = device->GetHidHandle();
        ResetEvent(record->event);
        record->overlapped = OVERLAPPED{};
        record->overlapped.hEvent = record->event;
        if (DriverSys().WriteFile(handle, report, length, nullptr, &record->overlapped) ||
            GetLastError() == ERROR_IO_PENDING) {
            DWORD counted = 0;
            for (;;) {
                const DWORD waited = timeGetTime() - start;
                const DWORD left = waited < kWriteLimitMs ? kWriteLimitMs - waited : 0;
                // Alertable on the simulation thread only, where the wheel's
                // input completion is to run in the middle of a write.
                const DWORD r =
                    WaitForSingleObjectEx(record->event, std::min(kWriteWaitMs, left), simThread);
                if (r == WAIT_OBJECT_0) {
                    result = record->overlapped.Internal == 0;
                    if (!result) SleepEx(kReportPeriodMs, simThread);
                    break;
                }
                // A wheel reports more often than the wait lasts: a wake-up by
                // its completion routine is not counted, but its time is.
                if (r != WAIT_IO_COMPLETION) ++counted;
                if (counted < kWriteWaits && left > 0) continue;
                DriverSys().CancelIoEx(handle, &record->overlapped);
                SleepEx(kReportPeriodMs, simThread);
                if (!AwaitCancelledWrite(record, simThread)) {
                    // The write may still land in the record: it is never
                    // freed, and the thread takes a new one.
                    if (simThread) writeRecord_ = new (std::nothrow) WriteRecord;
                    record = nullptr;
                }
                break;
            }
        }
    }
    if (!simThread) delete record;

    const DWORD elapsed = timeGetTime() - start;
    if (elapsed < kReportPeriodMs - 1) Sleep(kReportPeriodMs - elapsed);
    guard.End();
    return result;
}

bool CSimThread::AwaitCancelledWrite(WriteRecord* record, bool alertable) {
    const DWORD start = timeGetTime();
    for (;;) {
        const DWORD r = WaitForSingleObjectEx(record->event, kCancelPollMs, alertable);
        if (r == WAIT_OBJECT_0) return true;
        if (r != WAIT_IO_COMPLETION && r != WAIT_TIMEOUT) return !IoPending(record->overlapped);
        if (timeGetTime() - start >= kCancelGraceMs) return !IoPending(record->overlapped);
    }
}

bool CSimThread::QueueReport(const BYTE* bytes, DWORD length) {
    return TryQueue(bytes, length, kStopReserve);
}

bool CSimThread::QueueStopReport(const BYTE* bytes, DWORD length) {
    return TryQueue(bytes, length, 0);
}

bool CSimThread::TryQueue(const BYTE* bytes, DWORD length, DWORD reserve) {
    if (!bytes) return false;
    AcquireSRWLockExclusive(&ringLock_);
    AdmitWaitingStopsLocked();
    // Nothing overtakes a waiting stop.
    const bool queued = !waitingMask_ && FreeEntriesLocked() > reserve;
    if (queued) AppendLocked(bytes, length);
    ReleaseSRWLockExclusive(&ringLock_);
    return queued;
}

bool CSimThread::QueueSlotCommand(DWORD slot, bool load, const BYTE* bytes, DWORD length) {
    if (!bytes || slot >= kDeviceSlots) return false;
    AcquireSRWLockExclusive(&ringLock_);
    AdmitWaitingStopsLocked();
    bool taken = true;
    if (load) {
        taken = !waitingMask_ && FreeEntriesLocked() > kStopReserve;
        if (taken) AppendLocked(bytes, length);
    } else if (!waitingMask_ && FreeEntriesLocked() > 0) {
        AppendLocked(bytes, length);
    } else {
        // A newer stop of the same slot replaces the waiting one: the slot
        // ends stopped either way.
        FillEntry(waitingStops_ + static_cast<std::size_t>(slot) * entrySize_, bytes, length);
        waitingMask_ |= 1u << slot;
    }
    if (taken) slotLoaded_[slot] = load;
    ReleaseSRWLockExclusive(&ringLock_);
    return taken;
}

bool CSimThread::SlotLoaded(DWORD slot) {
    if (slot >= kDeviceSlots) return false;
    AcquireSRWLockExclusive(&ringLock_);
    const bool loaded = slotLoaded_[slot];
    ReleaseSRWLockExclusive(&ringLock_);
    return loaded;
}

DWORD CSimThread::FreeEntriesLocked() const {
    const DWORD used = (ringWrite_ + kRingEntries - ringRead_) % kRingEntries;
    return kRingEntries - 1 - used;
}

void CSimThread::FillEntry(BYTE* entry, const BYTE* bytes, DWORD length) const {
    const DWORD copied = std::min(length, outputLength_);
    std::memcpy(entry, bytes, copied);
    // No entry carries the tail of an earlier, longer one.
    std::memset(entry + copied, 0, entrySize_ - copied);
}

void CSimThread::AppendLocked(const BYTE* bytes, DWORD length) {
    FillEntry(ring_ + static_cast<std::size_t>(ringWrite_) * entrySize_, bytes, length);
    ringWrite_ = (ringWrite_ + 1) % kRingEntries;
}

void CSimThread::AdmitWaitingStopsLocked() {
    // The waiting stops address distinct slots, so their order does not
    // matter; each came after everything already in the ring.
    for (DWORD slot = 0; waitingMask_ && slot < kDeviceSlots; ++slot) {
        if (!(waitingMask_ & (1u << slot))) continue;
        if (FreeEntriesLocked() == 0) return;
        AppendLocked(waitingStops_ + static_cast<std::size_t>(slot) * entrySize_, entrySize_);
        waitingMask_ &= ~(1u << slot);
    }
}

bool CSimThread::DequeueReport(BYTE* target) {
    // Only the simulation thread takes entries, so nothing comes between.
    if (!target || !PeekReport(target)) return false;
    DropOldestReport();
    return true;
}

DWORD CSimThread::DrainRing() {
    if (family_ == Family::Rumble) return 0;
    const bool afterReportId = family_ != Family::Norvath;
    DWORD drained = 0;
    for (;;) {
        BYTE* report = ClearedScratchReport();
        if (!PeekReport(afterReportId ? report + 1 : report)) break;
        report[0] = 0;
        ++drained;
        if (WriteReport(report, outputLength_)) {
            headFailures_ = 0;
            DropOldestReport();
            continue;
        }
        // The effect that queued a command will not queue it again, so a
        // failed write keeps it for the next drain; but an entry the device
        // keeps refusing would hold back every report behind it, stops too.
        if (++headFailures_ >= kReportAttempts) {
            headFailures_ = 0;
            DropOldestReport();
            droppedReports_.fetch_add(1, std::memory_order_relaxed);
            OutputDebugStringA(
                "krffdrv: a queued report was dropped after repeated failed writes\n");
            // It may have been a slot's stop: every slot counts as loaded, so
            // the tick stops again each slot whose holder does not play there.
            AcquireSRWLockExclusive(&ringLock_);
            for (bool& loaded : slotLoaded_)
                loaded = true;
            ReleaseSRWLockExclusive(&ringLock_);
        }
        break;
    }
    return drained;
}

bool CSimThread::PeekReport(BYTE* target) {
    AcquireSRWLockExclusive(&ringLock_);
    AdmitWaitingStopsLocked();
    const bool any = ringRead_ != ringWrite_;
    if (any)
        std::memcpy(target, ring_ + static_cast<std::size_t>(ringRead_) * entrySize_,
                    outputLength_);
    ReleaseSRWLockExclusive(&ringLock_);
    return any;
}

void CSimThread::DropOldestReport() {
    AcquireSRWLockExclusive(&ringLock_);
    if (ringRead_ != ringWrite_) ringRead_ = (ringRead_ + 1) % kRingEntries;
    ReleaseSRWLockExclusive(&ringLock_);
}

void CSimThread::DiscardRing() {
    AcquireSRWLockExclusive(&ringLock_);
    ringRead_ = ringWrite_;
    waitingMask_ = 0;
    for (bool& loaded : slotLoaded_)
        loaded = false;
    ReleaseSRWLockExclusive(&ringLock_);
    headFailures_ = 0;
}

bool CSimThread::ForceSwitchedOff() {
    CGlobalData* settings = device_ ? device_->GetSettings() : nullptr;
    const bool off = settings && settings->GetForceEnabled() == 0;
    if (off && !forceOff_) {
        WriteForcesOff();
    } else if (!off && forceOff_) {
        ForgetDeviceState();
        // The centering spring, which the stop state ended too, and any
        // change of the settings while force was off.
        if (device_) device_->ApplySettings();
    }
    forceOff_ = off;
    return off;
}

void CSimThread::WriteForcesOff() {
    WriteStopReport();
}

void CSimThread::ForgetDeviceState() {
    DiscardRing();
}

void CSimThread::WriteStopReport() {
    BYTE* report = ClearedScratchReport();
    report[1] = 0xF3;
    WriteReport(report, outputLength_);
}

BYTE* CSimThread::ClearedScratchReport() {
    std::memset(scratch_, 0, bufferSize_);
    return scratch_;
}

bool CSimThread::GetAxisCalibration(AxisCalibration* out) {
    if (!out) return false;
    if (device_) device_->GetAxisCalibration(out);
    return true;
}

bool CSimThread::GetRawAxisCalibration(AxisCalibration* out) {
    if (!out) return false;
    if (device_) device_->GetRawAxisCalibration(out);
    return true;
}

CVDevice* CSimThread::GetDevice() {
    return device_;
}

void CSimThread::OnButtons() {
    if (!device_ || !read_) return;
    const DWORD previous = buttons_;
    const DWORD now = device_->GetPressedButtons(read_->buffer, inputLength_);
    buttons_ = now;
    const DWORD pressed = now & ~previous;
    const DWORD released = previous & ~now;
    if (!pressed && !released) return;

    CVDeviceLock lock(*device_);
    for (DWORD button = 0; button < 32; ++button) {
        const DWORD bit = 1u << button;
        if (!(pressed & bit) && !(released & bit)) continue;
        for (DWORD slot = 0; slot < CVDevice::kEffectSlots; ++slot) {
            CEffect* effect = device_->GetEffect(slot);
            if (!effect) continue;
            const DWORD instance = TriggerInstance(effect->GetTriggerButton());
            if (instance == kNoTriggerInstance || instance != button) continue;
            if (pressed & bit) {
                // A press restarts an effect that plays.
                if (effect->IsPlaying()) effect->Stop();
                effect->Start(0, 1);
            } else if (effect->IsPlaying() && effect->GetDuration() == CEffect::kInfinite) {
                effect->Stop();
            }
        }
    }
}

void CSimThread::OnAxes() {
    if (!device_ || !read_) return;
    const std::int32_t previousX = rawX_;
    const std::int32_t previousY = rawY_;
    const auto x =
        static_cast<std::int32_t>(device_->GetAxisValue(false, read_->buffer, inputLength_));
    const auto y =
        static_cast<std::int32_t>(device_->GetAxisValue(true, read_->buffer, inputLength_));
    rawX_ = x;
    rawY_ = y;
    filteredX_ = xPositionFilter_.Push(x);
    filteredY_ = yPositionFilter_.Push(y);
    // Differences wrap like the device's own 32-bit arithmetic.
    velocityX_ = xVelocityFilter_.Push(static_cast<std::int32_t>(
        static_cast<std::uint32_t>(x) - static_cast<std::uint32_t>(previousX)));
    velocityY_ = yVelocityFilter_.Push(static_cast<std::int32_t>(
        static_cast<std::uint32_t>(y) - static_cast<std::uint32_t>(previousY)));
}
