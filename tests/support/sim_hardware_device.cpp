/*
 * Simulates a hardware device whose writes are answered by a firmware model and whose reads arrive
 * on a thread of their own. write() checks the report, lets the first matching rule change the
 * outcome, and puts the answers in a queue ordered by due time, unless they are held or buffered.
 * read_loop takes entries as they fall due and deliver() passes them to the subscribers. Locks are
 * taken in the order write_mutex, mutex, shared->mutex, and none of them is held while subscribers
 * are notified. A simulator comes from create(), which also starts the read thread.
 */
#include "support/sim_hardware_device.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <system_error>
#include <utility>

#include "async/error_record.h"
#include "async/thread_name.h"
#include "device/tarnic_exceptions.h"

namespace tarnic::test {

namespace {

// The system error of a read that found the device gone.
constexpr u32 kDeviceNotConnected = 1167;

// Four bytes is the least that lets callers read the feature index in byte 2 and the function in
// the upper half of byte 3 without a further length check.
bool is_protocol_report(const std::vector<Byte>& r) {
    return r.size() >= 4 && (r[0] == kShortReport || r[0] == kLongReport);
}

} // namespace

// One thing for the read thread to do. `bytes` is used by Report alone and `system_error` by
// FailedRead alone.
struct SimHardwareDevice::Entry {
    enum class Kind {
        Report,
        FailedRead,
        FastDisconnect,
        LinkUp,
        LinkDown,
        AccessDenied,
        AccessRestored,
    };
    Kind kind = Kind::Report;
    std::vector<Byte> bytes;
    u32 system_error = 0;
};

// What the read thread shares with the simulator; it outlives a simulator
// destroyed on the read thread itself.
struct SimHardwareDevice::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    // By due time, then by the order of scheduling.
    std::map<std::pair<Clock::time_point, u64>, Entry> queue;
    // Breaks ties between entries due at the same instant, so they are delivered in the order they
    // were pushed.
    u64 sequence = 0;
    bool stop = false;
    // Counts reports and failed reads that were passed on to subscribers, not link or access
    // events.
    std::atomic<std::size_t> delivered{0};
    // Entries scheduled, and entries delivered or dropped.
    std::atomic<u64> pushed{0};
    // Raised only once an entry is finished with, so settle() can compare it with `pushed`.
    std::atomic<u64> handled{0};
};

std::shared_ptr<SimHardwareDevice> SimHardwareDevice::create() {
    return create(Options{});
}

// Starting is a separate step because weak_from_this() gives an empty pointer until make_shared
// has finished, so the constructor could not hand it to the thread.
std::shared_ptr<SimHardwareDevice> SimHardwareDevice::create(Options options) {
    auto sim = std::make_shared<SimHardwareDevice>(std::move(options), Key{});
    sim->start();
    return sim;
}

// Makes two devices that stand for two collections of one piece of hardware, with the same combine
// key. The short one takes reports of up to 7 bytes, and what is written to it is answered by the
// long one's firmware and read from the long one.
SimHardwareDevice::Split SimHardwareDevice::create_split(Options options, std::string combine_key) {
    Options short_options = options;
    // Both paths come from the same base, so this one must be built before "&col02" is appended to
    // options.path below.
    short_options.path = options.path + "&col01";
    short_options.report_kind = 1;
    short_options.report_kinds = 3;
    short_options.output_report_length = 7;
    short_options.input_report_length = 7;
    short_options.combine_key = combine_key;
    options.path += "&col02";
    options.report_kind = 2;
    options.report_kinds = 3;
    options.combine_key = std::move(combine_key);
    Split split{create(std::move(short_options)), create(std::move(options))};
    split.short_collection->answer_through(split.long_collection);
    return split;
}

// firmware_ and latency are built from options_, so options_ has to be declared before them.
SimHardwareDevice::SimHardwareDevice(Options options, Key)
    : options_(std::move(options)), firmware_(options_.protocol),
      shared(std::make_shared<Shared>()), latency(options_.latency), connected(options_.connected) {
    firmware_.set_input_report_length(options_.input_report_length);
}

