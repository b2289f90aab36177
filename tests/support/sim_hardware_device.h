#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "async/future.h"
#include "async/types.h"
#include "device/error_code.h"
#include "device/hardware_device.h"
#include "support/sim_firmware.h"

namespace tarnic::test {

// What the simulated device does with the requests a rule selects.
struct SimRule {
    enum class Action {
        Answer,    // answer normally (after the rule's extra traffic)
        Silence,   // take the request and never answer it
        Error,     // the protocol's error reply with `error` instead of the answer
        Delay,     // answer `delay` later than the latency
        Hold,      // keep the answer until release_held
        Replace,   // send `reports` instead of the answer
        Previous,  // send again the reply sent before this request, instead of the answer
        FailWrite, // the write itself fails with `write_error`
        Disconnect // the device goes away right after taking the request
    };

    Action action = Action::Answer;
    // Selection: byte 2 (feature index, or sub-id under KXP++ 1.0), the high
    // nibble of byte 3 (function), and any further condition on the request.
    std::optional<u8> feature_index;
    std::optional<u8> function;
    std::function<bool(const std::vector<Byte>&)> where;
    // The rule lets `skip` selected requests pass, then acts on `times` of
    // them (0: on every one from then on).
    u32 skip = 0;
    u32 times = 1;

    u8 error = 0;
    ErrorCode write_error = ErrorCode::WriteError;
    std::chrono::milliseconds delay{0};
    std::vector<std::vector<Byte>> reports;
    // Sent (with the latency) before whatever the action sends.
    std::vector<std::vector<Byte>> before;
    // Replace and Previous: the true answer follows the reports they send.
    bool also_answer = false;

    static SimRule answer() { return make(Action::Answer); }
    static SimRule silence() { return make(Action::Silence); }
    static SimRule error_reply(u8 code) {
        SimRule r = make(Action::Error);
        r.error = code;
        return r;
    }
    static SimRule late(std::chrono::milliseconds by) {
        SimRule r = make(Action::Delay);
        r.delay = by;
        return r;
    }
    static SimRule hold() { return make(Action::Hold); }
    static SimRule replace(std::vector<std::vector<Byte>> with) {
        SimRule r = make(Action::Replace);
        r.reports = std::move(with);
        return r;
    }
    static SimRule previous() { return make(Action::Previous); }
    static SimRule fail_write(ErrorCode code = ErrorCode::WriteError) {
        SimRule r = make(Action::FailWrite);
        r.write_error = code;
        return r;
    }
    static SimRule disconnect() { return make(Action::Disconnect); }

