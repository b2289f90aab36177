#pragma once

// Turns a Windows Runtime asynchronous operation into a library future. The
// completion handler only reads the result and completes the promise; the
// future's continuations run on their own executors, never on the runtime's
// callback thread.

#include <atomic>
#include <exception>
#include <memory>
#include <utility>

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

template <class T>
class CompletionHandler final : public ComObject<agile, AsyncOperationCompletedHandler<T>> {
public:
    using value_type = typename async_value<T>::type;

    CompletionHandler(ComPtr<IAsyncOperation<T>> operation,
                      std::shared_ptr<promise<value_type>> promise)
        : operation_(std::move(operation)), promise_(std::move(promise)) {}

    HRESULT STDMETHODCALLTYPE Invoke(IAsyncOperation<T>*, AsyncStatus status) override {
        if (done_.exchange(true)) return S_OK;
        // The operation holds this handler: dropping the reference back to it
        // lets both go once the caller lets go of the operation.
        ComPtr<IAsyncOperation<T>> operation = std::move(operation_);
        std::shared_ptr<promise<value_type>> promise = std::move(promise_);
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
    std::shared_ptr<promise<value_type>> promise_;
};

} // namespace winrt::detail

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

} // namespace tarnic
