#pragma once

#include <memory>
#include <string>
#include <vector>

#include "async/future.h"
#include "async/types.h"
#include "receiver/receiver_interface.h"

namespace tarnic {

class IDevice;

// A receiver with no receiver behind it, for objects that must answer as one:
// every operation answers at once, without a request, a thread switch or a
// last error. Queries give neutral values, commands succeed, asynchronous
// reads are ready with a default record, and out-parameters stay as the
// caller set them. Nothing is ever published. `device` is left to the class
// that derives from it.
class ReceiverStub : public IReceiver {
public:
    ~ReceiverStub() override = default;

    std::vector<std::shared_ptr<IDevice>> devices() override { return {}; }
    bool refresh_activity() override { return true; }
    u32 slot_count() override { return 0; }
    u32 pairing_info(int /*index*/) override { return 0; }
    // No receiver-type test (0, 1 or 2) holds for a stub.
    u32 receiver_kind() override { return 3; }
    bool is_locking_open() override { return false; }
    bool set_register_b2_action1() override { return true; }
    bool set_register_b2_action7() override { return true; }
    bool set_register_b2_action2() override { return true; }
    bool set_register_action3(u8 /*value*/) override { return true; }
    bool read_register_c0(u32* /*value*/) override { return true; }
    bool set_register_c0(u8 /*first*/, u8 /*second*/) override { return true; }
    bool set_register_c1_action1(std::string /*address*/, u8 /*p0*/, u8 /*p1*/) override {
        return true;
    }
    bool set_register_c1_action2() override { return true; }
    bool set_register_c1_action3(u8 /*value*/) override { return true; }
    bool set_register_f0(u8 /*device_index*/, u8 /*p0*/, u8 /*p1*/, u8 /*p2*/) override {
        return true;
    }
    future<DfuControlInfo> read_dfu_control() override;
    future<void> set_dfu_control(u8 control, std::vector<Byte> parameters) override;
    bool set_register_f7(std::vector<Byte> /*data*/, u8* /*status*/) override { return true; }
    bool set_register_f8(std::vector<Byte> /*data*/, u8* /*status*/) override { return true; }
    bool read_register_f9(u8* /*b0*/, u8* /*b1*/, u8* /*b2*/) override { return true; }
    bool set_register_f9(u8 /*value*/) override { return true; }
    bool set_register_fa(u8 /*value*/) override { return true; }
    future<std::vector<Byte>> read_register_fb_async() override;
    bool read_register_fb(std::vector<Byte>* /*bytes*/) override { return true; }
    future<FirmwareInfo> read_firmware_info_async(u8 selector) override;
};

} // namespace tarnic
