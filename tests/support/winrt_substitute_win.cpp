#include "support/winrt_substitute_win.h"

#include <map>
#include <mutex>
#include <stdexcept>

#include "bluetooth/winrt_loader.h"

namespace tarnic::test {

namespace {

struct Entry {
    ComPtr<IActivationFactory> factory;
    int requests = 0;
};

std::mutex& table_lock() {
    static std::mutex lock;
    return lock;
}

std::map<std::wstring, Entry>& table() {
    static std::map<std::wstring, Entry> entries;
    return entries;
}

HRESULT provide(HSTRING class_id, IActivationFactory** factory) {
    UINT32 length = 0;
    const wchar_t* raw = hstringRawBuffer(class_id, &length);
    std::wstring name(raw ? raw : L"", raw ? length : 0);
    std::lock_guard guard(table_lock());
    auto found = table().find(name);
    if (found == table().end()) return CLASS_E_CLASSNOTAVAILABLE;
    ++found->second.requests;
    if (!found->second.factory) return CLASS_E_CLASSNOTAVAILABLE;
    *factory = ComPtr<IActivationFactory>(found->second.factory).Detach();
    return S_OK;
}

std::wstring module_path() {
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length == MAX_PATH) throw std::runtime_error("no program path");
    std::wstring result(path, length);
    return result.substr(0, result.find_last_of(L'\\') + 1) + L"winrt_substitute.dll";
}

// Loads the module once and hands it this program's table.
const std::wstring& substitute_module() {
    static const std::wstring path = [] {
        std::wstring p = module_path();
        HMODULE module = LoadLibraryW(p.c_str());
        if (!module) throw std::runtime_error("winrt_substitute.dll missing");
        using SetProvider = void (*)(HRESULT(*)(HSTRING, IActivationFactory**));
        auto set = reinterpret_cast<SetProvider>(
            reinterpret_cast<void*>(GetProcAddress(module, "winrt_substitute_set_provider")));
        if (!set) throw std::runtime_error("winrt_substitute.dll lacks its entry point");
        set(&provide);
        return p;
    }();
    return path;
}

void write_registry(const std::wstring& class_name, const std::wstring& dll) {
    std::wstring key = L"Software\\Microsoft\\WindowsRuntime\\ActivatableClassId\\" + class_name;
    HKEY handle = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle,
                        nullptr) != ERROR_SUCCESS)
        throw std::runtime_error("cannot register a substitute class");
    DWORD in_process = 0;
    LONG a =
        RegSetValueExW(handle, L"DllPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(dll.c_str()),
                       static_cast<DWORD>((dll.size() + 1) * sizeof(wchar_t)));
    LONG b = RegSetValueExW(handle, L"ActivationType", 0, REG_DWORD,
                            reinterpret_cast<const BYTE*>(&in_process), sizeof(in_process));
    RegCloseKey(handle);
    if (a != ERROR_SUCCESS || b != ERROR_SUCCESS)
        throw std::runtime_error("cannot register a substitute class");
}

} // namespace

void register_winrt_class(const std::wstring& class_name, ComPtr<IActivationFactory> factory) {
    write_registry(class_name, substitute_module());
    std::lock_guard guard(table_lock());
    Entry& entry = table()[class_name];
    entry.factory = std::move(factory);
    entry.requests = 0;
}

void unregister_winrt_class(const std::wstring& class_name) {
    ComPtr<IActivationFactory> factory;
    {
        std::lock_guard guard(table_lock());
        auto found = table().find(class_name);
        if (found == table().end()) return;
        factory = std::move(found->second.factory);
    }
    // Released outside the lock: a factory's last release may reach back here.
}

int winrt_activation_requests(const std::wstring& class_name) {
    std::lock_guard guard(table_lock());
    auto found = table().find(class_name);
    return found == table().end() ? 0 : found->second.requests;
}

} // namespace tarnic::test
