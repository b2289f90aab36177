/*
 * Implements the COM server side of the driver DLL: it hands out class factories, tells COM
 * whether the DLL may be unloaded, and writes or deletes the registry entries of its classes. One
 * table pairs each class id with a function that makes its factory, and lookup, registration and
 * removal all walk it. A client gets a factory from ServerGetClassObject and then calls its
 * CreateInstance. Factories and server locks hold the shared object count, and the shared thread
 * is destroyed when it reaches zero. DriverProcessAttach has to run first, because it sets up the
 * module handle and the input lock.
 */
#include "driver/com_server.h"

#include <olectl.h>

#include <new>
#include <string>

#include "driver/ffdrv.h"
#include "driver/force_api.h"
#include "driver/registry_entry.h"
#include "driver/tarnic_thread.h"

HMODULE g_moduleHandle = nullptr;
// Usable only between DriverProcessAttach and DriverProcessDetach, which create and delete it.
CRITICAL_SECTION g_inputLock;
volatile LONG g_objectCount = 0;

const CLSID CLSID_KRJoyForceAPI = {
    0x6A4C1E02, 0x7D3B, 0x4F19, {0x8E, 0x26, 0x5B, 0x9D, 0x0C, 0x7A, 0x3F, 0x41}};
const IID IID_IKRJoyForceAPI = {
    0x6A4C1E03, 0x7D3B, 0x4F19, {0x8E, 0x26, 0x5B, 0x9D, 0x0C, 0x7A, 0x3F, 0x41}};

// The 17 model class ids differ only in their first group.
#define KR_MODEL_CLSID(first)                                                                      \
    {                                                                                              \
        first, 0x91C2, 0x4B68, {                                                                   \
            0xA5, 0xF4, 0x2E, 0x8C, 0x6B, 0x1D, 0x9F, 0x07                                         \
        }                                                                                          \
    }

// The macro supplies all but the first group, so this id reads
// {3D7E5A00-91C2-4B68-A5F4-2E8C6B1D9F07}.
const CLSID CLSID_KRGlissanForce = KR_MODEL_CLSID(0x3D7E5A00);
const CLSID CLSID_KRPrellin = KR_MODEL_CLSID(0x3D7E5A01);
const CLSID CLSID_KRToraval = KR_MODEL_CLSID(0x3D7E5A02);
const CLSID CLSID_KRDrennick = KR_MODEL_CLSID(0x3D7E5A03);
const CLSID CLSID_KRZendrel = KR_MODEL_CLSID(0x3D7E5A04);
const CLSID CLSID_KRIlvane = KR_MODEL_CLSID(0x3D7E5A05);
const CLSID CLSID_KRHirsel = KR_MODEL_CLSID(0x3D7E5A06);
const CLSID CLSID_KRFinnow = KR_MODEL_CLSID(0x3D7E5A07);
const CLSID CLSID_KRTolvan = KR_MODEL_CLSID(0x3D7E5A08);
const CLSID CLSID_KRWembry = KR_MODEL_CLSID(0x3D7E5A09);
const CLSID CLSID_KROmbrel = KR_MODEL_CLSID(0x3D7E5A0A);
const CLSID CLSID_KRMarnow = KR_MODEL_CLSID(0x3D7E5A0B);
const CLSID CLSID_KRQuellar = KR_MODEL_CLSID(0x3D7E5A0C);
const CLSID CLSID_KRRestow = KR_MODEL_CLSID(0x3D7E5A0D);
const CLSID CLSID_KRKavelle = KR_MODEL_CLSID(0x3D7E5A0E);
const CLSID CLSID_KRArdwin = KR_MODEL_CLSID(0x3D7E5A0F);
const CLSID CLSID_KRNorvath = KR_MODEL_CLSID(0x3D7E5A10);
const CLSID CLSID_KLegacyWheel = {
    0x58B3C9F1, 0x2E64, 0x4A7D, {0xB1, 0x90, 0x6F, 0x2A, 0x8D, 0x4E, 0x0C, 0x35}};

