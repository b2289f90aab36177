#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "async/error_record.h"
#include "device/tarnic_exceptions.h"
#include "features/feature_1816_tavrel_prepairing.h"
#include "features/responder_fixture.h"
#include "support/request_test_support.h"

namespace tarnic::test {
namespace {

using Bytes = std::vector<Byte>;
using Prepairing = IFeature1816TavrelPrepairing;

constexpr u16 k1816Id = 0x1816;

class PrepairingTest : public ResponderFeatureTest {
protected:
    std::shared_ptr<Prepairing> with(std::size_t report_length = 20) {
        SimHardwareDevice::Options options;
        options.input_report_length = report_length;
        options.output_report_length = report_length;
        make(options);
        auto f = served<Prepairing>(k1816Id);
        for (u8 function = 0; function < 8; ++function)
            responder->payload(index, function, {});
        return f;
    }
};

TEST_F(PrepairingTest, Requests) {
    auto f = with();
    struct Row {
        const char* name;
        std::function<future<void>()> call;
        u8 function;
        Bytes parameters;
    };
    const Row rows[] = {
        {"control", [&] { return f->ControlAsync(0x01, 0x02); }, 0, {0x01, 0x02}},
        {"block 1", [&] { return f->WriteBlock1Async({0x09}); }, 1, {0x09}},
        {"block 2", [&] { return f->WriteBlock2Async({}); }, 2, {}},
        {"block 3",
         [&] {
             return f->WriteBlock3Async({0x0A, 0x0B, 0x0C, 0x0D});
         },
         3,
         {0x0A, 0x0B, 0x0C, 0x0D}},
        {"block 4", [&] { return f->WriteBlock4Async(Bytes(16, 0x44)); }, 4, Bytes(16, 0x44)},
        {"block 5",
         [&] {
             return f->WriteBlock5Async({0x55, 0x56});
         },
         5,
         {0x55, 0x56}},
        {"record",
         [&] {
             return f->SetPrepairingDataAsync({0x05, {0x11, 0x22, 0x33}});
         },
         6,
         {0x05, 0x11, 0x22, 0x33}},
        {"empty record",
         [&] {
             return f->SetPrepairingDataAsync({0x05, {}});
         },
         6,
         {0x05}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(failure_of(r.call()), ErrorCode::Success);
        EXPECT_EQ(responder->requests(index, r.function).back(), request(r.function, r.parameters));
    }
    EXPECT_EQ(responder->requests(index, 0).back()[0], 0x10);
    EXPECT_EQ(responder->requests(index, 3).back()[0], 0x11);
}

TEST_F(PrepairingTest, TheRecordIsTheReplyFromItsTag) {
    auto f = with();
    Bytes reply{0x05};
    for (Byte i = 0; i < 15; ++i)
        reply.push_back(i);
    responder->payload(index, 7, reply);
    PrepairingData record = f->GetPrepairingDataAsync(0x05).get();
    EXPECT_EQ(responder->requests(index, 7).back(), request(7, {0x05}));
    EXPECT_EQ(record.tag, 0x05);
    EXPECT_EQ(record.data, Bytes(reply.begin() + 1, reply.end()));
    // Written back, the record is the same 16 bytes.
    EXPECT_EQ(failure_of(f->SetPrepairingDataAsync(record)), ErrorCode::Success);
    EXPECT_EQ(responder->last_parameters(index, 6), reply);
    EXPECT_EQ(responder->requests(index, 6).back().size(), 20u);
}

TEST_F(PrepairingTest, ShortAndLongPayloads) {
    struct Row {
        Bytes payload;
        u8 tag;
        Bytes data;
    };
    Bytes eighteen(18, 0x77);
    eighteen[0] = 0x01;
    const Row rows[] = {
        {{0x07, 0xAA, 0xBB}, 0x07, {0xAA, 0xBB, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {{}, 0x00, Bytes(15, 0)},
        {eighteen, 0x01, Bytes(17, 0x77)},
    };
    for (const Row& r : rows) {
        const PrepairingData record =
            Feature1816TavrelPrepairing::decode_prepairing_data(r.payload);
        EXPECT_EQ(record.tag, r.tag);
        EXPECT_EQ(record.data, r.data);
    }
    // A device with longer reports hands the longer payload over whole.
    auto f = with(64);
    responder->payload(index, 7, eighteen);
    EXPECT_EQ(f->GetPrepairingDataAsync(1).get().data, Bytes(17, 0x77));
}

// A block beyond a long report's 16 parameter bytes needs the longer output
// report.
TEST_F(PrepairingTest, LongBlocksNeedTheLongerOutputReport) {
    for (std::size_t length : {20u, 64u}) {
        SCOPED_TRACE(length);
        auto f = with(length);
        EXPECT_EQ(failure_of(f->WriteBlock1Async(Bytes(17, 1))),
                  length == 64 ? ErrorCode::Success : ErrorCode::WriteExceedsCollectionSize);
        EXPECT_EQ(failure_of(f->SetPrepairingDataAsync({1, Bytes(16, 2)})),
                  length == 64 ? ErrorCode::Success : ErrorCode::WriteExceedsCollectionSize);
        EXPECT_EQ(responder->requests(index, 1).back().size(), 21u);
        TearDown();
    }
}

TEST_F(PrepairingTest, FailuresReachTheFuture) {
    auto f = with();
    responder->error(index, 7, Kxp20Error::NotAllowed);
    responder->error(index, 0, Kxp20Error::HwError);
    EXPECT_THROW(f->GetPrepairingDataAsync(1).get(), TarnicExceptionKxp20NotAllowed);
    EXPECT_THROW(f->ControlAsync(1, 2).get(), TarnicExceptionKxp20HwError);

    const std::size_t written = sim->write_count();
    std::weak_ptr<FeatureTestDevice> weak = device;
    device.reset();
    ASSERT_TRUE(eventually([&] { return weak.expired(); }));
    EXPECT_THROW(f->GetPrepairingDataAsync(1).get(), TarnicExceptionDeviceRemoved);
    EXPECT_EQ(failure_of(f->WriteBlock5Async({1})), ErrorCode::DeviceRemoved);
    EXPECT_EQ(failure_of(f->SetPrepairingDataAsync({})), ErrorCode::DeviceRemoved);
    EXPECT_EQ(sim->write_count(), written);
}

} // namespace
} // namespace tarnic::test
