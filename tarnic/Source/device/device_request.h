#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "async/error_record.h"
#include "async/future.h"
#include "async/types.h"
#include "device/error_code.h"

namespace tarnic {

class DeviceRequest;

// Request kinds and flags.
inline constexpr u32 kRequestKindOrdinary = 0;
inline constexpr u32 kRequestKindCacheable = 1;
inline constexpr u32 kRequestFlagNoReply = 0x1;
inline constexpr u32 kRequestFlagProbeFirst = 0x2;

// Report byte 2 of an error reply.
inline constexpr Byte kKxp10ErrorReply = 0x8F;
inline constexpr Byte kKxp20ErrorReply = 0xFF;

// The software id that a blocking request (Device::send_request) went out
// and was answered with: a request is sent again under another id after an
// exchange that got no reply, so this may be neither the id it was built
// with nor the device's id by now. Made by the caller around its request:
// the first blocking request of a device on this thread while the frame is
// the innermost one fills it; it stays kUnknownSoftwareId for a device that
// does not tell.
inline constexpr u32 kUnknownSoftwareId = 0xFFFFFFFFu;
class AnsweredSoftwareId {
public:
    AnsweredSoftwareId();
    ~AnsweredSoftwareId();
    AnsweredSoftwareId(const AnsweredSoftwareId&) = delete;
    AnsweredSoftwareId& operator=(const AnsweredSoftwareId&) = delete;

    u32 value() const { return value_; }
    // Called by the device once a blocking request completed.
    static void record(u32 id);

private:
    AnsweredSoftwareId* outer_;
    u32 value_ = kUnknownSoftwareId;
};

// What a waiter may do with a request.
class IRequestControl {
public:
    virtual ~IRequestControl() = default;
    // Blocks until the request completed (no time-out), then check_reply.
    // Never throws.
    virtual bool wait() = 0;
    // The command as upper-case hexadecimal byte pairs separated by blanks, at
    // most the first 32 bytes. A returned string: safe on any thread.
    virtual std::string command_hex() const = 0;
};

class IDeviceRequest : public IRequestControl {
public:
    ~IDeviceRequest() override = default;
    virtual const std::vector<Byte>& command() const = 0;
    // True when the request has no error of its own and its reply is no error
    // reply; otherwise false with the calling thread's last error set. Always
    // overwrites the calling thread's last error.
    virtual bool check_reply() = 0;
    // Grows the reply to `n` bytes with zero bytes when it is shorter.
    virtual std::vector<Byte>& reserve_reply(u32 n) = 0;
    virtual std::vector<Byte>& reply() = 0;
    // The reply from byte 4 on; empty for a reply of fewer than 5 bytes.
    virtual std::vector<Byte> payload() const = 0;
    // Marks the request superseded; returns the previous value.
    virtual bool set_continued() = 0;
    // 0 pending, 1 started, 2 finished.
    virtual u32 state() const = 0;
    virtual bool is_continued() const = 0;
    // True once the device finished the request, whatever the outcome.
    virtual bool is_cancelled() const = 0;
    // std::bad_weak_ptr when no owner is left.
    virtual std::shared_ptr<DeviceRequest> shared_from_this() = 0;
    // Every call gives another future on the same result.
    virtual future<std::vector<Byte>> get_future() = 0;
};

// One request/response exchange with a protocol device.
//
// The request has no lock of its own. The device calls matches, set_reply and
// reads reply and error only under its reply mutex (or after the reply
// mutex's hand-over), and finishes the request under its write mutex; start,
// finish and set_continued are atomic so that each happens once.
class DeviceRequest final : public IDeviceRequest,
                            public std::enable_shared_from_this<DeviceRequest> {
public:
    // A kind of 1 is stored as 0 for a command whose byte 2 is 0x80 or above
    // (register requests and error sub-ids are never answered from a cache).
    DeviceRequest(const std::vector<Byte>& command, u32 kind,
                  const std::vector<u32>& match_positions, u32 protocol, u32 flags = 0);
    DeviceRequest(const std::vector<Byte>& command, u32 kind, std::vector<u32>&& match_positions,
                  u32 protocol, u32 flags = 0);
    DeviceRequest(const DeviceRequest&) = delete;
    DeviceRequest& operator=(const DeviceRequest&) = delete;
    // A request dropped before completion fails its futures with
    // DeviceRemoved, never with a broken promise.
    ~DeviceRequest() override;

    bool wait() override;
    std::string command_hex() const override;
    const std::vector<Byte>& command() const override { return command_; }
    bool check_reply() override;
    std::vector<Byte>& reserve_reply(u32 n) override;
    std::vector<Byte>& reply() override { return reply_; }
    std::vector<Byte> payload() const override;
    bool set_continued() override { return continued_.exchange(true); }
    u32 state() const override;
    bool is_continued() const override { return continued_.load(); }
    bool is_cancelled() const override { return finished_.load(); }
    std::shared_ptr<DeviceRequest> shared_from_this() override;
    future<std::vector<Byte>> get_future() override;

    // Whether `report` answers this request. Byte 0 is never compared; error
    // replies (0x8F, 0xFF in byte 2) match on their echo of bytes 2 and 3.
    bool matches(const std::vector<Byte>& report) const;
    // Stores the reply, checks it and keeps a failure as the request's error.
    void set_reply(const std::vector<Byte>& bytes);
    // Completes the futures with the reply or the exception of the error; a
    // second call does nothing. `self` keeps the request alive meanwhile.
    void complete(std::shared_ptr<DeviceRequest> self);
    void fail(ErrorCode code);
    // The calling thread's last error (code, message, value) becomes the
    // request's error.
    void record_last_error();
    void clear_error();
    const ErrorRecord& error() const { return error_; }
    // Writes `id` into the low nibble of command byte 3.
    void set_software_id(u8 id);
    // The command's bytes from index 4, kept once made.
    std::vector<Byte>& parameters();
    // Takes over another request's command.
    void adopt_command(const std::shared_ptr<DeviceRequest>& other);
    const std::vector<u32>& match_positions() const { return match_positions_; }

    // Atomic transitions; each returns the previous value.
    bool start() { return started_.exchange(true); }
    bool finish() { return finished_.exchange(true); }

    void set_sent(bool sent) { sent_.store(sent); }
    bool is_sent() const { return sent_.load(); }
    u32 kind() const { return kind_.load(); }
    void set_kind(u32 kind) { kind_.store(kind); }
    u32 flags() const { return flags_; }
    std::int32_t priority() const { return priority_.load(); }
    // The device sets it to the priority it queues the request with.
    void set_priority(std::int32_t priority) { priority_.store(priority); }
    u32 protocol() const { return protocol_; }

    // The liveness probe: root feature function 1 echoing `ping_byte`.
    static std::shared_ptr<DeviceRequest> make_ping(u8 software_id, u8 ping_byte, u32 protocol);

private:
    promise<std::vector<Byte>> promise_;
    std::vector<Byte> command_;
    std::vector<Byte> parameters_;
    std::atomic<u32> kind_;
    std::vector<u32> match_positions_;
    std::vector<Byte> reply_;
    ErrorRecord error_;
    std::atomic<bool> finished_{false};
    std::atomic<bool> started_{false};
    std::atomic<bool> sent_{false};
    std::atomic<bool> continued_{false};
    std::atomic<bool> completed_{false};
    std::atomic<std::int32_t> priority_{0};
    u32 flags_;
    u32 protocol_;
};

} // namespace tarnic
