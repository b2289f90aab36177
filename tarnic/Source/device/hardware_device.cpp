/*
 * Supplies defaults for a directly present device with one path and one report collection.
 */
#include "device/hardware_device.h"

namespace tarnic {

u32 IHardwareDevice::reserved_2(u32 /*a*/, u32 /*b*/, u32 /*c*/) {
    return 0;
}

// Appends without clearing, so entries already in the list survive.
void IHardwareDevice::paths(std::vector<std::string>& out) {
    out.push_back(path());
}

u32 IHardwareDevice::activity() {
    return 0;
}

void IHardwareDevice::reserved_15() {}

u32 IHardwareDevice::response_timeout_ms() {
    return 3000;
}

u32 IHardwareDevice::reserved_17() {
    return 0;
}

void IHardwareDevice::reserved_18(u32 /*value*/) {}

void* IHardwareDevice::owner_handle() {
    return nullptr;
}

bool IHardwareDevice::is_present() {
    return true;
}

// Collections with different paths therefore count as separate devices unless a transport
// overrides this.
std::string IHardwareDevice::combine_key() {
    return path();
}

u32 IHardwareDevice::report_kind() {
    return kDefaultReportKind;
}

// Matches report_kind(); override both when the device has several collections.
u32 IHardwareDevice::report_kinds() {
    return kDefaultReportKind;
}

u32 IHardwareDevice::report_length() {
    return kDefaultReportLength;
}

ProtocolKind IHardwareDevice::protocol_kind() {
    return ProtocolKind::Kxp20;
}

} // namespace tarnic
