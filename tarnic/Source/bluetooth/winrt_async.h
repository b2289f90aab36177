#pragma once

// Turns a Windows Runtime asynchronous operation into a library future. The
// completion handler only reads the result and completes the promise; the
// future's continuations run on their own executors, never on the runtime's
// callback thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "async/future.h"
#include "bluetooth/winrt_abi.h"
#include "bluetooth/winrt_object.h"
#include "device/tarnic_exceptions.h"

namespace tarnic {

namespace winrt::detail {

// A runtime class or collection result comes as a reference to its interface,
// an enumeration as its value.
template <class T>
struct async_value {
    using type = T;
    static type from(T raw) { return raw; }
};
template <class I>
struct async_value<I*> {
    using type = ComPtr<I>;
    static type from(I* raw) {
        ComPtr<I> value;
        value.Attach(raw);
        return value;
    }
};

inline std::exception_ptr wait_results_failure(u32 value) {
    return std::make_exception_ptr(TarnicExceptionFailure("wait_results failed", value));
}

// Completes `Sink` (a promise, or a blocking wait's slot) from the
// operation.
template <class T, class Sink = promise<typename async_value<T>::type>>
class CompletionHandler final : public ComObject<agile, AsyncOperationCompletedHandler<T>> {
public:
    using value_type = typename async_value<T>::type;

    CompletionHandler(ComPtr<IAsyncOperation<T>> operation, std::shared_ptr<Sink> promise)
        : operation_(std::move(operation)), promise_(std::move(promise)) {}

    HRESULT STDMETHODCALLTYPE Invoke(IAsyncOperation<T>*, AsyncStatus status) override {
        if (done_.exchange(true)) return S_OK;
        // The operation holds this handler: dropping the reference back to it
        // lets both go once the caller lets go of the operation.
        ComPtr<IAsyncOperation<T>> operation = std::move(operation_);
        std::shared_ptr<Sink> promise = std::move(promise_);
        try {
            if (status != AsyncStatus::Completed) {
                promise->set_exception(wait_results_failure(0));
                return S_OK;
            }
            T raw{};
            HRESULT hr = operation->GetResults(&raw);
            if (FAILED(hr)) {
                promise->set_exception(std::make_exception_ptr(
                    TarnicExceptionFailure("hresult_error", static_cast<u32>(hr))));
                return S_OK;
            }
            promise->set_value(async_value<T>::from(raw));
        } catch (...) {
            // Only an allocation can fail here; the broken promise reports it.
        }
        return S_OK;
    }

    // The operation refused the handler: it will never be called.
    void refused(HRESULT hr) {
        if (done_.exchange(true)) return;
        operation_.Reset();
        promise_->set_exception(wait_results_failure(static_cast<u32>(hr)));
        promise_.reset();
    }

private:
    std::atomic<bool> done_{false};
    ComPtr<IAsyncOperation<T>> operation_;
    std::shared_ptr<Sink> promise_;
};

// Where a blocking wait takes its outcome from: the first of the
// operation's completion, a cancellation and the waiter's own time-out.
template <class V>
class WaitSlot {
public:
    void set_value(V value) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (done_) return;
            value_.emplace(std::move(value));
            done_ = true;
        }
        changed_.notify_all();
    }
    void set_exception(std::exception_ptr error) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (done_) return;
            error_ = std::move(error);
            done_ = true;
        }
        changed_.notify_all();
    }
    // False when nothing came within `bound`.
    bool wait_for(std::chrono::milliseconds bound) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, bound, [this] { return done_; });
    }
    V take() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (error_) std::rethrow_exception(error_);
        return std::move(*value_);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    std::optional<V> value_;
    std::exception_ptr error_;
};

} // namespace winrt::detail

// HRESULTs that a bounded wait's failure carries: the wait ran out, or its
// owner cancelled it (the bus stopped, the device closed).
inline constexpr u32 kWaitTimedOut = 0x800705B4;
inline constexpr u32 kWaitCancelled = 0x800704C7;

// How long a blocking wait on an operation lasts at most, in milliseconds.
// A lookup or a GATT discovery of a device that walked away may never end.
// Tests shorten it.
inline std::atomic<u32>& operation_wait_bound_ms() {
    static std::atomic<u32> bound{5000};
    return bound;
}

// The operations that an owner (a bus, a device) has under way, so that its
// end cancels them (IAsyncInfo::Cancel) and wakes whoever waits for them.
// A set made with a parent records its operations there too: a bus's stop
// reaches the operations of the devices it is opening.
class PendingOperations {
public:
    explicit PendingOperations(std::shared_ptr<PendingOperations> parent = {})
        : parent_(std::move(parent)) {}
    PendingOperations(const PendingOperations&) = delete;
    PendingOperations& operator=(const PendingOperations&) = delete;

    // Untracks its operation when it goes.
    class Ticket {
    public:
        Ticket() = default;
        Ticket(Ticket&& other) noexcept : entries_(std::move(other.entries_)) {}
        Ticket& operator=(Ticket&& other) noexcept {
            if (this != &other) {
                untrack();
                entries_ = std::move(other.entries_);
            }
            return *this;
        }
        ~Ticket() { untrack(); }

    private:
        friend class PendingOperations;
        void untrack() {
            for (auto& [set, id] : entries_)
                set->remove(id);
            entries_.clear();
        }
        std::vector<std::pair<std::shared_ptr<PendingOperations>, u64>> entries_;
    };

