#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "async/types.h"

namespace tarnic {

class job;
class executor;
class IExecutor;

namespace detail {
// Internal: moves the implementation out of a handle that is going away.
std::shared_ptr<IExecutor> take_implementation(executor& e) noexcept;
// Internal: the implementation of a handle, without taking a reference.
const std::shared_ptr<IExecutor>& implementation_of(const executor& e) noexcept;
} // namespace detail

// The job sink behind every executor handle. Always owned through shared_ptr.
class IExecutor {
public:
    virtual void post(job j) = 0;
    virtual ~IExecutor() = default;
};

// Everything work can be posted to: executor handles and objects that post
// their own work through a weak executor.
class continuable {
public:
    virtual ~continuable() = default;
    virtual void post(job j) const = 0;
    virtual std::shared_ptr<IExecutor> impl() const = 0;
};

// Copyable handle sharing one executor implementation.
class executor : public continuable {
public:
    executor() = default;
    explicit executor(std::shared_ptr<IExecutor> implementation);
    executor(const executor& other) = default;
    executor(executor&& other) noexcept = default;
    executor& operator=(const executor& other);
    executor& operator=(executor&& other) noexcept;
    ~executor() override = default;

    void swap(executor& other) noexcept;

    // Refused jobs are completed through job::fail; nothing is thrown here.
    void post(job j) const override;
    std::shared_ptr<IExecutor> impl() const override;

    explicit operator bool() const noexcept { return static_cast<bool>(implementation); }
    bool valid() const noexcept { return static_cast<bool>(implementation); }

    // Identity and ordering follow the implementation object.
    friend bool operator==(const executor& a, const executor& b) noexcept {
        return a.implementation == b.implementation;
    }
    friend bool operator<(const executor& a, const executor& b) noexcept {
        return std::less<IExecutor*>()(a.implementation.get(), b.implementation.get());
    }

protected:
    friend std::shared_ptr<IExecutor> detail::take_implementation(executor& e) noexcept;
    friend const std::shared_ptr<IExecutor>& detail::implementation_of(const executor& e) noexcept;

    std::shared_ptr<IExecutor> implementation;
};

// Handles whose implementation guards the lifetime of the work (run loop,
// weak, scoped).
class safe_executor : public executor {
public:
    using executor::executor;
    safe_executor() = default;
    safe_executor(const executor& other) : executor(other) {}
};

class job {
public:
    // The hook through which a job's work runs its body.
    struct invoker {
        std::function<void(std::function<void()>)> wrap;
        std::string name;

        void assign(std::function<void(std::function<void()>)> w, std::string n);
    };

    job() = default;
    job(std::function<void()> work, std::shared_ptr<invoker> inv, std::string name);

    void run() {
        if (!work) throw_no_work();
        work();
    }
    bool has_work() const noexcept { return static_cast<bool>(work); }
    std::string get_name() const { return name; }
    std::shared_ptr<invoker> invoker_ptr() const { return inv; }

    static std::shared_ptr<invoker> make_invoker();
    // Moves wrap and name out of `from` into a new invoker (the inner link of
    // a wrapper chain).
    static std::shared_ptr<invoker> make_invoker(invoker& from);

    // Completes the job with `error` instead of running its body.
    void fail(std::exception_ptr error);

private:
    [[noreturn]] static void throw_no_work();

    std::function<void()> work;
    std::string name;
    std::shared_ptr<invoker> inv;
};

inline job::job(std::function<void()> w, std::shared_ptr<invoker> i, std::string n)
    : work(std::move(w)), name(std::move(n)), inv(std::move(i)) {}

namespace detail {
inline std::shared_ptr<IExecutor> take_implementation(executor& e) noexcept {
    return std::move(e.implementation);
}
inline const std::shared_ptr<IExecutor>& implementation_of(const executor& e) noexcept {
    return e.implementation;
}

// Fails a job posted through a handle without implementation.
void fail_invalid_executor(job& j);
} // namespace detail

// Inline: every continuation passes here on its way to its executor.
inline void executor::post(job j) const {
    if (!implementation) {
        detail::fail_invalid_executor(j);
        return;
    }
    implementation->post(std::move(j));
}

// Calls the inner invoker's wrap with the body, or the body itself when the
// inner invoker holds none. Used by every wrapper that chains.
void run_inner(const std::shared_ptr<job::invoker>& inner, std::function<void()> body);

enum class executor_errc : u32 {
    capture_expired = 1,
    invalid_executor = 2,
    job_queue_stopped = 3,
};

const char* executor_errc_name(executor_errc code) noexcept;

class executor_error : public std::runtime_error {
public:
    explicit executor_error(executor_errc code);
    executor_errc code() const noexcept { return code_; }

private:
    executor_errc code_;
};

} // namespace tarnic
