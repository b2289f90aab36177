#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "async/types.h"
#include "device/error_code.h"
#include "device/hardware_device.h"

namespace tarnic::routed_events {

// What a device without a transport of its own publishes when its bus hands
// it traffic or a link change. Job names start with `class_name`.

void publish_connect(IHardwareDevice& device, std::atomic<bool>& connected,
                     const std::shared_ptr<IHardwareDevice>& self, const std::string& class_name);
// Fast disconnect first, then the disconnect, which needs `self`.
void publish_disconnect(IHardwareDevice& device, std::atomic<bool>& connected,
                        std::atomic<bool>& absent, const std::shared_ptr<IHardwareDevice>& self,
                        const std::string& class_name);
// The protocol device above sees byte 1 as a directly attached device's.
void publish_read(IHardwareDevice& device, std::vector<Byte> report, u32 system_error, u32 length,
                  const std::string& class_name);
void publish_traffic_read(IHardwareDevice& device, std::vector<Byte> report, ErrorCode code,
                          u32 system_error, const std::string& class_name);
void publish_write(IHardwareDevice& device, std::vector<Byte> report, ErrorCode code,
                   u32 system_error, const std::string& class_name);

} // namespace tarnic::routed_events
