#include "receiver/routed_events.h"

#include <utility>

namespace tarnic::routed_events {

namespace {

constexpr std::size_t kIndexByte = 1;
constexpr Byte kDirectIndex = 0xFF;

} // namespace

void publish_connect(IHardwareDevice& device, std::atomic<bool>& connected,
                     const std::shared_ptr<IHardwareDevice>& self, const JobNames& names) {
    connected.exchange(true);
    if (!self) return;
    device.Producer<IIHardwareDevice::Connect>::notify(
        [self](IIHardwareDevice::Connect* s) { s->onConnect(self); }, names.connect);
}

void publish_disconnect(IHardwareDevice& device, std::atomic<bool>& connected,
                        std::atomic<bool>& absent, const std::shared_ptr<IHardwareDevice>& self,
                        const JobNames& names) {
    connected.exchange(false);
    absent.exchange(true);
    device.Producer<IIHardwareDevice::FastDisconnect>::notify(
        [](IIHardwareDevice::FastDisconnect* s) { s->onFastDisconnect(); }, names.fast_disconnect);
    if (!self) return;
    device.Producer<IIHardwareDevice::Connect>::notify(
        [self](IIHardwareDevice::Connect* s) { s->onDisconnect(self); }, names.disconnect);
}

void publish_read(IHardwareDevice& device, std::vector<Byte> report, u32 system_error, u32 length,
                  const JobNames& names) {
    if (report.size() > kIndexByte) report[kIndexByte] = kDirectIndex;
    device.Producer<IIHardwareDevice::Read>::notify(
        [report = std::move(report), system_error, length](IIHardwareDevice::Read* s) {
            s->onRead(report, system_error, length);
        },
        names.read);
}

void publish_traffic_read(IHardwareDevice& device, std::vector<Byte> report, ErrorCode code,
                          u32 system_error, const JobNames& names) {
    device.Producer<IIHardwareDevice::Write>::notify(
        [report = std::move(report), code, system_error](IIHardwareDevice::Write* s) {
            s->onTrafficRead(report, code, system_error);
        },
        names.traffic_read);
}

void publish_write(IHardwareDevice& device, std::vector<Byte> report, ErrorCode code,
                   u32 system_error, const JobNames& names) {
    device.Producer<IIHardwareDevice::Write>::notify(
        [report = std::move(report), code, system_error](IIHardwareDevice::Write* s) {
            s->onWrite(report, code, system_error);
        },
        names.write);
}

} // namespace tarnic::routed_events
