/*
 * Sorts the reports read from the hardware and publishes them with their type. process_report
 * tries receiver notifications first, then feature events, then answers to written requests, and
 * treats what remains as stray, which can reveal a software id conflict. The exchange state is
 * shared with the sending thread through sender and is read and changed under its reply mutex; the
 * sender is woken after the mutex is released. The remaining methods forward write results and
 * observed traffic to the WriteReport subscribers.
 */
#include <chrono>
#include <memory>
#include <utility>

#include "device/device.h"
#include "device/device_request.h"
#include "device/device_sender.h"
#include "features/feature.h"

namespace tarnic {

namespace {

// Padding to this length keeps the fixed byte indexes used here, up to 6, and the payload start
// within range even for an empty report.
constexpr std::size_t kPaddedLength = 20;
constexpr std::size_t kPayloadStart = 4;

bool is_receiver_notification(Byte sub_id) {
    return sub_id == 0x40 || sub_id == 0x41 || sub_id == 0x49 || sub_id == 0x4B;
}

// TargetSw's answer: root feature, function 1, byte 6 zero.
bool is_target_sw_reply(const std::vector<Byte>& report) {
    return report[2] == 0x00 && (report[3] >> 4) == 1 && report[6] == 0x00;
}

std::vector<Byte> report_payload(const std::vector<Byte>& report) {
    return std::vector<Byte>(report.begin() + kPayloadStart, report.end());
}

} // namespace

void Device::onRead(std::vector<Byte> report, u32 system_error, u32 length) {
    // Routed before the active check, so a waiting request still gets its answer on an inactive
    // device; only the publishing stops. Subscribers receive the report as it was read, without
    // padding.
    const IIDevice::ReportType type = process_report(report);
    if (!active) return;
    Producer<IIDevice::Report>::notify(
        [report = std::move(report), system_error, length, type](IIDevice::Report* s) {
            s->onReport(report, system_error, length, type);
        },
        "Device::Report::onReport");
}

IIDevice::ReportType Device::process_report(const std::vector<Byte>& received) {
    last_traffic_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
    // Traffic of whatever kind ends the silence: process_request counts a time-out as a silent
    // failure only while this flag is still set.
    sender->silent = false;
    // Short reports are read zero-padded; a full one is read in place.
    std::vector<Byte> padded;
    if (received.size() < kPaddedLength) {
        padded = received;
        padded.resize(kPaddedLength, 0);
    }
    const std::vector<Byte>& report = padded.empty() ? received : padded;

    // Returns before any matching, so a notification cannot use up the pending request.
    if (is_receiver_notification(report[2])) return IIDevice::ReportType::FeatureEvent;

    const bool paired = report[1] != 0x00 && report[1] != 0xFF;
    const bool kxp20_or_tessaran = is_kxp20_or_tessaran(protocol_kind);
    const u32 function_id = report[3] >> 4;
    const u32 software_id = report[3] & 0x0F;

    // Software id 0 marks an event rather than an answer: byte 3 of 0x10 is function 1 with id 0.
    // When no feature is cached at that index, the report goes on to be matched as a reply.
    if (kxp20_or_tessaran && !paired && software_id == 0) {
        if (auto feature = std::dynamic_pointer_cast<Feature>(cached_feature_at_index(report[2]))) {
            if (active) feature->dispatch_feature_report(function_id, report_payload(report));
            return IIDevice::ReportType::FeatureEvent;
        }
    }

    bool answered = false;
    bool buffered_reply_seen = false;
    bool matches_last = false;
    {
        // Matching and hand-over happen under one lock, so the sender cannot time out and clear
        // pending between the two.
        std::lock_guard lock(sender->reply_mutex);
        // The request of the oldest counted write the report answers.
        const std::shared_ptr<DeviceRequest> counted =
            sender->unanswered.empty() ? nullptr : sender->take_answer(report);
        // The pending request is left waiting. Setting matches_last keeps this late answer from
        // being taken for another client's use of our id further down.
        if (counted && counted != sender->pending) {
            // The late answer of an earlier exchange: it answers nothing now.
            matches_last = true;
        } else if (counted || (sender->pending && !sender->pending_counted &&
                               sender->pending->matches(report))) {
            // Nothing written to this device index before the exchange will
            // be answered.
            if (!counted) sender->settle(sender->pending->command());
            // The sender's wait ends when pending is no longer its request, and it then reads
            // replied to tell a real answer from a cut exchange, so all three change under this
            // lock.
            sender->pending->set_reply(report);
            sender->replied = true;
            sender->pending.reset();
            answered = true;
        } else {
            // Read once here for the buffered-reply and software id checks.
            matches_last = sender->last && sender->last->matches(report);
            if (hardware_type_value == static_cast<u32>(HardwareType::Meridan) &&
                !sender->buffered_responses && sender->requests_sent >= 2 && matches_last &&
                configuration && configuration->get(static_cast<int>(ConfigItem::MeridanBrb))) {
                // The reply to the previous request came only now: this
                // receiver buffers replies, and the request in flight will get
                // none.
                sender->buffered_responses = true;
                if (sender->pending) {
                    // The error is stored before pending is cleared, because the woken sender sets
                    // none of its own here and finds NoResponse through check_reply. replied stays
                    // false.
                    sender->pending->fail(ErrorCode::NoResponse);
                    sender->pending.reset();
                }
                buffered_reply_seen = true;
            }
        }
    }
    if (answered) {
        // Notified after the lock is released, so the woken sender need not wait for it.
        sender->reply_wake.notify_all();
        // Called outside the reply lock: no lock is held while the hardware
        // device is called.
        hardware->reserved_18(hardware->reserved_17());
        return IIDevice::ReportType::Reply;
    }
    if (buffered_reply_seen) {
        sender->reply_wake.notify_all();
        if (auto manager = manager_link.lock()) {
            manager->report_sentry_event(IIDeviceManager::SentryEvent::Severity::Error,
                                         static_cast<IIDeviceManager::SentryEvent::Category>(3),
                                         "buffered response detected", true);
        }
        return IIDevice::ReportType::Reply;
    }

    // The conflict check below concerns only device indexes 0x00 and 0xFF.
    if (paired) return IIDevice::ReportType::Other;

    if (kxp20_or_tessaran && !is_target_sw_reply(report)) {
        // Our own late answers carry the current id too, hence the matches_last exception. Both
        // flags are set because a new id is chosen in the probe step; with the conflict flag
        // alone, the next exchange would first fail with SwidConflict.
        if (software_id == current_software_id && !matches_last) {
            // Another client uses our software id.
            swid_conflict = true;
            probe_needed = true;
        }
        // Marks the id as just used, so least_recent_software_id prefers one not seen lately.
        sender->stamp_software_id(software_id);
        if (auto feature = std::dynamic_pointer_cast<Feature>(cached_feature_at_index(report[2]))) {
            if (active)
                feature->dispatch_unexpected_response(function_id, software_id,
                                                      report_payload(report));
        }
    }
    return IIDevice::ReportType::Unmatched;
}

void Device::on_subscribe(IIDevice::WriteReport* /*subscriber*/) {
    // The exchange lets only the first subscriber connect this device to the hardware's write
    // events; a second connection is not made.
    if (write_subscribed.exchange(true)) return;
    Subscriber<IIHardwareDevice::Write>::subscribe(
        std::shared_ptr<Producer<IIHardwareDevice::Write>>(hardware), continuation_executor());
}

void Device::onWrite(std::vector<Byte> report, ErrorCode code, u32 system_error) {
    Producer<IIDevice::WriteReport>::notify(
        [report = std::move(report), code, system_error](IIDevice::WriteReport* s) {
            s->onWriteReport(report, code, system_error);
        },
        "Device::Report::onWriteReport");
}

void Device::onTrafficRead(std::vector<Byte> report, ErrorCode code, u32 system_error) {
    // Unlike write results, these are dropped while the device is inactive. They do not pass
    // through process_report, so they answer no request here.
    if (!active) return;
    Producer<IIDevice::WriteReport>::notify(
        [report = std::move(report), code, system_error](IIDevice::WriteReport* s) {
            s->onReadReport(report, code, system_error);
        },
        "Device::WriteReport::onReadReport");
}

} // namespace tarnic
