#include "async/device_path_mutex.h"

#include <windows.h>

namespace tarnic {

struct DevicePathMutexLock::Native {
    HANDLE mutex;
};

DevicePathMutexLock::DevicePathMutexLock(std::string path, u32 timeout_s, bool lock_now)
    : release_on_destroy(lock_now), timeout_ms_(to_ms(timeout_s)), wait_ms_(timeout_ms_) {
    if (path.empty()) return;
    // Creates the mutex, or opens the one another process made. A long path
    // is hashed into the name rather than refused by the system.
    HANDLE mutex = CreateMutexA(nullptr, FALSE, system_mutex_name(mutex_name(path)).c_str());
    if (mutex) handle = std::make_unique<Native>(Native{mutex});
    if (lock_now) wait();
}

DevicePathMutexLock::~DevicePathMutexLock() {
    if (release_on_destroy) unlock();
    if (handle) CloseHandle(handle->mutex);
}

void DevicePathMutexLock::wait() {
    if (!handle) {
        after_wait(false, false);
        return;
    }
    DWORD result = WaitForSingleObject(handle->mutex, timeout_ms_ == 0 ? INFINITE : wait_ms_);
    // An abandoned mutex is handed to the caller like a released one.
    after_wait(result == WAIT_TIMEOUT, result == WAIT_OBJECT_0 || result == WAIT_ABANDONED);
}

void DevicePathMutexLock::unlock() {
    if (!handle || taken_ == 0) return;
    if (ReleaseMutex(handle->mutex)) --taken_;
}

} // namespace tarnic
