// Protocol detection and the firmware record: which protocol the device
// speaks, which firmware it runs, and the check that notices an update.

#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "async/error_record.h"
#include "async/executors.h"
#include "device/device.h"
#include "device/device_request.h"
#include "device/failed_future.h"
#include "device/tarnic_exceptions.h"
#include "features/feature.h"
#include "features/feature_0000_root.h"
#include "features/feature_0003_firmware_info.h"
#include "features/feature_registry.h"

namespace tarnic {

namespace {

constexpr std::size_t kHeaderLength = 4;
constexpr std::size_t kShortReplyLength = 7;
constexpr std::size_t kLongReplyLength = 16;

// Products whose entity-count reply carries no usable id value.
constexpr u32 kProductB116 = 0xB116;
constexpr u32 kProductB117 = 0xB117;

std::vector<Byte> reply_payload(const std::vector<Byte>& reply) {
    if (reply.size() <= kHeaderLength) return {};
    return std::vector<Byte>(reply.begin() + kHeaderLength, reply.end());
}

} // namespace

// ---- detection ----

future<void> Device::load_feature_root() {
    const u32 kind = protocol_kind;
    if (kind == static_cast<u32>(ProtocolKind::Kxp10))
        return failed_future(TarnicExceptionNotKxp20(nullptr, 0));
    if (kind == static_cast<u32>(ProtocolKind::Kxp20) ||
        kind == static_cast<u32>(ProtocolKind::Tessaran)) {
        if (wireless_status_retry.exchange(false)) return load_fwinfo_and_wireless_status();
        return make_ready_future();
    }

    const u32 hardware_kind = static_cast<u32>(hardware->protocol_kind());
    std::shared_ptr<IFeature> made = FeatureRegistry::create_feature(
        Feature0000Root::kFeatureId, 0, std::shared_ptr<IDevice>(shared_from_this()),
        hardware_kind);
    if (!made)
        return failed_future(
            TarnicExceptionFailure("load_feature_root cannot create root feature", 0));
    std::shared_ptr<IFeature0000Root> root = std::dynamic_pointer_cast<IFeature0000Root>(made);
    if (!root)
        return failed_future(
            TarnicExceptionFailure("load_feature_root cannot cast root feature", 0));

    future<IIFeature0000Root::TargetSwResponse> target = root->TargetSw_Async();
    target.set_executor(job_executor());
    return target.then(
        [this, made](future<IIFeature0000Root::TargetSwResponse> answered) -> future<void> {
            const u32 now = protocol_kind;
            if (now == static_cast<u32>(ProtocolKind::Kxp10)) {
                answered.ignore();
                throw TarnicExceptionNotKxp20(nullptr, 0);
            }
            if (now == static_cast<u32>(ProtocolKind::Unknown)) {
                try {
                    answered.get();
                } catch (const TarnicExceptionKxp10InvalidSubid&) {
                    protocol_kind = static_cast<u32>(ProtocolKind::Kxp10);
                    throw TarnicExceptionNotKxp20(nullptr, 0);
                }
                protocol_kind = static_cast<u32>(hardware->protocol_kind());
                add_feature(0, Feature0000Root::kFeatureId, made);
            } else {
                // Another lookup decided meanwhile.
                answered.ignore();
            }
            probe_needed = true;
            return load_fwinfo_and_wireless_status();
        },
        "process TargetSw results (KXP1 vs KXP2), then load fwinfo");
}

future<void> Device::load_fwinfo_and_wireless_status() {
    future<void> firmware;
    try {
        firmware = load_fwinfo();
    } catch (...) {
        // The firmware step's failure never fails the lookup.
        firmware = make_exceptional_future(std::current_exception());
    }
    firmware.set_executor(job_executor());
    return firmware.then(
        [this](future<void> done) {
            done.ignore();
            return subscribe_wireless_status();
        },
        "get 1d4b feature");
}

// ---- the firmware record ----

future<void> Device::load_fwinfo() {
    future<std::shared_ptr<IFeature0003FirmwareInfo>> typed =
        feature_of_type_async<IFeature0003FirmwareInfo>();
    typed.set_executor(job_executor());
    return typed.then(
        [this](future<std::shared_ptr<IFeature0003FirmwareInfo>> found) -> future<void> {
            std::shared_ptr<IFeature0003FirmwareInfo> firmware;
            try {
                firmware = found.get();
            } catch (const TarnicException& e) {
                set_last_error_from(e);
            } catch (const executor_error& e) {
                set_last_error(e);
            } catch (...) {
            }
            bool first_load;
            {
                std::lock_guard lock(firmware_mutex);
                first_load = firmware_text.empty();
            }
            if (!firmware) {
                // No record to keep; with one, the next exchange compares it
                // with the device.
                if (!first_load) {
                    firmware_check_pending = true;
                    return make_ready_future();
                }
                std::rethrow_exception(make_exception_for_error(get_last_error()));
            }
            future<IFeature0003FirmwareInfo::GetFwInfoStringResponse> text =
                firmware->GetFwInfoString_Async();
            text.set_executor(job_executor());
            return text.then(
                [this,
                 first_load](future<IFeature0003FirmwareInfo::GetFwInfoStringResponse> answered)
                    -> future<void> {
                    try {
                        const auto response = answered.get();
                        {
                            std::lock_guard lock(firmware_mutex);
                            firmware_feature_index = response.feature_index;
                            firmware_feature_version = response.feature_version;
                            firmware_entity_index = response.entity_index;
                            if (first_load) firmware_text = response.text;
                        }
                        if (first_load) return make_ready_future();
                        // A record existed: the request thread compares it
                        // with the device before the empty request completes.
                        firmware_check_pending = true;
                        if (!connected) return make_ready_future();
                        future<std::vector<Byte>> flushed = send_request_async({}, 0, {}, {}, 0, 0);
                        flushed.set_executor(immediate_executor());
                        return flushed.then([](future<std::vector<Byte>> done) { done.get(); },
                                            "ignore fwcheck flush data");
                    } catch (const TarnicException&) {
                        if (first_load) throw;
                    } catch (const executor_error&) {
                        if (first_load) throw;
                    }
                    firmware_check_pending = true;
                    return make_ready_future();
                },
                "process fwinfo");
        },
        "GetFwInfoString");
}

bool Device::forget_cached_info() {
    if (!firmware_check_pending) return true;
    {
        std::lock_guard lock(firmware_mutex);
        if (firmware_text.empty()) {
            firmware_check_pending = false;
            return true;
        }
    }
    bool no_firmware_feature = false;
    const std::string current = read_firmware_text(&no_firmware_feature);
    if (current.empty() && !no_firmware_feature) {
        // A failed read never passes the check as if it had succeeded.
        if (get_last_error().code == ErrorCode::Success)
            set_last_error(ErrorCode::Failure, "cannot read the firmware text");
        return false;
    }
    firmware_check_pending = false;
    {
        std::lock_guard lock(firmware_mutex);
        if (current == firmware_text) return true;
        firmware_text.clear();
    }
    // Another firmware: everything learnt about the device is forgotten.
    try {
        future<void> forgotten = async(
            jobs, [this] { return forget_async(nullptr); }, "forget cached device info");
        forgotten.set_executor(job_executor());
        forgotten
            .then(
                [this](future<void> done) {
                    done.get();
                    publish_connect(&IIDevice::Connect::onFirmwareChanged,
                                    "Device::Connect::onFirmwareChanged");
                },
                "report FW changed")
            .ignore();
    } catch (const std::bad_weak_ptr&) {
        // Being destroyed: nobody is left to tell.
    }
    set_last_error(ErrorCode::FwVersionChanged);
    return false;
}

bool Device::raw_exchange(const std::vector<Byte>& command, std::size_t padded,
                          std::vector<Byte>& reply) {
    const std::vector<u32> no_positions;
    auto request = std::make_shared<DeviceRequest>(command, kRequestKindOrdinary, no_positions,
                                                   protocol_kind.load());
    request->set_sent(true);
    send_and_wait(request);
    if (!request->check_reply()) return false;
    reply = request->reply();
    if (reply.size() < padded) reply.resize(padded, 0);
    return true;
}

std::string Device::read_firmware_text(bool* no_firmware_feature) {
    u32 index;
    u32 version;
    {
        std::lock_guard lock(firmware_mutex);
        index = firmware_feature_index;
        version = firmware_feature_version;
    }
    if (index != 0) {
        std::string text = read_firmware_text_at(index, version);
        if (!text.empty()) return text;
    }
    const Byte software_id = static_cast<Byte>(current_software_id & 0x0F);
    std::vector<Byte> reply;
    if (!raw_exchange({0x10, 0xFF, 0x00, software_id, 0x00, 0x03, 0x00}, kShortReplyLength, reply))
        return {};
    index = reply[4];
    version = reply[6];
    if (index == 0) {
        // Index 0 is the root's own: the device has no firmware feature.
        if (no_firmware_feature) *no_firmware_feature = true;
        set_last_error(ErrorCode::FeatureNotPresent);
        return {};
    }
    {
        std::lock_guard lock(firmware_mutex);
        firmware_feature_index = index;
        firmware_feature_version = version;
    }
    return read_firmware_text_at(index, version);
}

std::string Device::read_firmware_text_at(u32 index, u32 version) {
    const u8 feature_index = static_cast<u8>(index);
    if (version == 0) return read_firmware_entity_text(feature_index, 0, false, false, 0);

    const Byte software_id = static_cast<Byte>(current_software_id & 0x0F);
    std::vector<Byte> reply;
    if (!raw_exchange({0x10, 0xFF, feature_index, software_id, 0x00, 0x00, 0x00}, kLongReplyLength,
                      reply))
        return {};
    u32 count = 0;
    u32 id_value = 0;
    Feature0003FirmwareInfo::decode_entity_count(reply_payload(reply), &count, &id_value);
    if (product_id_value == kProductB116 || product_id_value == kProductB117) id_value = 0;

    u32 last;
    {
        std::lock_guard lock(firmware_mutex);
        last = firmware_entity_index;
    }
    // An inactive entity is passed over; any other failed read ends the read,
    // so that a text is never taken from another entity by accident.
    auto read_failed = [] { return get_last_error().code != ErrorCode::NotActive; };
    if (last < count) {
        std::string text =
            read_firmware_entity_text(feature_index, static_cast<u8>(last), true, true, id_value);
        if (!text.empty()) return text;
        if (read_failed()) return {};
    }
    for (u32 e = 0; e < count; ++e) {
        if (e == last) continue;
        std::string text =
            read_firmware_entity_text(feature_index, static_cast<u8>(e), true, true, id_value);
        if (!text.empty()) {
            std::lock_guard lock(firmware_mutex);
            firmware_entity_index = e;
            return text;
        }
        if (read_failed()) return {};
    }
    return read_firmware_entity_text(feature_index, 0, false, true, id_value);
}

std::string Device::read_firmware_entity_text(u8 index, u8 entity, bool require_active,
                                              bool with_id, u32 id_value) {
    const Byte software_id = static_cast<Byte>(current_software_id & 0x0F);
    std::vector<Byte> reply;
    if (!raw_exchange(
            {0x10, 0xFF, index, static_cast<Byte>(0x10 | software_id), entity, 0x00, 0x00},
            kLongReplyLength, reply))
        return {};
    return Feature0003FirmwareInfo::fw_version_string(reply_payload(reply), require_active, with_id,
                                                      id_value);
}

} // namespace tarnic
