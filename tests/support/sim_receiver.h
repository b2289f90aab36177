#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/types.h"
#include "support/sim_hardware_device.h"

namespace tarnic::test {

// KXP++ 1.0 register access sub-ids.
inline constexpr Byte kSetShortRegister = 0x80;
inline constexpr Byte kGetShortRegister = 0x81;
inline constexpr Byte kSetLongRegister = 0x82;
inline constexpr Byte kGetLongRegister = 0x83;

// The requests a fault of the simulated receiver acts on: one sub-id and
// register, and where given request byte 4 (the page of a paged register)
// and byte 5.
struct SimRegister {
    SimRegister(Byte sub, Byte reg, std::optional<Byte> b4 = std::nullopt,
                std::optional<Byte> b5 = std::nullopt)
        : sub_id(sub), address(reg), byte4(b4), byte5(b5) {}

    Byte sub_id;
    Byte address;
    std::optional<Byte> byte4;
    std::optional<Byte> byte5;

    bool selects(const std::vector<Byte>& request) const;
};

// A multi-device receiver of the maker as its protocol device sees it: a
// simulated hardware device whose firmware answers KXP++ 1.0 register
// access from a register map the way a receiver does.
//
// - Set short register (0x80) stores the three value bytes, set long
//   register (0x82) the sixteen; both answer in a short report that echoes
//   the request and carries the register's write answer (a status byte, 0
//   unless set) in bytes 4 to 6.
// - Get short register (0x81) answers the three bytes in a short report, get
//   long register (0x83) the sixteen in a long report. A paged register
//   answers the page that request byte 4 (and, where the page has them,
//   byte 5) selects; its answer echoes the page in byte 4.
// - A register that does not exist answers the error reply InvalidAddress,
//   a page that does not exist InvalidValue, another sub-id InvalidSubid.
//   Requests to a paired device's index are answered from the same map,
//   echoing that index.
//
// Faults act per register and attempt: the n-th request that a fault
// selects (counted from when the fault was added) gets an error reply
// instead of the answer, or no answer at all. Notifications go out when a
// test asks. The register map has its own lock; it may be used from any
// thread.
class SimReceiver {
public:
    struct Options {
        std::string path = "sim:receiver#1";
        u32 product_id = 0xB212;
        std::string name = "Simulated receiver";
        std::chrono::milliseconds latency{0};
    };

    static std::shared_ptr<SimReceiver> create();
    static std::shared_ptr<SimReceiver> create(Options options);

    // The receiver's hardware device; closed until opened.
    const std::shared_ptr<SimHardwareDevice>& hardware() const { return device; }

    // ---- register map ----
    void set_short(Byte address, std::array<Byte, 3> value);
    std::optional<std::array<Byte, 3>> short_value(Byte address) const;
    // The first 16 bytes of `value`, zero-filled.
    void set_long(Byte address, std::vector<Byte> value);
    std::optional<std::array<Byte, 16>> long_value(Byte address) const;
    // Page `page` of a paged long register: the page byte, then `rest` (at
    // most 15 bytes, zero-filled). With `byte5`, only requests whose byte 5
    // is that value read it; the answer then holds the page, byte5 and at
    // most 14 bytes of `rest`.
    void set_page(Byte address, Byte page, std::vector<Byte> rest);
    void set_page(Byte address, Byte page, Byte byte5, std::vector<Byte> rest);
    // What a write to the register answers with in bytes 4 to 6.
    void set_write_answer(Byte address, std::array<Byte, 3> bytes);
    // The name of the device in pairing slot `slot`, as a receiver keeps it
    // in register 0xB5: whole on page 0x40 + slot (its length, then at most
    // 14 bytes), or, on a receiver of kind 0, in parts on page 0x61 + slot
    // (byte 5 the part: part 1 the length and 13 bytes, every further part 14
    // bytes). Names of up to 255 bytes, any byte value.
    void set_device_name(u32 slot, const std::string& name, bool in_parts);

    // ---- paired devices ----
    // A device of the maker paired in `slot` (device index slot + 1): its
    // own firmware (KXP++ 2.0, the standard features) answers the traffic
    // addressed to its index while it is connected. Nothing is announced:
    // the receiver announces its connected devices when asked to announce
    // them again (the write of 0x02 to register 0x02), before it
    // acknowledges that write; a device paired `late` is announced right
    // after the acknowledgement, once, and like the others from then on.
    // Registers 0x00 and 0x02 are made when missing; register 0x02 reads
    // the number of connected devices.
    void pair(u32 slot, u32 product_id, bool connected = true, bool late = false);
    SimFirmware& paired_firmware(u32 slot);
    // The link comes up or goes down, with the receiver's connection
    // notification.
    void connect(u32 slot);
    void disconnect(u32 slot);
    // Forgotten, with the receiver's unpairing notification.
    void unpair(u32 slot);
    // The connection notification of the slot as it is now.
    void announce(u32 slot);
    // Register 0x02 reads this count instead of the connected devices.
    void report_connected_count(std::optional<Byte> count);
    // An event of the paired device's feature, addressed to its index.
    void raise_paired_event(u32 slot, u8 feature_index, u8 function, std::vector<Byte> payload);
    // Writes of register 0x00 answer as usual but leave it unchanged, like a
    // receiver that does not keep the bits.
    void forget_register_zero(bool on);

    // ---- faults ----
    // The `attempts` requests (0: every one) from the `first`-th on that
    // `request` selects get the error reply with `code`, or no answer.
    void error_reply(SimRegister request, u8 code, u32 first = 1, u32 attempts = 1);
    void silence(SimRegister request, u32 first = 1, u32 attempts = 1);
    // Error replies about requests to the receiver itself carry device
    // index 0.
    void errors_from_index_zero(bool on);

    // ---- notifications ----
    // An unasked report: short (7 bytes) for up to three parameter bytes,
    // long (20 bytes) for more.
    void notify(Byte device_index, Byte sub_id, std::vector<Byte> params);

    // ---- observation ----
    // The register requests written to the receiver, in order.
    std::vector<std::vector<Byte>> requests() const;
    std::size_t request_count(const SimRegister& request) const;
    bool wait_for_requests(std::size_t n,
                           std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
    void clear_requests();

private:
    struct Registers;
    struct Key {};

    void add_fault(SimRule rule, SimRegister request, u32 first, u32 attempts);

public:
    SimReceiver(Options options, Key);

private:
    std::shared_ptr<Registers> registers;
    std::shared_ptr<SimHardwareDevice> device;
};

} // namespace tarnic::test
