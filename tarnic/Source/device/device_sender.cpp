#include "device/device_sender.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <exception>
#include <iterator>
#include <system_error>
#include <utility>

#include "async/error_record.h"
#include "async/thread_name.h"
#include "device/device.h"
#include "device/device_request.h"
#include "device/failed_future.h"
#include "device/random_source.h"
#include "device/response_cache.h"
#include "device/tarnic_exceptions.h"

namespace tarnic {

namespace {

// A blocking request and its queueing, on one thread: where
// send_request_async puts the request it makes, while set. A plain pointer:
// a thread-local object with a destructor is not safe in every runtime this
// library is built for.
thread_local std::shared_ptr<DeviceRequest>* capture_slot = nullptr;
thread_local AnsweredSoftwareId* innermost_answered_id = nullptr;

} // namespace

AnsweredSoftwareId::AnsweredSoftwareId() : outer_(innermost_answered_id) {
    innermost_answered_id = this;
}

AnsweredSoftwareId::~AnsweredSoftwareId() {
    innermost_answered_id = outer_;
}

void AnsweredSoftwareId::record(u32 id) {
    if (innermost_answered_id && innermost_answered_id->value_ == kUnknownSoftwareId)
        innermost_answered_id->value_ = id;
}

namespace detail {
RetryPeriods& retry_periods() {
    static RetryPeriods periods;
    return periods;
}
} // namespace detail

namespace {

constexpr u32 kNoTimerAtOrAboveS = 4294967;
constexpr std::size_t kSoftwareIdByte = 3;

// The calling thread's last error as a failed future.
future<void> failed_from_last_error() {
    return failed_future(make_exception_for_error(get_last_error()));
}

// What a write's future failed with, as a record, read on the thread that
// completed the write: the exception object itself stays on that thread. The
// thread's own last error is left as it was.
ErrorRecord failure_record(const std::exception_ptr& error) {
    const ErrorRecord saved = get_last_error();
    ErrorRecord out;
    try {
        std::rethrow_exception(error);
    } catch (const executor_error& e) {
        set_last_error(e);
        out = get_last_error();
    } catch (const TarnicException& e) {
        set_last_error_from(e);
        out = get_last_error();
    } catch (...) {
        out = ErrorRecord{ErrorCode::UnexpectedException, "unexpected failure of a write", 0, {}};
    }
    set_last_error(saved.code, saved.message, saved.value);
    return out;
}

// The error a failed future carries, as the thread's last error, for the
// command monitor. A library or executor error is passed on as it is.
bool note_write_failure(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const executor_error& e) {
        set_last_error(e);
        return true;
    } catch (const TarnicException& e) {
        set_last_error_from(e);
        return true;
    } catch (...) {
        return false;
    }
}

bool retried_after_request(ErrorCode e) {
    switch (e) {
    case ErrorCode::NoResponse:
    case ErrorCode::Kxp10Busy:
    case ErrorCode::Kxp20Busy:
    case ErrorCode::Kxp10ResourceError:
    case ErrorCode::SpuriousWriteError:
    case ErrorCode::TessppTimeout:
    case ErrorCode::TessppMalformed:
    case ErrorCode::SwidConflict: return true;
    default: return false;
    }
}

// A probe or firmware check that gets Kxp10Busy fails the request.
bool retried_after_probe(ErrorCode e) {
    return e != ErrorCode::Kxp10Busy && retried_after_request(e);
}

// Finishes a request that will never be sent and completes it with `code`.
void drop_request(DeviceSender& state, const std::shared_ptr<DeviceRequest>& request,
                  ErrorCode code) {
    bool was_finished;
    {
        std::lock_guard lock(state.write_mutex);
        was_finished = request->finish();
    }
    if (was_finished) return;
    request->fail(code);
    request->complete(request);
}

// What a write or a handle closing left for the sender.
struct WriteSlot {
    bool done = false;
    bool failed = false;
    ErrorRecord error;
};

} // namespace

// ---- DeviceSender ----

DeviceSender::~DeviceSender() {
    // The device's destructor has taken the thread; this only guards against
    // std::terminate should a device never have run it.
    if (thread.joinable()) thread.detach();
}

void DeviceSender::set_retry_policy(std::int32_t attempts, std::int32_t threshold,
                                    u32 unresponsive_s) {
    max_attempts = std::min(attempts, kMaxAttemptsLimit);
    failure_threshold = std::max(threshold, 0);
    unresponsive_timeout_s = unresponsive_s;
}

