#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "async/error_record.h"
#include "async/future.h"
#include "features/feature_0000_root.h"
#include "features/feature_0001_feature_set.h"
#include "features/feature_0003_firmware_info.h"
#include "features/feature_00c0_00c3_dfu_control.h"
#include "features/feature_00d0_dfu.h"
#include "features/feature_1814_1815_hosts.h"
#include "features/feature_1b04_special_keys.h"
#include "features/responder_fixture.h"
#include "features/sync_wait.h"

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

struct Row {
    const char* name;
    ErrorCode code;
    std::function<bool()> wait;
};

// Each wait answers false with its code, a code it set itself, and lets no
// exception out.
template <std::size_t N>
void ExpectEachFails(const Row (&rows)[N]) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        set_last_error(ErrorCode::Success);
        bool ok = true;
        EXPECT_NO_THROW(ok = row.wait());
        EXPECT_FALSE(ok);
        EXPECT_EQ(get_last_error().code, row.code);
    }
}

// One failure, one code: a broken promise reads the same after every
// synchronous wait, and no exception leaves one.
TEST_F(SyncWaitTest, ABrokenPromiseGivesOneCode) {
    make();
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
         [&] { return features::wait_then([] { return broken<int>(); }, [](int) {}); }},
        // This one reports any failed write as 1.
        {"SetDfuControl 00C3", ErrorCode::Failure, [&] { return control->SetDfuControl(1, 2); }},
    };
    ExpectEachFails(rows);
    EXPECT_EQ(status, 0u);
}

// The waits take only a maker of the future, never a future made before them.
template <class Source>
concept WaitTakes = requires(Source source) {
    features::wait_written(std::move(source));
};
static_assert(WaitTakes<future<void> (*)()>);
static_assert(!WaitTakes<future<void>>);

// The asynchronous send throws instead of handing back a future: every
// synchronous form still answers false with a last error.
TEST_F(SyncWaitTest, AnAsynchronousSendThatThrowsLeavesEverySynchronousFormFalse) {
    make();
    auto root = std::make_shared<Feature0000Root>(0x0000, 0, device, 2);
    auto set = std::make_shared<Feature0001FeatureSet>(0x0001, 1, device, 2);
    auto info = std::make_shared<Feature0003FirmwareInfo>(0x0003, 2, device, 2);
    auto host = std::make_shared<Feature1814ChangeHost>(0x1814, 3, device, 2);
    auto control2 = std::make_shared<Feature00c2DFUControl>(0x00C2, 4, device, 2);
    auto control3 = std::make_shared<Feature00c3DFUControl>(0x00C3, 5, device, 2);
    auto dfu = std::make_shared<Feature00d0DFU>(0x00D0, 6, device, 2);
    auto keys = std::make_shared<Feature1B04SpecialKeys>(0x1B04, 7, device, 2);
    u32 index = 7, count = 7, status = 7;
    const Row rows[] = {
        {"GetFeature 0000", ErrorCode::UnexpectedException,
         [&] { return root->GetFeature(0x1B04, &index, nullptr, nullptr, nullptr, nullptr, 0); }},
        {"TargetSw 0000", ErrorCode::UnexpectedException,
         [&] { return root->TargetSw(nullptr, nullptr); }},
        {"GetCount 0001", ErrorCode::UnexpectedException, [&] { return set->GetCount(&count); }},
        {"GetFeatureId 0001", ErrorCode::UnexpectedException,
         [&] { return set->GetFeatureId(1, &index, nullptr, nullptr, nullptr, nullptr); }},
        {"GetEntityCount 0003", ErrorCode::UnexpectedException,
         [&] {
             return info->GetEntityCount(&count, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, 0);
         }},
        {"ChangeHost 1814", ErrorCode::UnexpectedException,
         [&] { return host->ChangeHost(1, false); }},
        // These report any failed write as 1.
        {"SetDfuControl 00C2", ErrorCode::Failure, [&] { return control2->SetDfuControl(1, 2); }},
        {"SetDfuControl 00C3", ErrorCode::Failure, [&] { return control3->SetDfuControl(1, 2); }},
        {"DfuStart 00D0", ErrorCode::UnexpectedException,
         [&] { return dfu->DfuStart({1}, &status, nullptr); }},
        {"DfuRestart 00D0", ErrorCode::UnexpectedException, [&] { return dfu->DfuRestart(1); }},
        {"GetCount 1B04", ErrorCode::UnexpectedException, [&] { return keys->GetCount(&count); }},
    };
    device->async_send_throws = true;
    ExpectEachFails(rows);
    device->async_send_throws = false;
    EXPECT_EQ(index, 7u);
    EXPECT_EQ(count, 7u);
    EXPECT_EQ(status, 7u);
}

} // namespace
} // namespace tarnic::test
