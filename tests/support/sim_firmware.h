#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "async/types.h"

namespace tarnic::test {

// The protocol a simulated device speaks; the values are the library's
// protocol kinds.
enum class SimProtocol : u32 { Kxp10 = 1, Kxp20 = 2, Tessaran = 3 };

// Error bytes the device answers with, per protocol.
struct Kxp10Error {
    static constexpr u8 InvalidSubid = 1, InvalidAddress = 2, InvalidValue = 3, ConnectFail = 4,
                        TooManyDevices = 5, AlreadyExists = 6, Busy = 7, UnknownDevice = 8,
                        ResourceError = 9, RequestUnavailable = 10, InvalidParamValue = 11,
                        WrongPinCode = 12;
};
struct Kxp20Error {
    static constexpr u8 Unknown = 1, InvalidArgument = 2, OutOfRange = 3, HwError = 4,
                        NotAllowed = 5, InvalidFeatureIndex = 6, InvalidFunctionId = 7, Busy = 8,
                        Unsupported = 9;
};
struct TessaranError {
    static constexpr u8 InvalidFeature = 1, InvalidFunctionId = 2, InvalidSize = 3, InvalidSwid = 4,
                        InvalidParam = 5, Timeout = 6, LowResource = 7, NotConnected = 8, Busy = 9,
                        NotAvailable = 10, Failed = 11, Malformed = 12, NotAuthorized = 14;
};

// Report ids and the fixed bytes of the protocol.
inline constexpr Byte kShortReport = 0x10;
inline constexpr Byte kLongReport = 0x11;
inline constexpr Byte kSelfIndex = 0xFF;
inline constexpr Byte kKxp20ErrorSubid = 0xFF;
inline constexpr Byte kKxp10ErrorSubid = 0x8F;
inline constexpr std::size_t kShortLength = 7;
inline constexpr std::size_t kLongLength = 20;
inline constexpr std::size_t kLongPayload = kLongLength - 4;

// One request as a feature function sees it.
struct SimCall {
    std::vector<Byte> report; // as written
    u8 feature_index = 0;     // byte 2 (the sub-id under KXP++ 1.0)
    u8 function = 0;          // high nibble of byte 3
    u8 software_id = 0;       // low nibble of byte 3
    std::vector<Byte> params; // bytes 4 on

    u8 param(std::size_t i) const { return i < params.size() ? params[i] : 0; }
};

// What a feature function answers.
struct SimAnswer {
    enum class Kind {
        Payload,      // long report with the payload, zero-filled to 16 bytes
        LongPayload,  // the whole payload, at least 16 bytes, cut only at the
                      // device's input report length
        ShortPayload, // 7-byte report with up to 3 payload bytes
        Error,        // the protocol's error reply with this error byte
        Raw,          // exactly these bytes
        None,         // no reply at all
    };
    Kind kind = Kind::Payload;
    std::vector<Byte> bytes;
    u8 code = 0;

    static SimAnswer payload(std::vector<Byte> bytes = {}) {
        return {Kind::Payload, std::move(bytes), 0};
    }
    static SimAnswer long_payload(std::vector<Byte> bytes) {
        return {Kind::LongPayload, std::move(bytes), 0};
    }
    static SimAnswer short_payload(std::vector<Byte> bytes = {}) {
        return {Kind::ShortPayload, std::move(bytes), 0};
    }
    static SimAnswer error(u8 code) { return {Kind::Error, {}, code}; }
    static SimAnswer raw(std::vector<Byte> report) { return {Kind::Raw, std::move(report), 0}; }
    static SimAnswer none() { return {Kind::None, {}, 0}; }
};

using SimHandler = std::function<SimAnswer(const SimCall&)>;

// One row of the device's feature table.
struct SimFeature {
    u16 id = 0;
    u8 type = 0; // type flags as reported (bits 7, 6 and 5)
    u8 version = 0;
    std::map<u8, SimHandler> functions;
};

// One firmware entity of feature 0x0003.
struct SimFirmwareEntity {
    u8 type = 0;      // low nibble on the wire
    std::string name; // three characters on the wire, blank-filled
    u16 number = 0;
    u16 build = 0;
    bool active = true;
    std::array<Byte, 7> extra{};
};

// The firmware of a simulated device of the maker: its feature table and the
// state behind it, and the answers it gives to output reports. A new device
// speaking KXP++ 2.0 or Tessaran has the root feature (0x0000) at index 0,
// the feature set (0x0001) at 1, the firmware information (0x0003) at 2 and
// the configuration change (0x0020) at 3. A KXP++ 1.0 device has registers
// instead. Every operation may be called from any thread; handlers run under
// the firmware's lock, which they may take again (it is recursive). A
// handler of a simulated device must not write to that device.
class SimFirmware {
public:
    explicit SimFirmware(SimProtocol protocol = SimProtocol::Kxp20);
    SimFirmware(const SimFirmware&) = delete;
    SimFirmware& operator=(const SimFirmware&) = delete;