void DeviceSender::set_reply_timeout(std::int32_t ms) {
    reply_timeout_ms = std::max(ms, 0);
}

u64 DeviceSender::backoff_fixed_ms(std::int32_t attempts) {
    const u32 shift = static_cast<u32>(
        std::clamp<std::int32_t>(attempts, 0, static_cast<std::int32_t>(kMaxBackoffShift)));
    return static_cast<u64>(detail::retry_periods().backoff_base_ms.load()) << shift;
}

void DeviceSender::stamp_software_id(u32 id) {
    std::lock_guard lock(usage_mutex);
    usage[id & 0x0F] = ++usage_counter;
}

namespace {

Byte device_index_of(const std::vector<Byte>& bytes) {
    return bytes.size() > 1 ? bytes[1] : Byte{0};
}

// Drops the writes to device `index` before `end`.
void drop_writes(std::deque<DeviceSender::UnansweredWrite>& writes,
                 std::deque<DeviceSender::UnansweredWrite>::iterator end, Byte index) {
    writes.erase(std::remove_if(
                     writes.begin(), end,
                     [&](const auto& w) { return device_index_of(w.request->command()) == index; }),
                 end);
}

} // namespace

void DeviceSender::note_written(const std::shared_ptr<DeviceRequest>& request) {
    unanswered.push_back({request, false});
    // A device silent that long has lost the oldest answers.
    if (unanswered.size() > kMaxUnanswered) unanswered.pop_front();
}

std::shared_ptr<DeviceRequest> DeviceSender::take_answer(const std::vector<Byte>& report) {
    auto found = std::find_if(unanswered.begin(), unanswered.end(),
                              [&](const auto& w) { return w.request->matches(report); });
    if (found == unanswered.end()) return nullptr;
    std::shared_ptr<DeviceRequest> taken = found->request;
    // Had the older write lost its answer, this was a newer write's: that
    // one's time-out tells.
    for (auto later = std::next(found); later != unanswered.end(); ++later)
        if (later->request->matches(report)) later->overtaken = true;
    drop_writes(unanswered, std::next(found), device_index_of(taken->command()));
    return taken;
}

void DeviceSender::note_timed_out(const std::shared_ptr<DeviceRequest>& request) {
    auto newest = std::find_if(unanswered.rbegin(), unanswered.rend(),
                               [&](const auto& w) { return w.request == request; });
    if (newest == unanswered.rend() || !newest->overtaken) return;
    // The answer taken for an older write while this one waited was this
    // one's: the device answers in order, and no other came. The older
    // writes of its device index lost their answers.
    drop_writes(unanswered, newest.base(), device_index_of(request->command()));
}

void DeviceSender::settle(const std::vector<Byte>& command) {
    drop_writes(unanswered, unanswered.end(), device_index_of(command));
}

u32 DeviceSender::least_recent_software_id() {
    std::lock_guard lock(usage_mutex);
    u32 best = 15;
    for (u32 id = 15; id >= 1; --id) {
        if (usage[id] < usage[best]) best = id;
    }
    return best;
}

// ---- Device: queue and sender thread ----

std::shared_ptr<DeviceSender> Device::make_sender() {
    return std::make_shared<DeviceSender>();
}

void Device::set_retry_policy(std::int32_t max_attempts, std::int32_t failure_threshold,
                              u32 unresponsive_timeout_s) {
    sender->set_retry_policy(max_attempts, failure_threshold, unresponsive_timeout_s);
}

void Device::set_response_timeout(std::int32_t ms) {
    sender->set_reply_timeout(ms);
}

u32 Device::random_in_range(u32 lo, u32 hi) {
    return tarnic::random_in_range(lo, hi);
}

void Device::on_subscribe(IIDevice::CommandMonitor* /*subscriber*/) {
    sender->command_monitoring = true;
}

