#pragma once

#include <array>
#include <cstddef>
#include <exception>
#include <memory>
#include <vector>

#include "async/error_record.h"
#include "async/executor.h"
#include "async/future.h"
#include "async/types.h"
#include "device/failed_future.h"
#include "device/tarnic_exceptions.h"

namespace tarnic {

class IDevice;

// What every KXP++ 1.0 register operation shares: the request forms, the
// exchange with the receiver's device, the two ways a synchronous operation
// judges its answer, and the refusals.
namespace kxp10 {

using Bytes = std::vector<Byte>;

inline constexpr Byte kShortReport = 0x10;
inline constexpr Byte kLongReport = 0x11;
// Device index of the receiver itself.
inline constexpr Byte kReceiver = 0xFF;

inline constexpr Byte kSetShortRegister = 0x80;
inline constexpr Byte kGetShortRegister = 0x81;
inline constexpr Byte kSetLongRegister = 0x82;
inline constexpr Byte kGetLongRegister = 0x83;

// The receiver's registers.
inline constexpr Byte kRegister03 = 0x03;
inline constexpr Byte kConnectionState = 0x02;
inline constexpr Byte kPairingActions = 0xB2;
inline constexpr Byte kActivity = 0xB3;
inline constexpr Byte kPairingRegister = 0xB5;
inline constexpr Byte kRegisterC0 = 0xC0;
inline constexpr Byte kRegisterC1 = 0xC1;
inline constexpr Byte kRegisterF0 = 0xF0;
inline constexpr Byte kFirmwareInfo = 0xF4;
inline constexpr Byte kDfuControl = 0xF5;
inline constexpr Byte kRegisterF7 = 0xF7;
inline constexpr Byte kRegisterF8 = 0xF8;
inline constexpr Byte kRegisterF9 = 0xF9;
inline constexpr Byte kRegisterFA = 0xFA;
inline constexpr Byte kRegisterFB = 0xFB;

inline constexpr std::size_t kShortLength = 7;
inline constexpr std::size_t kLongLength = 20;
inline constexpr std::size_t kLongValueLength = 16;

// Reads of the paged register 0xB5 also match the page echoed in answer
// byte 4.
inline const std::vector<u32> kPageMatched{0};

inline constexpr const char* kNullDevice = "null device pointer passed to KXP10Command!";

// The short form, 7 bytes: report 0x10, device index, sub-id, register, the
// three parameter bytes.
Bytes short_request(Byte index, Byte sub_id, Byte address, Byte p0 = 0, Byte p1 = 0, Byte p2 = 0);
// A set long register to the receiver, 20 bytes: the first 16 bytes of
// `values`, the rest 0.
Bytes long_write(Byte address, const Bytes& values);

// Sets the last error Kxp10InvalidParamValue with `message`; false.
bool refuse(const char* message);

// The asynchronous form of the refusal: the last error as refuse sets it,
// and a future failed with it.
template <class T>
future<T> refused(const char* message) {
    refuse(message);
    return failed_future<T>(TarnicExceptionKxp10InvalidParamValue(message, 0));
}

// The thread's last error for an exception that a wait let through (a
// future_error, a std::bad_weak_ptr from a device being destroyed, ...).
void note_escaped_failure(const std::exception_ptr& error);

// Queues `request` (ordinary kind, `match` as the extra match positions)
// and waits for the answer on the calling thread. Empty on failure, with the
// thread's last error holding the failure (NoResponse when the wait recorded
// none); a successful answer leaves it at Success. Nothing thrown leaves it,
// and a thread that must not block is refused before anything is sent.
Bytes answer_to(IDevice& device, const Bytes& request, const std::vector<u32>& match = {});

// The two ways an answer of a synchronous operation is judged. A: a failed
// exchange keeps its error; shorter than 7 bytes is CommandResponseTooShort.
// B: the same, and an answer about another register than `address` is
// CommandResponseInvalid.
bool judged_a(const Bytes& answer);
bool judged_b(const Bytes& answer, Byte address);

// A null device is refused (kNullDevice); otherwise the exchange, judged by
// convention A or B.
bool command_a(const std::shared_ptr<IDevice>& device, const Bytes& request);
bool command_b(const std::shared_ptr<IDevice>& device, const Bytes& request);

// Queues `request` and gives its answer future `continuations` as executor.
future<Bytes> queue(IDevice& device, const Bytes& request, const executor& continuations,
                    const std::vector<u32>& match = {});

// `answer` cut to, or zero-filled up to, `n` bytes.
Bytes normalised(Bytes answer, std::size_t n);

// KXP10Command::short_register_bit_operation_async, telling whether it wrote:
// false when the register already held the bits.
future<bool> bit_operation_wrote(std::shared_ptr<IDevice> device, u8 address,
                                 std::array<Byte, 3> set, std::array<Byte, 3> clear);

} // namespace kxp10
} // namespace tarnic
