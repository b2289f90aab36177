#include "driver/tarnic_thread.h"

#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "async/error_record.h"
#include "async/thread_context.h"
#include "async/thread_name.h"
#include "device/tarnic_exceptions.h"
#include "driver/com_server.h"
#include "driver/device_id_registry.h"
#include "features/feature_807a_rpm_indicator.h"
#include "manager/ctarnic.h"

TarnicThread* g_tarnicThread = nullptr;

namespace {

// Serialises making, starting and destroying the bridge, and posts to it.
// The bridge thread never takes it.
std::mutex g_singletonLock;

// Held while the library is shut down for a retired bridge and while a new
// bridge starts it, so that a start never falls into a shutdown. Never taken
// with the singleton lock held.
std::mutex g_libraryLock;
// Shutdowns owed by retiring bridges that abandoned their requests (under
// the library lock): until they are done no bridge starts the library, which
// still holds the abandoned devices.
int g_resetsOwed = 0;
std::condition_variable g_libraryReset;

// How long a retiring bridge's worker is waited for, once its requests were
// abandoned, before it is left to end alone.
constexpr DWORD kRetireWaitMs = 2000;

// A bound wheel's presence is given again after these intervals, each twice
// the one before: the last about a minute after the bind.
constexpr DWORD kFirstPresenceRepeatMs = 500;
constexpr DWORD kLastPresenceRepeatMs = 32000;

// Bridges made by StartTarnicThread so far; each knows its own number.
std::atomic<std::uint64_t> g_bridgesMade{0};

// Nothing that the library throws may reach the bridge thread's caller.
template <class Call>
void CallQuietly(Call&& call) noexcept {
    try {
        call();
    } catch (...) {
    }
}

// While the process ends its other threads are gone already, possibly holding
// locks: nothing may be waited for then.
bool ProcessIsEnding() {
    using ShutdownInProgress = BOOLEAN(NTAPI*)();
    static const auto inProgress =
        reinterpret_cast<ShutdownInProgress>(reinterpret_cast<void (*)()>(
            GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlDllShutdownInProgress")));
    return inProgress && inProgress() != 0;
}

// The loader lock is the critical section the process environment block
// points to; an ending thread needs it, so its holder must not wait for one.
bool LoaderLockIsHeldHere() {
    static_assert(sizeof(void*) == 8, "the loader lock's place is that of 64-bit processes");
    constexpr std::size_t kLoaderLockOffset = 0x110;
    const auto* peb = reinterpret_cast<const BYTE*>(NtCurrentTeb()->ProcessEnvironmentBlock);
    if (!peb) return false;
    const auto* lock = *reinterpret_cast<RTL_CRITICAL_SECTION* const*>(peb + kLoaderLockOffset);
    if (!lock) return false;
    const auto owner = reinterpret_cast<DWORD_PTR>(lock->OwningThread);
    return owner == static_cast<DWORD_PTR>(GetCurrentThreadId());
}

// Once the library runs, its threads run this module's code: it must never be
// unmapped, whatever DllCanUnloadNow answers later.
void PinThisModule() {
    static std::atomic<bool> pinned{false};
    if (pinned.load()) return;
    HMODULE module = nullptr;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                           reinterpret_cast<LPCWSTR>(&PinThisModule), &module))
        pinned.store(true);
}

// With the last object the application lets go of every wheel: the library
// closes its device handles and ends its threads (the module stays pinned),
// unless a bridge made since uses it. Waits for the library's threads, so
// never on a thread that holds the loader lock or that the library runs.
void ShutDownUnusedLibrary(std::uint64_t generation) {
    if (ProcessIsEnding()) return;
    std::lock_guard<std::mutex> library(g_libraryLock);
    if (g_bridgesMade.load() != generation) return;
    CallQuietly([] { tarnic::g_tarnic.shutdown_and_reset(); });
}

DWORD WINAPI LibraryShutdownProc(void* param) {
    tarnic::set_thread_name("TarnicShutdown");
    CallQuietly([param] {
        ShutDownUnusedLibrary(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(param)));
    });
    return 0;
}

// On this thread when it may wait for the library's threads, else on a
// thread of its own, which nobody waits for.
void ShutDownLibraryFor(std::uint64_t generation) {
    if (!LoaderLockIsHeldHere() && !tarnic::thread_context().must_not_block) {
        ShutDownUnusedLibrary(generation);
        return;
    }
    void* param = reinterpret_cast<void*>(static_cast<std::uintptr_t>(generation));
    if (HANDLE thread = CreateThread(nullptr, 0, &LibraryShutdownProc, param, 0, nullptr))
        CloseHandle(thread);
}

