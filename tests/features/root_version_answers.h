#pragma once

#include <atomic>

#include "async/types.h"
#include "support/sim_firmware.h"
#include "support/sim_hardware_device.h"

namespace tarnic::test {

// The root feature's look-up of feature `id` answered by the test: its index
// and `version`, or an error reply while `fails` is set; every look-up is
// counted. For the classes that read their own version.
struct RootVersionAnswers {
    std::atomic<bool> fails{false};
    std::atomic<int> lookups{0};

    void install(SimHardwareDevice& sim, u16 id, u8 index, u8 version) {
        sim.firmware().set_handler(0x0000, 0, [this, id, index, version](const SimCall& c) {
            ++lookups;
            if (fails) return SimAnswer::error(Kxp20Error::HwError);
            const bool asked = c.param(0) == (id >> 8) && c.param(1) == (id & 0xFF);
            return SimAnswer::payload({asked ? index : Byte{0}, 0, version});
        });
    }
};

} // namespace tarnic::test