future<std::vector<Byte>> Device::send_request_async(const std::vector<Byte>& command, u32 kind,
                                                     const std::vector<u32>& match_positions,
                                                     RequestPredicate predicate,
                                                     std::int32_t priority, u32 flags) {
    if (disconnected && kind == kRequestKindOrdinary)
        return failed_future<std::vector<Byte>>(TarnicExceptionNotConnected(nullptr, 0));

    auto request = std::make_shared<DeviceRequest>(command, kind, match_positions,
                                                   protocol_kind.load(), flags);
    request->set_priority(priority);
    future<std::vector<Byte>> result = request->get_future();
    if (capture_slot) *std::exchange(capture_slot, nullptr) = request;

    {
        std::unique_lock lock(sender->queue_mutex);
        if (!sender->thread.joinable()) {
            // Started before the request is queued: a request whose thread
            // cannot start (no owner left, no thread to be had) fails its
            // future, and no later request's thread sends it.
            try {
                sender->thread = start_sender_thread(weak_from_this(), sender);
            } catch (...) {
                lock.unlock();
                const ErrorRecord refused{
                    ErrorCode::UnexpectedException, "cannot start the request thread", 0, {}};
                set_last_error(refused.code, refused.message, refused.value);
                return failed_future<std::vector<Byte>>(make_exception_for_error(refused));
            }
        }
        auto& queue = sender->queue;
        if (predicate && !queue.empty()) {
            // Of the waiting look-alikes only the one nearest the front stays,
            // with the newest command; the front request is never rewritten.
            auto found = queue.begin();
            for (auto it = queue.end(); it != queue.begin();) {
                --it;
                const std::shared_ptr<DeviceRequest>& queued = *it;
                if (queued->is_continued()) continue;
                if (!request->matches(queued->command())) continue;
                if (!predicate(queued->parameters(), request->parameters())) continue;
                if (found != queue.begin()) {
                    (*found)->set_continued();
                    sender->cancelled.push_back(*found);
                    queue.erase(found);
                }
                found = it;
            }
            if (found != queue.begin()) (*found)->adopt_command(request);
        }

        auto position = queue.end();
        while (position != queue.begin()) {
            auto before = std::prev(position);
            if ((*before)->priority() >= priority) break;
            position = before;
        }
        queue.insert(position, request);
    }
    sender->queue_wake.notify_one();
    return result;
}

future<void> Device::send_command_async(const std::vector<Byte>& command) {
    future<std::vector<Byte>> sent =
        send_request_async(command, kRequestKindOrdinary, {}, {}, 0, kRequestFlagNoReply);
    sent.set_executor(immediate_executor());
    return sent.then([](future<std::vector<Byte>> done) { done.get(); }, "discard empty response");
}

bool Device::send_request(const std::vector<Byte>& command, std::vector<Byte>& reply, u32 kind,
                          const std::vector<u32>& match_positions) {
    set_last_error(ErrorCode::Success);
    bool on_sender;
    {
        std::lock_guard lock(sender->queue_mutex);
        on_sender =
            sender->thread.joinable() && sender->thread.get_id() == std::this_thread::get_id();
    }
    if (on_sender) {
        // The request thread would wait for itself.
        reply.clear();
        set_last_error(ErrorCode::Failure, "blocking request on the device's request thread");
        return false;
    }
    std::shared_ptr<DeviceRequest> request;
    capture_slot = &request;
    future<std::vector<Byte>> answer;
    try {
        answer = send_request_async(command, kind, match_positions, {}, 0, 0);
    } catch (...) {
        capture_slot = nullptr;
        throw;
    }
    capture_slot = nullptr;
    reply = wait_result(std::move(answer));
    // Read once the request completed: its command is as last sent.
    if (request && request->command().size() > kSoftwareIdByte)
        AnsweredSoftwareId::record(request->command()[kSoftwareIdByte] & 0x0Fu);
    return !reply.empty() || get_last_error().code == ErrorCode::Success;
}

std::thread Device::start_sender_thread(std::weak_ptr<Device> self,
                                        std::shared_ptr<DeviceSender> state) {
    // An expired reference means no owner is left: std::bad_weak_ptr, as
    // shared_from_this would throw.
    if (self.expired()) throw std::bad_weak_ptr();
    return std::thread(&Device::sender_loop, std::move(self), std::move(state));
}

void Device::abandon_requests() {
    sender->abandoned = true;
    {
        std::lock_guard lock(sender->reply_mutex);
        sender->pending.reset();
    }
    sender->reply_wake.notify_all();
}

void Device::fast_disconnect_requests() {
    disconnected = true;
    { std::lock_guard lock(sender->write_mutex); }
    sender->backoff_wake.notify_all();
    {
        // Failed where it is cut: a reconnect before the sender looks must
        // not make the cut exchange read as a handed-over reply.
        std::lock_guard lock(sender->reply_mutex);
        if (sender->pending) {
            sender->pending->fail(ErrorCode::NotConnected);
            sender->last = sender->pending;
            sender->pending.reset();
        }
    }
    sender->reply_wake.notify_all();
}

void Device::reset_request_state() {
    sender->exchange_failed = false;
    sender->requests_sent = 0;
}