// Entries not yet delivered are dropped, as the loop looks at `stop` before the queue. On the read
// thread itself join would be waiting for its own end, so the thread is detached and finishes with
// `shared`, which it owns jointly.
SimHardwareDevice::~SimHardwareDevice() {
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->stop = true;
    }
    shared->wake.notify_all();
    if (!reader.joinable()) return;
    // The last reference may go while the read thread delivers an event.
    if (reader.get_id() == std::this_thread::get_id())
        reader.detach();
    else
        reader.join();
}

void SimHardwareDevice::start() {
    // The thread gets only a weak pointer; a strong one would keep the simulator alive for as long
    // as the thread runs, and the destructor that stops it would not be reached.
    reader = std::thread(&SimHardwareDevice::read_loop, shared, weak_from_this());
    reader_id = reader.get_id();
}

// Each pass starts over from the stop flag and the head of the queue, so spurious wake-ups do no
// harm, and an entry pushed during a wait with an earlier due time is taken first.
void SimHardwareDevice::read_loop(std::shared_ptr<Shared> shared,
                                  std::weak_ptr<SimHardwareDevice> weak) {
    set_thread_name("sim device read");
    std::unique_lock<std::mutex> lock(shared->mutex);
    for (;;) {
        if (shared->stop) return;
        if (shared->queue.empty()) {
            shared->wake.wait(lock);
            continue;
        }
        auto first = shared->queue.begin();
        const Clock::time_point due = first->first.first;
        if (due > Clock::now()) {
            shared->wake.wait_until(lock, due);
            continue;
        }
        // Taken off the queue before the lock is released, so disconnect() cannot drop the same
        // entry and count it as handled a second time.
        Entry entry = std::move(first->second);
        shared->queue.erase(first);
        lock.unlock();
        {
            auto self = weak.lock();
            if (!self) return;
            self->deliver(entry);
            // Dropping `self` may destroy the simulator here; only `shared`
            // is touched after it.
        }
        // Counted after deliver() has returned, and also for a report that deliver() dropped, so
        // every entry taken is accounted for.
        shared->handled.fetch_add(1);
        lock.lock();
    }
}

void SimHardwareDevice::push(Entry entry, Clock::time_point due) {
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->queue.emplace(std::make_pair(due, shared->sequence++), std::move(entry));
        // Raised while the queue is still locked, before the read thread can take the entry, so
        // `handled` cannot get ahead of `pushed`.
        shared->pushed.fetch_add(1);
    }
    shared->wake.notify_all();
}

// All reports share one due time; the sequence number keeps them in the order of the vector.
void SimHardwareDevice::push_reports(std::vector<std::vector<Byte>> reports,
                                     Clock::time_point due) {
    for (auto& r : reports)
        push(Entry{Entry::Kind::Report, std::move(r), 0}, due);
}

// For these two types losing the device also takes the link down, so disconnect() and restore()
// change `connected` and raise link events.
bool SimHardwareDevice::reached_through_other() const {
    return options_.hardware_type == HardwareType::Meridan ||
           options_.hardware_type == HardwareType::Accessory;
}