    // Tracks `info` until the ticket goes; `wake` (may be empty) ends the
    // wait for it. Once the set (or its parent) has stopped, the operation is
    // cancelled at once.
    static Ticket track(const std::shared_ptr<PendingOperations>& set,
                        winrt::ComPtr<IInspectable> info, std::function<void()> wake) {
        Ticket ticket;
        if (!set) return ticket;
        auto entry = std::make_shared<Entry>(Entry{std::move(info), std::move(wake)});
        bool refused = false;
        for (auto* level = &set; *level; level = &(*level)->parent_) {
            u64 id = 0;
            if (!(*level)->add(entry, id)) refused = true;
            ticket.entries_.emplace_back(*level, id);
        }
        if (refused) entry->cancel();
        return ticket;
    }

    // Cancels what is under way now.
    void cancel_all() {
        std::map<u64, std::shared_ptr<Entry>> taken;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            taken.swap(entries_);
        }
        for (auto& [id, entry] : taken)
            entry->cancel();
    }
    // Cancels what is under way and whatever starts later.
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopped_ = true;
        }
        cancel_all();
    }

private:
    struct Entry {
        winrt::ComPtr<IInspectable> info;
        std::function<void()> wake;
        void cancel() {
            if (wake) wake();
            winrt::ComPtr<winrt::IAsyncInfo> async;
            if (info && SUCCEEDED(info.As(&async))) async->Cancel();
        }
    };
    bool add(const std::shared_ptr<Entry>& entry, u64& id) {
        std::lock_guard<std::mutex> lock(mutex_);
        id = ++next_;
        if (stopped_) return false;
        entries_.emplace(id, entry);
        return true;
    }
    void remove(u64 id) {
        std::shared_ptr<Entry> gone;
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = entries_.find(id);
        if (found == entries_.end()) return;
        gone = std::move(found->second);
        entries_.erase(found);
    }

    const std::shared_ptr<PendingOperations> parent_;
    std::mutex mutex_;
    std::map<u64, std::shared_ptr<Entry>> entries_;
    u64 next_ = 0;
    bool stopped_ = false;
};

// The future's value for an operation of result type T: ComPtr<I> for I*, the
// enumeration itself otherwise.
template <class T>
using wait_results_t = typename winrt::detail::async_value<T>::type;

// A future that completes with the operation's result, with
// TarnicExceptionFailure "hresult_error" (the HRESULT) when reading the result
// fails, or "wait_results failed" when the operation is canceled or fails (0)
// or takes no handler (the HRESULT, E_OUTOFMEMORY when none could be made).
template <class T>
future<wait_results_t<T>> wait_results(winrt::ComPtr<winrt::IAsyncOperation<T>> operation) {
    using value_type = wait_results_t<T>;
    auto promise = std::make_shared<tarnic::promise<value_type>>();
    future<value_type> result = promise->get_future();
    if (!operation) {
        promise->set_exception(winrt::detail::wait_results_failure(static_cast<u32>(E_POINTER)));
        return result;
    }
    auto handler = winrt::make<winrt::detail::CompletionHandler<T>>(operation, promise);
    if (!handler) {
        promise->set_exception(
            winrt::detail::wait_results_failure(static_cast<u32>(E_OUTOFMEMORY)));
        return result;
    }
    promise.reset();
    HRESULT hr = operation->put_Completed(handler.Get());
    if (FAILED(hr)) handler->refused(hr);
    return result;
}

// Waits on the calling thread for the operation's result, as
// wait_results(...).get() would, but for at most operation_wait_bound_ms():
// on expiry the operation is cancelled and TarnicExceptionFailure "wait_results
// failed" (kWaitTimedOut) is thrown. While it waits the operation is tracked
// in `pending`, whose cancellation ends the wait with kWaitCancelled.
template <class T>
wait_results_t<T> wait_bounded(winrt::ComPtr<winrt::IAsyncOperation<T>> operation,
                               const std::shared_ptr<PendingOperations>& pending = {}) {
    using value_type = wait_results_t<T>;
    using Slot = winrt::detail::WaitSlot<value_type>;
    if (!operation)
        std::rethrow_exception(winrt::detail::wait_results_failure(static_cast<u32>(E_POINTER)));
    auto slot = std::make_shared<Slot>();
    std::weak_ptr<Slot> weak = slot;
    auto ticket = PendingOperations::track(pending, operation, [weak] {
        if (auto s = weak.lock())
            s->set_exception(winrt::detail::wait_results_failure(kWaitCancelled));
    });
    auto handler = winrt::make<winrt::detail::CompletionHandler<T, Slot>>(operation, slot);
    if (!handler)
        std::rethrow_exception(
            winrt::detail::wait_results_failure(static_cast<u32>(E_OUTOFMEMORY)));
    HRESULT hr = operation->put_Completed(handler.Get());
    if (FAILED(hr)) handler->refused(hr);
    handler.Reset();
    if (!slot->wait_for(std::chrono::milliseconds(operation_wait_bound_ms().load()))) {
        slot->set_exception(winrt::detail::wait_results_failure(kWaitTimedOut));
        winrt::ComPtr<winrt::IAsyncInfo> info;
        if (SUCCEEDED(operation.As(&info))) info->Cancel();
    }
    return slot->take();
}

} // namespace tarnic
