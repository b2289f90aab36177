#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "async/executor.h"
#include "async/types.h"

namespace tarnic {

// Runs jobs through an inner executor only while the scope is open. Admission
// is decided when a job runs, through its invoker: after close no job of the
// scope calls its body, and close waits for the admitted ones to finish.
class scoped_executor_impl final : public IExecutor,
                                   public std::enable_shared_from_this<scoped_executor_impl> {
public:
    explicit scoped_executor_impl(const executor& inner);
    scoped_executor_impl(const scoped_executor_impl&) = delete;
    scoped_executor_impl& operator=(const scoped_executor_impl&) = delete;

    void post(job j) override;
    // Blocks until no admitted job runs, then closes for good. Never call it
    // from a job of this scope: it would wait for itself.
    void close();

private:
    void admit(const std::shared_ptr<job::invoker>& chain, std::function<void()> work);

    executor inner;
    std::mutex mutex;
    std::condition_variable idle;
    u32 running = 0;
    bool closed = false;
};

// The handle; its destructor closes the scope. Copies taken as
// tarnic::executor or tarnic::safe_executor share the scope.
class scoped_executor : public safe_executor {
public:
    explicit scoped_executor(const executor& inner);
    scoped_executor(const scoped_executor&) = delete;
    scoped_executor& operator=(const scoped_executor&) = delete;
    ~scoped_executor() override;
};

} // namespace tarnic
