#include "support/sim_firmware.h"

#include <algorithm>
#include <utility>

namespace tarnic::test {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// KXP++ 1.0 sub-ids of register access.
constexpr u8 kSetShort = 0x80;
constexpr u8 kGetShort = 0x81;
constexpr u8 kSetLong = 0x82;
constexpr u8 kGetLong = 0x83;

// Records a Tessaran GetFeatureId reply carries at most: the count byte and
// three records of four bytes fill the 16-byte payload but for three bytes.
constexpr std::size_t kTessaranRecords = 3;

Byte byte_at(const std::vector<Byte>& v, std::size_t i) {
    return i < v.size() ? v[i] : 0;
}

void put16(std::vector<Byte>& out, u16 v) {
    out.push_back(static_cast<Byte>(v >> 8));
    out.push_back(static_cast<Byte>(v));
}

} // namespace

SimFirmware::SimFirmware(SimProtocol protocol) : protocol_(protocol) {
    entity_list = {
        {0, "APP", 0x0102, 0x0034, true, {}},
        {1, "BOT", 0x0001, 0x0007, false, {}},
    };
    id_value = 0x5A1D0C0D;
    model_high = 0x0001;
    model_low = 0x2345;
    extended_model = 0;
    serial_text = "SIM000000001";
    if (protocol_ != SimProtocol::Kxp10) add_standard_features();
}

void SimFirmware::add_standard_features() {
    SimFeature root{0x0000, 0, 0, {}};
    root.functions[0] = [this](const SimCall& c) { return root_get_feature(c); };
    root.functions[1] = [this](const SimCall& c) { return root_ping(c); };
    features.push_back(std::move(root));

    SimFeature set{0x0001, 0, 1, {}};
    set.functions[0] = [this](const SimCall& c) { return set_get_count(c); };
    set.functions[1] = [this](const SimCall& c) { return set_get_feature_id(c); };
    features.push_back(std::move(set));

    SimFeature fw{0x0003, 0, 1, {}};
    fw.functions[0] = [this](const SimCall& c) { return fw_entity_count(c); };
    fw.functions[1] = [this](const SimCall& c) { return fw_entity(c); };
    fw.functions[2] = [this](const SimCall& c) { return fw_serial(c); };
    features.push_back(std::move(fw));

    SimFeature config{0x0020, 0, 0, {}};
    config.functions[0] = [this](const SimCall& c) { return config_get_cookie(c); };
    config.functions[1] = [this](const SimCall& c) { return config_set_complete(c); };
    features.push_back(std::move(config));
}

u8 SimFirmware::add_feature(SimFeature feature) {
    Lock lock(mutex);
    features.push_back(std::move(feature));
    return static_cast<u8>(features.size() - 1);
}

bool SimFirmware::remove_feature(u16 id) {
    Lock lock(mutex);
    // The root stays: without it the device would not be a KXP++ 2.0 device.
    auto found = std::find_if(features.begin() + (features.empty() ? 0 : 1), features.end(),
                              [id](const SimFeature& f) { return f.id == id; });
    if (found == features.end()) return false;
    features.erase(found);
    return true;
}

std::optional<u8> SimFirmware::index_of(u16 id) const {
    Lock lock(mutex);
    for (std::size_t i = 0; i < features.size(); ++i) {
        if (features[i].id == id) return static_cast<u8>(i);
    }
    return std::nullopt;
}

std::size_t SimFirmware::feature_count() const {
    Lock lock(mutex);
    return features.size();
}

bool SimFirmware::set_handler(u16 id, u8 function, SimHandler handler) {
    Lock lock(mutex);
    for (auto& f : features) {
        if (f.id == id) {
            f.functions[function] = std::move(handler);
            return true;
        }
    }
    return false;
}

bool SimFirmware::set_feature_version(u16 id, u8 version) {
    Lock lock(mutex);
    for (auto& f : features) {
        if (f.id == id) {
            f.version = version;
            return true;
        }
    }
    return false;
}

void SimFirmware::set_protocol_version(u8 major, u8 minor) {
    Lock lock(mutex);
    version_major = major;
    version_minor = minor;
}

void SimFirmware::set_entities(std::vector<SimFirmwareEntity> entities) {
    Lock lock(mutex);
    entity_list = std::move(entities);
}

