// The DLL's entry points.

#include <windows.h>

#include "driver/com_server.h"

// Forwards the loader's process notices and the four COM exports to driver functions; the exports
// return those functions' results unchanged.
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        // Thread attach and detach are not handled here, so the loader is told to stop sending
        // them.
        DisableThreadLibraryCalls(module);
        DriverProcessAttach(module);
    } else if (reason == DLL_PROCESS_DETACH) {
        DriverProcessDetach();
    }
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID classId, REFIID interfaceId, LPVOID* out) {
    return ServerGetClassObject(classId, interfaceId, out);
}

STDAPI DllCanUnloadNow() {
    return ServerCanUnloadNow();
}

STDAPI DllRegisterServer() {
    return ServerRegister();
}

STDAPI DllUnregisterServer() {
    return ServerUnregister();
}
