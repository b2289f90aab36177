#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Windows/win32_device_host.h"
#include "Windows/win32_system.h"
#include "async/executors.h"
#include "async/future.h"
#include "async/job_queue.h"
#include "async/producer.h"
#include "async/types.h"
#include "device/hardware_device.h"

namespace tarnic {

// The hardware device of one HID top-level collection of the maker, reached
// through its device-interface path. Opening it checks that the collection
// is the maker's and speaks the protocol, once; later opens only reopen the
// handle. A read thread publishes every input report while somebody listens
// to Read; writes run one at a time on the device's own queue.
class Win32Device : public IHardwareDevice,
                    public Subscriber<IIHardwareDevice::Read>,
                    public std::enable_shared_from_this<Win32Device> {
public:
    static constexpr u32 kWriteTimeoutMs = 10000;
    // How long a cancelled write may take to complete before it is given up.
    static constexpr u32 kCancelWaitMs = 5000;
    static constexpr u16 kVendorId = 0x7F3D;

    // Made by the bus with std::make_shared; performs no I/O.
    Win32Device(std::shared_ptr<Win32DeviceHost> bus, std::shared_ptr<IWin32System> system,
                std::string path, u32 device_instance);
    // Closes the device and stops its write queue; may run on any thread,
    // the device's own read thread included.
    ~Win32Device() override;

    // IIHardwareDevice.
    bool is_connected() override;
    // False with the thread's last error set when the collection is not one
    // of the maker's, cannot be opened, or the device was removed.
    bool open() override;
    // Releases every handle, event and notification that open made; stops
    // the read thread and fails the queued writes. Safe on a closed device.
    void close() override;
    // `blocking`: the caller will wait for the write (and its reply).
    future<void> write(std::vector<Byte> report, bool blocking) override;
    std::weak_ptr<IHardwareBus> owner() override;
    std::string path() override;
    u32 product_id() override;
    std::string name() override;
    future<std::string> name_async() override;
    u32 activity() override;
    HardwareType hardware_type() override;
    u32 device_index() override;
    bool is_present() override;
    std::string combine_key() override;
    u32 report_kind() override;
    u32 report_kinds() override;
    u32 report_length() override;
    ProtocolKind protocol_kind() override;

    // Starts the read thread unless it runs; returns once it runs.
    void startReading();
    // One overlapped write of the whole report, bounded by the write
    // time-out; published as Write::onWrite. False with the thread's last
    // error (WriteTimeout or WriteError) on failure.
    bool writeReport(std::vector<Byte>& report);
    // The identity probe's reply handler (subscribed only during a probe).
    void onRead(std::vector<Byte> report, u32 system_error, u32 length) override;

    // The bus is about to close the handle of open number `generation` (or
    // has, for QueryRemoveFailed): ends the pending read and write and the
    // read thread, and no read or write starts on the handle any more; the
    // device forgets the handle's value, which the system may give to
    // another device next. The next open opens anew; after a vetoed removal
    // a device that still reads, still released, opens anew from the bus's
    // queue, and so does one that gets a Read subscriber after the veto. On
    // RemoveComplete the device is marked removed and
    // FastDisconnect is published, unless its reader has done so. A
    // broadcast for an earlier handle changes nothing.
    void release_io(u64 generation, HandleEvent event);

    // What the first identification learnt.
    u16 vendor_id() const;
    u16 version_number() const { return version_; }
    u16 usage_page() const { return usage_page_; }
    u16 usage() const { return usage_; }
    std::string parent_instance_id() const { return parent_instance_id_; }
    u32 device_instance() const { return device_instance_; }
    // Report id -> report length, ascending.
    std::map<u8, i32> report_lengths() const { return report_lengths_; }

    // Internal: the longest wait for one write (tests shorten it).
    void set_write_timeout_for_test(u32 milliseconds) { write_timeout_.store(milliseconds); }
    // Internal: the longest wait for a cancelled write (tests shorten it).
    void set_cancel_wait_for_test(u32 milliseconds) { cancel_wait_.store(milliseconds); }
    // Internal: the queue the next write goes to.
    executor write_queue_for_test();
    // Internal: threads waiting for another thread's open or close to end.
    std::size_t transition_waiters_for_test();
    // Internal: the window thread is releasing the handle.
    bool releasing_for_test();
    // Internal: a thread other than the reader is joining it.
    bool joining_reader_for_test();

protected:
    // A new Read subscriber wants reports: the read thread runs while the
    // handle is open.
    void on_subscribe(IIHardwareDevice::Read* subscriber) override;
    // The last Read subscriber gone: a vetoed removal no longer reopens, until
    // a subscriber comes again.
    void on_unsubscribe(IIHardwareDevice::Read* subscriber) override;

    // The read thread's body.
    struct ReadSession;
    virtual void read_loop(std::shared_ptr<ReadSession> session);

private:
    struct HandleLink;
    class Transition;

    // The bodies of open and close, run by the holder of the transition.
    bool open_transition();
    void close_transition();
    // Closes the device and fails with `code` and `value` as the last error.
    bool close_failing(ErrorCode code, u32 value = 0);
    // A cancelled read the driver never completed: reported once.
    void report_read_stall();
    bool identify();
    bool check_usage();
    bool read_report_ids(PHIDP_PREPARSED_DATA data, const HIDP_CAPS& caps);
    void read_identity_texts();
    void take_ids_from_path();
    bool make_events();
    bool probe_identity();
    bool write_with_event(std::vector<Byte>& report, HANDLE event);
    void reportWriteError(u32 value);
    void disconnect(const std::shared_ptr<ReadSession>& session);
    // Publishes FastDisconnect once per device object.
    void publish_fast_disconnect();
    void stop_reader();
    // The reopen after a vetoed removal of open number `generation`: only
    // while that handle is still the released one and somebody reads.
    void reopen_after_veto(u64 generation);
    // Posts that reopen to the device queue.
    void schedule_reopen(u64 generation);
    // Fails `code` on the caller's thread: last error, onWrite, failed future.
    future<void> refuse_write(const std::vector<Byte>& report, ErrorCode code);
    void publish_write(const std::vector<Byte>& report, ErrorCode code, u32 value);
    void publish_traffic(const std::vector<Byte>& report, ErrorCode code, u32 value);
    void publish_read(const std::vector<Byte>& report, u32 value, u32 length);
    bool on_read_thread() const;
    bool read_thread_running() const;
    // Swaps a fresh write queue in; the old one stops when released.
    job_queue take_write_queue();

    std::atomic<bool> read_wanted_{false};
    std::atomic<bool> handle_open_{false};
    std::string parent_instance_id_;
    std::string product_name_;
    std::weak_ptr<Win32DeviceHost> bus_;
    std::shared_ptr<IWin32System> system_;
    const std::string path_;
    const u32 device_instance_;
    std::atomic<u32> write_timeout_{kWriteTimeoutMs};
    std::atomic<u32> cancel_wait_{kCancelWaitMs};
    u16 vendor_id_ = 0;
    u16 product_id_ = 0;
    u16 version_ = 0;
    u16 output_length_ = 0;
    u16 usage_ = 0;
    u16 usage_page_ = 0;
    std::map<u8, i32> report_lengths_;
    bool identified_ = false;
    u32 protocol_ = static_cast<u32>(ProtocolKind::Kxp20);
    std::atomic<HANDLE> file_{INVALID_HANDLE_VALUE};
    std::atomic<HDEVNOTIFY> notification_{nullptr};
    std::atomic<HANDLE> write_event_{INVALID_HANDLE_VALUE};
    // The read thread's wait list: it ends on the stop event, and each read
    // completes on the read event.
    std::atomic<HANDLE> stop_event_{INVALID_HANDLE_VALUE};
    std::atomic<HANDLE> read_event_{INVALID_HANDLE_VALUE};

    // The handle state and the reader's start and stop, shared by the
    // caller's thread, the window thread (release_io) and the read thread.
    // Never held while a thread is joined, nor while the bus is asked.
    std::mutex io_mutex_;
    std::condition_variable reader_changed_;
    // No read or write may start on the handle: none is open, close runs,
    // or the bus released it.
    bool io_closed_ = true;
    // A thread other than the reader is joining it.
    bool joining_ = false;
    // One open or close runs at a time: the thread that runs it holds the
    // transition, and the others wait for it (the reader gives up waiting
    // once it is being stopped).
    bool transition_ = false;
    std::thread::id transition_owner_{};
    std::size_t transition_waiters_ = 0;
    // Counts the handles opened; a handle broadcast names the one it is for.
    u64 generation_ = 0;
    // The bus's arrival at the path that the open handle belongs to.
    u64 arrival_ = 0;
    // The bus took the current handle back (a removal query).
    bool released_ = false;
    // ... and the removal was vetoed: the device stays, without a handle.
    bool vetoed_ = false;
    // The window thread is releasing the handle: I/O is refused meanwhile.
    bool releasing_ = false;
    // What the handle callback reaches when the device is already gone.
    std::shared_ptr<HandleLink> link_;
    std::atomic<bool> stall_reported_{false};
    // The read thread, and the state it shares with the device: it outlives
    // the device when the device is closed or destroyed from its own read
    // thread.
    std::unique_ptr<std::thread> read_thread_;
    std::shared_ptr<ReadSession> session_;
    std::atomic<std::thread::id> reader_id_{};
    bool thread_started_ = false;
    std::mutex start_mutex_;
    std::condition_variable start_condition_;
    std::atomic<bool> reading_{false};
    std::atomic<bool> thread_finished_{false};
    std::atomic<bool> closing_{false};
    std::atomic<bool> removed_{false};
    std::atomic<bool> fast_disconnect_sent_{false};

    mutable std::mutex probe_mutex_;
    std::condition_variable probe_condition_;
    std::map<std::string, u16> probed_product_ids_;

    // The write queue handle is replaced by close while other threads post.
    std::mutex write_queue_mutex_;
    job_queue write_queue_;
    weak_executor_from_this<Win32Device> device_queue_;
    std::set<u32> reported_write_errors_;
};

} // namespace tarnic