std::vector<SimFirmwareEntity> SimFirmware::entities() const {
    Lock lock(mutex);
    return entity_list;
}

void SimFirmware::set_id_value(u32 value) {
    Lock lock(mutex);
    id_value = value;
}

void SimFirmware::set_model(u16 high, u16 low, u8 extended) {
    Lock lock(mutex);
    model_high = high;
    model_low = low;
    extended_model = extended;
}

void SimFirmware::set_serial(std::string serial) {
    Lock lock(mutex);
    serial_text = std::move(serial);
}

u16 SimFirmware::cookie() const {
    Lock lock(mutex);
    return cookie_value;
}

void SimFirmware::set_cookie(u16 cookie) {
    Lock lock(mutex);
    cookie_value = cookie;
}

void SimFirmware::set_short_register(u8 address, std::array<Byte, 3> value) {
    Lock lock(mutex);
    short_registers[address] = value;
}

std::optional<std::array<Byte, 3>> SimFirmware::short_register(u8 address) const {
    Lock lock(mutex);
    auto found = short_registers.find(address);
    if (found == short_registers.end()) return std::nullopt;
    return found->second;
}

void SimFirmware::set_long_register(u8 address, std::array<Byte, 16> value) {
    Lock lock(mutex);
    long_registers[address] = value;
}

std::optional<std::array<Byte, 16>> SimFirmware::long_register(u8 address) const {
    Lock lock(mutex);
    auto found = long_registers.find(address);
    if (found == long_registers.end()) return std::nullopt;
    return found->second;
}

void SimFirmware::set_input_report_length(std::size_t length) {
    Lock lock(mutex);
    input_length = length;
}

void SimFirmware::set_kxp10_errors_from_index_zero(bool on) {
    Lock lock(mutex);
    kxp10_index_zero = on;
}

void SimFirmware::set_kxp10_handler(SimHandler handler) {
    Lock lock(mutex);
    kxp10_handler = std::move(handler);
}

std::vector<std::vector<Byte>> SimFirmware::answer(const std::vector<Byte>& report) {
    // A device reads only whole protocol reports; anything else is ignored,
    // as the extra report that follows a command to a buffering receiver.
    if (report.size() < 4) return {};
    if (report[0] != kShortReport && report[0] != kLongReport) return {};

    SimCall c;
    c.report = report;
    c.feature_index = report[2];
    c.function = static_cast<u8>(report[3] >> 4);
    c.software_id = static_cast<u8>(report[3] & 0x0F);
    c.params.assign(report.begin() + 4, report.end());

    Lock lock(mutex);
    SimAnswer a = protocol_ == SimProtocol::Kxp10 ? call_kxp10(c) : call(c);
    if (a.kind == SimAnswer::Kind::None) return {};
    return {render(report, a)};
}

SimAnswer SimFirmware::call(const SimCall& c) {
    if (c.feature_index >= features.size()) return SimAnswer::error(err_invalid_feature());
    const auto& functions = features[c.feature_index].functions;
    auto found = functions.find(c.function);
    if (found == functions.end() || !found->second) {
        return SimAnswer::error(err_invalid_function());
    }
    // A copy: the handler may change the table it came from.
    SimHandler handler = found->second;
    return handler(c);
}

SimAnswer SimFirmware::call_kxp10(const SimCall& c) {
    if (kxp10_handler) return kxp10_handler(c);
    const u8 address = c.report[3];
    switch (c.feature_index) {
    case kSetShort: {
        auto found = short_registers.find(address);
        if (found == short_registers.end()) return SimAnswer::error(Kxp10Error::InvalidAddress);
        found->second = {c.param(0), c.param(1), c.param(2)};
        return SimAnswer::short_payload();
    }
    case kGetShort: {
        auto found = short_registers.find(address);
        if (found == short_registers.end()) return SimAnswer::error(Kxp10Error::InvalidAddress);
        return SimAnswer::short_payload({found->second.begin(), found->second.end()});
    }
    case kSetLong: {
        auto found = long_registers.find(address);
        if (found == long_registers.end()) return SimAnswer::error(Kxp10Error::InvalidAddress);
        for (std::size_t i = 0; i < found->second.size(); ++i)
            found->second[i] = c.param(i);
        return SimAnswer::short_payload();
    }
    case kGetLong: {
        auto found = long_registers.find(address);
        if (found == long_registers.end()) return SimAnswer::error(Kxp10Error::InvalidAddress);
        return SimAnswer::payload({found->second.begin(), found->second.end()});
    }
    default: return SimAnswer::error(Kxp10Error::InvalidSubid);
    }
}

