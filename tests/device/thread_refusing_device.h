#pragma once

#include <atomic>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "device/device.h"

namespace tarnic::test {

// How the making of a device's request thread fails: as when the process has
// no resources left for one, or when no owner of the device is left.
enum class ThreadRefusal { None, NoResources, NoOwner };

// A device whose request thread a test can keep from being made.
class ThreadRefusingDevice : public Device {
public:
    using Device::Device;

    std::atomic<ThreadRefusal> refuse_threads{ThreadRefusal::None};

protected:
    std::thread start_sender_thread(std::weak_ptr<Device> self,
                                    std::shared_ptr<DeviceSender> state) override {
        switch (refuse_threads.load()) {
        case ThreadRefusal::NoResources:
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        case ThreadRefusal::NoOwner: throw std::bad_weak_ptr();
        case ThreadRefusal::None: break;
        }
        return Device::start_sender_thread(std::move(self), std::move(state));
    }
};

} // namespace tarnic::test
