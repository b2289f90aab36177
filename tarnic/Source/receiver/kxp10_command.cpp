#include "receiver/kxp10_command.h"

#include <exception>
#include <utility>

#include "device/device_interface.h"
#include "receiver/answer_wait.h"
#include "receiver/kxp10_access.h"

// The synchronous register commands. The asynchronous ones and their answers
// are in kxp10_answers.cpp, the chains of requests in kxp10_chains.cpp, the
// address text in kxp10_address.cpp.

namespace tarnic {

using namespace kxp10;

namespace {

constexpr std::size_t kSlots = 6;
constexpr std::size_t kAddressLength = 6;

Bytes b2_action(Byte action, Byte value = 0) {
    return short_request(kReceiver, kSetShortRegister, kPairingActions, action, value);
}

bool long_write_with_status(const std::shared_ptr<IDevice>& device, Byte address, const Bytes& data,
                            u8* status) {
    if (!device) return refuse(kNullDevice);
    if (!status) return refuse("null status pointer passed to KXP10Command!");
    const Bytes answer = answer_to(*device, long_write(address, data));
    if (!judged_b(answer, address)) return false;
    *status = answer[4];
    return true;
}

} // namespace

bool KXP10Command::set_register_b2_action1(std::shared_ptr<IDevice> device) {
    return command_a(device, b2_action(0x01));
}

bool KXP10Command::set_register_b2_action2(std::shared_ptr<IDevice> device) {
    return command_a(device, b2_action(0x02));
}

bool KXP10Command::set_register_b2_action3(std::shared_ptr<IDevice> device, u8 value) {
    return command_a(device, b2_action(0x03, value));
}

bool KXP10Command::set_register_b2_action7(std::shared_ptr<IDevice> device) {
    return command_a(device, b2_action(0x07));
}

std::vector<Byte> KXP10Command::read_register_b3(std::shared_ptr<IDevice> device) {
    if (!device) {
        refuse(kNullDevice);
        return {};
    }
    const Bytes answer = answer_to(*device, short_request(kReceiver, kGetLongRegister, kActivity));
    if (answer.empty()) return {};
    if (answer.size() < 4 + kSlots) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return {};
    }
    return Bytes(answer.begin() + 4, answer.begin() + 4 + kSlots);
}

bool KXP10Command::read_register_c0(std::shared_ptr<IDevice> device, u32* value) {
    if (!device) return refuse(kNullDevice);
    const Bytes answer =
        answer_to(*device, short_request(kReceiver, kGetShortRegister, kRegisterC0));
    const bool ok = judged_a(answer);
    if (value) *value = ok ? answer[4] : 0;
    return ok;
}

bool KXP10Command::set_register_c0(std::shared_ptr<IDevice> device, u8 p0, u8 p1) {
    return command_a(device, short_request(kReceiver, kSetShortRegister, kRegisterC0, p0, p1));
}

bool KXP10Command::set_register_c1_action1(std::shared_ptr<IDevice> device, std::string address,
                                           u8 p0, u8 p1) {
    if (!device) return refuse(kNullDevice);
    const Bytes parsed = parse_address(std::move(address));
    if (parsed.size() < kAddressLength)
        return refuse("address of fewer than six bytes passed to KXP10Command!");
    // The receiver takes the address bytes in the reverse order of the text.
    Bytes values{0x01, 0x00};
    for (std::size_t i = kAddressLength; i-- > 0;)
        values.push_back(parsed[i]);
    values.push_back(p0);
    values.push_back(p1);
    return command_a(device, long_write(kRegisterC1, values));
}

bool KXP10Command::set_register_c1_action2(std::shared_ptr<IDevice> device) {
    return command_a(device, long_write(kRegisterC1, {0x02}));
}

bool KXP10Command::set_register_c1_action3(std::shared_ptr<IDevice> device, u8 value) {
    return command_a(device, long_write(kRegisterC1, {0x03, value}));
}

bool KXP10Command::set_register_f0(std::shared_ptr<IDevice> device, u8 device_index, u8 p0, u8 p1,
                                   u8 p2) {
    // A request that ends without an answer is a failure here like
    // everywhere else.
    return command_a(device,
                     short_request(device_index, kSetShortRegister, kRegisterF0, p0, p1, p2));
}

bool KXP10Command::set_register_f7(std::shared_ptr<IDevice> device, std::vector<Byte> data,
                                   u8* status) {
    return long_write_with_status(device, kRegisterF7, data, status);
}

bool KXP10Command::set_register_f8(std::shared_ptr<IDevice> device, std::vector<Byte> data,
                                   u8* status) {
    return long_write_with_status(device, kRegisterF8, data, status);
}

bool KXP10Command::read_register_f9(std::shared_ptr<IDevice> device, u8* b0, u8* b1, u8* b2) {
    if (!device) return refuse(kNullDevice);
    if (!b0 || !b1 || !b2) return refuse("null byte pointer passed to KXP10Command!");
    const Bytes answer =
        answer_to(*device, short_request(kReceiver, kGetShortRegister, kRegisterF9));
    if (!judged_b(answer, kRegisterF9)) return false;
    *b0 = answer[4];
    *b1 = answer[5];
    *b2 = answer[6];
    return true;
}

bool KXP10Command::set_register_f9(std::shared_ptr<IDevice> device, u8 value) {
    return command_b(device, short_request(kReceiver, kSetShortRegister, kRegisterF9, value));
}

bool KXP10Command::set_register_fa(std::shared_ptr<IDevice> device, u8 value) {
    return command_b(device, short_request(kReceiver, kSetShortRegister, kRegisterFA, value));
}

bool KXP10Command::set_register_03_bit(std::shared_ptr<IDevice> device, u32 bit) {
    if (!device) return refuse(kNullDevice);
    const Bytes read = answer_to(*device, short_request(kReceiver, kGetShortRegister, kRegister03));
    if (!judged_a(read)) return false;
    const u32 shift = bit % 32;
    const Byte first = shift < 8 ? static_cast<Byte>(read[4] | (1u << shift)) : read[4];
    return judged_a(answer_to(*device, short_request(kReceiver, kSetShortRegister, kRegister03,
                                                     first, read[5], read[6])));
}

bool KXP10Command::short_register_bit_operation(std::shared_ptr<IDevice> device, u8 address,
                                                u8 set0, u8 set1, u8 set2, u8 clear0, u8 clear1,
                                                u8 clear2) {
    if (!device) return refuse(kNullDevice);
    // Its first continuation runs on the device's job queue: that thread
    // must not wait for it.
    if (!may_wait_for_answer()) return false;
    try {
        return wait_result(short_register_bit_operation_async(std::move(device), address, set0,
                                                              set1, set2, clear0, clear1, clear2));
    } catch (...) {
        note_escaped_failure(std::current_exception());
    }
    return false;
}

} // namespace tarnic
