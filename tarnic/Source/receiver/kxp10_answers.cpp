#include <algorithm>
#include <utility>

#include "async/executors.h"
#include "device/device_interface.h"
#include "receiver/kxp10_access.h"
#include "receiver/kxp10_command.h"

// The asynchronous register reads and writes: each queues one request and
// decodes its answer in a continuation on the thread that completes it. The
// answers are not judged: a missing byte reads as 0.

namespace tarnic {

using namespace kxp10;

namespace {

constexpr Byte kPairingPage = 0x20;
constexpr Byte kTavrelPairingPage = 0x51;

constexpr std::size_t kDfuParameters = 3;
constexpr std::size_t kFirmwareDataLength = 5;

u32 be16(const Bytes& r, std::size_t at) {
    return static_cast<u32>(r[at]) << 8 | r[at + 1];
}

KXP10Command::DfuControlInfo dfu_control_of(Bytes answer) {
    const Bytes r = normalised(std::move(answer), kLongLength);
    KXP10Command::DfuControlInfo info;
    info.enabled = (r[4] & 0x01) != 0;
    info.param1 = r[6];
    info.param2 = r[7];
    return info;
}

PairingInfo pairing_info_of(Bytes answer) {
    const Bytes r = normalised(std::move(answer), kLongLength);
    PairingInfo info;
    info.field1 = r[11];
    info.field2 = r[9];
    info.field3 = be16(r, 7);
    return info;
}

TavrelPairing::Info tavrel_pairing_info_of(Bytes answer) {
    const Bytes r = normalised(std::move(answer), kLongLength);
    TavrelPairing::Info info;
    info.field1 = r[14];
    info.field2 = r[5] & 0x0F;
    info.field3 = r[6] | static_cast<u32>(r[7]) << 8;
    info.field4 = r[15];
    info.field5 = r[16] == 0x00;
    info.field6 = be16(r, 8) << 16 | be16(r, 10);
    info.field7 = r[12];
    info.field8 = r[13];
    return info;
}

KXP10Command::ReceiverConnectionStateResponse connection_state_of(Bytes answer) {
    const Bytes r = normalised(std::move(answer), kShortLength);
    KXP10Command::ReceiverConnectionStateResponse state;
    state.connected_count = r[5];
    state.field2 = r[6];
    return state;
}

KXP10Command::ReceiverFirmwareInfo firmware_info_of(Bytes answer) {
    const Bytes r = normalised(std::move(answer), kLongLength);
    KXP10Command::ReceiverFirmwareInfo info;
    info.field1 = r[4];
    info.field2 = r[5];
    info.field3 = r[6];
    info.field4 = be16(r, 7);
    info.data.assign(r.begin() + 9, r.begin() + 9 + kFirmwareDataLength);
    return info;
}

// From byte 4 up to the first zero byte, or to the end of the answer as it
// came.
Bytes register_fb_of(const Bytes& r) {
    if (r.size() <= 4) return {};
    const auto from = r.begin() + 4;
    return Bytes(from, std::find(from, r.end(), Byte{0}));
}

} // namespace

future<KXP10Command::DfuControlInfo>
KXP10Command::read_dfu_control(std::shared_ptr<IDevice> device) {
    if (!device)
        return refused<DfuControlInfo>(
            "null device pointer passed to KXP10Command::read_dfu_control!");
    return queue(*device, short_request(kReceiver, kGetLongRegister, kDfuControl),
                 immediate_executor())
        .then([](future<Bytes> done) { return dfu_control_of(done.get()); }, "read_dfu_control");
}

future<void> KXP10Command::set_dfu_control(std::shared_ptr<IDevice> device, u8 control,
                                           std::vector<Byte> parameters) {
    if (!device)
        return refused<void>("null device pointer passed to KXP10Command::set_dfu_control!");
    Bytes values{control, 0x00, 0x00, 0x00};
    const std::size_t taken = std::min(parameters.size(), kDfuParameters);
    values.insert(values.end(), parameters.begin(),
                  parameters.begin() + static_cast<std::ptrdiff_t>(taken));
    return device->send_command_async(long_write(kDfuControl, values));
}

future<PairingInfo> KXP10Command::read_pairing_info(std::shared_ptr<IDevice> device, u8 index) {
    if (!device)
        return refused<PairingInfo>(
            "null device pointer passed to KXP10Command::read_pairing_info!");
    const Byte page = static_cast<Byte>(kPairingPage + index);
    return queue(*device, short_request(kReceiver, kGetLongRegister, kPairingRegister, page),
                 immediate_executor(), kPageMatched)
        .then([](future<Bytes> done) { return pairing_info_of(done.get()); }, "read_pairing_info");
}

future<TavrelPairing::Info> KXP10Command::tavrel_read_pairing_info(std::shared_ptr<IDevice> device,
                                                                   u8 index) {
    if (!device) return refused<TavrelPairing::Info>(kNullDevice);
    const Byte page = static_cast<Byte>(kTavrelPairingPage + index);
    return queue(*device, short_request(kReceiver, kGetLongRegister, kPairingRegister, page),
                 immediate_executor(), kPageMatched)
        .then([](future<Bytes> done) { return tavrel_pairing_info_of(done.get()); },
              "tavrel_read_pairing_info");
}

future<KXP10Command::ReceiverConnectionStateResponse>
KXP10Command::read_receiver_connection_state(std::shared_ptr<IDevice> device) {
    if (!device) return refused<ReceiverConnectionStateResponse>(kNullDevice);
    return queue(*device, short_request(kReceiver, kGetShortRegister, kConnectionState),
                 immediate_executor())
        .then([](future<Bytes> done) { return connection_state_of(done.get()); },
              "read_receiver_connection_state");
}

future<void> KXP10Command::set_receiver_connection_state(std::shared_ptr<IDevice> device,
                                                         u8 action) {
    if (!device) return refused<void>(kNullDevice);
    const Byte value = static_cast<Byte>((action * 2) & 0xFF);
    return queue(*device, short_request(kReceiver, kSetShortRegister, kConnectionState, value),
                 immediate_executor())
        .then([](future<Bytes> done) { done.get(); }, "set_receiver_connection_state");
}

future<KXP10Command::ReceiverFirmwareInfo>
KXP10Command::read_receiver_firmware_info(std::shared_ptr<IDevice> device, u8 selector) {
    if (!device) return refused<ReceiverFirmwareInfo>(kNullDevice);
    return queue(*device, short_request(kReceiver, kGetLongRegister, kFirmwareInfo, selector),
                 immediate_executor())
        .then([](future<Bytes> done) { return firmware_info_of(done.get()); }, "");
}

future<std::vector<Byte>> KXP10Command::read_register_fb(std::shared_ptr<IDevice> device) {
    if (!device) return refused<Bytes>(kNullDevice);
    return queue(*device, short_request(kReceiver, kGetLongRegister, kRegisterFB),
                 immediate_executor())
        .then([](future<Bytes> done) { return register_fb_of(done.get()); }, "");
}

} // namespace tarnic