#undef KR_MODEL_CLSID

namespace {

// Instantiated once per factory class, which gives the table plain function pointers of one type.
// A failed allocation yields null instead of an exception, since exceptions must not cross a COM
// boundary.
template <class Factory>
CServerClassFactory* MakeFactory() {
    return new (std::nothrow) Factory;
}

} // namespace

// The order has to match g_serverClassDescriptions, because registration reads both tables with
// the same index.
const ServerClass g_serverClasses[kServerClassCount] = {
    {&CLSID_KRJoyForceAPI, &MakeFactory<CCFKRJoyForceAPI>},
    {&CLSID_KRGlissanForce, &MakeFactory<CCFKRGlissanForce>},
    {&CLSID_KRPrellin, &MakeFactory<CCFKRPrellin>},
    {&CLSID_KRToraval, &MakeFactory<CCFKRToraval>},
    {&CLSID_KRDrennick, &MakeFactory<CCFKRDrennick>},
    {&CLSID_KRZendrel, &MakeFactory<CCFKRZendrel>},
    {&CLSID_KRIlvane, &MakeFactory<CCFKRIlvane>},
    {&CLSID_KRHirsel, &MakeFactory<CCFKRHirsel>},
    {&CLSID_KRFinnow, &MakeFactory<CCFKRFinnow>},
    {&CLSID_KRTolvan, &MakeFactory<CCFKRTolvan>},
    {&CLSID_KRWembry, &MakeFactory<CCFKRWembry>},
    {&CLSID_KROmbrel, &MakeFactory<CCFKROmbrel>},
    {&CLSID_KRMarnow, &MakeFactory<CCFKRMarnow>},
    {&CLSID_KRQuellar, &MakeFactory<CCFKRQuellar>},
    {&CLSID_KRRestow, &MakeFactory<CCFKRRestow>},
    {&CLSID_KRKavelle, &MakeFactory<CCFKRKavelle>},
    {&CLSID_KRArdwin, &MakeFactory<CCFKRArdwin>},
    {&CLSID_KRNorvath, &MakeFactory<CCFKRNorvath>},
    {&CLSID_KLegacyWheel, &MakeFactory<CCFKLegacyWheel>},
};

// Entry i is written as the default value of the key for class id i in g_serverClasses, so a class
// added or moved there needs the same change here.
const wchar_t* const g_serverClassDescriptions[kServerClassCount] = {
    L"Pendral Kestral Force API DLL",  L"Pendral Kestral Tarrow FF DLL",
    L"Pendral Kestral Brantis FF DLL", L"Pendral Kestral Quivel FF DLL",
    L"Pendral Kestral Harrock FF DLL", L"Pendral Delvis FF DLL",
    L"Pendral Kestral Sornet FF DLL",  L"Pendral Kiltra FF DLL",
    L"Pendral Pellows FF DLL",         L"Pendral Kestral Quivel2 FF DLL",
    L"Pendral Kestral Sornet2 FF DLL", L"Pendral Fenwright FF DLL",
    L"Pendral Pellow Pro FF DLL",      L"Pendral Tarrow Pro FF DLL",
    L"Pendral Z81 Fenwright FF DLL",   L"Pendral Pellow GT FF DLL",
    L"Pendral Z83 Fenwright FF DLL",   L"Pendral Pendral Strevan Z507 FF DLL",
    L"Pendral Legacy FF DLL",
};

LONG IncrementObjectCount() {
    return InterlockedIncrement(&g_objectCount);
}

// InterlockedDecrement returns the new value, so of several threads dropping references at once
// only the one that reaches zero destroys the shared thread.
LONG DecrementObjectCount() {
    const LONG remaining = InterlockedDecrement(&g_objectCount);
    if (remaining == 0) DestroyTarnicThread();
    return remaining;
}

void DriverProcessAttach(HMODULE module) {
    // Kept for ServerRegister, which asks for this module's path; a null handle would give the
    // path of the host executable instead.
    g_moduleHandle = module;
    InitializeCriticalSection(&g_inputLock);
}

