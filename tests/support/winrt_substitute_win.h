#pragma once

// Substitute Windows Runtime classes, activated through the system's own
// combase: a class registered here is entered in the registry under
// HKLM\Software\Microsoft\WindowsRuntime\ActivatableClassId\<class> with the
// substitute module (winrt_substitute.dll, beside the test program) as its
// DllPath, and that module hands the system this program's factory for it.
// The library's loader and activation service then reach the substitutes as
// they would reach the platform's classes.

#include <activation.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "bluetooth/winrt_abi.h"
#include "bluetooth/winrt_async.h"
#include "bluetooth/winrt_object.h"
#include "device/tarnic_exceptions.h"

namespace tarnic::test {

using winrt::ComPtr;

// Puts `factory` behind the runtime class (replacing one registered before);
// the system then asks the factory's QueryInterface for each statics
// interface and its ActivateInstance for instances. Throws when the registry
// or the substitute module cannot be reached.
void register_winrt_class(const std::wstring& class_name, ComPtr<IActivationFactory> factory);
// Afterwards the system's requests for the class fail with
// CLASS_E_CLASSNOTAVAILABLE.
void unregister_winrt_class(const std::wstring& class_name);
// How often the system has asked for the class's factory.
int winrt_activation_requests(const std::wstring& class_name);

// Registers for the life of a test.
class ScopedWinRTClass {
public:
    ScopedWinRTClass(std::wstring class_name, ComPtr<IActivationFactory> factory)
        : name_(std::move(class_name)) {
        register_winrt_class(name_, std::move(factory));
    }
    ScopedWinRTClass(const ScopedWinRTClass&) = delete;
    ScopedWinRTClass& operator=(const ScopedWinRTClass&) = delete;
    ~ScopedWinRTClass() { unregister_winrt_class(name_); }

private:
    std::wstring name_;
};

// The base of a substitute class's activation factory: it answers its statics
// interfaces; ActivateInstance answers E_NOTIMPL unless overridden.
template <class... Statics>
class SubstituteFactory
    : public winrt::RuntimeObject<winrt::agile, IActivationFactory, Statics...> {
public:
    HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable** instance) override {
        if (instance) *instance = nullptr;
        return E_NOTIMPL;
    }
};

// A substitute asynchronous operation that completes when the test says so,
// on the thread that says so (as the runtime does on its own threads), or at
// once inside put_Completed when it has already completed. Like the
// platform's, it keeps its handler until it goes.
// Cancel calls on substitute operations still Started, over the program.
inline std::atomic<int>& substitute_cancels() {
    static std::atomic<int> count{0};
    return count;
}

template <class T>
class SubstituteOperation final
    : public winrt::RuntimeObject<winrt::agile, winrt::IAsyncOperation<T>, winrt::IAsyncInfo> {
public:
    using value_type = wait_results_t<T>;
    using Handler = winrt::AsyncOperationCompletedHandler<T>;

    SubstituteOperation() { ++alive_count(); }
    ~SubstituteOperation() override { --alive_count(); }

    // What put_Completed answers; a failure keeps the handler out.
    void refuse_handler(HRESULT hr) { put_completed_result_ = hr; }
    // What GetResults answers besides the result.
    void fail_results(HRESULT hr) { results_result_ = hr; }
    // Cancel then leaves the operation Started, as Windows may.
    void ignore_cancel() { ignores_cancel_ = true; }

    // Completes with `result` and calls the handler, if there is one yet.
    void complete(value_type result = {}) { finish(winrt::AsyncStatus::Completed, result); }
    void finish(winrt::AsyncStatus status, value_type result = {}) {
        // Alive through the call, as the platform's operation is.
        ComPtr<SubstituteOperation> self(this);
        ComPtr<Handler> handler;
        {
            std::lock_guard guard(lock_);
            status_ = status;
            result_ = std::move(result);
            handler = handler_;
        }
        if (handler) handler->Invoke(this, status);
    }

    // Lets go of the handler without calling it.
    void drop_handler() {
        ComPtr<Handler> handler;
        {
            std::lock_guard guard(lock_);
            handler.Swap(handler_);
        }
    }

    bool has_handler() {
        std::lock_guard guard(lock_);
        return handler_ != nullptr;
    }
    int results_calls() const { return results_calls_; }
    // Substitute operations not yet destroyed, in the whole program.
    static std::atomic<int>& alive_count() {
        static std::atomic<int> count{0};
        return count;
    }

    HRESULT STDMETHODCALLTYPE put_Completed(Handler* handler) override {
        if (FAILED(put_completed_result_)) return put_completed_result_;
        winrt::AsyncStatus status;
        {
            std::lock_guard guard(lock_);
            if (handler_) return E_ILLEGAL_METHOD_CALL;
            handler_ = handler;
            status = status_;
            if (status == winrt::AsyncStatus::Started) return S_OK;
        }
        handler->Invoke(this, status);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Completed(Handler** handler) override {
        std::lock_guard guard(lock_);
        *handler = ComPtr<Handler>(handler_).Detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetResults(T* results) override {
        ++results_calls_;
        *results = T{};
        if (FAILED(results_result_)) return results_result_;
        std::lock_guard guard(lock_);
        if (status_ != winrt::AsyncStatus::Completed) return E_ILLEGAL_METHOD_CALL;
        if constexpr (std::is_pointer_v<T>)
            *results = ComPtr<std::remove_pointer_t<T>>(result_).Detach();
        else
            *results = result_;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE get_Id(UINT32* id) override {
        *id = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Status(winrt::AsyncStatus* status) override {
        std::lock_guard guard(lock_);
        *status = status_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ErrorCode(HRESULT* error) override {
        *error = S_OK;
        return S_OK;
    }
    // As Windows: an operation under way ends as Canceled, its handler
    // called on the cancelling thread; one that has ended stays as it is.
    HRESULT STDMETHODCALLTYPE Cancel() override {
        {
            std::lock_guard guard(lock_);
            if (status_ != winrt::AsyncStatus::Started) return S_OK;
        }
        ++substitute_cancels();
        if (!ignores_cancel_) finish(winrt::AsyncStatus::Canceled);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override { return S_OK; }

private:
    std::mutex lock_;
    winrt::AsyncStatus status_ = winrt::AsyncStatus::Started;
    value_type result_{};
    ComPtr<Handler> handler_;
    HRESULT put_completed_result_ = S_OK;
    HRESULT results_result_ = S_OK;
    std::atomic<int> results_calls_{0};
    std::atomic<bool> ignores_cancel_{false};
};

// Runs `f` and checks that it throws TarnicExceptionFailure with `message`
// and `value`.
template <class F>
void expect_failure(F&& f, const char* message, u32 value) {
    try {
        f();
        ADD_FAILURE() << "no exception, expected " << message;
    } catch (const TarnicExceptionFailure& e) {
        EXPECT_STREQ(e.record().message, message);
        EXPECT_EQ(e.record().value, value) << std::hex << e.record().value;
    }
}

} // namespace tarnic::test