// The selector is the first LED of the write and the count the number of
// LEDs. A write of no LEDs is covered only by another such write.
bool WritesEveryLedOf(const TarnicThread::LedThresholds& newer,
                      const TarnicThread::LedThresholds& older) {
    if (newer.selector == older.selector && newer.count == older.count) return true;
    const unsigned first = newer.selector;
    const unsigned end = first + newer.count;
    return older.count > 0 && older.selector >= first && older.selector + older.count <= end;
}

} // namespace

struct TarnicThread::BindRead {
    struct Bind {
        std::uint32_t id = 0;
        std::uint64_t number = 0;
    };
    TarnicThread* bridge = nullptr;
    std::shared_ptr<tarnic::IDevice> device;
    // Only the worker touches them; the reading's thread makes the reading.
    std::vector<Bind> binds;
    DeviceIdRegistry::RpmReading reading;
    // False when the bridge's requests were abandoned before the reading.
    bool made = false;
};

TarnicThread::TarnicThread(std::uint64_t generation)
    : commandEvent_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      quitEvent_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      ledEvent_(CreateEventW(nullptr, FALSE, FALSE, nullptr)), generation_(generation) {
    // Set up before any thread can post to the loop or stop it. Each job gets
    // its own command, so each runs once.
    runLoop_.track_notifications();
    runLoop_.set_notify([this](tarnic::u32 jobId) {
        try {
            std::lock_guard<std::mutex> lock(commandLock_);
            QueueLocked(Command{kRunJob, jobId, nullptr, nullptr});
        } catch (...) {
            // Without its command the job waits for the stop, which fails it.
        }
    });
}

