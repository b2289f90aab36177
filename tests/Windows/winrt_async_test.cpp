#include <gtest/gtest.h>

#include <thread>

#include "bluetooth/winrt_async.h"
#include "support/winrt_substitute_win.h"

namespace {

using namespace tarnic::winrt;
using tarnic::test::expect_failure;
using tarnic::test::SubstituteOperation;

using StatusOperation = SubstituteOperation<GattCommunicationStatus>;
using ResultOperation = SubstituteOperation<IGattWriteResult*>;

class WriteResult final : public RuntimeObject<plain, IGattWriteResult> {
public:
    HRESULT STDMETHODCALLTYPE get_Status(GattCommunicationStatus* status) override {
        *status = GattCommunicationStatus::Unreachable;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ProtocolError(IReference<BYTE>** error) override {
        *error = nullptr;
        return S_OK;
    }
};

class WinRTAsync : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(StatusOperation::alive_count(), 0); }
};

// How the operation ends, and whether it had already ended when the handler
// came.
struct OutcomeCase {
    const char* name;
    bool before_registration;
    AsyncStatus status;
    HRESULT get_results;
    const char* message; // null: the value comes through
    tarnic::u32 value;
};

TEST_F(WinRTAsync, TheFutureCarriesTheOutcome) {
    const OutcomeCase cases[] = {
        {"completed later", false, AsyncStatus::Completed, S_OK, nullptr, 0},
        {"completed already", true, AsyncStatus::Completed, S_OK, nullptr, 0},
        {"canceled", false, AsyncStatus::Canceled, S_OK, "wait_results failed", 0},
        {"error", true, AsyncStatus::Error, S_OK, "wait_results failed", 0},
        {"unknown status", false, static_cast<AsyncStatus>(9), S_OK, "wait_results failed", 0},
        {"results unreadable", false, AsyncStatus::Completed, E_ACCESSDENIED, "hresult_error",
         static_cast<tarnic::u32>(E_ACCESSDENIED)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto operation = make<StatusOperation>();
        operation->fail_results(c.get_results);
        if (c.before_registration)
            operation->finish(c.status, GattCommunicationStatus::AccessDenied);
        auto future = tarnic::wait_results<GattCommunicationStatus>(operation);
        if (!c.before_registration) {
            EXPECT_TRUE(operation->has_handler());
            std::thread([&] {
                operation->finish(c.status, GattCommunicationStatus::AccessDenied);
            }).join();
        }
        if (c.message) {
            expect_failure([&] { future.get(); }, c.message, c.value);
        } else {
            EXPECT_EQ(future.get(), GattCommunicationStatus::AccessDenied);
        }
    }
}

TEST_F(WinRTAsync, AClassResultComesAsItsInterface) {
    auto operation = make<ResultOperation>();
    auto result = make<WriteResult>();
    auto future = tarnic::wait_results<IGattWriteResult*>(operation);
    operation->complete(result);
    ComPtr<IGattWriteResult> value = future.get();
    EXPECT_EQ(value.Get(), static_cast<IGattWriteResult*>(result.Get()));
    // The future's reference is its own: the result outlives the operation.
    operation.Reset();
    result.Reset();
    GattCommunicationStatus status;
    EXPECT_EQ(value->get_Status(&status), S_OK);
    EXPECT_EQ(ResultOperation::alive_count(), 0);
}

TEST_F(WinRTAsync, ARefusedHandlerFailsTheFutureAtOnce) {
    auto operation = make<StatusOperation>();
    operation->refuse_handler(E_ILLEGAL_METHOD_CALL);
    auto future = tarnic::wait_results<GattCommunicationStatus>(operation);
    expect_failure([&] { future.get(); }, "wait_results failed",
                   static_cast<tarnic::u32>(E_ILLEGAL_METHOD_CALL));
}

TEST_F(WinRTAsync, TheOperationLivesThroughItsHandlerUntilItEnds) {
    auto operation = make<StatusOperation>();
    StatusOperation* raw = operation.Get();
    auto future = tarnic::wait_results<GattCommunicationStatus>(std::move(operation));
    // Only the handler holds the operation now.
    EXPECT_EQ(StatusOperation::alive_count(), 1);
    raw->complete(GattCommunicationStatus::Success);
    // Having read the result the handler let go, so nothing leaks.
    EXPECT_EQ(StatusOperation::alive_count(), 0);
    EXPECT_EQ(future.get(), GattCommunicationStatus::Success);
}

TEST_F(WinRTAsync, AnOperationThatDropsItsHandlerBreaksThePromise) {
    auto operation = make<StatusOperation>();
    auto future = tarnic::wait_results<GattCommunicationStatus>(operation);
    operation->drop_handler();
    EXPECT_THROW(future.get(), tarnic::future_error);
}

TEST_F(WinRTAsync, AnAbandonedFutureIsStillCompleted) {
    auto operation = make<StatusOperation>();
    tarnic::wait_results<GattCommunicationStatus>(operation).ignore();
    operation->complete(GattCommunicationStatus::Success);
    EXPECT_EQ(operation->results_calls(), 1);
}

TEST_F(WinRTAsync, TheHandlerIsAgile) {
    auto operation = make<StatusOperation>();
    auto future = tarnic::wait_results<GattCommunicationStatus>(operation);
    ComPtr<GattCommunicationCompletedHandler> handler;
    ASSERT_EQ(operation->get_Completed(handler.GetAddressOf()), S_OK);
    ComPtr<IUnknown> unknown;
    for (const IID& iid : {__uuidof(IUnknown), __uuidof(IAgileObject), __uuidof(IMarshal),
                           __uuidof(GattCommunicationCompletedHandler)})
        EXPECT_EQ(handler->QueryInterface(
                      iid, reinterpret_cast<void**>(unknown.ReleaseAndGetAddressOf())),
                  S_OK);
    // A delegate is no Windows Runtime object.
    ComPtr<IInspectable> inspectable;
    EXPECT_EQ(handler.As(&inspectable), E_NOINTERFACE);
    handler.Reset();
    operation->complete(GattCommunicationStatus::Success);
    EXPECT_EQ(future.get(), GattCommunicationStatus::Success);
}

} // namespace