// Runs on the read thread without shared->mutex. The device's own mutex is held only for the check
// of a report, so a subscriber can call back into the simulator. Traffic listeners are told of a
// report before the read subscribers.
void SimHardwareDevice::deliver(const Entry& entry) {
    auto self = std::static_pointer_cast<IHardwareDevice>(shared_from_this());
    try {
        switch (entry.kind) {
        case Entry::Kind::Report: {
            {
                // A closed handle or a device that is gone reads nothing.
                std::lock_guard<std::mutex> lock(mutex);
                // Decided at delivery and not when the report was queued: one queued while the
                // device was open is lost if it is closed by the time it falls due.
                if (!opened || removed) return;
            }
            const std::vector<Byte> report = entry.bytes;
            Producer<IIHardwareDevice::Write>::notify(
                [report](IIHardwareDevice::Write* s) {
                    s->onTrafficRead(report, ErrorCode::Success, 0);
                },
                "SimHardwareDevice::Write::onTrafficRead");
            Producer<IIHardwareDevice::Read>::notify(
                [report](IIHardwareDevice::Read* s) { s->onRead(report, 0, kDefaultReportLength); },
                "SimHardwareDevice::Read::onRead");
            shared->delivered.fetch_add(1);
            break;
        }
        // Not subject to the open and removed check, because disconnect() queues this entry after
        // it has set `removed`, and it must still get through.
        case Entry::Kind::FailedRead: {
            const u32 error = entry.system_error;
            Producer<IIHardwareDevice::Write>::notify(
                [error](IIHardwareDevice::Write* s) {
                    s->onTrafficRead({}, ErrorCode::NotConnected, error);
                },
                "SimHardwareDevice::Write::onTrafficRead");
            Producer<IIHardwareDevice::Read>::notify(
                [error](IIHardwareDevice::Read* s) { s->onRead({}, error, 0); },
                "SimHardwareDevice::Read::onRead");
            shared->delivered.fetch_add(1);
            break;
        }
        case Entry::Kind::FastDisconnect:
            Producer<IIHardwareDevice::FastDisconnect>::notify(
                [](IIHardwareDevice::FastDisconnect* s) { s->onFastDisconnect(); },
                "SimHardwareDevice::FastDisconnect::onFastDisconnect");
            break;
        case Entry::Kind::LinkUp:
            Producer<IIHardwareDevice::Connect>::notify(
                [self](IIHardwareDevice::Connect* s) { s->onConnect(self); },
                "SimHardwareDevice::Connect::onConnect");
            break;
        case Entry::Kind::LinkDown:
            Producer<IIHardwareDevice::Connect>::notify(
                [self](IIHardwareDevice::Connect* s) { s->onDisconnect(self); },
                "SimHardwareDevice::Connect::onDisconnect");
            break;
        case Entry::Kind::AccessDenied:
            Producer<IIHardwareDevice::Connect>::notify(
                [](IIHardwareDevice::Connect* s) { s->onAccessDenied(); },
                "SimHardwareDevice::Connect::onAccessDenied");
            break;
        case Entry::Kind::AccessRestored:
            Producer<IIHardwareDevice::Connect>::notify(
                [](IIHardwareDevice::Connect* s) { s->onAccessRestored(); },
                "SimHardwareDevice::Connect::onAccessRestored");
            break;
        }
    } catch (const std::exception&) {
        // A subscriber's executor refused the delivery; the read thread goes
        // on like a transport's would.
    }
}

bool SimHardwareDevice::is_connected() {
    std::lock_guard<std::mutex> lock(mutex);
    return connected;
}

// Opening an open device succeeds without counting again. A removed device fails with
// DeviceRemoved even when an open failure has been set.
bool SimHardwareDevice::open() {
    std::lock_guard<std::mutex> lock(mutex);
    if (removed) {
        set_last_error(ErrorCode::DeviceRemoved);
        return false;
    }
    if (open_failure != ErrorCode::Success) {
        set_last_error(open_failure);
        return false;
    }
    if (!opened) {
        opened = true;
        ++opens;
    }
    return true;
}

// Counts every call, also on a device that is not open, so closes may exceed opens.
void SimHardwareDevice::close() {
    std::lock_guard<std::mutex> lock(mutex);
    opened = false;
    ++closes;
}

// `keep` owns the other device while the returned reference is in use, so it has to live at least
// as long as the reference. Falls back to this device when none was set or the other is gone.
SimHardwareDevice& SimHardwareDevice::answering(std::shared_ptr<SimHardwareDevice>& keep) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        keep = answered_by.lock();
    }
    return keep ? *keep : *this;
}

void SimHardwareDevice::answer_through(std::shared_ptr<SimHardwareDevice> other) {
    std::lock_guard<std::mutex> lock(mutex);
    answered_by = other;
}

