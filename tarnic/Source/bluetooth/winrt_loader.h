#pragma once

// The Windows Runtime's string and activation functions, found in combase.dll
// at run time (from the system folder only), so that the library starts on a
// system without them. A missing function makes its wrapper fail with E_FAIL.

#include <windows.h>

#include <hstring.h>
#include <inspectable.h>
#include <roapi.h>
#include <winstring.h>

#include <mutex>
#include <string>

namespace tarnic {

// Owns one HSTRING (null, the empty string, until filled) and deletes it with
// deleteHString when it goes.
class HStringHolder {
public:
    HStringHolder() = default;
    explicit HStringHolder(HSTRING text) : text_(text) {}
    HStringHolder(const HStringHolder&) = delete;
    HStringHolder& operator=(const HStringHolder&) = delete;
    HStringHolder(HStringHolder&& other) noexcept : text_(other.release()) {}
    HStringHolder& operator=(HStringHolder&& other) noexcept;
    ~HStringHolder();

    HSTRING get() const { return text_; }
    // For out parameters: deletes the held string first.
    HSTRING* put();
    HSTRING release() {
        HSTRING text = text_;
        text_ = nullptr;
        return text;
    }

private:
    HSTRING text_ = nullptr;
};

// The resolution behind the loader functions. The process has one, over
// combase.dll; tests make others over modules that lack the functions, and
// count the loads.
class CombaseLoader {
public:
    using LoadFn = HMODULE (*)(const wchar_t* name, DWORD flags);

    CombaseLoader(std::wstring string_module, std::wstring ro_module,
                  LoadFn load = &CombaseLoader::load_system_module);
    CombaseLoader(const CombaseLoader&) = delete;
    CombaseLoader& operator=(const CombaseLoader&) = delete;

    // Loads the group's module on first use; null when it or the name is
    // missing. A module that failed to load is not tried again.
    FARPROC string_function(const char* name);
    FARPROC ro_function(const char* name);

    // The seven entry points, each resolved once.
    struct EntryPoints {
        decltype(&::WindowsCreateString) create_string;
        decltype(&::WindowsDeleteString) delete_string;
        decltype(&::WindowsGetStringRawBuffer) raw_buffer;
        decltype(&::RoActivateInstance) activate_instance;
        decltype(&::RoGetActivationFactory) get_activation_factory;
        decltype(&::RoInitialize) initialize;
        decltype(&::RoUninitialize) uninitialize;
    };
    const EntryPoints& entry_points();

    bool is_available();
    HRESULT initialize(RO_INIT_TYPE type);
    HRESULT activate_instance(HSTRING class_id, IInspectable** instance);
    HRESULT get_activation_factory(HSTRING class_id, REFIID iid, void** factory);
    HStringHolder create_string(const std::wstring& text);
    HStringHolder create_string(const wchar_t* text, UINT32 length);
    void delete_string(HSTRING text);
    const wchar_t* raw_buffer(HSTRING text, UINT32* length);

    // LoadLibraryExW with no file handle.
    static HMODULE load_system_module(const wchar_t* name, DWORD flags);

private:
    struct Module {
        std::wstring name;
        std::once_flag once;
        HMODULE handle = nullptr;
    };
    HMODULE module(Module& m);

    LoadFn load_;
    Module string_module_;
    Module ro_module_;
    std::once_flag entry_once_;
    EntryPoints entry_{};
};

// The process's loader over combase.dll.
CombaseLoader& combase_loader();

FARPROC loadCombaseStringFunction(const char* name);
FARPROC loadCombaseRoFunction(const char* name);
// The three activation functions and the three string functions are all there.
bool isWindowsRuntimeAvailable();
HRESULT initializeWindowsRuntime(RO_INIT_TYPE type);
HRESULT activateInstance(HSTRING class_id, IInspectable** instance);
HRESULT getActivationFactory(HSTRING class_id, REFIID iid, void** factory);
// Empty when the function is missing or fails.
HStringHolder createHString(const std::wstring& text);
void deleteHString(HStringHolder& holder);
// Null, with `length` untouched, when the function is missing.
const wchar_t* hstringRawBuffer(HSTRING text, UINT32* length);

// Puts the calling thread into the multithreaded apartment once, before it
// touches a Windows Runtime object; never undone. Throws
// TarnicExceptionFailure "Windows Runtime not found" (0) or "hresult_error"
// (the HRESULT); a thread that failed tries again next time.
void initializeWindowsRuntimeOnThread();

} // namespace tarnic
