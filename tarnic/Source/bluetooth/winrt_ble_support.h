#pragma once

// What the Bluetooth LE bus and device over the Windows Runtime share: calls
// whose failure HRESULT becomes "hresult_error", strings, buffers, and the
// delegates they hand to the Windows Runtime. Windows only.

#include <windows.h>

#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "async/types.h"
#include "bluetooth/winrt_abi.h"
#include "bluetooth/winrt_async.h"
#include "bluetooth/winrt_bluetooth_handler_gate.h"
#include "bluetooth/winrt_loader.h"
#include "bluetooth/winrt_object.h"
#include "bluetooth/winrt_system.h"
#include "device/tarnic_exceptions.h"

namespace tarnic::winrt_ble {

using namespace ::tarnic::winrt;

[[noreturn]] inline void throwHresult(HRESULT hr) {
    throw TarnicExceptionFailure("hresult_error", static_cast<u32>(hr));
}

inline void check(HRESULT hr) {
    if (FAILED(hr)) throwHresult(hr);
}

namespace traits {

template <class M>
struct method;
template <class C, class... A>
struct method<HRESULT (STDMETHODCALLTYPE C::*)(A...)> {
    using last = std::tuple_element_t<sizeof...(A) - 1, std::tuple<A...>>;
    using first = std::tuple_element_t<0, std::tuple<A...>>;
};

// What a call writes into its last parameter, held: an interface in a
// ComPtr, a string handle in a holder, any other value as it is.
template <class P>
struct out {
    using type = std::remove_pointer_t<P>;
};
template <class P>
requires std::is_base_of_v<IUnknown, std::remove_pointer_t<std::remove_pointer_t<P>>>
struct out<P> {
    using type = ComPtr<std::remove_pointer_t<std::remove_pointer_t<P>>>;
};
template <>
struct out<HSTRING*> {
    using type = HStringHolder;
};

template <class T>
auto* address(T& value) {
    if constexpr (requires { value.ReleaseAndGetAddressOf(); })
        return value.ReleaseAndGetAddressOf();
    else if constexpr (std::is_same_v<T, HStringHolder>)
        return value.put();
    else
        return &value;
}

} // namespace traits

// Calls `method` on `object` with `in` and answers what it writes into its
// last parameter; `started` receives the call's HRESULT, and a failure
// throws "hresult_error". An interface it answers may be null: the runtime
// gives null for many results and values with S_OK. A null `object` fails
// as E_POINTER, so that such a null met later is refused, not called.
template <class Obj, class M, class... In>
auto getKeeping(HRESULT& started, Obj* object, M method, In&&... in) {
    typename traits::out<typename traits::method<M>::last>::type value{};
    if (!object) {
        started = E_POINTER;
        throwHresult(started);
    }
    started = (object->*method)(std::forward<In>(in)..., traits::address(value));
    check(started);
    return value;
}
template <class Obj, class M, class... In>
auto get(Obj* object, M method, In&&... in) {
    HRESULT started = S_OK;
    return getKeeping(started, object, method, std::forward<In>(in)...);
}
template <class Obj, class M, class... In>
auto get(const ComPtr<Obj>& object, M method, In&&... in) {
    return get(object.Get(), method, std::forward<In>(in)...);
}

// The other interface of an object; a refusal, or a null object, throws
// "hresult_error".
template <class To, class From>
ComPtr<To> as(const ComPtr<From>& from) {
    ComPtr<To> to;
    check(from.As(&to));
    return to;
}

// The text of a string handle as UTF-8.
std::string toUtf8(const HStringHolder& text);

// The bytes of a buffer, read through a data reader; failures (a null
// buffer or reader too) throw "hresult_error", bytes the reader does not
// deliver stay 0.
std::vector<Byte> readBuffer(const ComPtr<IBuffer>& buffer);

// Registers `body` with an add_ method (`&IX::add_Y`) and answers the token.
// The body runs only inside a pass of `gate`, so it never runs once its
// object has closed the gate, and closing waits for the bodies that run.
// A failure throws "hresult_error".
template <class Obj, class M, class Body>
EventRegistrationToken addHandler(Obj* source, M add, std::shared_ptr<HandlerGate> gate,
                                  Body body) {
    using D = std::remove_pointer_t<typename traits::method<M>::first>;
    auto delegate = make_delegate<D>([gate = std::move(gate), body](auto... args) {
        auto pass = gate->enter();
        if (pass) body(args...);
    });
    if (!delegate) throwHresult(E_OUTOFMEMORY);
    if (!source) throwHresult(E_POINTER);
    EventRegistrationToken token{};
    check((source->*add)(delegate.Get(), &token));
    return token;
}

// As addHandler, for a body that works on `owner`, an object shared through
// enable_shared_from_this: the body runs on a strong reference taken inside
// the pass, so that the owner outlives the body even when its last other
// holder lets go meanwhile; an owner already being destroyed is not entered.
// The reference is taken at each call, since an owner registers from its
// constructor, before anyone shares it.
template <class Obj, class M, class Owner, class Body>
EventRegistrationToken addOwnedHandler(Obj* source, M add, std::shared_ptr<HandlerGate> gate,
                                       Owner* owner, Body body) {
    return addHandler(source, add, std::move(gate), [owner, body](auto... args) {
        if (auto self = owner->weak_from_this().lock()) body(args...);
    });
}

// GUIDs the bus and device compare.
inline constexpr GUID kDeviceInformationService = {
    0x0000180A, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
inline constexpr GUID kSerialNumberCharacteristic = {
    0x00002A25, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
inline constexpr GUID kPnpIdCharacteristic = {
    0x00002A50, 0x0000, 0x1000, {0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB}};
inline constexpr GUID kProtocolService = {
    0x00010000, 0x0000, 0x1000, {0x80, 0x00, 0x6B, 0x2E, 0x95, 0xC4, 0x7F, 0x3D}};
inline constexpr GUID kSecondProtocolService = {
    0x00050000, 0x0000, 0x1000, {0x80, 0x00, 0x6B, 0x2E, 0x95, 0xC4, 0x7F, 0x3D}};
inline constexpr GUID kProtocolCharacteristic = {
    0x00010001, 0x0000, 0x1000, {0x80, 0x00, 0x6B, 0x2E, 0x95, 0xC4, 0x7F, 0x3D}};
inline constexpr GUID kSecondProtocolCharacteristic = {
    0x00050001, 0x0000, 0x1000, {0x80, 0x00, 0x6B, 0x2E, 0x95, 0xC4, 0x7F, 0x3D}};

inline bool sameGuid(const GUID& a, const GUID& b) {
    return IsEqualGUID(a, b) != 0;
}

} // namespace tarnic::winrt_ble