void Device::clear_buffered_responses() {
    sender->buffered_responses = false;
}

void Device::stop_sender() {
    std::thread thread;
    {
        std::lock_guard lock(sender->queue_mutex);
        thread = std::move(sender->thread);
    }
    if (thread.joinable()) {
        {
            std::lock_guard lock(sender->write_mutex);
            sender->abort = true;
        }
        sender->write_wake.notify_all();
        sender->backoff_wake.notify_all();
        {
            std::lock_guard lock(sender->queue_mutex);
            sender->stop = true;
        }
        sender->queue_wake.notify_all();
        // The sender held the last reference: it cannot join itself, and it
        // leaves its loop without touching this object again.
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else
            thread.join();
    }

    std::list<std::shared_ptr<DeviceRequest>> queued;
    std::list<std::shared_ptr<DeviceRequest>> superseded;
    {
        std::lock_guard lock(sender->queue_mutex);
        sender->stop = true;
        queued.swap(sender->queue);
        superseded.swap(sender->cancelled);
    }
    if (queued.empty() && superseded.empty()) return;
    // Completing checks each request on this thread; its caller's last error
    // stays as it was.
    const ErrorRecord saved = get_last_error();
    for (const auto& request : queued)
        drop_request(*sender, request, ErrorCode::DeviceRemoved);
    for (const auto& request : superseded)
        drop_request(*sender, request, ErrorCode::RequestCancelled);
    set_last_error(saved.code, saved.message, saved.value);
}

void Device::sender_loop(std::weak_ptr<Device> device, std::shared_ptr<DeviceSender> state) {
    set_thread_name("tarnic device sender");
    for (;;) {
        std::shared_ptr<DeviceRequest> request;
        ErrorCode if_dropped = ErrorCode::DeviceRemoved;
        {
            std::unique_lock lock(state->queue_mutex);
            if (!state->cancelled.empty()) {
                request = std::move(state->cancelled.front());
                state->cancelled.pop_front();
                if_dropped = ErrorCode::RequestCancelled;
            } else {
                state->queue_wake.wait(lock, [&] { return state->stop || !state->queue.empty(); });
                if (state->stop) return;
                request = std::move(state->queue.front());
                state->queue.pop_front();
            }
            if (state->stop) {
                lock.unlock();
                drop_request(*state, request, if_dropped);
                return;
            }
        }
        std::shared_ptr<Device> strong = device.lock();
        if (!strong) {
            // The device is being destroyed elsewhere; its destructor joins us
            // and completes what is still queued.
            drop_request(*state, request, if_dropped);
            return;
        }
        try {
            strong->process_request(request);
        } catch (...) {
            {
                std::lock_guard lock(state->reply_mutex);
                if (state->pending == request) state->pending.reset();
            }
            drop_request(*state, request, ErrorCode::UnexpectedException);
        }
        request.reset();
        // Dropping the last reference destroys the device on this thread; the
        // loop then finds the stop flag in the state it shares.
        strong.reset();
    }
}

// ---- Device: one request with its attempts ----

void Device::complete_request(const std::shared_ptr<DeviceRequest>& request) {
    {
        std::lock_guard lock(sender->write_mutex);
        request->finish();
    }
    request->complete(request);
}

void Device::select_software_id() {
    if (!swid_conflict) return;
    current_software_id = sender->least_recent_software_id();
    swid_conflict = false;
}

namespace {

std::string sentry_text(u32 product_id, int silent_failures, const char* suffix,
                        const std::string& firmware) {
    char pid[16];
    std::snprintf(pid, sizeof pid, "%04X", static_cast<unsigned>(product_id));
    std::string text = "device pid 0x";
    text += pid;
    text += " after ";
    text += std::to_string(silent_failures);
    text += suffix;
    if (!firmware.empty()) {
        text += " (";
        text += firmware.substr(0, 12);
        text += ")";
    }
    return text;
}

// The cache key of a command or the cached form of a reply: software id 0xA.
std::vector<Byte> with_software_id(std::vector<Byte> bytes, u32 id) {
    ResponseCache::set_software_id(bytes, static_cast<u8>(id));
    return bytes;
}

bool carries_software_id(const std::vector<Byte>& bytes, u32 id) {
    return bytes.size() > kSoftwareIdByte && (bytes[kSoftwareIdByte] & 0x0F) == (id & 0x0F);
}

constexpr u32 kCachedReplySoftwareId = 0xA;

} // namespace

