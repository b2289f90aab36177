#pragma once

// The DLL's COM server: process-wide state, the class table of the 19 served
// classes and their class factories.

#include <windows.h>

#include <unknwn.h>

#include <cstddef>

class CFFDrv;

// The DLL's own module, kept on process attach.
extern HMODULE g_moduleHandle;
// Serialises the opening of joysticks; valid between process attach and detach.
extern CRITICAL_SECTION g_inputLock;
// Live COM objects, class factories, server locks, virtual devices and
// simulation threads; changed only through the two functions below.
extern volatile LONG g_objectCount;

LONG IncrementObjectCount();
LONG DecrementObjectCount();

// Process attach and detach work of DllMain; a test executable that links the
// driver's code calls them itself.
void DriverProcessAttach(HMODULE module);
void DriverProcessDetach();

// The implementations behind the DLL's four exports.
HRESULT ServerGetClassObject(REFCLSID classId, REFIID interfaceId, void** out);
HRESULT ServerCanUnloadNow();
HRESULT ServerRegister();
HRESULT ServerUnregister();

class CServerClassFactory : public IClassFactory {
public:
    CServerClassFactory();
    CServerClassFactory(const CServerClassFactory&) = delete;
    CServerClassFactory& operator=(const CServerClassFactory&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID interfaceId, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID interfaceId,
                                             void** out) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

protected:
    virtual ~CServerClassFactory();

private:
    volatile LONG refCount_ = 1;
};

// Base of the 18 effect-driver factories.
class CFFServerClassFactory : public CServerClassFactory {
public:
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID interfaceId,
                                             void** out) override;
    // A new effect-driver object of the factory's model with reference count 1,
    // or nothing when it cannot be made.
    virtual CFFDrv* CreateDriver() = 0;
};

// Factory of the custom force API object.
class CCFKRJoyForceAPI : public CServerClassFactory {
public:
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID interfaceId,
                                             void** out) override;
};

// The model factories differ only in the driver class they make.
template <class Driver>
class CFFModelClassFactory : public CFFServerClassFactory {
public:
    CFFDrv* CreateDriver() override;
};

class CFFDrvKRGlissan;
class CFFDrvKRPrellin;
class CFFDrvKRToraval;
class CFFDrvKRDrennick;
class CFFDrvKRZendrel;
class CFFDrvKRIlvane;
class CFFDrvKRHirsel;
class CFFDrvKRFinnow;
class CFFDrvKRTolvan;
class CFFDrvKRWembry;
class CFFDrvKROmbrel;
class CFFDrvKRMarnow;
class CFFDrvKRQuellar;
class CFFDrvKRRestow;
class CFFDrvKRKavelle;
class CFFDrvKRArdwin;
class CFFDrvKRNorvath;
class CFFDrvLegacyWheel;

class CCFKRGlissanForce final : public CFFModelClassFactory<CFFDrvKRGlissan> {};
class CCFKRPrellin final : public CFFModelClassFactory<CFFDrvKRPrellin> {};
class CCFKRToraval final : public CFFModelClassFactory<CFFDrvKRToraval> {};
class CCFKRDrennick final : public CFFModelClassFactory<CFFDrvKRDrennick> {};
class CCFKRZendrel final : public CFFModelClassFactory<CFFDrvKRZendrel> {};
class CCFKRIlvane final : public CFFModelClassFactory<CFFDrvKRIlvane> {};
class CCFKRHirsel final : public CFFModelClassFactory<CFFDrvKRHirsel> {};
class CCFKRFinnow final : public CFFModelClassFactory<CFFDrvKRFinnow> {};
class CCFKRTolvan final : public CFFModelClassFactory<CFFDrvKRTolvan> {};
class CCFKRWembry final : public CFFModelClassFactory<CFFDrvKRWembry> {};
class CCFKROmbrel final : public CFFModelClassFactory<CFFDrvKROmbrel> {};
class CCFKRMarnow final : public CFFModelClassFactory<CFFDrvKRMarnow> {};
class CCFKRQuellar final : public CFFModelClassFactory<CFFDrvKRQuellar> {};
class CCFKRRestow final : public CFFModelClassFactory<CFFDrvKRRestow> {};
class CCFKRKavelle final : public CFFModelClassFactory<CFFDrvKRKavelle> {};
class CCFKRArdwin final : public CFFModelClassFactory<CFFDrvKRArdwin> {};
class CCFKRNorvath final : public CFFModelClassFactory<CFFDrvKRNorvath> {};
class CCFKLegacyWheel final : public CFFModelClassFactory<CFFDrvLegacyWheel> {};

inline constexpr std::size_t kServerClassCount = 19;

struct ServerClass {
    const CLSID* classId;
    // A new factory with reference count 1, or nothing when it cannot be made.
    CServerClassFactory* (*makeFactory)();
};

// Index 0 is the custom force API; 1 to 17 the model drivers; 18 the legacy wheel.
extern const ServerClass g_serverClasses[kServerClassCount];
// Registration description of each class, at the class's index.
extern const wchar_t* const g_serverClassDescriptions[kServerClassCount];

// Class ids of the effect-driver classes, in class-table order (indexes 1 to 18).
extern const CLSID CLSID_KRGlissanForce;
extern const CLSID CLSID_KRPrellin;
extern const CLSID CLSID_KRToraval;
extern const CLSID CLSID_KRDrennick;
extern const CLSID CLSID_KRZendrel;
extern const CLSID CLSID_KRIlvane;
extern const CLSID CLSID_KRHirsel;
extern const CLSID CLSID_KRFinnow;
extern const CLSID CLSID_KRTolvan;
extern const CLSID CLSID_KRWembry;
extern const CLSID CLSID_KROmbrel;
extern const CLSID CLSID_KRMarnow;
extern const CLSID CLSID_KRQuellar;
extern const CLSID CLSID_KRRestow;
extern const CLSID CLSID_KRKavelle;
extern const CLSID CLSID_KRArdwin;
extern const CLSID CLSID_KRNorvath;
extern const CLSID CLSID_KLegacyWheel;
