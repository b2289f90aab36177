#pragma once

#include <memory>
#include <string>

#include "async/types.h"

namespace tarnic {

// A named system mutex per device path that serialises request exchanges with
// one device across processes. Waits never fail the caller: a wait that times
// out halves the next time-out, a wait that gets the mutex restores it. The
// mutex belongs to the thread that took it (recursively); wait and unlock are
// called on one thread, and one object is used by one thread at a time.
class DevicePathMutexLock {
public:
    // timeout_s 0 waits without limit. An empty path makes no mutex and the
    // object never blocks. With lock_now the constructor waits and the
    // destructor releases what that wait took.
    DevicePathMutexLock(std::string path, u32 timeout_s, bool lock_now);
    ~DevicePathMutexLock();
    DevicePathMutexLock(const DevicePathMutexLock&) = delete;
    DevicePathMutexLock& operator=(const DevicePathMutexLock&) = delete;

    void wait();
    // Gives back one successful wait of this object; does nothing when this
    // object holds none.
    void unlock();

    // "qorl.kxp:" followed by the path with every '\' turned into '/'.
    static std::string mutex_name(const std::string& path);
    // The file name under which the native build keeps the mutex of that
    // name: hexadecimal only, so the name never shapes a file-system path.
    static std::string lock_file_name(const std::string& name);
    // The name under which the Windows build makes the mutex: the name itself
    // when the system takes it, else its start with the length and hashes of
    // the whole, as lock files have.
    static std::string system_mutex_name(const std::string& name);
#if !defined(_WIN32)
    // The lock file of that name, in the native build's fixed directory.
    static std::string lock_file_path(const std::string& name);
#endif

    bool has_mutex() const noexcept {
        return static_cast<bool>(handle);
    }
    u32 timeout_ms() const noexcept {
        return timeout_ms_;
    }
    // The time-out of the next wait.
    u32 wait_ms() const noexcept {
        return wait_ms_;
    }
    // Successful waits of this object not yet unlocked.
    u32 taken() const noexcept {
        return taken_;
    }

private:
    struct Native;

    bool release_on_destroy;
    u32 timeout_ms_;
    u32 wait_ms_;
    u32 taken_ = 0;
    std::unique_ptr<Native> handle;

    static u32 to_ms(u32 timeout_s) noexcept;
    void after_wait(bool timed_out, bool acquired) noexcept;
};

} // namespace tarnic