void Device::process_request(const std::shared_ptr<DeviceRequest>& request) {
    request->start();

    if (request->is_continued()) {
        request->fail(ErrorCode::RequestCancelled);
        complete_request(request);
        return;
    }

    if (request->kind() == kRequestKindCacheable) {
        std::vector<Byte> cached;
        {
            std::lock_guard lock(cache_mutex);
            auto found =
                response_cache.find(with_software_id(request->command(), kCachedReplySoftwareId));
            if (found != response_cache.end()) cached = found->second;
        }
        if (!cached.empty()) {
            const u32 id = current_software_id;
            // Answered as if sent under the id its answer carries.
            request->set_software_id(static_cast<u8>(id));
            request->set_reply(with_software_id(std::move(cached), id));
            complete_request(request);
            return;
        }
    }

    if (unresponsive) {
        request->fail(ErrorCode::NoResponse);
        complete_request(request);
        return;
    }

    if (request->flags() & kRequestFlagProbeFirst) probe_needed = true;

    auto give_up = [&](ErrorCode code) {
        request->fail(code);
        own_cookie = 0;
        complete_request(request);
    };

    if (sender->max_attempts < 0) {
        give_up(ErrorCode::NoResponse);
        return;
    }

    const auto ignore_busy = [this] {
        return configuration && configuration->get(static_cast<int>(ConfigItem::IgnoreKxp20Busy));
    };

    std::int32_t attempts = 0;
    std::int32_t attempts_before = 0;
    int silent_failures = 0;

    // A failure that is retried: silent time-outs are counted apart.
    auto count_failure = [&](ErrorCode e) {
        probe_needed = true;
        if (e == ErrorCode::NoResponse && sender->silent) {
            ++silent_failures;
        } else {
            ++attempts;
            sender->backoff_pending = true;
        }
    };

    auto report_silence = [&](const char* suffix) {
        auto manager = manager_link.lock();
        if (!manager) return;
        std::string firmware;
        {
            std::lock_guard lock(firmware_mutex);
            firmware = firmware_text;
        }
        manager->report_sentry_event(
            IIDeviceManager::SentryEvent::Severity::Error,
            IIDeviceManager::SentryEvent::Category::DeviceResponse,
            sentry_text(product_id_value, silent_failures, suffix, firmware), false);
    };

    for (;;) {
        sender->silent = true;
        if (attempts != attempts_before) silent_failures = 0;
        attempts_before = attempts;

        if (silent_failures > sender->failure_threshold) {
            const u32 timeout_s = sender->unresponsive_timeout_s;
            if (timeout_s != 0) {
                unresponsive = true;
                publish_connect(&IIDevice::Connect::onUnresponsive,
                                "Device::Connect::onUnresponsive");
                if (timeout_s < kNoTimerAtOrAboveS && unresponsive_timer) {
                    const u64 ms = static_cast<u64>(timeout_s) *
                                   detail::retry_periods().unresponsive_unit_ms.load();
                    unresponsive_timer->start(static_cast<int>(std::min<u64>(ms, INT_MAX)));
                }
            }
            request->fail(ErrorCode::NoResponse);
            complete_request(request);
            return;
        }

        if (silent_failures >= 2) {
            report_silence(" no response, closing handles");
            close_handles();
        }

        if (sender->backoff_pending) {
            const u32 jitter = detail::retry_periods().backoff_jitter_ms;
            const u64 wait_ms = (jitter ? tarnic::random_in_range(0, jitter - 1) : 0) +
                                DeviceSender::backoff_fixed_ms(attempts);
            const auto deadline =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
            {
                std::unique_lock lock(sender->write_mutex);
                sender->backoff_wake.wait_until(lock, deadline,
                                                [&] { return disconnected || sender->abort; });
            }
            sender->backoff_pending = false;
        }

        // A failed probe or firmware check: retried, ignored, or the end.
        enum class Step { Go, Retry, Done };
        auto after_probe_failure = [&]() -> Step {
            const ErrorCode e = get_last_error().code;
            if (e == ErrorCode::Kxp20Busy && ignore_busy()) return Step::Go;
            if (retried_after_probe(e)) {
                count_failure(e);
                return Step::Retry;
            }
            request->record_last_error();
            own_cookie = 0;
            complete_request(request);
            return Step::Done;
        };

        Step step = Step::Go;
        if (probe_needed.exchange(false)) {
            const u32 protocol = protocol_kind;
            if (is_kxp20_or_tessaran(protocol)) {
                if (swid_conflict) select_software_id();
                auto ping = DeviceRequest::make_ping(
                    static_cast<u8>(current_software_id.load()),
                    static_cast<u8>(tarnic::random_in_range(16, 255)), protocol);
                send_and_wait(ping);
                if (!ping->check_reply()) {
                    step = after_probe_failure();
                } else if (probe_needed) {
                    // A conflict seen during the probe: probe again, but count
                    // it, so that a stream of conflicts cannot hold the
                    // request for ever.
                    ++attempts;
                    sender->backoff_pending = true;
                    step = Step::Retry;
                }
            }
        }
        if (step == Step::Go && !forget_cached_info()) step = after_probe_failure();
        if (step == Step::Done) return;

        if (step == Step::Go) {
            if (request->command().empty()) {
                request->set_reply({});
                complete_request(request);
                return;
            }
            const u32 protocol = protocol_kind;
            if (is_kxp20_or_tessaran(protocol)) {
                // Routing compares reports with the last request's command
                // under the reply lock.
                std::lock_guard lock(sender->reply_mutex);
                request->set_software_id(static_cast<u8>(current_software_id.load()));
            }
            request->set_sent(true);
            send_and_wait(request);

            if (request->check_reply()) break;

            const ErrorCode e = get_last_error().code;
            if (e == ErrorCode::Kxp20Busy && ignore_busy()) {
                ++attempts;
                sender->backoff_pending = true;
                // The busy reply is the request's error until it is cleared.
                request->clear_error();
            } else if (retried_after_request(e)) {
                if (e == ErrorCode::NoResponse) firmware_check_pending = true;
                count_failure(e);
                request->clear_error();
            } else {
                own_cookie = 0;
                complete_request(request);
                return;
            }
        }

        if (attempts > sender->max_attempts) {
            give_up(ErrorCode::NoResponse);
            return;
        }
    }

    if (request->kind() == kRequestKindCacheable) {
        const u32 id = current_software_id;
        const std::vector<Byte>& reply = request->reply();
        // Kept only as the answer of the request it answered.
        if (carries_software_id(request->command(), id) && carries_software_id(reply, id) &&
            request->matches(reply)) {
            {
                std::lock_guard lock(cache_mutex);
                response_cache[with_software_id(request->command(), kCachedReplySoftwareId)] =
                    with_software_id(reply, kCachedReplySoftwareId);
            }
            cache_dirty = true;
            if (cache_save_timer)
                cache_save_timer->kick(
                    static_cast<int>(detail::retry_periods().cache_save_ms.load()));
        }
    }

    if (silent_failures >= 2) report_silence(" no response, recovered");
    complete_request(request);
}