std::vector<Byte> SimFirmware::render(const std::vector<Byte>& request, const SimAnswer& a) const {
    switch (a.kind) {
    case SimAnswer::Kind::Payload: return reply_report(request, a.bytes);
    case SimAnswer::Kind::LongPayload: return long_reply_report(request, a.bytes);
    case SimAnswer::Kind::ShortPayload: return short_reply_report(request, a.bytes);
    case SimAnswer::Kind::Error: return error_report(request, a.code);
    case SimAnswer::Kind::Raw: return a.bytes;
    case SimAnswer::Kind::None: break;
    }
    return {};
}

std::vector<Byte> SimFirmware::reply_report(const std::vector<Byte>& request,
                                            const std::vector<Byte>& payload) const {
    std::vector<Byte> out{kLongReport, byte_at(request, 1), byte_at(request, 2), byte_at(request, 3)};
    for (std::size_t i = 0; i < kLongPayload; ++i)
        out.push_back(byte_at(payload, i));
    return out;
}

std::vector<Byte> SimFirmware::long_reply_report(const std::vector<Byte>& request,
                                                 const std::vector<Byte>& payload) const {
    std::vector<Byte> out = reply_report(request, {});
    std::size_t limit = kLongLength;
    {
        Lock lock(mutex);
        limit = std::max(input_length, kLongLength);
    }
    out.resize(4);
    out.insert(out.end(), payload.begin(), payload.end());
    out.resize(std::clamp(out.size(), kLongLength, limit), 0);
    return out;
}

std::vector<Byte> SimFirmware::short_reply_report(const std::vector<Byte>& request,
                                                  const std::vector<Byte>& payload) const {
    std::vector<Byte> out{kShortReport, byte_at(request, 1), byte_at(request, 2), byte_at(request, 3)};
    for (std::size_t i = 0; i < kShortLength - 4; ++i)
        out.push_back(byte_at(payload, i));
    return out;
}

std::vector<Byte> SimFirmware::error_report(const std::vector<Byte>& request, u8 code) const {
    if (protocol_ == SimProtocol::Kxp10) {
        Byte index = byte_at(request, 1);
        {
            Lock lock(mutex);
            if (kxp10_index_zero && index == kSelfIndex) index = 0x00;
        }
        return {kShortReport, index, kKxp10ErrorSubid, byte_at(request, 2), byte_at(request, 3), code, 0};
    }
    std::vector<Byte> out{kLongReport,    byte_at(request, 1), kKxp20ErrorSubid,
                          byte_at(request, 2), byte_at(request, 3), code};
    out.resize(kLongLength, 0);
    return out;
}

std::vector<Byte> SimFirmware::event_report(u8 feature_index, u8 function,
                                            const std::vector<Byte>& payload) const {
    std::vector<Byte> out{kLongReport, kSelfIndex, feature_index,
                          static_cast<Byte>((function & 0x0F) << 4)};
    for (std::size_t i = 0; i < kLongPayload; ++i)
        out.push_back(byte_at(payload, i));
    return out;
}

u8 SimFirmware::err_invalid_feature() const {
    return protocol_ == SimProtocol::Tessaran ? TessaranError::InvalidFeature
                                              : Kxp20Error::InvalidFeatureIndex;
}

u8 SimFirmware::err_invalid_function() const {
    return protocol_ == SimProtocol::Tessaran ? TessaranError::InvalidFunctionId
                                              : Kxp20Error::InvalidFunctionId;
}

u8 SimFirmware::err_out_of_range() const {
    return protocol_ == SimProtocol::Tessaran ? TessaranError::InvalidParam
                                              : Kxp20Error::OutOfRange;
}

