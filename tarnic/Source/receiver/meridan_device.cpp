#include "receiver/meridan_device.h"

#include <exception>

#include "device/tarnic_exceptions.h"

namespace tarnic {

namespace {

// The receiver bus that would answer these is not part of the library yet.
constexpr const char* kNoReceiverBus = "receiver bus not available";

template <class T>
future<T> fail_without_receiver_bus() {
    promise<T> p;
    p.set_exception(std::make_exception_ptr(TarnicExceptionFailure(kNoReceiverBus, 0)));
    return p.get_future();
}

} // namespace

future<TavrelPairing::Info> MeridanDevice::tavrel_pairing_info_async() {
    return fail_without_receiver_bus<TavrelPairing::Info>();
}

future<PairingInfo> MeridanDevice::pairing_info_async() {
    return fail_without_receiver_bus<PairingInfo>();
}

future<void> MeridanDevice::set_receiver_sp_bit_async() {
    return fail_without_receiver_bus<void>();
}

future<void> MeridanDevice::shutdown_receiver_async() {
    return fail_without_receiver_bus<void>();
}

} // namespace tarnic