// ---- Device: one exchange and the writes ----

void Device::send_and_wait(const std::shared_ptr<DeviceRequest>& request) {
    if (sender->command_monitoring) publish_command_sent(request->command());

    if (disconnected) {
        request->fail(ErrorCode::NotConnected);
        notify_command_failed(ErrorCode::NotConnected, 0);
        return;
    }

    const bool use_mutex =
        configuration && configuration->get(static_cast<int>(ConfigItem::SystemCommandMutex));
    if (use_mutex && !sender->command_mutex) {
        sender->command_mutex = std::make_unique<DevicePathMutexLock>(
            path_value, detail::retry_periods().command_mutex_timeout_s, false);
    } else if (!use_mutex) {
        sender->command_mutex.reset();
    }
    struct MutexHold {
        DevicePathMutexLock* lock;
        explicit MutexHold(DevicePathMutexLock* l) : lock(l) {
            if (lock) lock->wait();
        }
        ~MutexHold() {
            if (lock) lock->unlock();
        }
        MutexHold(const MutexHold&) = delete;
        MutexHold& operator=(const MutexHold&) = delete;
    } hold(sender->command_mutex.get());

    if (swid_conflict) {
        request->fail(ErrorCode::SwidConflict);
        notify_command_failed(ErrorCode::SwidConflict, current_software_id);
        return;
    }

    // Called before the reply lock is taken: no lock is held while the
    // hardware device is called.
    if (request->is_sent()) hardware->reserved_15();

    // Fixed for this exchange: only this thread moves the software id.
    const bool moves_id = moves_software_id(*request);
    // Where no software id tells answers apart, each write that reaches the
    // hardware is counted until it is answered.
    const bool counted = !moves_id && !(request->flags() & kRequestFlagNoReply);
    {
        std::lock_guard lock(sender->reply_mutex);
        sender->pending = request;
        sender->pending_counted = counted;
        sender->replied = false;
        ++sender->requests_sent;
    }

    const bool written = write_report(request->command(), true, counted ? request : nullptr);

    std::unique_lock lock(sender->reply_mutex);
    if (!written) {
        // A write refused before it left was never counted. One that the
        // hardware reported failed may have reached the device all the same
        // (a write cancelled after its time-out): it stays counted, and its
        // answer may come.
        const bool replied = sender->replied;
        if (sender->pending == request) sender->pending.reset();
        request->record_last_error();
        sender->exchange_failed = true;
        sender->last = request;
        lock.unlock();
        if (!replied && moves_id) leave_software_id();
        return;
    }

    if (sender->buffered_responses) {
        const Byte flush_id = static_cast<Byte>(0x10 | (current_software_id & 0x0F));
        lock.unlock();
        write_report({0x00, 0x00, 0x00, flush_id, 0x00, 0x00, 0x00}, false);
        lock.lock();
    }

    if (request->flags() & kRequestFlagNoReply) {
        request->set_reply({});
        if (sender->pending == request) sender->pending.reset();
        return;
    }

    const auto timeout = std::chrono::milliseconds(std::max(sender->reply_timeout_ms.load(), 0));
    const bool handed_over =
        sender->reply_wake.wait_for(lock, timeout, [&] { return sender->pending != request; });
    sender->last = request;
    if (!handed_over) {
        sender->pending.reset();
        if (counted) sender->note_timed_out(request);
    }
    // Cut by a fast disconnect or ended by a buffered reply, the exchange
    // got no reply either.
    const bool replied = handed_over && sender->replied;
    ErrorCode failure = ErrorCode::Success;
    if (sender->abandoned) {
        failure = ErrorCode::Abandoned;
    } else if (disconnected || (handed_over && request->reply().empty() &&
                                request->error().code == ErrorCode::NotConnected)) {
        failure = ErrorCode::NotConnected;
    } else if (!handed_over) {
        sender->exchange_failed = true;
        failure = ErrorCode::NoResponse;
    }
    if (failure != ErrorCode::Success) request->fail(failure);
    lock.unlock();
    if (failure != ErrorCode::Success) notify_command_failed(failure, 0);
    // The reply may still come. Under another software id it matches no
    // later request and is taken for the stray reply it is.
    if (!replied && moves_id) leave_software_id();
}

