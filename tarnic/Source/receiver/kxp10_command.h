#pragma once

#include <memory>
#include <string>
#include <vector>

#include "async/future.h"
#include "async/types.h"
#include "receiver/receiver_interface.h"

namespace tarnic {

class IDevice;

// KXP++ 1.0 register access to a receiver: every operation builds one
// register request (or a short chain of them), queues it on the receiver's
// protocol device and waits for the answer or hands back a future of it.
//
// Synchronous operations return false with the calling thread's last error
// set; they never throw and refuse to wait on a thread that must not block
// (CannotPerformBlockingWriteOnReadThread). Asynchronous operations carry
// failures in their future. A null device, or a null out-pointer that an
// operation needs, is refused with Kxp10InvalidParamValue and sends nothing.
class KXP10Command {
public:
    KXP10Command() = delete;

    // Firmware-update control (long register 0xF5).
    struct DfuControlInfo {
        bool enabled = false;
        u32 param1 = 30;
        u32 param2 = 1;

        friend bool operator==(const DfuControlInfo&, const DfuControlInfo&) = default;
    };

    // Connection state (short register 0x02).
    struct ReceiverConnectionStateResponse {
        // Devices the receiver reports as connected.
        u32 connected_count = 0;
        u32 field2 = 0;

        friend bool operator==(const ReceiverConnectionStateResponse&,
                               const ReceiverConnectionStateResponse&) = default;
    };

    // Firmware information (long register 0xF4), passed on whole.
    struct ReceiverFirmwareInfo {
        u32 field1 = 0;
        u32 field2 = 0;
        u32 field3 = 0;
        u32 field4 = 0;
        std::vector<Byte> data;

        friend bool operator==(const ReceiverFirmwareInfo&, const ReceiverFirmwareInfo&) = default;
    };

    // A paired device's name (long register 0xB5). `name` holds the bytes as
    // received, zero bytes included. `length` is the full length a receiver
    // of kind 0 announces in the first part; 0 otherwise.
    struct ReceiverPairedDeviceNameResponse {
        std::string name;
        u32 length = 0;

        friend bool operator==(const ReceiverPairedDeviceNameResponse&,
                               const ReceiverPairedDeviceNameResponse&) = default;
    };

    // ---- synchronous ----

    // Short register 0xB2 with the action byte.
    static bool set_register_b2_action1(std::shared_ptr<IDevice> device);
    static bool set_register_b2_action2(std::shared_ptr<IDevice> device);
    static bool set_register_b2_action3(std::shared_ptr<IDevice> device, u8 value);
    static bool set_register_b2_action7(std::shared_ptr<IDevice> device);
    // Long register 0xB3: one activity byte per pairing slot (answer bytes 4
    // to 9); empty on failure.
    static std::vector<Byte> read_register_b3(std::shared_ptr<IDevice> device);
    // `value` (may be null) receives answer byte 4, or 0 on failure.
    static bool read_register_c0(std::shared_ptr<IDevice> device, u32* value);
    static bool set_register_c0(std::shared_ptr<IDevice> device, u8 p0, u8 p1);
    // `address`: six hexadecimal values separated by ':', written in reverse
    // order. Fewer than six values are refused; more are ignored.
    static bool set_register_c1_action1(std::shared_ptr<IDevice> device, std::string address, u8 p0,
                                        u8 p1);
    static bool set_register_c1_action2(std::shared_ptr<IDevice> device);
    static bool set_register_c1_action3(std::shared_ptr<IDevice> device, u8 value);
    // Short register 0xF0 of the device at `device_index`.
    static bool set_register_f0(std::shared_ptr<IDevice> device, u8 device_index, u8 p0, u8 p1,
                                u8 p2);
    // Up to 16 data bytes; `status` (required) receives answer byte 4.
    static bool set_register_f7(std::shared_ptr<IDevice> device, std::vector<Byte> data,
                                u8* status);
    static bool set_register_f8(std::shared_ptr<IDevice> device, std::vector<Byte> data,
                                u8* status);
    // The three bytes of short register 0xF9; all three pointers required.
    static bool read_register_f9(std::shared_ptr<IDevice> device, u8* b0, u8* b1, u8* b2);
    static bool set_register_f9(std::shared_ptr<IDevice> device, u8 value);
    static bool set_register_fa(std::shared_ptr<IDevice> device, u8 value);
    // Sets bit `bit` (modulo 32; bits 8 and above leave the register as it
    // was) of the first byte of short register 0x03: a read, then a write.
    static bool set_register_03_bit(std::shared_ptr<IDevice> device, u32 bit);
    // Waits for short_register_bit_operation_async.
    static bool short_register_bit_operation(std::shared_ptr<IDevice> device, u8 address, u8 set0,
                                             u8 set1, u8 set2, u8 clear0, u8 clear1, u8 clear2);

    // ---- asynchronous ----

    static future<DfuControlInfo> read_dfu_control(std::shared_ptr<IDevice> device);
    // Completes once the report is written; the receiver's answer is not
    // awaited. At most three parameter bytes are sent.
    static future<void> set_dfu_control(std::shared_ptr<IDevice> device, u8 control,
                                        std::vector<Byte> parameters);
    // Page 0x20 + index of long register 0xB5.
    static future<PairingInfo> read_pairing_info(std::shared_ptr<IDevice> device, u8 index);
    // Page 0x51 + index of long register 0xB5.
    static future<TavrelPairing::Info> tavrel_read_pairing_info(std::shared_ptr<IDevice> device,
                                                                u8 index);
    // The name of the device in pairing slot `index`. On a receiver of kind
    // 0, part 0 reads every part and joins them; any other part, or another
    // kind of receiver, gives one answer's record.
    static future<ReceiverPairedDeviceNameResponse>
    read_receiver_paired_device_name(std::shared_ptr<IDevice> device, u32 index, u32 part);
    static future<ReceiverConnectionStateResponse>
    read_receiver_connection_state(std::shared_ptr<IDevice> device);
    // Writes the low eight bits of action * 2.
    static future<void> set_receiver_connection_state(std::shared_ptr<IDevice> device, u8 action);
    static future<ReceiverFirmwareInfo> read_receiver_firmware_info(std::shared_ptr<IDevice> device,
                                                                    u8 selector);
    // Long register 0xFB: the answer bytes from byte 4 up to the first zero.
    static future<std::vector<Byte>> read_register_fb(std::shared_ptr<IDevice> device);
    // Reads short register `address` and writes back (byte and not clear)
    // or set, for its three bytes, only when that changes them.
    static future<void> short_register_bit_operation_async(std::shared_ptr<IDevice> device,
                                                           u8 address, u8 set0, u8 set1, u8 set2,
                                                           u8 clear0, u8 clear1, u8 clear2);

    // ---- parsing ----

    // One byte per ':'-separated piece: leading blanks skipped, a sign and a
    // 0x prefix accepted, hexadecimal digits up to the first other
    // character, none read as 0, the low eight bits kept. Never throws.
    static std::vector<Byte> parse_address(std::string text);
    // The pieces of `text` between occurrences of `separator`, taken
    // literally: a piece before an occurrence is kept even when empty, the
    // one after the last only when not empty; without an occurrence (or
    // with an empty separator) the whole text is the one piece.
    static std::vector<std::string> split(std::string text, std::string separator);
};

} // namespace tarnic