// Works in two locked steps with the firmware in between. The first decides whether the report is
// accepted and which rule acts, the second logs the write and sends its answers off. The hook, the
// subscribers and a disconnect come last, after the locks are released.
future<void> SimHardwareDevice::write(std::vector<Byte> report, bool expect_reply) {
    std::shared_ptr<SimHardwareDevice> keep;
    SimHardwareDevice& pipe = answering(keep);
    SimFirmware& firmware = pipe.firmware_;
    ErrorCode code = ErrorCode::Success;
    bool go_away = false;
    bool answered = false;
    std::function<void(bool)> taken;
    {
        // Held across both steps, so writes to this device are handled one by one and their
        // answers are queued in the order of the writes.
        std::lock_guard<std::mutex> serial(write_mutex);
        std::optional<SimRule> acting;
        std::chrono::milliseconds lag;
        bool hold_all;
        Clock::time_point written_at;
        std::vector<Byte> previous;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // The first condition that holds gives the error: a device both removed and closed
            // reports DeviceRemoved. A write that waits for its reply is refused on the read
            // thread, because that thread would have to deliver the reply.
            if (removed)
                code = ErrorCode::DeviceRemoved;
            else if (!opened)
                code = ErrorCode::InvalidDeviceHandle;
            else if (expect_reply && std::this_thread::get_id() == reader_id)
                code = ErrorCode::CannotPerformBlockingWriteOnReadThread;
            else if (report.size() > options_.output_report_length)
                code = ErrorCode::WriteExceedsCollectionSize;
            if (code == ErrorCode::Success && is_protocol_report(report)) {
                for (auto& rs : rules) {
                    const SimRule& r = rs.rule;
                    if (r.feature_index && report[2] != *r.feature_index) continue;
                    if (r.function && (report[3] >> 4) != *r.function) continue;
                    if (r.where && !r.where(report)) continue;
                    // Counted for every matching rule, even when an earlier one already acts, so
                    // `skip` refers to matching writes and not to the rule's own turns. With skip
                    // 2 and times 1, the first two matches pass, the third is acted on and the
                    // fourth passes again.
                    ++rs.selected;
                    if (acting || rs.selected <= r.skip) continue;
                    // A `times` of 0 sets no limit.
                    if (r.times != 0 && rs.acted >= r.times) continue;
                    ++rs.acted;
                    // Copied, since clear_rules() may empty the list once the mutex is released.
                    acting = r;
                }
            }
            // Turning the rule into an error code here keeps the firmware from seeing the report,
            // and leaves buffered replies where they are.
            if (acting && acting->action == SimRule::Action::FailWrite) code = acting->write_error;
            written_at = Clock::now();
            // A taken write is logged with its answer's fate, so that a test
            // that saw it and then releases the held answers releases its too.
            if (code != ErrorCode::Success)
                write_log.push_back({report, expect_reply, code, written_at});
            // A written report pushes out what the device had buffered.
            if (code == ErrorCode::Success && !buffered.empty()) {
                // Queued before this write's own answer is worked out, so older replies are read
                // first. With buffers_replies the answer to one write thus arrives when the next
                // is made.
                push_reports(std::move(buffered), Clock::now() + latency);
                // A moved-from vector has no guaranteed content, so it is emptied explicitly.
                buffered.clear();
            }
            lag = latency;
            hold_all = holding;
            // Read before this write can replace last_reply, so the Previous action repeats the
            // reply to an earlier write.
            previous = last_reply;
            taken = taken_hook;
        }

        if (code == ErrorCode::Success) {
            const auto action = acting ? acting->action : SimRule::Action::Answer;
            std::vector<std::vector<Byte>> sent;
            // Appends, so that with also_answer the rule's own reports come first and the real
            // answer follows them.
            auto answer = [&] {
                auto answers = firmware.answer(report);
                sent.insert(sent.end(), answers.begin(), answers.end());
            };
            switch (action) {
            case SimRule::Action::Answer:
            case SimRule::Action::Delay:
            case SimRule::Action::Hold: answer(); break;
            case SimRule::Action::Silence:
                // Taken and carried out; only the reply is lost.
                firmware.answer(report);
                break;
            case SimRule::Action::Error:
                sent.push_back(firmware.error_report(report, acting->error));
                break;
            case SimRule::Action::Replace:
                sent = acting->reports;
                if (acting->also_answer) answer();
                break;
            case SimRule::Action::Previous:
                if (!previous.empty()) sent.push_back(previous);
                if (acting->also_answer) answer();
                break;
            case SimRule::Action::FailWrite: break;
            case SimRule::Action::Disconnect: go_away = true; break;
            }

            // Counts answers that are then held or buffered too, but not the reports in `before`.
            // A silenced or disconnecting write is unanswered.
            answered = !sent.empty();
            const auto now = Clock::now();
            // These go out after the normal latency even when the answer itself is held, buffered
            // or delayed. For a delay of 50 ms and a latency of 10 ms they are due at 10 ms and
            // the answer at 60 ms.
            if (acting) pipe.push_reports(acting->before, now + lag);
            auto due = now + lag;
            if (action == SimRule::Action::Delay) due += acting->delay;
            std::lock_guard<std::mutex> lock(mutex);
            write_log.push_back({report, expect_reply, code, written_at});
            if (!sent.empty() && is_protocol_report(report)) last_reply = sent.back();
            // Holding that ended while the answer was worked out lets it go:
            // the release that ended it found nothing of it to release.
            if ((hold_all && holding) || action == SimRule::Action::Hold) {
                held.insert(held.end(), sent.begin(), sent.end());
            } else if (options_.buffers_replies) {
                buffered.insert(buffered.end(), sent.begin(), sent.end());
            } else {
                // push takes only the read thread's lock.
                pipe.push_reports(std::move(sent), due);
            }
        }
    }

    // Called with no lock held, so the hook can release held replies or change the rules. Refused
    // writes do not reach it.
    if (taken && code == ErrorCode::Success) taken(answered);
    // Failed writes are announced as well, with their code.
    Producer<IIHardwareDevice::Write>::notify(
        [report, code](IIHardwareDevice::Write* s) { s->onWrite(report, code, 0); },
        "SimHardwareDevice::Write::onWrite");
    // The write that makes the device go away still counts as successful; the loss shows up as a
    // failed read and in later writes.
    if (go_away) disconnect();
    if (code != ErrorCode::Success) {
        // The caller's continuation reads the failure from this thread.
        set_last_error(code);
        return make_exceptional_future(make_exception_for_error(ErrorRecord{code, nullptr, 0, {}}));
    }
    return make_ready_future();
}