    SimProtocol protocol() const { return protocol_; }

    // Feature table. add_feature appends and answers the new index; a feature
    // removed shifts the ones after it down, like another firmware build.
    u8 add_feature(SimFeature feature);
    bool remove_feature(u16 id);
    std::optional<u8> index_of(u16 id) const;
    // Root included.
    std::size_t feature_count() const;
    // Replaces (or adds) one function of the feature with this id; false
    // when the device has no such feature.
    bool set_handler(u16 id, u8 function, SimHandler handler);
    // The version the device reports for the feature with this id; false
    // when the device has no such feature.
    bool set_feature_version(u16 id, u8 version);

    // Root feature function 1: the protocol numbers it reports (KXP++ 2.0).
    void set_protocol_version(u8 major, u8 minor);

    // Firmware information (0x0003).
    void set_entities(std::vector<SimFirmwareEntity> entities);
    std::vector<SimFirmwareEntity> entities() const;
    void set_id_value(u32 value);
    void set_model(u16 high, u16 low, u8 extended);
    void set_serial(std::string serial);

    // Configuration change (0x0020).
    u16 cookie() const;
    void set_cookie(u16 cookie);

    // KXP++ 1.0 registers; an address never set answers InvalidAddress.
    void set_short_register(u8 address, std::array<Byte, 3> value);
    std::optional<std::array<Byte, 3>> short_register(u8 address) const;
    void set_long_register(u8 address, std::array<Byte, 16> value);
    std::optional<std::array<Byte, 16>> long_register(u8 address) const;
    // KXP++ 1.0 error replies about a request to the device itself may carry
    // device index 0 instead of the index of the request.
    void set_kxp10_errors_from_index_zero(bool on);
    // Every KXP++ 1.0 request goes to `handler` instead of the registers
    // above (a simulated receiver keeps its own); an empty one puts them back.
    void set_kxp10_handler(SimHandler handler);

    // The length of the device's input reports (20, or 64 for a device with
    // longer reports): LongPayload replies are cut to it.
    void set_input_report_length(std::size_t length);

    // The input reports the device sends back for one output report; empty
    // for a report it does not answer (too short, no protocol report id).
    std::vector<std::vector<Byte>> answer(const std::vector<Byte>& report);

    // Reports in this firmware's protocol.
    std::vector<Byte> reply_report(const std::vector<Byte>& request,
                                   const std::vector<Byte>& payload) const;
    // The reply with the whole payload, zero-filled to 16 bytes and cut at
    // the input report length.
    std::vector<Byte> long_reply_report(const std::vector<Byte>& request,
                                        const std::vector<Byte>& payload) const;
    std::vector<Byte> short_reply_report(const std::vector<Byte>& request,
                                         const std::vector<Byte>& payload) const;
    std::vector<Byte> error_report(const std::vector<Byte>& request, u8 code) const;
    // An event: software id 0.
    std::vector<Byte> event_report(u8 feature_index, u8 function,
                                   const std::vector<Byte>& payload) const;

private:
    void add_standard_features();
    SimAnswer call(const SimCall& c);
    SimAnswer call_kxp10(const SimCall& c);
    std::vector<Byte> render(const std::vector<Byte>& request, const SimAnswer& a) const;

    SimAnswer root_get_feature(const SimCall& c);
    SimAnswer root_ping(const SimCall& c);
    SimAnswer set_get_count(const SimCall& c);
    SimAnswer set_get_feature_id(const SimCall& c);
    SimAnswer fw_entity_count(const SimCall& c);
    SimAnswer fw_entity(const SimCall& c);
    SimAnswer fw_serial(const SimCall& c);
    SimAnswer config_get_cookie(const SimCall& c);
    SimAnswer config_set_complete(const SimCall& c);

    u8 err_invalid_feature() const;
    u8 err_invalid_function() const;
    u8 err_out_of_range() const;

    const SimProtocol protocol_;
    mutable std::recursive_mutex mutex;
    std::vector<SimFeature> features;
    u8 version_major = 2;
    u8 version_minor = 0;
    std::vector<SimFirmwareEntity> entity_list;
    u32 id_value = 0;
    u16 model_high = 0;
    u16 model_low = 0;
    u8 extended_model = 0;
    std::string serial_text;
    u16 cookie_value = 0;
    std::map<u8, std::array<Byte, 3>> short_registers;
    std::map<u8, std::array<Byte, 16>> long_registers;
    bool kxp10_index_zero = false;
    SimHandler kxp10_handler;
    std::size_t input_length = kLongLength;
};

} // namespace tarnic::test
