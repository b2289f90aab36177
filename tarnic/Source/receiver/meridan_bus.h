#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "async/future.h"
#include "async/producer.h"
#include "async/timer.h"
#include "async/types.h"
#include "device/device.h"
#include "device/enum_texts.h"
#include "receiver/bus_faces.h"
#include "receiver/receiver_interface.h"

namespace tarnic {

class MeridanDevice;

// One of the maker's multi-device receivers plugged in over USB. It is at
// once the receiver's protocol device (device index 0xFF, KXP++ 1.0
// registers), the bus of the devices paired to it (one MeridanDevice per
// occupied slot) and a receiver with its operations and events.
//
// The receiver's notifications are parsed on its read thread and keep the
// paired-device table current; enumeration and re-enumeration run as
// continuations on the manager's job queue. Owns its paired devices; holds
// the manager weakly.
//
// Implemented in meridan_bus.cpp (object, faces, receiver operations),
// meridan_bus_enumeration.cpp (notification bit, enumeration, per-slot
// reads), meridan_bus_notifications.cpp (read and write handlers) and
// meridan_bus_plug.cpp (the paired-device table).
class MeridanBus : public Device,
                   public HardwareBusFace,
                   public ReceiverFace<IReceiver>,
                   public Subscriber<IIReceiver::RegisterZeroOverwritten> {
public:
    // A Tavrel discovery record, assembled from several notifications.
    struct DiscoveryRecord {
        ::tarnic::TavrelPairing::AuthenticationMethod authentication;
        ProtocolType protocol{};
        DeviceType device_type{};
        std::string address;
        std::string name;
        u32 product_id = 0;
        u32 extra1 = 0;
        u32 extra2 = 0;
        u32 extra3 = 0;
    };

    // Register 0x00, second value byte.
    static constexpr Byte kNotificationBit = 0x01;
    static constexpr Byte kSpBit = 0x08;
    // Records kept per discovery map: a receiver that advertises without end
    // cannot grow them without bound.
    static constexpr std::size_t kDiscoveryCap = 64;
    // The least time between two re-asserts of register 0x00 after it was
    // overwritten; tests shorten it while buses of earlier tests may still
    // read it. While re-asserts do not hold, the time doubles up to
    // kLongestReassertWait (or the interval, when that is longer).
    static std::atomic<std::chrono::milliseconds>& reassert_interval();
    static constexpr std::chrono::milliseconds kLongestReassertWait{60000};
    // Tag of the timer that runs a re-assert held back by the interval.
    static constexpr int kReassertTimer = 16;
    // The clock that the re-asserts are timed by and their timer: the steady
    // clock and a timer thread, unless a test puts its own in place. A bus
    // keeps the one in place when it is made.
    class ReassertClock {
    public:
        virtual ~ReassertClock() = default;
        virtual std::chrono::nanoseconds now() = 0;
        virtual std::shared_ptr<ITimer> make_timer(int tag) = 0;
    };
    // Returns the clock it replaces; null puts the steady clock back.
    static std::shared_ptr<ReassertClock> set_reassert_clock(std::shared_ptr<ReassertClock> clock);

    static std::shared_ptr<MeridanBus> create(std::shared_ptr<IDeviceManager> manager,
                                              std::shared_ptr<IHardwareDevice> hardware,
                                              u32 slot_count,
                                              std::shared_ptr<Configuration> configuration);

    // Use create.
    MeridanBus(std::shared_ptr<IDeviceManager> manager, std::shared_ptr<IHardwareDevice> hardware,
               u32 slot_count, std::shared_ptr<Configuration> configuration);
    ~MeridanBus() override;

    // Device: clears the SP bit instead of the device's own shutdown steps.
    future<void> shutdown_async() override;

    // Bus face.
    std::vector<std::shared_ptr<IHardwareDevice>> hardware_devices() override;
    future<void> enumerate_async() override;
    shared_future<void> enumerated() override;
    void set_added_future(shared_future<void> added) override;
    bool needs_combining() override;

    // Receiver face.
    std::vector<std::shared_ptr<IDevice>> receiver_devices() override;
    std::shared_ptr<IDevice> device() override;
    bool refresh_activity() override;
    u32 slot_count() override;
    u32 pairing_info(int index) override;
    u32 receiver_kind() override;
    bool is_locking_open() override;
    bool set_register_b2_action1() override;
    bool set_register_b2_action7() override;
    bool set_register_b2_action2() override;
    bool set_register_action3(u8 value) override;
    bool read_register_c0(u32* value) override;
    bool set_register_c0(u8 first, u8 second) override;
    bool set_register_c1_action1(std::string address, u8 p0, u8 p1) override;
    bool set_register_c1_action2() override;
    bool set_register_c1_action3(u8 value) override;
    bool set_register_f0(u8 device_index, u8 p0, u8 p1, u8 p2) override;
    future<DfuControlInfo> read_dfu_control() override;
    future<void> set_dfu_control(u8 control, std::vector<Byte> parameters) override;
    bool set_register_f7(std::vector<Byte> data, u8* status) override;
    bool set_register_f8(std::vector<Byte> data, u8* status) override;
    bool read_register_f9(u8* b0, u8* b1, u8* b2) override;
    bool set_register_f9(u8 value) override;
    bool set_register_fa(u8 value) override;
    future<std::vector<Byte>> read_register_fb_async() override;
    bool read_register_fb(std::vector<Byte>* bytes) override;
    future<FirmwareInfo> read_firmware_info_async(u8 selector) override;

    // SP bit: set once until the next shutdown; a caller that comes while
    // the write is in flight waits for that write.
    future<void> set_sp_bit_async();

    // Enumeration (meridan_bus_enumeration.cpp).
    future<void> enable_receiver_notifications();
    future<bool> enumerate_devices_attempt();
    void onRegisterZeroOverwritten() override;
    void onActiveChanged(bool active) override;
    void onTimerEvent(int tag) override;
    // A change of the receiver's link ends the back-off of the re-asserts.
    void onConnect(std::shared_ptr<IHardwareDevice> hardware) override;
    void onDisconnect(std::shared_ptr<IHardwareDevice> hardware) override;
    future<PairingInfo> get_pairing_info(u32 slot);
    future<::tarnic::TavrelPairing::Info> get_tavrel_pairing_info(u32 slot);
    future<std::string> get_devname(u32 slot);

    // Handlers (meridan_bus_notifications.cpp).
    void onRead(std::vector<Byte> report, u32 system_error, u32 length) override;
    void onWrite(std::vector<Byte> report, ErrorCode code, u32 system_error) override;
    void onTrafficRead(std::vector<Byte> report, ErrorCode code, u32 system_error) override;

    // The paired-device table (meridan_bus_plug.cpp). Every slot is below
    // slot_count.
    void plug_device(const std::shared_ptr<MeridanBus>& bus, u32 slot, u32 product_id,
                     u32 device_type, u32 protocol, bool connected, bool counting);
    void unplug_device(const std::shared_ptr<MeridanBus>& bus, u32 slot);
    void mark_connected(u32 slot);
    void mark_disconnected(u32 slot);
    void set_all_connected(bool connected);
    void set_paired_device(u32 slot, std::shared_ptr<MeridanDevice> device);
    std::shared_ptr<MeridanDevice> paired_device(u32 slot);
    // The device that the slot's traffic goes to: while a re-enumeration
    // decides, the one the manager holds if the table is to keep it.
    std::shared_ptr<MeridanDevice> routed_device(u32 slot);
    bool subscribe_write();

    // The handle of the receiver's hardware device: what its device's handle
    // answers, without waiting for the job queue.
    void* receiver_handle() { return hardware->owner_handle(); }

    // Observation for tests: the discovery records held.
    std::size_t discoveries_in_progress() const { return discovered_by_id.size(); }
    std::size_t discoveries_complete() const { return discovered_by_address.size(); }

    // Points of the table's transitions at which a test may hold the thread
    // that reaches them: a device made for a slot but not yet stored (with
    // its slot), and the outcome of a re-enumeration applied (slot 0).
    enum class TestPoint { DeviceMade, Reenumerated };
    void set_test_hook(std::function<void(TestPoint, u32 slot)> hook);

protected:
    // Subscribing to PlugUnplug while active enables the notifications.
    void on_subscribe(IIHardwareBus::PlugUnplug* subscriber) override;
    using Device::on_subscribe;
    using Producer<IIReceiver::TavrelDiscovery>::on_subscribe;
    using Producer<IIReceiver::TavrelPairing>::on_subscribe;
    using Producer<IIReceiver::DfuControlTimeout>::on_subscribe;
    using Producer<IIReceiver::LockingChange>::on_subscribe;
    using Producer<IIReceiver::RegisterZeroOverwritten>::on_subscribe;

private:
    using Table = std::vector<std::shared_ptr<MeridanDevice>>;
    struct RegisterZeroJob;
    // What the manager was told about a slot since the last re-enumeration
    // began: its device unplugged, a device plugged.
    struct SlotNews {
        bool gone = false;
        bool shown = false;
    };

    std::shared_ptr<MeridanBus> self();
    // Null while the bus is being destroyed.
    std::shared_ptr<MeridanBus> self_if_owned();
    void subscribe_register_zero();
    // Register 0x00 bit operations run one after the other in the order
    // asked; each takes its masks when it starts, so the last one sees what
    // the ones before it left. The result tells whether it wrote.
    future<bool> register_zero(std::function<std::pair<Byte, Byte>()> masks);
    void run_register_zero();
    void publish_plug(void (IIHardwareBus::PlugUnplug::*handler)(std::shared_ptr<IHardwareDevice>),
                      std::shared_ptr<IHardwareDevice> device, const char* job_name);
    template <class Event, class Call>
    void publish_receiver_event(const char* job_name, Call call);
    // Enumeration steps.
    future<void> enumerate_now();
    // Once `steps` has ended, completes `finished` and then, on the job
    // queue, ends the enumeration `running`, starting a re-enumeration asked
    // meanwhile.
    void end_enumeration_after(const std::shared_ptr<MeridanBus>& bus, future<void> steps,
                               promise<void> finished, const shared_future<void>& running);
    void end_enumeration(const void* ended);
    void reenumerate();
    // After a re-enumeration: the old table back when it found the same
    // products (or failed), else the old devices unplugged and the new ones
    // plugged.
    void reenumerated(const Table& old, bool found);
    // The steps below change the table; the caller holds plug_mutex.
    // Returns the devices that left the table.
    Table restore_locked(const Table& old);
    // Publishes a device plug_device made, unless the slot was shown since.
    void publish_plugged_locked(u32 slot, const std::shared_ptr<MeridanDevice>& device);
    // Empties the slot and publishes its unplug; returns the device that left.
    std::shared_ptr<MeridanDevice> unplug_locked(const std::shared_ptr<MeridanDevice>& placeholder,
                                                 u32 slot);
    // Returns the device that left.
    std::shared_ptr<MeridanDevice> store_locked(u32 slot, std::shared_ptr<MeridanDevice> device);
    static std::shared_ptr<MeridanDevice> placeholder_for(const std::shared_ptr<MeridanBus>& bus,
                                                          u32 slot);
    // Re-asserts of register 0x00; the caller holds reassert_mutex.
    enum class Reassert { Failed, FoundSet, Wrote };
    void reassert_or_wait(std::unique_lock<std::mutex>& lock);
    std::chrono::milliseconds reassert_wait_locked() const;
    void reasserted(Reassert outcome);
    void reassert_from_start();
    Table snapshot();
    void count_arrival(u32 slot);
    void reach(TestPoint point, u32 slot);
    // Parser steps.
    void parse_notification(const std::vector<Byte>& report);
    void parse_discovery(const std::vector<Byte>& report);
    void route(const std::vector<Byte>& report, u32 system_error, u32 length);

    // The one owner of the slots: every change of an entry, of an entry's
    // link state and the plug events that tell them (a plug, an unplug, a
    // link change, a restore) is one section under it. Taken before
    // table_mutex, which guards the entries for readers; a paired device is
    // called under it, never under table_mutex, where a device that leaves
    // the table is only marked (a flag, which calls nothing).
    std::mutex plug_mutex;
    std::mutex table_mutex;
    Table paired_devices;
    std::vector<SlotNews> news;
    // The table that the running re-enumeration took out (empty when none
    // runs): the manager's devices, which keep their slots' traffic until it
    // decides.
    Table reenumerating;
    std::atomic<bool> notifications_enabled{false};
    std::atomic<bool> counting_arrivals{false};
    std::atomic<bool> shutting_down{false};
    std::atomic<bool> sp_bit_set{false};
    std::atomic<bool> register_zero_subscribed{false};
    std::atomic<std::int32_t> expected_arrivals{0};
    std::mutex arrival_mutex;
    std::map<int, u32> arrival_counts;
    const u32 slots;
    std::mutex added_mutex;
    shared_future<void> added_future;
    std::atomic<bool> locking_open{false};
    // Read thread only.
    std::map<int, DiscoveryRecord> discovered_by_id;
    std::map<std::string, DiscoveryRecord> discovered_by_address;

    // The SP-bit write in flight, for the callers that come meanwhile.
    std::mutex sp_mutex;
    shared_future<void> sp_write;

    std::mutex register_zero_mutex;
    std::deque<std::shared_ptr<RegisterZeroJob>> register_zero_jobs;
    bool register_zero_running = false;
    // One re-assert running and at most one waiting, not started more often
    // than the interval: an overwrite in between is answered when it ends.
    std::mutex reassert_mutex;
    bool reassert_running = false;
    bool reassert_wanted = false;
    bool reassert_timer_armed = false;
    const std::shared_ptr<ReassertClock> reassert_clock;
    std::int64_t last_reassert_ns = 0;
    // Back-off: a re-assert that has to write the bits again after the one
    // before it wrote them doubles the wait; one that finds them set, or a
    // change of the link, ends it.
    bool reassert_wrote_last = false;
    u32 reassert_doublings = 0;
    std::shared_ptr<ITimer> reassert_timer;

    std::mutex test_hook_mutex;
    std::function<void(TestPoint, u32)> test_hook;

    // One enumeration at a time: a second request joins the running one, and
    // a reactivation meanwhile re-enumerates after it. A re-enumeration holds
    // it until its decision is applied, and each holds it until the jobs its
    // completion queued have run.
    std::mutex enumeration_mutex;
    shared_future<void> enumeration;
    bool reenumerate_after = false;
};

} // namespace tarnic
