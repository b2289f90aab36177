#include "support/sim_bluetooth_radios.h"

#include <winternl.h>

#include <algorithm>
#include <cwctype>

#include "Windows/win32_system.h"
#include "device/tarnic_exceptions.h"
#include "support/sim_win32_system.h"

extern "C" NTSTATUS NTAPI NtQueryObject(HANDLE handle, OBJECT_INFORMATION_CLASS info_class,
                                        PVOID info, ULONG length, PULONG returned);

namespace tarnic::test {

namespace {

const GUID kRadioClass = {
    0x0850302A, 0xB344, 0x4FDA, {0x9B, 0xE9, 0x90, 0x57, 0x6B, 0x8D, 0x46, 0xF0}};

} // namespace

const GUID& radio_class() {
    return kRadioClass;
}

SimBluetoothRadios::~SimBluetoothRadios() {
    for (const auto& o : opened_)
        CloseHandle(o.duplicate);
}

void SimBluetoothRadios::answer(const std::string& radio, u64 address, SimBluetoothAnswer answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_[{radio, address}] = std::move(answer);
}

void SimBluetoothRadios::on_answered(std::function<void(const std::string& radio)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    on_answered_ = std::move(hook);
}

void SimBluetoothRadios::fail_module(bool fail) {
    std::lock_guard<std::mutex> lock(mutex_);
    fail_module_ = fail;
}

std::size_t SimBluetoothRadios::handles_opened() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return opened_.size();
}

bool SimBluetoothRadios::still_open(const Opened& opened) const {
    PUBLIC_OBJECT_BASIC_INFORMATION info{};
    ULONG returned = 0;
    if (NtQueryObject(opened.duplicate, ObjectBasicInformation, &info, sizeof info, &returned) != 0)
        return false;
    return info.HandleCount > 1;
}

std::size_t SimBluetoothRadios::open_handles() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<std::size_t>(std::count_if(opened_.begin(), opened_.end(),
                                                  [&](const Opened& o) { return still_open(o); }));
}

HANDLE SimBluetoothRadios::handle_of(const std::string& radio) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = opened_.rbegin(); it != opened_.rend(); ++it) {
        if (it->radio == radio) return it->handle;
    }
    return nullptr;
}

std::size_t SimBluetoothRadios::queries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queries_;
}

void SimBluetoothRadios::add(std::shared_ptr<SimHidInterface> radio, DWORD open_error) {
    std::lock_guard<std::mutex> lock(mutex_);
    radios_.push_back({std::move(radio), open_error});
}

std::optional<HANDLE> SimBluetoothRadios::open(const wchar_t* name, DWORD disposition,
                                               std::atomic<HANDLE>& reuse) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string wanted = to_utf8_lower(name);
    for (const auto& r : radios_) {
        if (r.port->library_path() != wanted) continue;
        DWORD error = r.open_error;
        if (!r.port->present()) error = ERROR_FILE_NOT_FOUND;
        if (disposition != OPEN_EXISTING) error = ERROR_INVALID_PARAMETER;
        if (error) {
            SetLastError(error);
            return INVALID_HANDLE_VALUE;
        }
        HANDLE handle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        // As the system gives the value of a handle closed just before to the
        // next one.
        if (HANDLE wanted = reuse.exchange(nullptr); wanted && handle != wanted)
            handle = move_handle_to_value(handle, wanted);
        HANDLE duplicate = nullptr;
        DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &duplicate, 0, FALSE,
                        DUPLICATE_SAME_ACCESS);
        opened_.push_back({wanted, handle, duplicate});
        SetLastError(ERROR_SUCCESS);
        return handle;
    }
    return std::nullopt;
}

DWORD SimBluetoothRadios::device_info(HANDLE radio, BLUETOOTH_DEVICE_INFO* info) {
    calls_hold_.pass();
    std::unique_lock<std::mutex> lock(mutex_);
    ++queries_;
    if (fail_module_) {
        lock.unlock();
        throw TarnicExceptionDynamicLinkError("BluetoothGetDeviceInfo ProcAddress Missing",
                                              ERROR_PROC_NOT_FOUND);
    }
    DWORD result = ERROR_SUCCESS;
    auto opened = std::find_if(opened_.rbegin(), opened_.rend(),
                               [&](const Opened& o) { return o.handle == radio; });
    if (!info) {
        result = ERROR_INVALID_PARAMETER;
    } else if (opened == opened_.rend() || !still_open(*opened)) {
        result = ERROR_INVALID_HANDLE;
    } else if (info->dwSize != sizeof(BLUETOOTH_DEVICE_INFO)) {
        result = ERROR_REVISION_MISMATCH;
    } else {
        auto found = answers_.find({opened->radio, info->Address.ullLong});
        if (found == answers_.end()) {
            result = ERROR_NOT_FOUND;
        } else if (found->second.error) {
            result = found->second.error;
        } else {
            const SimBluetoothAnswer& a = found->second;
            info->fConnected = a.connected;
            info->fRemembered = a.remembered;
            info->fAuthenticated = a.remembered;
            const std::size_t n = std::min<std::size_t>(a.name.size(), BLUETOOTH_MAX_NAME_SIZE - 1);
            std::copy_n(a.name.c_str(), n, info->szName);
            info->szName[n] = L'\0';
        }
    }
    if (opened != opened_.rend() && on_answered_) {
        const auto hook = on_answered_;
        const std::string answered = opened->radio;
        lock.unlock();
        hook(answered);
    }
    SetLastError(result);
    return result;
}

} // namespace tarnic::test