// Root function 0: index, type and version of a feature id; index 0 when the
// device lacks it (index 0 is the root's own).
SimAnswer SimFirmware::root_get_feature(const SimCall& c) {
    const u16 id = static_cast<u16>(c.param(0) << 8 | c.param(1));
    for (std::size_t i = 0; i < features.size(); ++i) {
        if (features[i].id == id) {
            return SimAnswer::payload(
                {static_cast<Byte>(i), features[i].type, features[i].version});
        }
    }
    return SimAnswer::payload({0, 0, 0});
}

// Root function 1: under KXP++ 2.0 the protocol numbers and the echo of the
// third parameter byte; a Tessaran device echoes its three parameter bytes.
SimAnswer SimFirmware::root_ping(const SimCall& c) {
    if (protocol_ == SimProtocol::Tessaran) {
        return SimAnswer::payload({c.param(0), c.param(1), c.param(2)});
    }
    return SimAnswer::payload({version_major, version_minor, c.param(2)});
}

// Feature set function 0: the number of features; KXP++ 2.0 leaves the root
// out, Tessaran counts it.
SimAnswer SimFirmware::set_get_count(const SimCall&) {
    std::size_t count = features.size();
    if (protocol_ != SimProtocol::Tessaran && count > 0) --count;
    return SimAnswer::payload({static_cast<Byte>(std::min<std::size_t>(count, 0xFF))});
}

// Feature set function 1: the record at an index (a Tessaran device adds the
// records of the following indexes that fit into the reply).
SimAnswer SimFirmware::set_get_feature_id(const SimCall& c) {
    const std::size_t index = c.param(0);
    if (index >= features.size()) return SimAnswer::error(err_out_of_range());
    auto record = [this](std::vector<Byte>& out, std::size_t i) {
        put16(out, features[i].id);
        out.push_back(features[i].type);
        out.push_back(features[i].version);
    };
    std::vector<Byte> payload;
    if (protocol_ != SimProtocol::Tessaran) {
        record(payload, index);
        return SimAnswer::payload(std::move(payload));
    }
    const std::size_t n = std::min(kTessaranRecords, features.size() - index);
    payload.push_back(static_cast<Byte>(n));
    for (std::size_t i = 0; i < n; ++i)
        record(payload, index + i);
    return SimAnswer::payload(std::move(payload));
}

SimAnswer SimFirmware::fw_entity_count(const SimCall&) {
    std::vector<Byte> payload{static_cast<Byte>(std::min<std::size_t>(entity_list.size(), 0xFF))};
    put16(payload, static_cast<u16>(id_value >> 16));
    put16(payload, static_cast<u16>(id_value));
    put16(payload, model_high);
    put16(payload, model_low);
    put16(payload, 0); // word 9
    put16(payload, 0); // word 11
    payload.push_back(extended_model);
    return SimAnswer::payload(std::move(payload));
}

SimAnswer SimFirmware::fw_entity(const SimCall& c) {
    const std::size_t index = c.param(0);
    if (index >= entity_list.size()) return SimAnswer::error(err_out_of_range());
    const SimFirmwareEntity& e = entity_list[index];
    std::vector<Byte> payload{static_cast<Byte>(e.type & 0x0F)};
    for (std::size_t i = 0; i < 3; ++i)
        payload.push_back(i < e.name.size() ? static_cast<Byte>(e.name[i]) : Byte{' '});
    put16(payload, e.number);
    put16(payload, e.build);
    payload.push_back(e.active ? 1 : 0);
    payload.insert(payload.end(), e.extra.begin(), e.extra.end());
    return SimAnswer::payload(std::move(payload));
}

SimAnswer SimFirmware::fw_serial(const SimCall&) {
    std::vector<Byte> payload(12, 0);
    for (std::size_t i = 0; i < payload.size() && i < serial_text.size(); ++i)
        payload[i] = static_cast<Byte>(serial_text[i]);
    return SimAnswer::payload(std::move(payload));
}

SimAnswer SimFirmware::config_get_cookie(const SimCall&) {
    std::vector<Byte> payload;
    put16(payload, cookie_value);
    return SimAnswer::payload(std::move(payload));
}

SimAnswer SimFirmware::config_set_complete(const SimCall& c) {
    cookie_value = static_cast<u16>(c.param(0) << 8 | c.param(1));
    return SimAnswer::payload();
}

} // namespace tarnic::test