void DriverProcessDetach() {
    DeleteCriticalSection(&g_inputLock);
}

// ---- class factories

CServerClassFactory::CServerClassFactory() {
    // The factory counts as a live object, so ServerCanUnloadNow refuses to unload the DLL while a
    // client still holds one.
    IncrementObjectCount();
}

CServerClassFactory::~CServerClassFactory() {
    DecrementObjectCount();
}

HRESULT STDMETHODCALLTYPE CServerClassFactory::QueryInterface(REFIID interfaceId, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // The output is already null at this point, so a refused interface never leaves a stale
    // pointer with the caller.
    if (!IsEqualIID(interfaceId, IID_IUnknown) && !IsEqualIID(interfaceId, IID_IClassFactory))
        return E_NOINTERFACE;
    *out = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
}

ULONG STDMETHODCALLTYPE CServerClassFactory::AddRef() {
    return static_cast<ULONG>(InterlockedIncrement(&refCount_));
}

ULONG STDMETHODCALLTYPE CServerClassFactory::Release() {
    // The new count is kept in a local because refCount_ no longer exists once the object has
    // deleted itself.
    const LONG remaining = InterlockedDecrement(&refCount_);
    if (remaining == 0) delete this;
    return static_cast<ULONG>(remaining);
}

// Base behaviour for a factory that cannot create anything; the derived factories below override
// it.
HRESULT STDMETHODCALLTYPE CServerClassFactory::CreateInstance(IUnknown*, REFIID, void** out) {
    if (out) *out = nullptr;
    return E_NOTIMPL;
}

// Shares the counter with the factories, so each lock needs a matching unlock, and an unlock that
// brings the count to zero also destroys the shared thread.
HRESULT STDMETHODCALLTYPE CServerClassFactory::LockServer(BOOL lock) {
    if (lock)
        IncrementObjectCount();
    else
        DecrementObjectCount();
    return S_OK;
}

// Common creation path of the wheel drivers; only CreateDriver differs between models. The driver
// is initialised before the interface query, so a client never receives one whose Initialize
// failed.
HRESULT STDMETHODCALLTYPE CFFServerClassFactory::CreateInstance(IUnknown* outer, REFIID interfaceId,
                                                                void** out) {
    if (out) *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    CFFDrv* driver = CreateDriver();
    if (!driver) return E_OUTOFMEMORY;
    HRESULT hr = driver->Initialize();
    if (SUCCEEDED(hr)) hr = driver->QueryInterface(interfaceId, out);
    // Drops the reference from creation. After a successful query the client's own reference keeps
    // the driver alive; after a failure this was the last one.
    driver->Release();
    return hr;
}

// Same reference handling as for the wheel drivers, but without an Initialize step.
HRESULT STDMETHODCALLTYPE CCFKRJoyForceAPI::CreateInstance(IUnknown* outer, REFIID interfaceId,
                                                           void** out) {
    if (out) *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    CKRJoyForceAPI* api = new (std::nothrow) CKRJoyForceAPI;
    if (!api) return E_OUTOFMEMORY;
    const HRESULT hr = api->QueryInterface(interfaceId, out);
    api->Release();
    return hr;
}

// Returns null when memory runs out, which CreateInstance reports as E_OUTOFMEMORY.
template <class Driver>
CFFDrv* CFFModelClassFactory<Driver>::CreateDriver() {
    return new (std::nothrow) Driver;
}

// ---- entry point implementations