TarnicThread::~TarnicThread() {
    runLoop_.stop();
    HANDLE thread = nullptr;
    DWORD threadId = 0;
    {
        std::lock_guard<std::mutex> lock(commandLock_);
        if (thread_) {
            SetEvent(quitEvent_);
            thread = thread_;
            threadId = threadId_;
            thread_ = nullptr;
        }
    }
    if (thread) {
        // The worker serves the commands queued before it sees the quit event.
        if (threadId != GetCurrentThreadId()) WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    if (commandEvent_) CloseHandle(commandEvent_);
    if (quitEvent_) CloseHandle(quitEvent_);
    if (ledEvent_) CloseHandle(ledEvent_);
    queue_.clear();
    ledQueue_.clear();
    // The subscriber part leaves the library's producer.
}

bool TarnicThread::Retire(TarnicThread* bridge) {
    if (!bridge) return false;
    bridge->MarkRetired();
    // The library lock may be held for as long as a shutdown of the library
    // waits for its threads, which need the loader lock to end.
    const bool threadMayWait = !LoaderLockIsHeldHere() && !tarnic::thread_context().must_not_block;
    // A worker of its that waits to start the library starts nothing now.
    // Without the lock the wake-up may come too early for it, but the worker
    // waits only while a shutdown is owed, whose end wakes it again.
    if (threadMayWait) {
        std::lock_guard<std::mutex> library(g_libraryLock);
    }
    g_libraryReset.notify_all();
    const std::uint64_t generation = bridge->generation_;
    HANDLE thread = nullptr;
    {
        std::lock_guard<std::mutex> lock(bridge->commandLock_);
        const DWORD self = GetCurrentThreadId();
        const bool mayWait =
            threadMayWait && bridge->threadId_ != self && bridge->ledThreadId_ != self;
        if (bridge->thread_ && !mayWait) {
            // Even the stop of the run loop is left to the worker: the jobs it
            // fails may hold the last reference to a library device, whose
            // end waits for the device's threads.
            bridge->destroyOnExit_ = true;
            bridge->shutDownOnExit_ = true;
            SetEvent(bridge->quitEvent_);
            return true;
        }
        thread = bridge->thread_;
    }
    if (!thread) {
        delete bridge;
        ShutDownLibraryFor(generation);
        return false;
    }

    bool reset = false;
    {
        std::lock_guard<std::mutex> library(g_libraryLock);
        // An abandoned device refuses every later request, so only a library
        // that is shut down next may have its requests abandoned.
        reset = g_bridgesMade.load() == generation;
        if (reset) {
            ++g_resetsOwed;
            bridge->AbandonRequests();
        }
    }
    bridge->runLoop_.stop();
    SetEvent(bridge->quitEvent_);
    bool destroy = WaitForSingleObject(thread, kRetireWaitMs) == WAIT_OBJECT_0;
    if (!destroy) {
        std::lock_guard<std::mutex> lock(bridge->commandLock_);
        destroy = bridge->workerEnded_;
        // The library is shut down here all the same: a request of the worker
        // still waiting then fails.
        if (!destroy) bridge->destroyOnExit_ = true;
    }
    if (destroy) delete bridge;
    if (reset) {
        {
            std::lock_guard<std::mutex> library(g_libraryLock);
            CallQuietly([] { tarnic::g_tarnic.shutdown_and_reset(); });
            --g_resetsOwed;
        }
        g_libraryReset.notify_all();
    }
    return !destroy;
}

void TarnicThread::AbandonRequests() {
    std::lock_guard<std::mutex> lock(requestLock_);
    abandoning_ = true;
    for (const std::shared_ptr<tarnic::IDevice>& device : requestDevices_)
        CallQuietly([&device] { device->abandon_requests(); });
}

TarnicThread::RequestScope::RequestScope(TarnicThread& bridge,
                                         std::shared_ptr<tarnic::IDevice> device)
    : bridge_(bridge), device_(std::move(device)) {
    if (!device_) return;
    std::lock_guard<std::mutex> lock(bridge_.requestLock_);
    if (bridge_.abandoning_) return;
    bridge_.requestDevices_.push_back(device_);
    admitted_ = true;
}

TarnicThread::RequestScope::~RequestScope() {
    if (!admitted_) return;
    std::lock_guard<std::mutex> lock(bridge_.requestLock_);
    std::vector<std::shared_ptr<tarnic::IDevice>>& devices = bridge_.requestDevices_;
    const auto found = std::find(devices.begin(), devices.end(), device_);
    if (found != devices.end()) devices.erase(found);
}

bool TarnicThread::Start() {
    // The module is pinned before: this runs under the singleton lock.
    std::lock_guard<std::mutex> lock(commandLock_);
    if (thread_) return true;
    if (!commandEvent_ || !quitEvent_ || !ledEvent_) return false;
    DWORD id = 0;
    thread_ = CreateThread(nullptr, 0, &TarnicThread::ThreadProc, this, 0, &id);
    threadId_ = thread_ ? id : 0;
    return thread_ != nullptr;
}

DWORD TarnicThread::WorkerThreadId() {
    std::lock_guard<std::mutex> lock(commandLock_);
    return threadId_;
}

bool TarnicThread::IsRunning() {
    std::lock_guard<std::mutex> lock(commandLock_);
    return thread_ != nullptr;
}

DWORD WINAPI TarnicThread::ThreadProc(void* object) {
    auto* self = static_cast<TarnicThread*>(object);
    if (!self) return 0;
    tarnic::set_thread_name("TarnicThread");
    CallQuietly([self] { self->Run(); });
    CallQuietly([self] { self->EndLedThread(); });
    CallQuietly([self] { self->EndBindReads(); });
    bool destroy = false;
    bool shutDown = false;
    CallQuietly([self, &destroy, &shutDown] {
        std::lock_guard<std::mutex> lock(self->commandLock_);
        self->workerEnded_ = true;
        destroy = self->destroyOnExit_;
        shutDown = self->shutDownOnExit_;
    });
    if (destroy) {
        const std::uint64_t generation = self->generation_;
        CallQuietly([self] { delete self; });
        if (shutDown) CallQuietly([generation] { ShutDownLibraryFor(generation); });
    }
    return 0;
}

DWORD WINAPI TarnicThread::LedThreadProc(void* object) {
    auto* self = static_cast<TarnicThread*>(object);
    if (!self) return 0;
    tarnic::set_thread_name("TarnicLeds");
    CallQuietly([self] { self->RunLedCommands(); });
    return 0;
}

void TarnicThread::Run() {
    {
        DWORD id = 0;
        HANDLE led = CreateThread(nullptr, 0, &TarnicThread::LedThreadProc, this, 0, &id);
        std::lock_guard<std::mutex> lock(commandLock_);
        ledThread_ = led;
        ledThreadId_ = led ? id : 0;
        if (!led) {
            // The worker serves the LED commands, those queued already too.
            ledsOnWorker_ = true;
            SetEvent(commandEvent_);
        }
    }
    if (!IsRetired()) {
        // Not before the shutdown of the library for an earlier bridge ends.
        std::unique_lock<std::mutex> library(g_libraryLock);
        g_libraryReset.wait(library, [this] { return g_resetsOwed == 0 || IsRetired(); });
        if (!IsRetired()) {
            // The first call makes the library's device manager.
            CallQuietly([] { tarnic::g_tarnic.config_set(tarnic::ConfigItem::Usb, true); });
            // The first subscription starts the manager, whose arrivals then
            // come as jobs of the run loop.
            CallQuietly([this] {
                subscribe(tarnic::g_tarnic.arrival_removal_producer(), tarnic::executor(runLoop_));
            });
        }
    }
    const HANDLE events[2] = {commandEvent_, quitEvent_};
    for (;;) {
        // With both signalled the commands come first.
        const DWORD woken = WaitForMultipleObjects(2, events, FALSE, UntilPresenceRepeat());
        if (woken == WAIT_OBJECT_0) {
            RunCommands();
        } else if (woken == WAIT_OBJECT_0 + 1) {
            return;
        }
        CallQuietly([this] { RepeatPresences(); });
    }
}

void TarnicThread::RunCommands() {
    for (;;) {
        Command command;
        {
            std::lock_guard<std::mutex> lock(commandLock_);
            std::deque<Command>* queue = &queue_;
            if (queue->empty() && ledsOnWorker_) queue = &ledQueue_;
            if (queue->empty()) return;
            command = std::move(queue->front());
            queue->pop_front();
        }
        CallQuietly([&] { RunCommand(command); });
    }
}

void TarnicThread::RunLedCommands() {
    for (;;) {
        std::optional<Command> command;
        {
            std::lock_guard<std::mutex> lock(commandLock_);
            if (!ledQueue_.empty()) {
                command = std::move(ledQueue_.front());
                ledQueue_.pop_front();
            } else if (ledQuit_) {
                return;
            }
        }
        if (command)
            CallQuietly([&] { RunCommand(*command); });
        else
            WaitForSingleObject(ledEvent_, INFINITE);
    }
}

void TarnicThread::EndLedThread() {
    HANDLE thread = nullptr;
    {
        std::lock_guard<std::mutex> lock(commandLock_);
        ledQuit_ = true;
        thread = ledThread_;
        ledThread_ = nullptr;
    }
    if (!thread) return;
    SetEvent(ledEvent_);
    // Its requests end when they are abandoned or the library shuts down.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    std::lock_guard<std::mutex> lock(commandLock_);
    ledThreadId_ = 0;
}

void TarnicThread::RunCommand(Command& command) {
    switch (command.kind) {
    case kRunJob: runLoop_.run(static_cast<tarnic::u32>(command.id)); break;
    case kAttach: Attach(static_cast<std::uint32_t>(command.id)); break;
    case kBindRead:
        if (command.read) CompleteBinds(*command.read);
        break;
    case kLedThresholds:
        if (command.payload)
            WriteLedConfig(static_cast<std::uint32_t>(command.id), *command.payload);
        break;
    default: break;
    }
}

void TarnicThread::PostCommand(std::uint32_t kind, std::uint64_t id,
                               std::unique_ptr<LedThresholds> payload) {
    std::lock_guard<std::mutex> lock(commandLock_);
    QueueLocked(Command{kind, id, std::move(payload), nullptr});
}

void TarnicThread::QueueLocked(Command command) {
    if (command.kind == kLedThresholds) {
        // A wheel that answers slowly must not gather a backlog: a queued
        // write whose LEDs the new one all writes again is dropped, and the
        // new one goes last, so each LED ends with the value written last.
        if (command.payload) {
            const LedThresholds& newer = *command.payload;
            std::erase_if(ledQueue_, [&](const Command& queued) {
                return queued.id == command.id && queued.payload &&
                       WritesEveryLedOf(newer, *queued.payload);
            });
        }
        ledQueue_.push_back(std::move(command));
        SetEvent(ledsOnWorker_ ? commandEvent_ : ledEvent_);
        return;
    }
    if (command.kind == kAttach || command.kind == kNoOperation) {
        for (Command& queued : queue_) {
            if (queued.kind == command.kind && queued.id == command.id) {
                queued.payload = std::move(command.payload);
                return;
            }
        }
    }
    queue_.push_back(std::move(command));
    SetEvent(commandEvent_);
}

std::size_t TarnicThread::QueuedCommands() {
    std::lock_guard<std::mutex> lock(commandLock_);
    return queue_.size() + ledQueue_.size();
}

// ---- the wheels of the device-id registry
//
// Each handler reads what it needs of the library without any lock held,
// then takes the registry lock only to look the entry up again and change it:
// escape command 3 takes that lock under a device mutex, and the library can
// take seconds to answer. Only this thread binds, so an entry found unbound
// is still unbound when it is taken again, unless it was removed. A wheel has
// one entry per input object that registered it: each is bound and unbound.

// The entries take the device at once, so that its removal unbinds them and
// another arrival finds them taken; they are bound, with their feature, and
// called back once the reading of the indicator comes back, which a wheel
// that does not answer may delay for a minute: only the reading's own thread
// waits for it. Once the bridge retired, the registry's references to the
// library are dropped: nothing binds again.
void TarnicThread::BindEntries(const std::vector<std::uint32_t>& ids,
                               const std::shared_ptr<tarnic::IDevice>& device) {
    auto read = std::make_shared<BindRead>();
    read->bridge = this;
    read->device = device;
    {
        DeviceIdRegistry::Scope scope(g_deviceIdRegistry);
        if (IsRetired()) return;
        for (std::uint32_t id : ids) {
            DeviceIdRegistry::Entry* entry = g_deviceIdRegistry.FindById(id);
            if (!entry) continue;
            if (const std::uint64_t bind = entry->Claim(device)) read->binds.push_back({id, bind});
        }
    }
    if (read->binds.empty()) return;
    // A reading of the device on its way serves these binds too: a wheel
    // that does not answer is asked once, and no bind waits behind readings
    // of binds that are gone.
    for (const std::shared_ptr<BindRead>& inFlight : readsInFlight_) {
        if (inFlight->device != device) continue;
        inFlight->binds.insert(inFlight->binds.end(), read->binds.begin(), read->binds.end());
        return;
    }
    readsInFlight_.push_back(read);
    if (StartBindRead(read)) return;
    readsInFlight_.pop_back();
    // Without a thread of its own the reading is made here.
    ReadIndicator(*read);
    CompleteBinds(*read);
}

bool TarnicThread::StartBindRead(const std::shared_ptr<BindRead>& read) {
    // The threads of readings that are over go first.
    std::erase_if(bindReads_, [](HANDLE thread) {
        if (WaitForSingleObject(thread, 0) != WAIT_OBJECT_0) return false;
        CloseHandle(thread);
        return true;
    });
    // Room first: a thread that runs must be waited for.
    bindReads_.reserve(bindReads_.size() + 1);
    auto* param = new std::shared_ptr<BindRead>(read);
    HANDLE thread = CreateThread(nullptr, 0, &TarnicThread::BindReadProc, param, 0, nullptr);
    if (!thread) {
        delete param;
        return false;
    }
    bindReads_.push_back(thread);
    return true;
}

DWORD WINAPI TarnicThread::BindReadProc(void* param) {
    const std::unique_ptr<std::shared_ptr<BindRead>> read(
        static_cast<std::shared_ptr<BindRead>*>(param));
    if (!read || !*read) return 0;
    tarnic::set_thread_name("TarnicBindRead");
    TarnicThread& bridge = *(*read)->bridge;
    CallQuietly([&] { bridge.ReadIndicator(**read); });
    // Back to the worker, which alone binds and calls back, however the
    // reading ended: later binds of the device wait for it. The bridge
    // outlives this thread, as its worker waits for it before it ends.
    CallQuietly([&] {
        std::lock_guard<std::mutex> lock(bridge.commandLock_);
        bridge.QueueLocked(Command{kBindRead, 0, nullptr, std::move(*read)});
    });
    return 0;
}

void TarnicThread::ReadIndicator(BindRead& read) {
    RequestScope requests(*this, read.device);
    if (!requests.Admitted()) return;
    // A reading cut short by an exception counts as a failed one.
    read.made = true;
    read.reading = DeviceIdRegistry::ReadRpmIndicator(*read.device);
}

// A reading that comes late finds its entries gone, let go of its device or
// bound again: it changes nothing for them.
void TarnicThread::CompleteBinds(const BindRead& read) {
    std::erase_if(readsInFlight_, [&read](const std::shared_ptr<BindRead>& inFlight) {
        return inFlight.get() == &read;
    });
    if (!read.made) return;
    DeviceIdRegistry::Scope scope(g_deviceIdRegistry);
    if (IsRetired()) return;
    for (const BindRead::Bind& bind : read.binds) {
        DeviceIdRegistry::Entry* entry = g_deviceIdRegistry.FindById(bind.id);
        if (!entry || !entry->CompleteBind(read.device, bind.number, read.reading)) continue;
        presenceRepeats_.push_back({bind.id, bind.number, GetTickCount64() + kFirstPresenceRepeatMs,
                                    kFirstPresenceRepeatMs});
    }
}

DWORD TarnicThread::UntilPresenceRepeat() const {
    if (presenceRepeats_.empty()) return INFINITE;
    ULONGLONG next = presenceRepeats_.front().due;
    for (const PresenceRepeat& repeat : presenceRepeats_)
        next = std::min(next, repeat.due);
    const ULONGLONG now = GetTickCount64();
    return next > now ? static_cast<DWORD>(next - now) : 0;
}

// A repetition finds its entry still bound by that very bind, or stops: the
// wheel's device opens if it is still closed, unless it was closed on purpose.
void TarnicThread::RepeatPresences() {
    const ULONGLONG now = GetTickCount64();
    if (std::none_of(presenceRepeats_.begin(), presenceRepeats_.end(),
                     [now](const PresenceRepeat& repeat) { return repeat.due <= now; }))
        return;
    DeviceIdRegistry::Scope scope(g_deviceIdRegistry);
    if (IsRetired()) {
        presenceRepeats_.clear();
        return;
    }
    std::vector<PresenceRepeat> kept;
    for (PresenceRepeat repeat : presenceRepeats_) {
        if (repeat.due <= now) {
            DeviceIdRegistry::Entry* entry = g_deviceIdRegistry.FindById(repeat.id);
            if (!entry || !entry->RepeatPresence(repeat.bind) ||
                repeat.interval >= kLastPresenceRepeatMs)
                continue;
            repeat.interval *= 2;
            repeat.due = now + repeat.interval;
        }
        kept.push_back(repeat);
    }
    presenceRepeats_ = std::move(kept);
}

void TarnicThread::EndBindReads() {
    for (HANDLE thread : bindReads_) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    bindReads_.clear();
}

namespace {

// The entry with the id, when it is there and unbound.
bool IsUnbound(std::uint32_t id) {
    DeviceIdRegistry::Scope scope(g_deviceIdRegistry);
    DeviceIdRegistry::Entry* entry = g_deviceIdRegistry.FindById(id);
    return entry && !entry->IsClaimed();
}

} // namespace

void TarnicThread::Attach(std::uint32_t id) {
    CallQuietly([this, id] {
        if (IsRetired() || !IsUnbound(id)) return;
        const tarnic::DeviceList devices = tarnic::g_tarnic.devices();
        for (const std::shared_ptr<tarnic::IDevice>& device : devices) {
            if (!device) continue;
            const DeviceIdRegistry::LibraryDevice candidate =
                DeviceIdRegistry::ReadLibraryDevice(device);
            {
                DeviceIdRegistry::Scope scope(g_deviceIdRegistry);
                DeviceIdRegistry::Entry* entry = g_deviceIdRegistry.FindById(id);
                if (!entry || entry->IsClaimed()) return;
                if (!entry->Matches(candidate)) continue;
            }
            BindEntries({id}, device);
            return;
        }
    });
}

void TarnicThread::onDeviceArrival(std::shared_ptr<tarnic::IDevice> device) {
    CallQuietly([this, &device] {
        if (!device || IsRetired()) return;
        {
            DeviceIdRegistry::Scope scope(g_deviceIdRegistry);
            if (!g_deviceIdRegistry.HasUnboundEntry()) return;
        }
        const DeviceIdRegistry::LibraryDevice arrived = DeviceIdRegistry::ReadLibraryDevice(device);
        std::vector<std::uint32_t> ids;
        {
            DeviceIdRegistry::Scope scope(g_deviceIdRegistry);
            for (DeviceIdRegistry::Entry* entry : g_deviceIdRegistry.FindAllByDevice(arrived))
                if (!entry->IsClaimed()) ids.push_back(entry->GetId());
        }
        if (!ids.empty()) BindEntries(ids, device);
    });
}

void TarnicThread::onDeviceRemoval(std::shared_ptr<tarnic::IDevice> device) {
    CallQuietly([this, &device] {
        if (!device || IsRetired()) return;
        std::vector<std::uint32_t> unbound;
        bool othersUnbound = false;
        {
            DeviceIdRegistry::Scope scope(g_deviceIdRegistry);
            othersUnbound = g_deviceIdRegistry.HasUnboundEntry();
            // Without a container id only the entries bound to this very
            // device match: each loses it.
            const DeviceIdRegistry::LibraryDevice bound{device, std::nullopt};
            for (DeviceIdRegistry::Entry* entry : g_deviceIdRegistry.FindAllByDevice(bound)) {
                unbound.push_back(entry->GetId());
                entry->Unbind();
            }
        }
        if (!othersUnbound) return;
        // The unbound entries of the same wheel are closed all the same.
        const DeviceIdRegistry::LibraryDevice removed = DeviceIdRegistry::ReadLibraryDevice(device);
        DeviceIdRegistry::Scope scope(g_deviceIdRegistry);
        for (DeviceIdRegistry::Entry* entry : g_deviceIdRegistry.FindAllByDevice(removed)) {
            if (entry->IsClaimed()) continue;
            if (std::find(unbound.begin(), unbound.end(), entry->GetId()) != unbound.end())
                continue;
            entry->Unbind();
        }
    });
}

void TarnicThread::WriteLedConfig(std::uint32_t id, const LedThresholds& payload) {
    CallQuietly([&] {
        if (IsRetired()) return;
        std::shared_ptr<tarnic::IDevice> device;
        std::shared_ptr<tarnic::IFeature807ARpmIndicator> feature;
        {
            DeviceIdRegistry::Scope scope(g_deviceIdRegistry);
            if (DeviceIdRegistry::Entry* entry = g_deviceIdRegistry.FindById(id)) {
                device = entry->GetDevice();
                feature = entry->GetFeature();
            }
        }
        if (!feature) return;
        // Not the command lock: the library's job thread takes it to announce
        // the jobs of the run loop while these requests wait for it.
        RequestScope requests(*this, device);
        if (!requests.Admitted()) return;
        if (feature->SetMode(tarnic::IIFeature807ARpmIndicator::mode{0}, nullptr))
            feature->SetLedThresholds(payload.selector, payload.count, payload.thresholds);
    });
}

// ---- the singleton

void StartTarnicThread() {
    // Pinning takes the loader lock, under which the last release may come:
    // never while holding the singleton lock.
    PinThisModule();
    std::lock_guard<std::mutex> lock(g_singletonLock);
    CallQuietly([] {
        if (!g_tarnicThread) g_tarnicThread = new TarnicThread(++g_bridgesMade);
        if (!g_tarnicThread->IsRunning()) g_tarnicThread->Start();
    });
}

void DestroyTarnicThread() {
    if (ProcessIsEnding()) return;
    TarnicThread* bridge = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_singletonLock);
        // A factory made since the count reached 0 keeps the bridge; a new one
        // cannot appear meanwhile, as making one takes this lock.
        if (InterlockedCompareExchange(&g_objectCount, 0, 0) != 0) return;
        bridge = g_tarnicThread;
        g_tarnicThread = nullptr;
        if (bridge) bridge->MarkRetired();
        CallQuietly([] { g_deviceIdRegistry.DropLibraryReferences(); });
    }
    // Outside the singleton lock, which every DllGetClassObject takes: the
    // bridge may take seconds to end.
    if (bridge) CallQuietly([bridge] { TarnicThread::Retire(bridge); });
}

void PostTarnicCommand(std::uint32_t kind, std::uint64_t id,
                       std::unique_ptr<TarnicThread::LedThresholds> payload) {
    std::lock_guard<std::mutex> lock(g_singletonLock);
    if (!g_tarnicThread) return;
    CallQuietly([&] { g_tarnicThread->PostCommand(kind, id, std::move(payload)); });
}

bool HasTarnicThread() {
    std::lock_guard<std::mutex> lock(g_singletonLock);
    return g_tarnicThread != nullptr;
}
