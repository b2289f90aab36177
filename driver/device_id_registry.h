#pragma once

// Ties the driver's wheels to the device objects of the device-I/O library:
// each registered joystick gets a registry id and an entry that the library
// bridge binds to the library device with the same container id, reading the
// wheel's RPM-indicator information on each bind.
//
// Locks, in the only order they are taken: registry lock, then entry lock. A
// virtual device's mutex may be held when the registry lock is taken (escape
// command 3), so nothing waits under either lock for a device mutex or for the
// library: what a match and a bind need of the library device (its container
// id, its RPM indicator) is read before the lock is taken (LibraryDevice,
// RpmReading), and the callbacks that Bind and Unbind owe are queued and run
// only once the registry lock is released (Scope, RunPendingCallbacks). A
// callback runs only while its entry is registered: Remove waits for a
// callback of its entry that is running, so Remove must not be called with the
// mutex of a device that a callback may wait for.

#include <windows.h>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "device/device_interface.h"
#include "features/feature_807a_rpm_indicator.h"

class CInput;

class DeviceIdRegistry {
public:
    // (joystick id, present): the wheel was found (true) or lost (false).
    using Callback = std::function<void(std::uint32_t joystickId, bool present)>;

    static constexpr std::uint32_t kFirstId = 10000;

    // A library device as the entries are matched against it: the device and
    // the container id of its first path that gives one (none: it matches no
    // unbound entry). Read without any lock held.
    struct LibraryDevice {
        std::shared_ptr<tarnic::IDevice> device;
        std::optional<GUID> containerId;
    };
    static LibraryDevice ReadLibraryDevice(std::shared_ptr<tarnic::IDevice> device);

    // What a bind learns of the device's RPM indicator: the feature (empty
    // when the device has none or the lookup failed), its LED information,
    // and the information byte and value kind when the information read
    // succeeded. Read without any lock held.
    struct RpmReading {
        std::shared_ptr<tarnic::IFeature807ARpmIndicator> feature;
        std::vector<BYTE> ledInfo;
        std::optional<std::array<BYTE, 2>> infoBytes;
    };
    static RpmReading ReadRpmIndicator(tarnic::IDevice& device);

private:
    // An entry's callback, shared with the queued calls of it, so that Remove
    // can stop them and wait for one that is running.
    struct CallbackSlot {
        std::recursive_mutex mutex;
        bool registered = true;
        std::shared_ptr<const Callback> callback;
    };

public:
    class Entry {
    public:
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;
        ~Entry();

        std::uint32_t GetId();
        std::uint32_t GetJoystickId();
        // The input object's joystick id is the entry's.
        bool MatchesJoystick(CInput* input);
        // Bound: exactly the bound device object. Unbound: the device's
        // container id is the entry's.
        bool Matches(const LibraryDevice& device);
        // Unless bound already: keeps the device with what was read of its
        // RPM indicator (information bytes only from a successful read: a
        // failed one keeps the old), then queues callback(joystick id, true).
        void Bind(const std::shared_ptr<tarnic::IDevice>& device, RpmReading reading);
        // Bind in two steps, so that the indicator is read without any lock
        // held and without holding up the bind of another entry. Claim takes
        // the device, unless the entry has one already, and numbers the bind
        // (0: nothing taken): from then on the entry matches only that device
        // and a removal of it unbinds the entry, but it counts as bound only
        // once CompleteBind gave that bind its reading and queued the
        // callback. A reading for a bind that is no longer the entry's (the
        // device let go, or taken again since) or was completed already
        // changes nothing.
        std::uint64_t Claim(const std::shared_ptr<tarnic::IDevice>& device);
        bool CompleteBind(const std::shared_ptr<tarnic::IDevice>& device, std::uint64_t bind,
                          RpmReading reading);
        // Queues callback(joystick id, true) again while the bind is the
        // entry's and completed; false, queuing nothing, otherwise.
        bool RepeatPresence(std::uint64_t bind);
        // A device taken, its bind completed or not.
        bool IsClaimed();
        // Drops the device and feature (the bytes stay) and queues
        // callback(joystick id, false), bound or not.
        void Unbind();
        // The bound device; empty while its bind waits for its reading.
        std::shared_ptr<tarnic::IDevice> GetDevice();
        std::shared_ptr<tarnic::IFeature807ARpmIndicator> GetFeature();
        bool HasInfoBytes();
        // The information byte, then the value kind; zeros when never read.
        std::array<BYTE, 2> GetInfoBytes();

