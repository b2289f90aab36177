/*
 * Keeps a constant table of the real system functions and one atomic pointer to the table in use,
 * which starts at the real one.
 */
#include "driver/driver_system.h"

#include <atomic>

const DEVPROPKEY kDeviceContainerIdKey = {
    {0x8c7ed206, 0x3f8a, 0x4827, {0xb3, 0xab, 0xae, 0x9e, 0x1f, 0xae, 0xfc, 0x6c}}, 2};

namespace {

// Filled by position, so the entries must stay in the member order of DriverSystem.
const DriverSystem kRealSystem = {
    &::DirectInput8Create,

    &::SetupDiCreateDeviceInfoList,
    &::SetupDiOpenDeviceInterfaceW,
    &::SetupDiEnumDeviceInfo,
    &::SetupDiGetDevicePropertyW,
    &::SetupDiDestroyDeviceInfoList,

    &::HidD_GetAttributes,
    &::HidD_GetPreparsedData,
    &::HidD_FreePreparsedData,
    &::HidD_SetFeature,
    &::HidP_GetCaps,
    &::HidP_MaxUsageListLength,
    &::HidP_GetSpecificValueCaps,
    &::HidP_GetUsagesEx,
    &::HidP_GetUsageValue,

    &::CreateFileW,
    &::CloseHandle,
    &::ReadFile,
    &::ReadFileEx,
    &::WriteFile,
    &::WriteFileEx,
    &::GetOverlappedResult,
    &::CancelIo,
    &::CancelIoEx,
};

std::atomic<const DriverSystem*> g_boundSystem{&kRealSystem};

} // namespace

const DriverSystem& RealDriverSystem() {
    return kRealSystem;
}

const DriverSystem& DriverSys() {
    return *g_boundSystem.load(std::memory_order_acquire);
}

void BindDriverSystem(const DriverSystem* table) {
    // This release store pairs with the acquire load in DriverSys: a thread that sees a
    // substitute's address also sees the entries written before it was bound.
    g_boundSystem.store(table ? table : &kRealSystem, std::memory_order_release);
}
