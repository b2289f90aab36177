/*
 * Keeps one command together with its reply and error, decides whether a report answers it, and
 * hands the outcome to the futures. The device stores a reply with set_reply or a failure with
 * fail, then calls complete, which settles the promise once; an outcome stored later no longer
 * reaches the futures. check_reply is the common judge for set_reply, complete and wait, and it
 * leaves its finding in the calling thread's last error.
 */
#include "device/device_request.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "device/hardware_device.h"
#include "device/tarnic_exceptions.h"

namespace tarnic {

namespace {

// Diagnostic text shows no more than this many command bytes.
constexpr std::size_t kHexBytes = 32;

// Adds the byte to the first code of a consecutive run in ErrorCode, so the enumerators must keep
// the order of the bytes: 5 gives Kxp10Success + 5, while 13 and above are unknown.
ErrorCode kxp10_error(u8 e) {
    return e <= 12 ? static_cast<ErrorCode>(static_cast<u32>(ErrorCode::Kxp10Success) + e)
                   : ErrorCode::Kxp10UnknownError;
}

ErrorCode kxp20_error(u8 e) {
    return e <= 9 ? static_cast<ErrorCode>(static_cast<u32>(ErrorCode::Kxp20NoError) + e)
                  : ErrorCode::Kxp20UnknownError;
}

// Byte 13 has no code of its own; 14 is "not authorized".
ErrorCode tessaran_error(u8 e) {
    if (e <= 12) return static_cast<ErrorCode>(static_cast<u32>(ErrorCode::TessppNoError) + e);
    if (e == 14) return ErrorCode::TessppNotAuthorized;
    return ErrorCode::TessppUnknownError;
}

// A byte beyond the end of `v` counts as 0.
Byte byte_at(const std::vector<Byte>& v, u64 index) {
    // The index is 64 bits wide so that matches can add 4 to a u32 position without wrapping; the
    // range check comes before the narrowing cast.
    return index < v.size() ? v[static_cast<std::size_t>(index)] : Byte{0};
}

u32 stored_kind(const std::vector<Byte>& command, u32 kind) {
    // A command of fewer than 3 bytes has no byte 2 to test and keeps the kind asked for. set_kind
    // stores its value without this check.
    if (kind == kRequestKindCacheable && command.size() >= 3 && command[2] >= 0x80)
        return kRequestKindOrdinary;
    return kind;
}

} // namespace

DeviceRequest::DeviceRequest(const std::vector<Byte>& command, u32 kind,
                             const std::vector<u32>& match_positions, u32 protocol, u32 flags)
    : command_(command), kind_(stored_kind(command, kind)), match_positions_(match_positions),
      flags_(flags), protocol_(protocol) {}

DeviceRequest::DeviceRequest(const std::vector<Byte>& command, u32 kind,
                             std::vector<u32>&& match_positions, u32 protocol, u32 flags)
    : command_(command), kind_(stored_kind(command, kind)),
      match_positions_(std::move(match_positions)), flags_(flags), protocol_(protocol) {}

DeviceRequest::~DeviceRequest() {
    // complete claims the same flag, so only one of the two settles the promise.
    if (completed_.exchange(true)) return;
    // A waiter must see a library error here: a broken promise would escape
    // the synchronous interfaces, which only turn library errors into a last
    // error.
    try {
        promise_.set_exception(std::make_exception_ptr(TarnicExceptionDeviceRemoved(nullptr, 0)));
    } catch (...) {
    }
}

bool DeviceRequest::wait() {
    try {
        future<std::vector<Byte>> f = promise_.get_future();
        f.wait();
        // The future serves only to wait; the verdict comes from check_reply, run here because the
        // last error belongs to the waiter's own thread.
        f.ignore();
    } catch (...) {
    }
    return check_reply();
}

std::string DeviceRequest::command_hex() const {
    static constexpr char digits[] = "0123456789ABCDEF";
    const std::size_t n = std::min(command_.size(), kHexBytes);
    std::string text;
    text.reserve(n * 3);
    for (std::size_t i = 0; i < n; ++i) {
        if (i != 0) text += ' ';
        text += digits[command_[i] >> 4];
        text += digits[command_[i] & 0x0F];
    }
    return text;
}

bool DeviceRequest::check_reply() {
    // The request's own error comes before its reply: after fail, even a good reply reads as a
    // failure until clear_error.
    if (!set_last_error_from(error_)) return false;
    if (reply_.size() < 4) return true;
    const Byte type = reply_[2];
    if (type != kKxp10ErrorReply && type != kKxp20ErrorReply) return true;
    // A reply cut before its error byte reads it as 0, as the zero padding of
    // report routing would have made it.
    const u8 e = byte_at(reply_, 5);
    ErrorCode code;
    // Both later protocols share one error reply type, so the protocol given at construction picks
    // the table: error byte 12 is a known code for Tessaran but Kxp20UnknownError otherwise.
    if (type == kKxp10ErrorReply)
        code = kxp10_error(e);
    else if (protocol_ == static_cast<u32>(ProtocolKind::Tessaran))
        code = tessaran_error(e);
    else
        code = kxp20_error(e);
    // An error reply fails whatever its byte, 0 included; the raw byte goes along as the value, so
    // an unknown code can still be told apart.
    set_last_error(code, nullptr, e);
    return false;
}

std::vector<Byte>& DeviceRequest::reserve_reply(u32 n) {
    if (reply_.size() < n) reply_.resize(n, 0);
    return reply_;
}

std::vector<Byte> DeviceRequest::payload() const {
    if (reply_.size() < 5) return {};
    return std::vector<Byte>(reply_.begin() + 4, reply_.end());
}

u32 DeviceRequest::state() const {
    // Tested first because started_ stays set afterwards, and a dropped request may finish without
    // ever starting.
    if (finished_.load()) return 2;
    if (started_.load()) return 1;
    return 0;
}

std::shared_ptr<DeviceRequest> DeviceRequest::shared_from_this() {
    return std::enable_shared_from_this<DeviceRequest>::shared_from_this();
}

future<std::vector<Byte>> DeviceRequest::get_future() {
    return promise_.get_future();
}

bool DeviceRequest::matches(const std::vector<Byte>& report) const {
    const std::vector<Byte>& c = command_;
    const std::vector<Byte>& r = report;
    // An error reply carries its marker in byte 2 and the echo one place later: command 10 01 05
    // 1A is answered by 10 01 8F 05 1A. A report that fails here still goes through the plain
    // comparison below.
    if (r.size() >= 5 && c.size() >= 4) {
        if (r[2] == kKxp10ErrorReply) {
            // An error about a request to the receiver itself may come back
            // with device index 0.
            const bool index_ok = r[1] == c[1] || (c[1] == 0xFF && r[1] == 0);
            if (index_ok && r[3] == c[2] && r[4] == c[3]) return true;
        } else if (r[2] == kKxp20ErrorReply) {
            if (r[1] == c[1] && r[3] == c[2] && r[4] == c[3]) return true;
        }
    }
    // Without this, an empty report would read as zeros and match a command whose compared bytes
    // are all zero.
    if (c.empty() || r.empty()) return false;
    for (u64 i = 1; i <= 3; ++i) {
        if (byte_at(c, i) != byte_at(r, i)) return false;
    }
    for (u32 p : match_positions_) {
        // Positions count from the byte after the four header bytes, so position 2 compares byte
        // 6.
        const u64 at = static_cast<u64>(p) + 4;
        if (byte_at(c, at) != byte_at(r, at)) return false;
    }
    return true;
}

void DeviceRequest::set_reply(const std::vector<Byte>& bytes) {
    if (&bytes != &reply_) reply_ = bytes;
    // The finding must be copied at once, before another check on this thread overwrites the last
    // error.
    if (!check_reply()) record_last_error();
}

void DeviceRequest::complete(std::shared_ptr<DeviceRequest> self) {
    if (completed_.exchange(true)) return;
    if (check_reply())
        promise_.set_value(reply_);
    else
        promise_.set_exception(make_exception_for_error(get_last_error()));
    // This may drop the last reference and destroy the request, so no member may be touched after
    // it.
    self.reset();
}

void DeviceRequest::fail(ErrorCode code) {
    error_ = ErrorRecord{code, nullptr, 0, {}};
}

void DeviceRequest::record_last_error() {
    const ErrorRecord last = get_last_error();
    error_ = ErrorRecord{last.code, last.message, last.value, {}};
}

void DeviceRequest::clear_error() {
    error_ = ErrorRecord{};
}

void DeviceRequest::set_software_id(u8 id) {
    // Only the low nibble changes: 0x1A with id 5 becomes 0x15. matches compares this byte, so
    // replies to the former id stop matching.
    if (command_.size() > 3) command_[3] = static_cast<Byte>((command_[3] & 0xF0) | (id & 0x0F));
}

std::vector<Byte>& DeviceRequest::parameters() {
    if (parameters_.empty() && command_.size() >= 5)
        parameters_.assign(command_.begin() + 4, command_.end());
    return parameters_;
}

void DeviceRequest::adopt_command(const std::shared_ptr<DeviceRequest>& other) {
    // Only the command is taken over; futures, priority and match positions stay, so earlier
    // waiters get the answer to the newer command. Clearing the parameters makes the next
    // parameters() call rebuild them.
    if (other && other.get() != this) command_ = other->command_;
    parameters_.clear();
}

std::shared_ptr<DeviceRequest> DeviceRequest::make_ping(u8 software_id, u8 ping_byte,
                                                        u32 protocol) {
    Byte b4 = 0;
    Byte b6 = 0;
    std::vector<u32> positions;
    // For Kxp20 the ping byte travels in byte 6 and position 2 makes its echo part of the match;
    // for Tessaran it travels in byte 4 and is not compared.
    if (protocol == static_cast<u32>(ProtocolKind::Kxp20)) {
        b6 = ping_byte;
        positions.push_back(2);
    } else if (protocol == static_cast<u32>(ProtocolKind::Tessaran)) {
        b4 = ping_byte;
    }
    const std::vector<Byte> command{
        0x10, 0xFF, 0x00, static_cast<Byte>(0x10 | (software_id & 0x0F)), b4, 0x00, b6};
    return std::make_shared<DeviceRequest>(command, kRequestKindOrdinary, std::move(positions),
                                           protocol, 0);
}

} // namespace tarnic
