#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "async/config_store.h"
#include "async/error_record.h"
#include "async/executors.h"
#include "async/future.h"
#include "async/producer.h"
#include "async/timer.h"
#include "async/types.h"
#include "device/device_interface.h"
#include "device/error_code.h"
#include "device/hardware_device.h"
#include "device/tarnic_exceptions.h"
#include "features/feature_1d4b_wireless_status.h"
#include "manager/device_manager_interface.h"

namespace tarnic {

class DeviceRequest;
class IFeature0020ConfigChange;
// The request queue, the sender thread's state and the reply hand-over. It is
// shared with the sender thread so that the thread can leave its loop after
// the device is gone without touching it.
class DeviceSender;

namespace detail {
// The fixed periods of the connection lifecycle. Tests shorten them; the
// library never changes them.
struct ConnectionPeriods {
    // Deactivate timer after the manager turned inactive on a configured device.
    std::atomic<int> deactivate_ms{5000};
    // Idle timer after a repeated connect, and the quiet time it looks for.
    std::atomic<int> idle_ms{1000};
};
ConnectionPeriods& connection_periods();
} // namespace detail

// The protocol device over one hardware device.
//
// Implemented in device.cpp (object, accessors, receivers),
// device_cookie.cpp (configuration cookie), device_cache.cpp (response
// cache file), device_features.cpp (feature table and discovery), device_firmware.cpp
// (protocol detection, firmware record), device_connection.cpp (connection
// lifecycle, timers),
// device_sender.cpp (queue, sender thread, retry) and device_routing.cpp
// (incoming reports, write traffic).
// Lexicographic order of byte strings, element by element: the library's
// memcmp form trips a false bounds warning of g++ 12 at -O3.
struct ByteVectorLess {
    bool operator()(const std::vector<Byte>& a, const std::vector<Byte>& b) const noexcept {
        const std::size_t n = a.size() < b.size() ? a.size() : b.size();
        for (std::size_t i = 0; i < n; ++i)
            if (a[i] != b[i]) return a[i] < b[i];
        return a.size() < b.size();
    }
};

class Device : public IDevice,
               public Subscriber<IIHardwareDevice::Read>,
               public Subscriber<IIHardwareDevice::Write>,
               public Subscriber<IIHardwareDevice::Connect>,
               public Subscriber<IIHardwareDevice::FastDisconnect>,
               public Subscriber<IIDeviceManager::ActiveChanged>,
               public Subscriber<IIFeature1D4BWirelessStatus::Report>,
               public Subscriber<IITimer::TimerEvent>,
               public std::enable_shared_from_this<Device> {
public:
    // Timer tags.
    static constexpr int kDeactivateTimer = 0;
    static constexpr int kCacheSaveTimer = 1;
    static constexpr int kIdleTimer = 2;
    static constexpr int kUnresponsiveTimer = 3;

    // Connection states: what subscribers were told last.
    static constexpr u32 kNeverReported = 0;
    static constexpr u32 kDisconnectReported = 1;
    static constexpr u32 kConnectReported = 2;

    // Runs the constructor only; the manager then calls init and
    // set_cache_directory.
    static std::shared_ptr<Device> create(std::shared_ptr<IDeviceManager> manager,
                                          std::shared_ptr<IHardwareDevice> hardware,
                                          std::shared_ptr<Configuration> configuration);

    Device(std::shared_ptr<IDeviceManager> manager, std::shared_ptr<IHardwareDevice> hardware,
           std::shared_ptr<Configuration> configuration);
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    ~Device() override;

    // IIDevice, in slot order.
    void init(std::shared_ptr<IDeviceManager> manager) override;
    void detach() override;
    bool connect() override;
    future<bool> connect_async() override;
    bool is_unresponsive() override;
    u32 forward_to_hardware(u32 a, u32 b, u32 c) override;
    void set_retry_policy(std::int32_t max_attempts, std::int32_t failure_threshold,
                          u32 unresponsive_timeout_s) override; // device_sender.cpp
    void set_response_timeout(std::int32_t ms) override;        // device_sender.cpp
    bool is_detached() override;
    u32 connection_type() override;
    u32 hardware_type() override;
    u32 device_index() override;
    std::shared_ptr<IReceiver> receiver() override;
    future<std::shared_ptr<IReceiver>> receiver_async() override;
    std::string path() override;
    void paths(std::vector<std::string>& out) override;
    future<std::vector<std::string>> paths_async() override;
    u32 product_id() override;
    std::string name() override;
    future<std::string> name_async() override;
    u32 software_id() override;
    u32 activity() override;
    future<u32> activity_async() override;
    bool set_configured(std::shared_ptr<IFeature> feature) override;
    future<void> set_configured_async(std::shared_ptr<IFeature> feature) override;
    bool is_configured() override;
    bool shutdown() override;
    future<void> shutdown_async() override;
    bool forget(const char* what) override;
    future<void> forget_async(const char* what) override;
    std::weak_ptr<IDeviceManager> manager() override;
    future<std::shared_ptr<IFeature>> feature_by_id_async(u32 id) override;
    future<std::shared_ptr<IFeature>> feature_at_index_async(u32 index) override;
    future<std::shared_ptr<IFeature>> feature_by_type_async(const std::type_info& type) override;
    future<u32> feature_count_async() override;
    std::shared_ptr<IFeature> feature_by_id(u32 id) override;
    std::shared_ptr<IFeature> feature_at_index(u32 index) override;
    u32 feature_count() override;
    std::vector<std::shared_ptr<IFeature>> features() override;
    future<std::vector<std::shared_ptr<IFeature>>> features_async() override;
    std::vector<std::shared_ptr<IFeature>> loaded_features() override;
    // device_sender.cpp: 42 to 46.
    future<std::vector<Byte>> send_request_async(const std::vector<Byte>& command, u32 kind,
                                                 const std::vector<u32>& match_positions,
                                                 RequestPredicate predicate, std::int32_t priority,
                                                 u32 flags) override;
    future<void> send_command_async(const std::vector<Byte>& command) override;
    future<void> write_async(const std::vector<Byte>& report, bool expect_reply) override;
    bool send_request(const std::vector<Byte>& command, std::vector<Byte>& reply, u32 kind,
                      const std::vector<u32>& match_positions) override;
    void abandon_requests() override;
    void* handle() override;
    future<void*> handle_async() override;
    void reconnect() override;
    future<void> configure_async() override;
    future<TavrelPairing::Info> tavrel_pairing_info_async() override;
    future<PairingInfo> pairing_info_async() override;
    bool is_receiver() override;
    bool has_receiver() override;
    bool is_receiver_type0() override;
    bool on_receiver_type0() override;
    bool is_receiver_type1() override;
    bool on_receiver_type1() override;
    bool is_receiver_type2() override;
    bool on_receiver_type2() override;
    u32 protocol() override;
    std::shared_ptr<AccessoryBus> become_accessory_bus() override;
    std::shared_ptr<AccessoryBus> accessory_bus() override;
    std::shared_ptr<IReceiver> as_receiver() override;
    // 65: lo + a random value in [0, hi - lo]; lo when hi <= lo.
    // device_sender.cpp, over the process-wide generator.
    virtual u32 random_in_range(u32 lo, u32 hi);

    // Response cache (device_cache.cpp). A non-empty folder is kept and its
    // file loaded; an empty one stops all file access and keeps the entries.
    // Never throws for a bad file: it reads as an empty cache.
    void set_cache_directory(std::string folder);
    void load_cache();
    void save_cache();
    // The per-device and the per-product file; empty when no file is used.
    std::string cache_file_path();
    std::string generic_cache_file_path();

    // Feature table. add_feature keeps the first feature stored for an index
    // or id and answers the one kept.
    std::shared_ptr<IFeature> add_feature(u32 index, u32 id, std::shared_ptr<IFeature> feature);
    std::shared_ptr<IFeature> cached_feature_at_index(u32 index);
    std::shared_ptr<IFeature> cached_feature_by_id(u32 id);
    // FwVersionChanged when the table was forgotten since `table` was taken
    // from table_generation.
    void check_table(u64 table) const;
    // add_feature for a discovery begun with table generation `table`:
    // stores nothing and fails with FwVersionChanged once it was forgotten.
    std::shared_ptr<IFeature> add_discovered_feature(u64 table, u32 index, u32 id,
                                                     std::shared_ptr<IFeature> feature);

    // Discovery (device_features.cpp) and protocol detection with the
    // firmware record (device_firmware.cpp). Each step is a continuation on
    // the job executor; none blocks.
    future<std::shared_ptr<IFeature>> load_feature(u32 id);
    future<std::shared_ptr<IFeature>> load_feature_at_index(u32 index);
    // The feature of interface T, or Failure "cannot cast feature to proper
    // type" when the object is of another class.
    template <class T>
    future<std::shared_ptr<T>> feature_of_type_async();
    // Subscribes a device behind a receiver to its wireless status; never
    // fails (a failure is retried by the next load_feature_root).
    future<void> subscribe_wireless_status();
    // Settles the protocol; on a settled device runs the firmware and
    // wireless-status steps again when the last subscription failed.
    future<void> load_feature_root();
    future<void> load_fwinfo();
    future<void> load_fwinfo_and_wireless_status();

    // Runs on the job executor: subscribes to the hardware device once.
    bool initDevice();
    // Subscribes to the hardware device's Read event once. A caller that
    // comes while another thread subscribes waits for that subscribe to end
    // (a write must not go out before its reply can be read): false, with
    // the last error NotConnected, when it does not end within the reply
    // time-out.
    bool subscribe_read();

    // When configured: publishes onConfigChange and lets every configured
    // feature configure again. Keeps the thread's last error.
    void report_config_change();

    // The firmware check before an exchange (request thread). True when the
    // exchange may go ahead; false with the thread's last error set.
    bool forget_cached_info();

    // Hardware events (device_connection.cpp).
    void onConnect(std::shared_ptr<IHardwareDevice> hardware) override;
    void onDisconnect(std::shared_ptr<IHardwareDevice> hardware) override;
    void onAccessDenied() override;
    void onAccessRestored() override;
    void onFastDisconnect() override;
    // device_routing.cpp
    void onRead(std::vector<Byte> report, u32 system_error, u32 length) override;
    void onWrite(std::vector<Byte> report, ErrorCode code, u32 system_error) override;
    void onTrafficRead(std::vector<Byte> report, ErrorCode code, u32 system_error) override;
    // Manager, wireless status and timers (device_connection.cpp).
    void onActiveChanged(bool active) override;
    void onWirelessStatusEvent(bool first, bool reconnected, bool third) override;
    void onTimerEvent(int tag) override;

    // Routing of one incoming report (device_routing.cpp, read thread).
    IIDevice::ReportType process_report(const std::vector<Byte>& received);

protected:
    // Subscribe hooks: Connect starts connecting (device_connection.cpp);
    // WriteReport subscribes to the hardware Write event (device_routing.cpp);
    // CommandMonitor switches command monitoring on (device_sender.cpp).
    void on_subscribe(IIDevice::Connect* subscriber) override;
    void on_subscribe(IIDevice::WriteReport* subscriber) override;
    void on_subscribe(IIDevice::CommandMonitor* subscriber) override;
    // The other producers keep their own (empty) hooks.
    using Producer<IIDevice::Report>::on_subscribe;
    using Producer<IIDevice::ConfigChange>::on_subscribe;
    using Producer<IIDevice::AttributeChange>::on_subscribe;

    // Executors for subscriptions and continuations: they run work only while
    // the device lives, and hold it while the work runs.
    executor job_executor() const;
    executor continuation_executor() const;

    // Publishing of the Connect and AttributeChange events; the device
    // argument is shared_from_this (std::bad_weak_ptr while being destroyed).
    void publish_connect(void (IIDevice::Connect::*handler)(std::shared_ptr<IDevice>),
                         const char* job_name);
    void publish_connect_retained(bool settings_retained);
    void publish_config_change();

    // Configuration cookie steps (device_cookie.cpp).
    // Never 0 and never the cookie last read from the device.
    u16 choose_cookie();
    future<void> check_configured_cookie(std::shared_ptr<IFeature0020ConfigChange> feature);
    future<void> write_own_cookie(std::shared_ptr<IFeature0020ConfigChange> feature);

    // Lifecycle steps (device_connection.cpp).
    void disconnect_handler();
    // The checks of connection `connection` publish nothing once it ended.
    void after_configure(u64 connection, future<void> checked);
    void after_wireless_configure(u64 connection, future<void> checked);
    void idle_check();
    void deactivate();
    void bounce_connection();

    // The firmware text as the device reports it now, read with raw
    // exchanges on the request thread; empty when a read failed. A device
    // that reports no firmware feature gives an empty text and sets
    // `no_firmware_feature`.
    std::string read_firmware_text(bool* no_firmware_feature = nullptr);
    std::string read_firmware_text_at(u32 index, u32 version);
    std::string read_firmware_entity_text(u8 index, u8 entity, bool require_active, bool with_id,
                                          u32 id_value);
    // One raw exchange on the request thread: true with the reply padded to
    // `padded` bytes, or false with the thread's last error set.
    bool raw_exchange(const std::vector<Byte>& command, std::size_t padded,
                      std::vector<Byte>& reply);

    // Request path, sender thread, retry (device_sender.cpp).
    // Made once by the constructor.
    std::shared_ptr<DeviceSender> make_sender();
    // Destructor steps: stops the sender (joins it, or detaches it when the
    // destructor runs on it) and completes every queued request (DeviceRemoved)
    // and superseded one (RequestCancelled).
    void stop_sender();
    // FastDisconnect and destruction: wakes the back-off wait and drops the
    // pending request so that the exchange in progress ends at once.
    void fast_disconnect_requests();
    // Hardware Connect: exchange failed cleared, requests sent 0.
    void reset_request_state();
    // Hardware Connect while active.
    void clear_buffered_responses();
    static void sender_loop(std::weak_ptr<Device> device, std::shared_ptr<DeviceSender> state);
    // Makes the sender thread running sender_loop; throws std::bad_weak_ptr
    // when `self` has expired, std::system_error when no thread can be made.
    // Tests override it to make the start fail.
    virtual std::thread start_sender_thread(std::weak_ptr<Device> self,
                                            std::shared_ptr<DeviceSender> state);
    void process_request(const std::shared_ptr<DeviceRequest>& request);
    void complete_request(const std::shared_ptr<DeviceRequest>& request);
    void select_software_id();
    // After an exchange that ended without its reply (time-out, cut by a
    // fast disconnect, write reported failed): the least recently seen other
    // software id.
    void leave_software_id();
    // Whether the late answer of `request` is kept off later requests by
    // moving to another software id; if not, each of its writes is counted
    // until it is answered.
    bool moves_software_id(const DeviceRequest& request) const;
    void send_and_wait(const std::shared_ptr<DeviceRequest>& request);
    // `counted`: the request whose writes are counted, should this one
    // reach the hardware.
    bool write_report(const std::vector<Byte>& bytes, bool expect_reply,
                      std::shared_ptr<DeviceRequest> counted = nullptr);
    future<void> write_to_hardware(const std::vector<Byte>& bytes, bool expect_reply,
                                   const std::shared_ptr<DeviceRequest>& counted = nullptr);
    void notify_command_failed(ErrorCode code, u32 system_error);
    // Code and system error from the thread's last error.
    void notify_command_failed();

    // Data shared with the sender, routing and retry code.
    const std::shared_ptr<Configuration> configuration;
    const std::weak_ptr<IDeviceManager> manager_link;
    const std::shared_ptr<IHardwareDevice> hardware;

    // Feature table.
    std::mutex feature_mutex;
    std::map<u32, std::shared_ptr<IFeature>> features_by_index;
    std::map<u32, std::shared_ptr<IFeature>> features_by_id;
    // Feature indexes of the device, root included; 0 until counted.
    std::atomic<u32> expected_feature_count{0};
    std::atomic<bool> all_loaded{false};
    // Counts the forgets of the table (changed under feature_mutex): a
    // discovery stores what it found only while the table is the one it
    // began with.
    std::atomic<u64> table_generation{0};
    // The last wireless-status subscription failed: the next
    // load_feature_root runs the firmware and wireless-status steps again.
    std::atomic<bool> wireless_status_retry{false};

    std::atomic<bool> swid_conflict{false};
    std::atomic<bool> probe_needed{false};
    // Set by the request path, cleared here.
    std::atomic<bool> unresponsive{false};
    // 0 unknown, 1 KXP++ 1.0, 2 KXP++ 2.0, 3 Tessaran.
    std::atomic<u32> protocol_kind{0};
    // Hardware connected and device active.
    std::atomic<bool> connected{false};
    std::atomic<bool> detached{false};
    // Manager's active state.
    std::atomic<bool> active{true};
    // Hardware lost (FastDisconnect, destruction) until it connects again.
    std::atomic<bool> disconnected{false};
    std::atomic<u32> current_software_id{0};
    std::atomic<bool> firmware_check_pending{false};

    // Configuration cookie.
    std::mutex configured_mutex;
    std::vector<std::shared_ptr<IFeature>> configured_features;
    std::atomic<u16> own_cookie{0};
    std::atomic<u16> device_cookie{0};
    std::atomic<bool> config_check_failed{false};
    std::atomic<bool> receiver_sp_set{false};
    std::atomic<bool> shutdown_requested{false};

    // Firmware record.
    std::mutex firmware_mutex;
    std::string firmware_text;
    u32 firmware_feature_index = 0;
    u32 firmware_feature_version = 0;
    u32 firmware_entity_index = 0;

    // Response cache: command -> reply, both with 0xA as software id.
    std::mutex cache_mutex;
    std::map<std::vector<Byte>, std::vector<Byte>, ByteVectorLess> response_cache;
    std::string cache_directory;
    std::atomic<bool> cache_dirty{false};
    // A save left entries out for the file cap, and said so.
    std::atomic<bool> cache_cut_reported{false};

    std::shared_ptr<ITimer> deactivate_timer;
    std::shared_ptr<ITimer> cache_save_timer;
    std::shared_ptr<ITimer> idle_timer;
    std::shared_ptr<ITimer> unresponsive_timer;

    // Steady clock in nanoseconds of the latest report read.
    std::atomic<std::int64_t> last_traffic_ns{0};

    // Lifecycle state, written on the job executor (detach from any thread).
    std::atomic<bool> initialised{false};
    std::atomic<u32> connection_state{kNeverReported};
    // Counts the ends of connections (a disconnect, a detach): a chain run for
    // one connection publishes only while it is the same.
    std::atomic<u64> connection_generation{0};
    // Set once the Read subscription stands. The thread that subscribes,
    // or none, under read_subscribe_mutex.
    std::atomic<bool> read_subscribed{false};
    std::mutex read_subscribe_mutex;
    std::condition_variable read_subscribe_ended;
    std::optional<std::thread::id> read_subscriber;
    // Callers waiting for that subscribe to end.
    std::atomic<u32> read_subscribe_waiters{0};
    std::atomic<bool> write_subscribed{false};

    const bool generic_cache;
    const bool reset_policy;

    // Request queue, sender thread, reply hand-over.
    const std::shared_ptr<DeviceSender> sender;

    // Copied from the hardware device at construction.
    const u32 hardware_type_value;
    const u32 device_index_value;
    const std::string path_value;
    const u32 product_id_value;

    std::mutex name_mutex;
    std::string name_value;
    bool name_known = false;

    std::mutex accessory_mutex;
    std::shared_ptr<AccessoryBus> accessory_bus_value;

    // The manager's job queue, and the immediate executor, each posting only
    // while the device lives.
    weak_executor_from_this<Device> jobs;
    weak_executor_from_this<Device> continuations;

private:
    // add_feature with feature_mutex held.
    std::shared_ptr<IFeature> add_feature_locked(u32 index, u32 id,
                                                 std::shared_ptr<IFeature> feature);
    void publish_connect_now(void (IIDevice::Connect::*handler)(std::shared_ptr<IDevice>),
                             const std::shared_ptr<IDevice>& self, const char* job_name);

    // sender, routing and retry
    // Closes the hardware handles through the job queue and waits for it.
    void close_handles();
    // Continues a write so that its failure is reported to the command monitor.
    future<void> report_failed_write(future<void> written);
    void publish_command_sent(const std::vector<Byte>& command);
};

// `feature` as interface T; empty with last error WrongType when it is of
// another class.
template <class T>
std::shared_ptr<T> feature_cast(const std::shared_ptr<IFeature>& feature) {
    std::shared_ptr<T> typed = std::dynamic_pointer_cast<T>(feature);
    if (!typed) set_last_error(ErrorCode::WrongType, "cannot cast feature to proper type", 0);
    return typed;
}

template <class T>
future<std::shared_ptr<T>> Device::feature_of_type_async() {
    future<std::shared_ptr<IFeature>> found = feature_by_type_async(typeid(T));
    found.set_executor(immediate_executor());
    return found.then(
        [](future<std::shared_ptr<IFeature>> done) {
            std::shared_ptr<T> typed = std::dynamic_pointer_cast<T>(done.get());
            if (!typed) throw TarnicExceptionFailure("cannot cast feature to proper type", 0);
            return typed;
        },
        "cast feature-by-id to specific feature class");
}

} // namespace tarnic
