#include "receiver/accessory_bus.h"

#include "async/error_record.h"

namespace tarnic {

std::shared_ptr<AccessoryBus> AccessoryBus::create(std::shared_ptr<IDeviceManager> /*manager*/,
                                                   std::shared_ptr<Device> /*parent*/) {
    // The accessories' transport is not part of the library yet: no bus.
    set_last_error(ErrorCode::Failure, "accessory bus not available", 0);
    return nullptr;
}

} // namespace tarnic