// Closes or opens a gate in front of subscribing to reads. It has its own mutex, so a thread
// parked there does not block the rest of the simulator. Opening it lets all parked threads go on.
void SimHardwareDevice::hold_read_subscribe(bool on) {
    {
        std::lock_guard<std::mutex> lock(read_gate_mutex);
        read_gate_held = on;
    }
    read_gate_changed.notify_all();
}

// True once a thread is parked at the gate, which lets a test act at exactly that point; false if
// none arrives within the limit.
bool SimHardwareDevice::wait_read_subscribe_held(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(read_gate_mutex);
    return read_gate_changed.wait_for(lock, limit, [&] { return read_gate_waiting > 0; });
}

void SimHardwareDevice::subscribe(IIHardwareDevice::Read* subscriber, executor ex) {
    {
        std::unique_lock<std::mutex> lock(read_gate_mutex);
        if (read_gate_held) {
            ++read_gate_waiting;
            // Tells wait_read_subscribe_held that somebody has arrived; the wait on the next line
            // then lasts until the gate is opened, with no time limit.
            read_gate_changed.notify_all();
            read_gate_changed.wait(lock, [&] { return !read_gate_held; });
            --read_gate_waiting;
        }
    }
    Producer<IIHardwareDevice::Read>::subscribe(subscriber, std::move(ex));
}

void SimHardwareDevice::fail_read_subscribes(u32 n) {
    std::lock_guard<std::mutex> lock(read_gate_mutex);
    read_subscribes_failing = n;
}

// Each call uses up one of the failures set by fail_read_subscribes, so after that many throws
// subscribing works again.
void SimHardwareDevice::on_subscribe(IIHardwareDevice::Read*) {
    {
        std::lock_guard<std::mutex> lock(read_gate_mutex);
        if (read_subscribes_failing == 0) return;
        --read_subscribes_failing;
    }
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            "reader thread could not start");
}

std::weak_ptr<IHardwareBus> SimHardwareDevice::owner() {
    std::lock_guard<std::mutex> lock(mutex);
    return owner_;
}

// options_ is not changed by the methods here after construction, so the getters that return its
// fields do without the mutex.
std::string SimHardwareDevice::path() {
    return options_.path;
}

u32 SimHardwareDevice::product_id() {
    return options_.product_id;
}

std::string SimHardwareDevice::name() {
    return options_.name;
}

future<std::string> SimHardwareDevice::name_async() {
    return make_ready_future(options_.name);
}

u32 SimHardwareDevice::activity() {
    std::lock_guard<std::mutex> lock(mutex);
    return activity_;
}

HardwareType SimHardwareDevice::hardware_type() {
    return options_.hardware_type;
}

u32 SimHardwareDevice::device_index() {
    return options_.device_index;
}

bool SimHardwareDevice::is_present() {
    std::lock_guard<std::mutex> lock(mutex);
    return !removed;
}

