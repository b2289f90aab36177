#include "receiver/receiver_stub.h"

namespace tarnic {

future<IIReceiver::DfuControlInfo> ReceiverStub::read_dfu_control() {
    return make_ready_future(DfuControlInfo{});
}

future<void> ReceiverStub::set_dfu_control(u8 /*control*/, std::vector<Byte> /*parameters*/) {
    return make_ready_future();
}

future<std::vector<Byte>> ReceiverStub::read_register_fb_async() {
    return make_ready_future(std::vector<Byte>{});
}

future<IIReceiver::FirmwareInfo> ReceiverStub::read_firmware_info_async(u8 /*selector*/) {
    return make_ready_future(FirmwareInfo{});
}

} // namespace tarnic
