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
// it traffic or a link change. Reads are on the report path: the job names are
// the device class's literals, never built per report.
struct JobNames {
    const char* connect;
    const char* fast_disconnect;
    const char* disconnect;
    const char* read;
    const char* traffic_read;
    const char* write;
};

void publish_connect(IHardwareDevice& device, std::atomic<bool>& connected,
                     const std::shared_ptr<IHardwareDevice>& self, const JobNames& names);
// Fast disconnect first, then the disconnect, which needs `self`.
void publish_disconnect(IHardwareDevice& device, std::atomic<bool>& connected,
                        std::atomic<bool>& absent, const std::shared_ptr<IHardwareDevice>& self,
                        const JobNames& names);
// The protocol device above sees byte 1 as a directly attached device's.
void publish_read(IHardwareDevice& device, std::vector<Byte> report, u32 system_error, u32 length,
                  const JobNames& names);
void publish_traffic_read(IHardwareDevice& device, std::vector<Byte> report, ErrorCode code,
                          u32 system_error, const JobNames& names);
void publish_write(IHardwareDevice& device, std::vector<Byte> report, ErrorCode code,
                   u32 system_error, const JobNames& names);

} // namespace tarnic::routed_events