void Device::leave_software_id() {
    sender->stamp_software_id(current_software_id);
    current_software_id = sender->least_recent_software_id();
}

bool Device::moves_software_id(const DeviceRequest& request) const {
    // Byte 3 of a register request (sub-id 0x80 on) is its register, whatever
    // the protocol is taken to be.
    const std::vector<Byte>& command = request.command();
    return protocol_kind != static_cast<u32>(ProtocolKind::Kxp10) && command.size() > 2 &&
           command[2] < 0x80 && carries_software_id(command, current_software_id);
}

bool Device::write_report(const std::vector<Byte>& bytes, bool expect_reply,
                          std::shared_ptr<DeviceRequest> counted) {
    auto state = sender;
    auto slot = std::make_shared<WriteSlot>();
    try {
        future<void> written = async(
            jobs,
            [this, bytes, expect_reply, counted] {
                return write_to_hardware(bytes, expect_reply, counted);
            },
            "write_on_jobqueue");
        written.set_executor(immediate_executor());
        written
            .then(
                [state, slot](future<void> done) {
                    bool failed = false;
                    ErrorRecord error;
                    try {
                        done.get();
                    } catch (...) {
                        failed = true;
                        error = failure_record(std::current_exception());
                    }
                    {
                        std::lock_guard lock(state->write_mutex);
                        slot->failed = failed;
                        slot->error = error;
                        slot->done = true;
                    }
                    state->write_wake.notify_all();
                },
                "write_complete")
            .ignore();
    } catch (const std::bad_weak_ptr&) {
        set_last_error(ErrorCode::DeviceRemoved);
        notify_command_failed();
        return false;
    } catch (const std::system_error&) {
        // No worker could be started: the job stays queued and completes the
        // slot when it runs.
    }

    ErrorRecord error;
    {
        std::unique_lock lock(state->write_mutex);
        state->write_wake.wait(lock, [&] { return slot->done || state->abort; });
        if (!slot->done) {
            lock.unlock();
            set_last_error(ErrorCode::DeviceRemoved);
            notify_command_failed();
            return false;
        }
        if (!slot->failed) {
            lock.unlock();
            set_last_error(ErrorCode::Success);
            return true;
        }
        error = slot->error;
    }
    // A failed write never reads as success.
    if (error.code == ErrorCode::Success)
        error = ErrorRecord{ErrorCode::WriteError, nullptr, 0, {}};
    set_last_error(error.code, error.message, error.value);
    return false;
}

