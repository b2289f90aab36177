#pragma once

#include <memory>
#include <vector>

#include "transport/adapter_device.h"

namespace tarnic {

class IDeviceManager;

// Carries Tessaran reports over a device whose reports need a fixed prefix
// and, on some devices, a length byte. Out: report id, device index, payload
// becomes report id, prefix, [length], payload. In: the device's framing
// becomes report 0x12 for device index 0xFF, as the protocol device expects.
class TessaranTransport : public AdapterDevice {
public:
    // A report dropped on the way in is reported to `manager`.
    TessaranTransport(std::shared_ptr<IHardwareDevice> inner, std::vector<Byte> prefix,
                      Byte length_flag, std::weak_ptr<IDeviceManager> manager = {});

    // Refuses, before anything is sent, a report without device index (71)
    // and, with the length byte, a payload longer than it can count (25).
    future<void> write(std::vector<Byte> report, bool expect_reply) override;
    void onRead(std::vector<Byte> report, u32 system_error, u32 length) override;

    // The device's framing of a protocol report of at least two bytes; and
    // the protocol report of a framed one, false (report untouched) when its
    // length byte counts more bytes than it holds.
    std::vector<Byte> frame(const std::vector<Byte>& report) const;
    bool unframe(std::vector<Byte>& report) const;

private:
    const std::vector<Byte> prefix_;
    const bool length_flag_;
    const std::weak_ptr<IDeviceManager> manager_;
};

} // namespace tarnic
