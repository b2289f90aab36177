#pragma once

// The driver's one link to the device-I/O library: a process-wide object with
// a thread of its own. The thread switches the library's USB devices on and
// follows the library's arrivals and removals for the wheels of the device-id
// registry (binding and unbinding them, which opens and closes the wheels);
// every event handler and every other command runs on it. A second thread of
// the bridge carries the wheels' LED thresholds to their RPM indicators, and
// each bind reads its wheel's RPM indicator on a thread of its own, so that a
// wheel that does not answer them holds up no arrival or removal.

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "async/producer.h"
#include "async/runloop_executor.h"
#include "manager/device_manager_interface.h"

class TarnicThread : public tarnic::Subscriber<tarnic::IIDeviceManager::ArrivalRemoval> {
public:
    enum CommandKind : std::uint32_t {
        // A job of the run loop, by its id.
        kRunJob = 0,
        // Find the library device of a registry entry, by the entry's id.
        kAttach = 1,
        kNoOperation = 2,
        // Write LED thresholds to the wheel of a registry entry.
        kLedThresholds = 4,
    };

    // Escape command 2's thresholds, handed on unchanged.
    struct LedThresholds {
        BYTE selector = 0;
        BYTE count = 0;
        std::vector<std::uint32_t> thresholds;
    };

    // `generation` tells the bridges of the singleton apart: the library is
    // shut down for a retired bridge only when no bridge was made since.
    explicit TarnicThread(std::uint64_t generation = 0);
    TarnicThread(const TarnicThread&) = delete;
    TarnicThread& operator=(const TarnicThread&) = delete;

    // On the bridge thread, through the run loop.
    void onDeviceArrival(std::shared_ptr<tarnic::IDevice> device) override;
    void onDeviceRemoval(std::shared_ptr<tarnic::IDevice> device) override;

    // Stops the run loop (its waiting jobs fail), lets the worker finish the
    // commands queued and waits for it, then leaves the library's producer.
    ~TarnicThread() override;

    // Creates the worker unless there is one; false when it cannot be made.
    // The module must be pinned first (StartTarnicThread does it).
    bool Start();
    bool IsRunning();
    // The worker's thread id; 0 before it starts.
    DWORD WorkerThreadId();
    static DWORD WINAPI ThreadProc(void* object);

    // Queues a command and wakes the worker. An attach or no-operation
    // command already queued with the same id is not queued again; LED
    // thresholds queued for the same id whose LEDs (from the selector on,
    // count of them) the new ones all cover are dropped, and the new ones
    // queued last.
    void PostCommand(std::uint32_t kind, std::uint64_t id,
                     std::unique_ptr<LedThresholds> payload = nullptr);

    // The command handlers.
    void Attach(std::uint32_t id);
    void WriteLedConfig(std::uint32_t id, const LedThresholds& payload);

    // Commands waiting for the worker.
    std::size_t QueuedCommands();

    // Destroys a bridge and then shuts the library down for it, unless a
    // bridge was made since. Where this thread may wait, the requests the
    // bridge waits for are abandoned first (the library is then shut down
    // whatever was made since, before a newer bridge uses it) and its worker
    // is waited for a few seconds at most; a worker that takes longer, or
    // one this thread may not wait for (it holds the loader lock, which an
    // ending thread needs, runs the library's jobs, or is a thread of the
    // bridge), is left to finish and destroy the bridge itself; true then.
    static bool Retire(TarnicThread* bridge);
    // From now on the bridge binds nothing and leaves the registry alone.
    void MarkRetired() { retired_.store(true); }
    bool IsRetired() const { return retired_.load(); }

private:
    // A bind's reading of its device's RPM indicator, made off the worker,
    // and the binds of the entries it completes.
    struct BindRead;
    // The worker's command that completes the binds of a reading; posted by
    // the reading's thread only.
    static constexpr std::uint32_t kBindRead = 5;

    struct Command {
        std::uint32_t kind = 0;
        std::uint64_t id = 0;
        std::unique_ptr<LedThresholds> payload;
        std::shared_ptr<BindRead> read;
    };

    // Held by a thread of the bridge while it waits for requests to a
    // device, so that the destruction can abandon them; refused once the
    // destruction has.
    class RequestScope {
    public:
        RequestScope(TarnicThread& bridge, std::shared_ptr<tarnic::IDevice> device);
        ~RequestScope();
        RequestScope(const RequestScope&) = delete;
        RequestScope& operator=(const RequestScope&) = delete;
        bool Admitted() const { return admitted_; }