    SimRule& on(u8 index) {
        feature_index = index;
        return *this;
    }
    SimRule& on(u8 index, u8 fn) {
        feature_index = index;
        function = fn;
        return *this;
    }
    SimRule& when(std::function<bool(const std::vector<Byte>&)> condition) {
        where = std::move(condition);
        return *this;
    }
    SimRule& after(u32 n) {
        skip = n;
        return *this;
    }
    SimRule& count(u32 n) {
        times = n;
        return *this;
    }
    SimRule& always() {
        times = 0;
        return *this;
    }
    SimRule& preceded_by(std::vector<Byte> report) {
        before.push_back(std::move(report));
        return *this;
    }
    SimRule& then_answer() {
        also_answer = true;
        return *this;
    }

private:
    static SimRule make(Action a) {
        SimRule r;
        r.action = a;
        return r;
    }
};

// One write the device took.
struct SimWrite {
    std::vector<Byte> report;
    bool expect_reply = false;
    ErrorCode outcome = ErrorCode::Success;
    std::chrono::steady_clock::time_point at;
};

// A hardware device that behaves like a device of the maker: its firmware
// (SimFirmware) answers the protocol requests written to it, and its own read
// thread delivers the replies, events and any other traffic as Read events,
// after a configurable latency. Tests script it with rules (silence, error
// replies, late or held answers, foreign replies, failed writes, a
// disconnect) and with direct traffic.
//
// Like a transport it holds the protocol device only through the
// subscriptions to its events; its read thread holds the simulator itself
// only while it delivers one event. A new device is closed: open it (the
// device manager does) before writing. A closed handle reads nothing: what
// arrives while the device is closed is dropped.
class SimHardwareDevice : public IHardwareDevice,
                          public std::enable_shared_from_this<SimHardwareDevice> {
public:
    struct Options {
        SimProtocol protocol = SimProtocol::Kxp20;
        std::string path = "sim:hid#0001";
        u32 product_id = 0xB012;
        std::string name = "Simulated device";
        HardwareType hardware_type = HardwareType::USB;
        u32 device_index = 0;
        // is_connected; a device reached through a receiver may start down.
        bool connected = true;
        std::chrono::milliseconds latency{0};
        // Like a receiver that buffers replies: an answer goes out only when
        // the next report is written to the device (any report).
        bool buffers_replies = false;
        // Report lengths: 20, or 64 for a device with longer reports. A
        // written report longer than the output length is refused, as the
        // platform's write refuses it (WriteExceedsCollectionSize); replies
        // of the firmware's LongPayload answers are cut at the input length.
        std::size_t output_report_length = 20;
        std::size_t input_report_length = 20;
        // One HID collection of a device the platform shows in pieces: its
        // report kind, all kinds of the device, and the key its pieces share
        // (empty: the path).
        u32 report_kind = kDefaultReportKind;
        u32 report_kinds = kDefaultReportKind;
        std::string combine_key;
    };

    static std::shared_ptr<SimHardwareDevice> create();
    static std::shared_ptr<SimHardwareDevice> create(Options options);

    // The two HID collections of one device that the platform shows in
    // pieces: short reports (7 bytes, kind 1) and long ones (20 bytes, kind
    // 2), sharing the combine key. One firmware, the long collection's,
    // answers both, and every answer comes in on the long collection, as a
    // device answers a short request with a long report.
    struct Split {
        std::shared_ptr<SimHardwareDevice> short_collection;
        std::shared_ptr<SimHardwareDevice> long_collection;
    };
    static Split create_split(Options options, std::string combine_key);
    ~SimHardwareDevice() override;

    SimFirmware& firmware() { return firmware_; }
    const Options& options() const { return options_; }

    // IIHardwareDevice.
    bool is_connected() override;
    bool open() override;
    void close() override;
    future<void> write(std::vector<Byte> report, bool expect_reply) override;
    std::weak_ptr<IHardwareBus> owner() override;
    std::string path() override;
    u32 product_id() override;
    std::string name() override;
    future<std::string> name_async() override;
    u32 activity() override;
    HardwareType hardware_type() override;
    u32 device_index() override;
    bool is_present() override;
    ProtocolKind protocol_kind() override;
    u32 report_length() override;
    std::string combine_key() override;
    u32 report_kind() override;
    u32 report_kinds() override;

    // Scripting. Rules are tried in the order added; the first one that acts
    // decides, every selecting rule counts the request.
    void add_rule(SimRule rule);
    void clear_rules();
    // Runs for every write the device takes, before the write completes, with
    // whether the device sends anything back for it. Tests of time-outs give
    // the exchanges that stay unanswered a short reply wait and the others a
    // long one, so that no answer is late however loaded the machine is.
    void on_write_taken(std::function<void(bool answered)> hook);
    void set_latency(std::chrono::milliseconds latency);
    // While on, every answer waits until release_held.
    void hold_replies(bool on);
    void release_held();
    // Only the `n` oldest held answers go; the others stay held.
    void release_held(std::size_t n);
    std::size_t held_count() const;
    // Any input report, as it is (no latency, byte 1 untouched).
    void inject(std::vector<Byte> report,
                std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    // An event report of a feature (software id 0).
    void raise_event(u8 feature_index, u8 function, std::vector<Byte> payload);
    // A failed read: empty report with this system error, nothing else.
    void inject_failed_read(u32 system_error);
    // Success lets open succeed again.
    void set_open_failure(ErrorCode code);
    void set_owner(std::weak_ptr<IHardwareBus> owner);
    void set_activity(u32 activity);
    // This collection's requests are answered by `other`'s firmware, and the
    // answers arrive on `other`.
    void answer_through(std::shared_ptr<SimHardwareDevice> other);

    // The device goes away: the read thread reports a failed read
    // (NotConnected, system error 1167) and FastDisconnect, then reads no
    // more; from now on open fails with DeviceRemoved, is_present is false,
    // answers in flight are lost. A device reached through something else
    // also goes down (Connect::onDisconnect).
    void disconnect();
    // The device takes `n` more protocol requests as usual and goes away
    // (as disconnect) when the one after them is written, without answering
    // it.
    void gone_after(u32 n);
    // Back after a disconnect: present and reading again, open as it was,
    // no event. A device reached through something else also comes up
    // (Connect::onConnect).
    void restore();
    // The link: sets is_connected and raises Connect::onConnect or
    // onDisconnect, from the read thread.
    void set_connected(bool up);
    void raise_access_denied();
    void raise_access_restored();

    // While held, a subscribe to the Read event waits before the device
    // takes the subscriber in.
    void hold_read_subscribe(bool on);
    // Waits until a subscribe is held there; false at the limit.
    bool wait_read_subscribe_held(std::chrono::milliseconds limit = std::chrono::seconds(20));
    using Producer<IIHardwareDevice::FastDisconnect>::subscribe;
    using Producer<IIHardwareDevice::Connect>::subscribe;
    using Producer<IIHardwareDevice::Write>::subscribe;
    void subscribe(IIHardwareDevice::Read* subscriber, executor ex) override;
    // The next `n` subscribes to the Read event fail as a platform device's
    // does whose reader thread cannot start: the subscriber is taken in, the
    // start fails, it is taken out again and the subscribe throws
    // std::system_error. A later subscribe may succeed.
    void fail_read_subscribes(u32 n = 1);

    // Observation.
    std::vector<SimWrite> writes() const;
    // Forgets the writes recorded so far (long runs).
    void clear_writes();
    std::size_t write_count() const;
    // Written protocol requests to this feature index (and function).
    std::size_t request_count(u8 feature_index, std::optional<u8> function = std::nullopt) const;
    bool wait_for_writes(std::size_t n,
                         std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
    // Waits until the read thread has delivered (or dropped, as a closed or
    // gone device does) everything scheduled so far, latency included; held
    // answers are not scheduled until released.
    bool settle(std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
    // Times open found the device closed and opened it; calls of close.
    u32 open_count() const;
    u32 close_count() const;
    bool is_open() const;
    // Reports the read thread has delivered (Read events raised).
    std::size_t delivered_count() const;
    std::thread::id read_thread_id() const;

protected:
    using Producer<IIHardwareDevice::FastDisconnect>::on_subscribe;
    using Producer<IIHardwareDevice::Connect>::on_subscribe;
    using Producer<IIHardwareDevice::Write>::on_subscribe;
    void on_subscribe(IIHardwareDevice::Read* subscriber) override;

private:
    struct Key {};

public:
    // Use create: it starts the read thread.
    SimHardwareDevice(Options options, Key);

private:
    struct Shared;
    // What the read thread delivers.
    struct Entry;
    using Clock = std::chrono::steady_clock;

    void start();
    void push(Entry entry, Clock::time_point due);
    void push_reports(std::vector<std::vector<Byte>> reports, Clock::time_point due);
    void deliver(const Entry& entry);
    // The collection that answers this one's requests (itself, mostly),
    // kept alive by `keep`.
    SimHardwareDevice& answering(std::shared_ptr<SimHardwareDevice>& keep);
    bool reached_through_other() const;
    static void read_loop(std::shared_ptr<Shared> shared, std::weak_ptr<SimHardwareDevice> weak);

    const Options options_;
    SimFirmware firmware_;
    std::shared_ptr<Shared> shared;
    std::thread reader;
    std::thread::id reader_id;
    // Serialises whole writes; the firmware answers under it.
    std::mutex write_mutex;

    // Device state, under `mutex`.
    mutable std::mutex mutex;
    struct RuleState {
        SimRule rule;
        u32 selected = 0;
        u32 acted = 0;
    };
    std::vector<RuleState> rules;
    std::function<void(bool)> taken_hook;
    std::chrono::milliseconds latency;
    bool holding = false;
    std::vector<std::vector<Byte>> held;
    std::vector<std::vector<Byte>> buffered;
    std::vector<Byte> last_reply;
    bool connected;
    bool opened = false;
    bool removed = false;
    ErrorCode open_failure = ErrorCode::Success;
    std::weak_ptr<IHardwareBus> owner_;
    std::weak_ptr<SimHardwareDevice> answered_by;
    u32 activity_ = 0;
    std::vector<SimWrite> write_log;
    u32 opens = 0;
    u32 closes = 0;

    // The Read subscribe gate, under its own lock.
    std::mutex read_gate_mutex;
    std::condition_variable read_gate_changed;
    bool read_gate_held = false;
    std::size_t read_gate_waiting = 0;
    u32 read_subscribes_failing = 0;
};

} // namespace tarnic::test
