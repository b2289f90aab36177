#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "async/error_record.h"
#include "async/future.h"
#include "features/feature_00c0_00c3_dfu_control.h"
#include "features/feature_00d0_dfu.h"
#include "features/feature_1814_1815_hosts.h"
#include "features/feature_1b04_special_keys.h"
#include "features/responder_fixture.h"

namespace tarnic::test {
namespace {

// A future whose promise went without an answer.
template <class T>
future<T> broken() {
    promise<T> p;
    return p.get_future();
}

// Each class with the future its synchronous form waits for broken.
struct BrokenKeys : Feature1B04SpecialKeys {
    using Feature1B04SpecialKeys::Feature1B04SpecialKeys;
    future<GetCountResponse> GetCountAsync() override { return broken<GetCountResponse>(); }
};

struct BrokenDfu : Feature00d0DFU {
    using Feature00d0DFU::Feature00d0DFU;
    future<DfuCmdDataResult> DfuStartAsync(std::vector<Byte>) override {
        return broken<DfuCmdDataResult>();
    }
    future<void> DfuRestartAsync(u8) override { return broken<void>(); }
};

struct BrokenHost : Feature1814ChangeHost {
    using Feature1814ChangeHost::Feature1814ChangeHost;
    future<void> sendRequest(u32, const std::vector<Byte>&) override { return broken<void>(); }
};

struct BrokenControl : Feature00c3DFUControl {
    using Feature00c3DFUControl::Feature00c3DFUControl;
    future<void> sendRequest(u32, const std::vector<Byte>&) override { return broken<void>(); }
};

using SyncWaitTest = ResponderFeatureTest;

// One failure, one code: a broken promise reads the same after every
// synchronous wait, and no exception leaves one.
TEST_F(SyncWaitTest, ABrokenPromiseGivesOneCode) {
    make();
    struct Row {
        const char* name;
        ErrorCode code;
        std::function<bool()> wait;
    };
    auto keys = std::make_shared<BrokenKeys>(0x1B04, 1, device, 2);
    auto dfu = std::make_shared<BrokenDfu>(0x00D0, 2, device, 2);
    auto host = std::make_shared<BrokenHost>(0x1814, 3, device, 2);
    auto control = std::make_shared<BrokenControl>(0x00C3, 4, device, 2);
    u32 status = 0;
    const Row rows[] = {
        {"GetCount 1B04", ErrorCode::BrokenPromise, [&] { return keys->GetCount(nullptr); }},
        {"DfuStart", ErrorCode::BrokenPromise,
         [&] { return dfu->DfuStart({1}, &status, nullptr); }},
        {"DfuRestart", ErrorCode::BrokenPromise, [&] { return dfu->DfuRestart(1); }},
        {"ChangeHost", ErrorCode::BrokenPromise, [&] { return host->ChangeHost(1, false); }},
        // The wait of the root, feature set and firmware information classes.
        {"wait_then", ErrorCode::BrokenPromise,
         [&] { return detail::wait_then(broken<int>(), [](int) {}); }},
        // This one reports any failed write as 1.
        {"SetDfuControl 00C3", ErrorCode::Failure, [&] { return control->SetDfuControl(1, 2); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        bool ok = true;
        EXPECT_NO_THROW(ok = row.wait());
        EXPECT_FALSE(ok);
        EXPECT_EQ(get_last_error().code, row.code);
    }
    EXPECT_EQ(status, 0u);
}

} // namespace
} // namespace tarnic::test