    private:
        friend class DeviceIdRegistry;
        Entry(DeviceIdRegistry& registry, std::uint32_t id, std::uint32_t joystickId,
              const GUID& containerId, const CInput* owner, Callback callback);
        void QueueCallback(bool present);

        DeviceIdRegistry& registry_;
        const std::uint32_t id_;
        const std::uint32_t joystickId_;
        std::unique_ptr<BYTE[]> infoBytes_;
        // The device taken, and whether its bind got its reading; the
        // number of the entry's latest bind.
        std::shared_ptr<tarnic::IDevice> device_;
        bool bindComplete_ = false;
        std::uint64_t bind_ = 0;
        std::shared_ptr<tarnic::IFeature807ARpmIndicator> feature_;
        std::vector<BYTE> ledInfo_;
        const GUID containerId_;
        // The input object that registered the entry; compared, never used.
        const CInput* const owner_;
        const std::shared_ptr<CallbackSlot> callback_;
        std::mutex lock_;
    };

    // Holds the registry lock for a scope; once it is released, runs the
    // callbacks that Bind and Unbind queued meanwhile.
    class Scope {
    public:
        explicit Scope(DeviceIdRegistry& registry);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        DeviceIdRegistry& registry_;
        std::unique_lock<std::mutex> lock_;
    };

    DeviceIdRegistry();
    DeviceIdRegistry(const DeviceIdRegistry&) = delete;
    DeviceIdRegistry& operator=(const DeviceIdRegistry&) = delete;
    ~DeviceIdRegistry();

    // Each input object gets its own entry, even when another one has the
    // same joystick id; an input object registered already gets its id back
    // and keeps its first callback. Null: 0, nothing registered.
    std::uint32_t Register(CInput* input, Callback callback);
    // Removes the entry the input object registered; false when there is none.
    // Waits for a running callback of the entry; queued ones never run.
    bool Remove(CInput* input);

    // The finders expect the caller to hold the registry lock for as long as
    // it uses the entry found.
    Entry* FindById(std::uint32_t id);
    // The first entry, in order of registration, that Matches the device.
    Entry* FindByDevice(const LibraryDevice& device);
    // Every entry that Matches the device, in order of registration.
    std::vector<Entry*> FindAllByDevice(const LibraryDevice& device);
    // The first entry that took this very device object.
    Entry* FindBoundTo(const std::shared_ptr<tarnic::IDevice>& device);
    // An entry that has taken no device.
    bool HasUnboundEntry();
    // The entry the input object registered.
    Entry* FindByInput(CInput* input);
    std::mutex& GetLock() { return lock_; }

    // Takes the registry lock and the entry's: the information bytes of the
    // entry with the id, false when there is no such entry or no bytes yet.
    bool GetInfoBytes(std::uint32_t id, BYTE out[2]);

    // Runs the queued callbacks, in the order queued. Call without the
    // registry lock; Scope does it for its holder.
    void RunPendingCallbacks();

    // Unbinds every entry without calling back: the library's objects are
    // let go when the bridge to the library ends.
    void DropLibraryReferences();

private:
    struct PendingCall {
        std::shared_ptr<CallbackSlot> slot;
        std::uint32_t joystickId = 0;
        bool present = false;
    };
    void Queue(PendingCall call);

    std::mutex lock_;
    std::list<std::unique_ptr<Entry>> entries_;
    std::uint32_t nextId_ = kFirstId;

    std::mutex pendingLock_;
    std::deque<PendingCall> pending_;
    // Keeps the queued calls in order when two threads run them.
    std::recursive_mutex dispatchLock_;
};

extern DeviceIdRegistry g_deviceIdRegistry;
