#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "async/device_path_mutex.h"
#include "async/types.h"

namespace tarnic {

class DeviceRequest;

namespace detail {
// The fixed periods of the request path. Tests shorten them; the library never
// changes them.
struct RetryPeriods {
    // Back-off before a retry: a random part below jitter plus base << attempts.
    std::atomic<u32> backoff_jitter_ms{500};
    std::atomic<u32> backoff_base_ms{10};
    // Milliseconds per second of the unresponsive time-out.
    std::atomic<u32> unresponsive_unit_ms{1000};
    // Longest wait for the cross-process command mutex.
    std::atomic<u32> command_mutex_timeout_s{15};
    // Cache-save timer, kicked when a reply is stored in the response cache.
    std::atomic<u32> cache_save_ms{10000};
};
RetryPeriods& retry_periods();
} // namespace detail

// The state of a device's request path that its sender thread needs: the
// queue, the reply hand-over, the write hand-over and the retry settings. The
// device holds it, and so does the sender thread, which therefore may leave
// its loop after the device is gone without touching the device.
//
// Locks: queue_mutex, reply_mutex, write_mutex and usage_mutex are never held
// two at a time, and none is held while an event is published or the hardware
// device is called.
class DeviceSender {
public:
    // Retry settings are kept within these bounds.
    static constexpr std::int32_t kMaxAttemptsLimit = 100;
    static constexpr std::int32_t kDefaultMaxAttempts = 9;
    static constexpr std::int32_t kDefaultFailureThreshold = 2;
    static constexpr u32 kDefaultUnresponsiveTimeoutS = 3600;
    static constexpr std::int32_t kDefaultReplyTimeoutMs = 3000;
    // Back-off grows no further than base << this.
    static constexpr u32 kMaxBackoffShift = 16;

    DeviceSender() = default;
    DeviceSender(const DeviceSender&) = delete;
    DeviceSender& operator=(const DeviceSender&) = delete;
    // The device's destructor ends or detaches the thread first.
    ~DeviceSender();

    // Retry settings, stored clamped: max attempts at most kMaxAttemptsLimit
    // (negative stays negative: requests then fail unsent), threshold and
    // reply time-out not below 0.
    void set_retry_policy(std::int32_t max_attempts, std::int32_t failure_threshold,
                          u32 unresponsive_timeout_s);
    void set_reply_timeout(std::int32_t ms);

    // Fixed part of the back-off before a retry after `attempts` counted
    // failures, in milliseconds, never overflowing.
    static u64 backoff_fixed_ms(std::int32_t attempts);

    // Records that an unmatched reply carried software id `id` (0 to 15).
    void stamp_software_id(u32 id);
    // The least recently stamped software id from 1 to 15, the highest on a
    // tie.
    u32 least_recent_software_id();

    // Queue: waiting requests (highest priority first) and superseded ones.
    std::mutex queue_mutex;
    std::condition_variable queue_wake;
    std::list<std::shared_ptr<DeviceRequest>> queue;
    std::list<std::shared_ptr<DeviceRequest>> cancelled;
    bool stop = false;
    std::thread thread;

    // Reply hand-over between the sender and report routing.
    std::mutex reply_mutex;
    std::condition_variable reply_wake;
    std::shared_ptr<DeviceRequest> pending;
    // Routing handed the pending request a reply of its own.
    bool replied = false;
    std::shared_ptr<DeviceRequest> last;
    std::atomic<u32> requests_sent{0};
    // Writes whose answers carry nothing of their request (KXP++ 1.0
    // register access) that were handed to the hardware and are not
    // answered yet, oldest first; a request written twice has two. The
    // device answers in order, so a report answers the oldest such write it
    // matches, and the writes of that device index before it will never be
    // answered.
    struct UnansweredWrite {
        std::shared_ptr<DeviceRequest> request;
        // An answer it matches was taken for an older write since it left.
        bool overtaken = false;
    };
    std::deque<UnansweredWrite> unanswered;
    static constexpr std::size_t kMaxUnanswered = 16;
    // The pending request is answered only through its writes in
    // `unanswered`.
    bool pending_counted = false;
    // Under reply_mutex: a write of `request` is handed to the hardware.
    void note_written(const std::shared_ptr<DeviceRequest>& request);
    // Under reply_mutex: the request whose write `report` answers, or null.
    // That write, and those of its device index written before it, are
    // unanswered no more.
    std::shared_ptr<DeviceRequest> take_answer(const std::vector<Byte>& report);
    // Under reply_mutex: the newest write of `request` got no answer within
    // the reply time-out. If an answer was taken for an older write
    // meanwhile, it was this write's, and the older ones' are lost.
    void note_timed_out(const std::shared_ptr<DeviceRequest>& request);
    // Under reply_mutex: `command` was answered; nothing written to its
    // device index before it will be.
    void settle(const std::vector<Byte>& command);

    // Writes and handle closing through the job queue, the back-off wait.
    std::mutex write_mutex;
    std::condition_variable write_wake;
    std::condition_variable backoff_wake;
    bool abort = false;

    std::atomic<bool> abandoned{false};
    std::atomic<bool> command_monitoring{false};
    std::atomic<bool> exchange_failed{false};
    std::atomic<bool> buffered_responses{false};
    std::atomic<bool> silent{false};
    std::atomic<bool> backoff_pending{false};

    std::atomic<std::int32_t> reply_timeout_ms{kDefaultReplyTimeoutMs};
    std::atomic<std::int32_t> max_attempts{kDefaultMaxAttempts};
    std::atomic<std::int32_t> failure_threshold{kDefaultFailureThreshold};
    std::atomic<u32> unresponsive_timeout_s{kDefaultUnresponsiveTimeoutS};

    // Software ids of unmatched replies, by stamp.
    std::mutex usage_mutex;
    std::array<u32, 16> usage{};
    u32 usage_counter = 0;

    // Sender thread only: the cross-process command mutex while configuration
    // item 11 is on.
    std::unique_ptr<DevicePathMutexLock> command_mutex;
};

} // namespace tarnic