    private:
        TarnicThread& bridge_;
        std::shared_ptr<tarnic::IDevice> device_;
        bool admitted_ = false;
    };

    void Run();
    // Under the command lock.
    void QueueLocked(Command command);
    void RunCommands();
    void RunCommand(Command& command);
    static DWORD WINAPI LedThreadProc(void* object);
    void RunLedCommands();
    // Ends the LED thread once it has served its queue, and waits for it.
    void EndLedThread();
    void AbandonRequests();
    // Binds the entries with the ids to the device, unless they have gone or
    // were bound meanwhile, and reads its RPM indicator on a thread of its
    // own, or joins the reading of the device on its way: the binds are
    // completed, and the wheels opened, once the reading comes back to the
    // worker.
    void BindEntries(const std::vector<std::uint32_t>& ids,
                     const std::shared_ptr<tarnic::IDevice>& device);
    // False when no thread could be made for the reading.
    bool StartBindRead(const std::shared_ptr<BindRead>& read);
    static DWORD WINAPI BindReadProc(void* param);
    void ReadIndicator(BindRead& read);
    void CompleteBinds(const BindRead& read);
    // Waits for the readings' threads; their requests end when they are
    // abandoned or answered.
    void EndBindReads();
    // The presences owed again: how long the worker may wait for a command,
    // and the repetition of those due.
    DWORD UntilPresenceRepeat() const;
    void RepeatPresences();

    HANDLE commandEvent_ = nullptr;
    HANDLE quitEvent_ = nullptr;
    HANDLE thread_ = nullptr;
    DWORD threadId_ = 0;
    tarnic::runloop_executor runLoop_;
    std::deque<Command> queue_;
    // The LED thread, made by the worker; its queue and wake-up. Without one
    // the worker serves the LED queue itself.
    HANDLE ledEvent_ = nullptr;
    HANDLE ledThread_ = nullptr;
    DWORD ledThreadId_ = 0;
    std::deque<Command> ledQueue_;
    bool ledQuit_ = false;
    bool ledsOnWorker_ = false;
    // The threads of the readings that binds started, and the readings not
    // yet back on the worker, which later binds of their devices join; only
    // the worker touches the lists (and a reading's binds).
    std::vector<HANDLE> bindReads_;
    std::vector<std::shared_ptr<BindRead>> readsInFlight_;
    // A completed bind's presence, given again to its entry at growing
    // intervals for about a minute: DirectInput may list the wheel only
    // after the library found it, and nothing else tells the wheel's device
    // to open then. Only the worker touches the list.
    struct PresenceRepeat {
        std::uint32_t id = 0;
        std::uint64_t bind = 0;
        ULONGLONG due = 0;
        DWORD interval = 0;
    };
    std::vector<PresenceRepeat> presenceRepeats_;
    // Guards the queues, the thread handles and ids and the hand-over
    // flags; never held while the library is called.
    std::mutex commandLock_;
    // Set when the destroying thread did not wait for the worker's end: the
    // worker destroys the object when it ends, and shuts the library down
    // then when asked to.
    bool destroyOnExit_ = false;
    bool shutDownOnExit_ = false;
    bool workerEnded_ = false;
    // The devices whose requests a thread of the bridge waits for.
    std::mutex requestLock_;
    std::vector<std::shared_ptr<tarnic::IDevice>> requestDevices_;
    bool abandoning_ = false;
    std::atomic<bool> retired_{false};
    const std::uint64_t generation_;
};

// The one bridge object, or null; read and changed under the singleton lock.
extern TarnicThread* g_tarnicThread;

// Makes the bridge when there is none and starts its worker when it is not
// running (DllGetClassObject).
void StartTarnicThread();
// Destroys the bridge, unless a counted object has come back meanwhile
// (DecrementObjectCount at 0), lets the device-id registry drop what it holds
// of the library, and shuts the library down on a thread that may wait for its
// threads: every device handle is closed, and the next bridge starts the
// library again. While the process ends nothing is done.
void DestroyTarnicThread();
// Posts a command to the bridge when there is one.
void PostTarnicCommand(std::uint32_t kind, std::uint64_t id,
                       std::unique_ptr<TarnicThread::LedThresholds> payload = nullptr);
bool HasTarnicThread();