ProtocolKind SimHardwareDevice::protocol_kind() {
    // A KXP++ 1.0 device is found only by probing.
    return options_.protocol == SimProtocol::Tessaran ? ProtocolKind::Tessaran
                                                      : ProtocolKind::Kxp20;
}

u32 SimHardwareDevice::report_length() {
    return static_cast<u32>(options_.output_report_length);
}

// Without a key of its own the device uses its path, while the two halves made by create_split
// share one key.
std::string SimHardwareDevice::combine_key() {
    return options_.combine_key.empty() ? options_.path : options_.combine_key;
}

u32 SimHardwareDevice::report_kind() {
    return options_.report_kind;
}

u32 SimHardwareDevice::report_kinds() {
    return options_.report_kinds;
}

// Only accepted protocol reports are matched against rules, so other writes do not count towards
// `n`.
void SimHardwareDevice::gone_after(u32 n) {
    add_rule(SimRule::disconnect().after(n));
}

// Rules are tried in the order they were added and the first that can act wins, so a new one
// yields to those already there. Both of its counters start at zero.
void SimHardwareDevice::add_rule(SimRule rule) {
    std::lock_guard<std::mutex> lock(mutex);
    rules.push_back({std::move(rule), 0, 0});
}

void SimHardwareDevice::clear_rules() {
    std::lock_guard<std::mutex> lock(mutex);
    rules.clear();
}

void SimHardwareDevice::on_write_taken(std::function<void(bool answered)> hook) {
    std::lock_guard<std::mutex> lock(mutex);
    taken_hook = std::move(hook);
}

void SimHardwareDevice::set_latency(std::chrono::milliseconds value) {
    std::lock_guard<std::mutex> lock(mutex);
    latency = value;
}

// Switching off does not send what is already held; release_held() does that. Switch off first and
// release afterwards, or an answer worked out in between is held again.
void SimHardwareDevice::hold_replies(bool on) {
    std::lock_guard<std::mutex> lock(mutex);
    holding = on;
}

void SimHardwareDevice::release_held() {
    std::vector<std::vector<Byte>> taken;
    {
        std::lock_guard<std::mutex> lock(mutex);
        taken.swap(held);
    }
    // Due at once, without the latency. The queue is filled after the mutex is released, from a
    // list no other thread can see.
    push_reports(std::move(taken), Clock::now());
}

// Releases the oldest replies first. With five held, 2 lets two go and leaves three, and 9 lets
// all five go.
void SimHardwareDevice::release_held(std::size_t n) {
    std::vector<std::vector<Byte>> taken;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto end = held.begin() + static_cast<std::ptrdiff_t>(std::min(n, held.size()));
        taken.assign(held.begin(), end);
        held.erase(held.begin(), end);
    }
    push_reports(std::move(taken), Clock::now());
}

std::size_t SimHardwareDevice::held_count() const {
    std::lock_guard<std::mutex> lock(mutex);
    return held.size();
}

// Goes straight to the queue, past rules, holding and latency. The device must still be open when
// the report falls due.
void SimHardwareDevice::inject(std::vector<Byte> report, std::chrono::milliseconds delay) {
    push(Entry{Entry::Kind::Report, std::move(report), 0}, Clock::now() + delay);
}

void SimHardwareDevice::raise_event(u8 feature_index, u8 function, std::vector<Byte> payload) {
    inject(firmware_.event_report(feature_index, function, payload));
}

// Reports a read error without changing any state: the device stays present and open.
void SimHardwareDevice::inject_failed_read(u32 system_error) {
    push(Entry{Entry::Kind::FailedRead, {}, system_error}, Clock::now());
}

void SimHardwareDevice::set_open_failure(ErrorCode code) {
    std::lock_guard<std::mutex> lock(mutex);
    open_failure = code;
}

void SimHardwareDevice::set_owner(std::weak_ptr<IHardwareBus> owner) {
    std::lock_guard<std::mutex> lock(mutex);
    owner_ = std::move(owner);
}

void SimHardwareDevice::set_activity(u32 value) {
    std::lock_guard<std::mutex> lock(mutex);
    activity_ = value;
}