void Device::close_handles() {
    auto state = sender;
    auto slot = std::make_shared<WriteSlot>();
    try {
        future<void> closed = async(
            jobs, [this] { hardware->close(); }, "close_handles_on_jobqueue");
        closed.set_executor(immediate_executor());
        closed
            .then(
                [state, slot](future<void> done) {
                    done.ignore();
                    {
                        std::lock_guard lock(state->write_mutex);
                        slot->done = true;
                    }
                    state->write_wake.notify_all();
                },
                "close_handles_complete")
            .ignore();
    } catch (const std::bad_weak_ptr&) {
        return;
    }
    std::unique_lock lock(state->write_mutex);
    state->write_wake.wait(lock, [&] { return slot->done || state->abort; });
}

future<void> Device::write_to_hardware(const std::vector<Byte>& bytes, bool expect_reply,
                                       const std::shared_ptr<DeviceRequest>& counted) {
    auto refuse = [this](ErrorCode code) {
        set_last_error(code);
        notify_command_failed(code, 0);
        return failed_from_last_error();
    };
    auto refuse_with_last_error = [this](ErrorCode fallback) {
        // A failure must never read as success, even when the callee left no
        // error behind.
        if (get_last_error().code == ErrorCode::Success) set_last_error(fallback);
        notify_command_failed();
        return failed_from_last_error();
    };

    if (sender->abandoned) return refuse(ErrorCode::Abandoned);
    if (detached) return refuse(ErrorCode::DeviceRemoved);
    if (disconnected) return refuse(ErrorCode::NotConnected);

    if (sender->exchange_failed.exchange(false) && !hardware->is_present()) {
        future<void> refused = refuse(ErrorCode::NotConnected);
        onFastDisconnect();
        return refused;
    }

    set_last_error(ErrorCode::Success);
    if (!hardware->open()) return refuse_with_last_error(ErrorCode::CouldNotOpenDevice);

    if (expect_reply) {
        set_last_error(ErrorCode::Success);
        if (!initDevice() || !subscribe_read())
            return refuse_with_last_error(ErrorCode::NotConnected);
    }

    if (counted) {
        // From here on the write has left: its answer may come, whatever
        // the write's own outcome. Counted before the hardware has it, so no
        // answer comes first.
        std::lock_guard lock(sender->reply_mutex);
        sender->note_written(counted);
    }
    future<void> written = hardware->write(bytes, expect_reply);
    if (!sender->command_monitoring) return written;
    return report_failed_write(std::move(written));
}

future<void> Device::report_failed_write(future<void> written) {
    std::weak_ptr<Device> weak = weak_from_this();
    written.set_executor(immediate_executor());
    return written.then(
        [weak](future<void> done) {
            try {
                done.get();
            } catch (...) {
                const std::exception_ptr error = std::current_exception();
                if (note_write_failure(error)) {
                    if (auto device = weak.lock()) device->notify_command_failed();
                }
                std::rethrow_exception(error);
            }
        },
        "report failed write");
}

future<void> Device::write_async(const std::vector<Byte>& report, bool expect_reply) {
    const bool monitoring = sender->command_monitoring;
    if (monitoring) publish_command_sent(report);
    future<void> written = write_to_hardware(report, expect_reply);
    if (!monitoring) return written;
    return report_failed_write(std::move(written));
}

void Device::publish_command_sent(const std::vector<Byte>& command) {
    Producer<IIDevice::CommandMonitor>::notify(
        [command](IIDevice::CommandMonitor* s) { s->onCommandSent(command); },
        "Device::CommandMonitor::onCommandSent");
}

void Device::notify_command_failed(ErrorCode code, u32 system_error) {
    if (!sender->command_monitoring) return;
    Producer<IIDevice::CommandMonitor>::notify(
        [code, system_error](IIDevice::CommandMonitor* s) {
            s->onCommandFailed(code, system_error);
        },
        "Device::CommandMonitor::onCommandFailed");
}

void Device::notify_command_failed() {
    const ErrorRecord error = get_last_error();
    notify_command_failed(error.code, error.value);
}

} // namespace tarnic
