#include "async/thread_name.h"

#include <windows.h>

#include <cstring>
#include <vector>

namespace tarnic {

namespace {

constexpr DWORD k_name_exception = 0x406D1388;

#pragma pack(push, 8)
struct thread_name_info {
    DWORD type;      // 0x1000
    LPCSTR name;     // the name as given
    DWORD thread_id; // 0xFFFFFFFF: the calling thread
    DWORD flags;     // 0
};
#pragma pack(pop)

using set_description_fn = HRESULT(WINAPI*)(HANDLE, PCWSTR);

// Resolved at run time: older systems lack it.
set_description_fn set_description() noexcept {
    static const set_description_fn fn = [] {
        HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
        if (!kernel) return set_description_fn(nullptr);
        return reinterpret_cast<set_description_fn>(
            reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
    }();
    return fn;
}

void set_description(const char* name) noexcept {
    auto fn = set_description();
    if (!fn) return;
    const int len = static_cast<int>(std::strlen(name));
    const int wlen = MultiByteToWideChar(CP_UTF8, 0, name, len, nullptr, 0);
    if (wlen <= 0 && len > 0) return;
    try {
        std::vector<wchar_t> wide(static_cast<std::size_t>(wlen) + 1, L'\0');
        if (wlen > 0) MultiByteToWideChar(CP_UTF8, 0, name, len, wide.data(), wlen);
        fn(GetCurrentThread(), wide.data());
    } catch (...) {
        // Out of memory: the thread stays unnamed.
    }
}

LONG CALLBACK continue_name_exception(EXCEPTION_POINTERS* info) {
    if (info && info->ExceptionRecord && info->ExceptionRecord->ExceptionCode == k_name_exception)
        return EXCEPTION_CONTINUE_EXECUTION;
    return EXCEPTION_CONTINUE_SEARCH;
}

} // namespace

namespace detail {
void raise_thread_name_exception(const char* name) noexcept {
    PVOID handler = AddVectoredExceptionHandler(1, continue_name_exception);
    if (!handler) return;
    thread_name_info info{0x1000, name, 0xFFFFFFFF, 0};
    RaiseException(k_name_exception, 0, sizeof(info) / sizeof(ULONG_PTR),
                   reinterpret_cast<const ULONG_PTR*>(&info));
    RemoveVectoredExceptionHandler(handler);
}
} // namespace detail

void set_thread_name(const char* name) noexcept {
    if (!name) return;
    set_description(name);
    // The older convention, seen only by an attached debugger: raised solely
    // when one is present and with a handler in place that resumes it, so it
    // never reaches the host as unhandled.
    if (IsDebuggerPresent()) detail::raise_thread_name_exception(name);
}

} // namespace tarnic