HRESULT ServerGetClassObject(REFCLSID classId, REFIID interfaceId, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    const ServerClass* match = nullptr;
    for (const ServerClass& entry : g_serverClasses) {
        if (IsEqualCLSID(classId, *entry.classId)) {
            match = &entry;
            break;
        }
    }
    // The class is checked before the interface, so an unknown class id gives
    // CLASS_E_CLASSNOTAVAILABLE whatever interface was asked for.
    if (!match) return CLASS_E_CLASSNOTAVAILABLE;
    // Stricter than the factory's own QueryInterface: a request for IID_IUnknown is refused here,
    // although the factory would answer it.
    if (!IsEqualIID(interfaceId, IID_IClassFactory)) return E_NOINTERFACE;
    CServerClassFactory* factory = match->makeFactory();
    if (!factory) return E_OUTOFMEMORY;
    const HRESULT hr = factory->QueryInterface(interfaceId, out);
    // The query took a reference for the caller, so the one from creation can go.
    factory->Release();
    // Whatever the class and whether the query succeeded.
    StartTarnicThread();
    return hr;
}

HRESULT ServerCanUnloadNow() {
    // Swapping 0 for 0 never changes the count; it serves as an atomic read.
    return InterlockedCompareExchange(&g_objectCount, 0, 0) == 0 ? S_OK : S_FALSE;
}

namespace {

constexpr wchar_t kClassesKey[] = L"SOFTWARE\\Classes\\CLSID";

// The class id's braced text, or an empty string when it cannot be made.
std::wstring ClassIdText(const CLSID& classId) {
    LPOLESTR text = nullptr;
    if (FAILED(StringFromCLSID(classId, &text)) || !text) return {};
    std::wstring result(text);
    // StringFromCLSID allocates the text with the COM task allocator, so it has to be freed here
    // once it has been copied.
    CoTaskMemFree(text);
    return result;
}

} // namespace

HRESULT ServerRegister() {
    // A truncated path would register a DLL that does not exist.
    wchar_t modulePath[MAX_PATH];
    const DWORD length = GetModuleFileNameW(g_moduleHandle, modulePath, MAX_PATH);
    // The call returns 0 on failure and the full buffer size, MAX_PATH, when the path did not fit.
    if (length == 0 || length >= MAX_PATH) return SELFREG_E_CLASS;

    // Stops at the first class that fails and leaves the entries of earlier classes in place.
    for (std::size_t i = 0; i < kServerClassCount; ++i) {
        const std::wstring classText = ClassIdText(*g_serverClasses[i].classId);
        if (classText.empty()) return S_FALSE;
        const std::wstring keyPath = std::wstring(kClassesKey) + L"\\" + classText;
        CRegistryEntry classKey;
        CRegistryEntry serverKey;
        // The chain stops at the first failure, and its order matters: InProcServer32 is created
        // under the class key, which must be open by then. A null value name writes the key's
        // default value. "Both" lets COM create the objects in single-threaded and multithreaded
        // apartments alike.
        const bool written = classKey.Create(HKEY_LOCAL_MACHINE, keyPath.c_str(), KEY_ALL_ACCESS) &&
                             classKey.SetStringValue(nullptr, g_serverClassDescriptions[i]) &&
                             serverKey.Create(classKey.Key(), L"InProcServer32", KEY_ALL_ACCESS) &&
                             serverKey.SetStringValue(nullptr, modulePath) &&
                             serverKey.SetStringValue(L"ThreadingModel", L"Both");
        if (!written) return SELFREG_E_CLASS;
    }
    return S_OK;
}

HRESULT ServerUnregister() {
    CRegistryEntry classes;
    const bool opened = classes.Open(HKEY_LOCAL_MACHINE, kClassesKey, KEY_ALL_ACCESS);
    // Without a class-id key nothing is registered; a key that is there but
    // refused is a failure.
    if (!opened && classes.LastStatus() != ERROR_FILE_NOT_FOUND) return SELFREG_E_CLASS;

    for (const ServerClass& entry : g_serverClasses) {
        const std::wstring classText = ClassIdText(*entry.classId);
        if (classText.empty()) return S_FALSE;
        // When the parent key does not exist there is nothing to delete, so the loop passes over
        // the classes and the result is S_OK.
        if (opened && !classes.DeleteSubKeyTree(classText.c_str())) return SELFREG_E_CLASS;
    }
    return S_OK;
}