// Removes the device as if it had been pulled out. A second call does nothing until restore() is
// called. `opened` is left as it is, so the owner's close() still counts.
void SimHardwareDevice::disconnect() {
    const bool link = reached_through_other();
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (removed) return;
        // Set before the queue is swept, so a report the read thread has already taken, or one
        // queued just after the sweep, is turned away in deliver().
        removed = true;
        held.clear();
        buffered.clear();
        if (link) connected = false;
    }
    {
        // Whatever was on its way is lost with the device.
        std::lock_guard<std::mutex> lock(shared->mutex);
        const auto lost = std::erase_if(shared->queue, [](const auto& item) {
            return item.second.kind == Entry::Kind::Report;
        });
        // Dropped reports will not be delivered, so they are counted here; settle() would
        // otherwise wait for them until its limit.
        shared->handled.fetch_add(lost);
    }
    // One shared due time leaves the order to the sequence number: the failed read first, then the
    // fast disconnect, then the link event.
    const auto now = Clock::now();
    push(Entry{Entry::Kind::FailedRead, {}, kDeviceNotConnected}, now);
    push(Entry{Entry::Kind::FastDisconnect, {}, 0}, now);
    if (link) push(Entry{Entry::Kind::LinkDown, {}, 0}, now);
}

// Brings the device back with its open state and rules as they were; replies lost in disconnect()
// stay lost. Does nothing if the device was not removed.
void SimHardwareDevice::restore() {
    const bool link = reached_through_other();
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!removed) return;
        removed = false;
        if (link) connected = true;
    }
    if (link) push(Entry{Entry::Kind::LinkUp, {}, 0}, Clock::now());
}

// Raises the event even if the state is already the one asked for, and does so for any hardware
// type.
void SimHardwareDevice::set_connected(bool up) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        connected = up;
    }
    push(Entry{up ? Entry::Kind::LinkUp : Entry::Kind::LinkDown, {}, 0}, Clock::now());
}

void SimHardwareDevice::raise_access_denied() {
    push(Entry{Entry::Kind::AccessDenied, {}, 0}, Clock::now());
}

void SimHardwareDevice::raise_access_restored() {
    push(Entry{Entry::Kind::AccessRestored, {}, 0}, Clock::now());
}

std::vector<SimWrite> SimHardwareDevice::writes() const {
    std::lock_guard<std::mutex> lock(mutex);
    return write_log;
}

void SimHardwareDevice::clear_writes() {
    std::lock_guard<std::mutex> lock(mutex);
    write_log.clear();
    write_log.shrink_to_fit();
}

std::size_t SimHardwareDevice::write_count() const {
    std::lock_guard<std::mutex> lock(mutex);
    return write_log.size();
}

// Counts refused writes too, since the log holds them. Without a function all functions of the
// feature match; with function 1, a report whose byte 3 is 0x1A matches, because the lower half is
// ignored.
std::size_t SimHardwareDevice::request_count(u8 feature_index, std::optional<u8> function) const {
    std::lock_guard<std::mutex> lock(mutex);
    std::size_t n = 0;
    for (const auto& w : write_log) {
        if (!is_protocol_report(w.report) || w.report[2] != feature_index) continue;
        if (function && (w.report[3] >> 4) != *function) continue;
        ++n;
    }
    return n;
}

// Polls the log, and succeeds at once if it is already long enough. Writes removed by
// clear_writes() no longer count.
bool SimHardwareDevice::wait_for_writes(std::size_t n, std::chrono::milliseconds limit) const {
    const auto end = Clock::now() + limit;
    while (write_count() < n) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Waits for as many entries as had been pushed when it was called. Held and buffered replies are
// not in the queue and so do not count. Not for use on the read thread, where the entry being
// delivered is counted only after the subscriber returns.
bool SimHardwareDevice::settle(std::chrono::milliseconds limit) const {
    const u64 target = shared->pushed.load();
    const auto end = Clock::now() + limit;
    while (shared->handled.load() < target) {
        if (Clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

u32 SimHardwareDevice::open_count() const {
    std::lock_guard<std::mutex> lock(mutex);
    return opens;
}

u32 SimHardwareDevice::close_count() const {
    std::lock_guard<std::mutex> lock(mutex);
    return closes;
}

bool SimHardwareDevice::is_open() const {
    std::lock_guard<std::mutex> lock(mutex);
    return opened;
}

std::size_t SimHardwareDevice::delivered_count() const {
    return shared->delivered.load();
}

std::thread::id SimHardwareDevice::read_thread_id() const {
    return reader_id;
}

} // namespace tarnic::test
