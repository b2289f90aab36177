#include "async/device_path_mutex.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnic {

namespace {

using steady = std::chrono::steady_clock;

enum class WaitResult { acquired, timed_out, failed };

// The directory of the lock files: fixed, private to the user.
std::string lock_directory() {
    return "/tmp/tarnic-mutex-" + std::to_string(static_cast<unsigned long>(geteuid()));
}

bool directory_is_private(const std::string& dir) {
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

int open_lock_file(const std::string& name) {
    std::string dir = lock_directory();
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return -1;
    if (!directory_is_private(dir)) return -1;
    std::string file = DevicePathMutexLock::lock_file_path(name);
    int fd;
    do {
        fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

class SharedMutex;

// The mutexes the calling thread owns. A thread that ends while owning one
// abandons it, and the next waiter gets it, as with a system mutex.
struct OwnedByThread {
    std::vector<std::weak_ptr<SharedMutex>> mutexes;
    ~OwnedByThread();
};
thread_local OwnedByThread t_owned;

// One system mutex as the process sees it: shared by every lock object of the
// same name, like handles on one named mutex. Ownership is per thread and
// recursive; the file lock excludes other processes and is dropped by the
// system when the owning process ends.
class SharedMutex : public std::enable_shared_from_this<SharedMutex> {
public:
    explicit SharedMutex(int fd) : fd(fd) {}
    ~SharedMutex() { close(fd); }
    SharedMutex(const SharedMutex&) = delete;
    SharedMutex& operator=(const SharedMutex&) = delete;

    // No limit without a time-out.
    WaitResult acquire(std::optional<u32> timeout_ms) {
        const auto self = std::this_thread::get_id();
        const auto deadline =
            steady::now() + std::chrono::milliseconds(timeout_ms ? *timeout_ms : 0);
        std::unique_lock<std::mutex> lock(mutex);
        if (owner == self) {
            ++count;
            return WaitResult::acquired;
        }
        while (owner != std::thread::id()) {
            if (!timeout_ms) {
                released.wait(lock);
            } else if (released.wait_until(lock, deadline) == std::cv_status::timeout &&
                       owner != std::thread::id()) {
                return WaitResult::timed_out;
            }
        }
        // Reserve the mutex inside the process while the file lock is taken
        // without our lock held.
        owner = self;
        count = 0;
        lock.unlock();
        WaitResult result = lock_file(timeout_ms ? std::optional(deadline) : std::nullopt);
        lock.lock();
        if (result == WaitResult::acquired) {
            count = 1;
            t_owned.mutexes.push_back(weak_from_this());
        } else {
            owner = std::thread::id();
            released.notify_all();
        }
        return result;
    }

    bool release() {
        std::lock_guard<std::mutex> lock(mutex);
        if (owner != std::this_thread::get_id() || count == 0) return false;
        if (--count == 0) {
            give_up();
            std::erase_if(t_owned.mutexes, [this](const std::weak_ptr<SharedMutex>& weak) {
                auto held = weak.lock();
                return !held || held.get() == this;
            });
        }
        return true;
    }

    // The owning thread ends.
    void abandon() {
        std::lock_guard<std::mutex> lock(mutex);
        if (owner != std::this_thread::get_id() || count == 0) return;
        count = 0;
        give_up();
    }

private:
    // Under `mutex`.
    void give_up() {
        flock(fd, LOCK_UN);
        owner = std::thread::id();
        released.notify_all();
    }

    WaitResult lock_file(std::optional<steady::time_point> deadline) {
        if (!deadline) {
            while (flock(fd, LOCK_EX) != 0) {
                if (errno != EINTR) return WaitResult::failed;
            }
            return WaitResult::acquired;
        }
        // flock has no timed form: poll, with short steps.
        auto step = std::chrono::milliseconds(1);
        for (;;) {
            if (flock(fd, LOCK_EX | LOCK_NB) == 0) return WaitResult::acquired;
            if (errno == EINTR) continue;
            if (errno != EWOULDBLOCK) return WaitResult::failed;
            auto now = steady::now();
            if (now >= *deadline) return WaitResult::timed_out;
            std::this_thread::sleep_for(std::min<steady::duration>(step, *deadline - now));
            step = std::min(step * 2, std::chrono::milliseconds(16));
        }
    }

    const int fd;
    std::mutex mutex;
    std::condition_variable released;
    std::thread::id owner;
    u32 count = 0;
};

OwnedByThread::~OwnedByThread() {
    for (const auto& weak : mutexes) {
        if (auto held = weak.lock()) held->abandon();
    }
}

// The process's open mutexes by name. Never destroyed: lock objects may be
// released during static destruction.
struct Registry {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<SharedMutex>> by_name;
};

Registry& registry() {
    static Registry* instance = new Registry();
    return *instance;
}

std::shared_ptr<SharedMutex> open_shared(const std::string& name) {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    auto& slot = reg.by_name[name];
    if (auto existing = slot.lock()) return existing;
    int fd = open_lock_file(name);
    if (fd < 0) {
        reg.by_name.erase(name);
        return nullptr;
    }
    auto fresh = std::make_shared<SharedMutex>(fd);
    slot = fresh;
    return fresh;
}

void close_shared(std::shared_ptr<SharedMutex>& shared, const std::string& name) {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    shared.reset();
    auto found = reg.by_name.find(name);
    if (found != reg.by_name.end() && found->second.expired()) reg.by_name.erase(found);
}

} // namespace

std::string DevicePathMutexLock::lock_file_path(const std::string& name) {
    return lock_directory() + "/" + lock_file_name(name);
}

struct DevicePathMutexLock::Native {
    std::string name;
    std::shared_ptr<SharedMutex> shared;
};

DevicePathMutexLock::DevicePathMutexLock(std::string path, u32 timeout_s, bool lock_now)
    : release_on_destroy(lock_now), timeout_ms_(to_ms(timeout_s)), wait_ms_(timeout_ms_) {
    if (path.empty()) return;
    std::string name = mutex_name(path);
    if (auto shared = open_shared(name)) {
        handle = std::make_unique<Native>(Native{std::move(name), std::move(shared)});
    }
    if (lock_now) wait();
}

DevicePathMutexLock::~DevicePathMutexLock() {
    if (release_on_destroy) unlock();
    // Like closing a handle, this releases nothing more; when it was the
    // process's last object of the name, closing the file drops the lock.
    if (handle) close_shared(handle->shared, handle->name);
}

void DevicePathMutexLock::wait() {
    if (!handle) {
        after_wait(false, false);
        return;
    }
    std::optional<u32> limit;
    if (timeout_ms_ != 0) limit = wait_ms_;
    WaitResult result = handle->shared->acquire(limit);
    after_wait(result == WaitResult::timed_out, result == WaitResult::acquired);
}

void DevicePathMutexLock::unlock() {
    if (!handle || taken_ == 0) return;
    if (handle->shared->release()) --taken_;
}

} // namespace tarnic
