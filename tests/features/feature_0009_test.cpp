#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "async/error_record.h"
#include "async/executors.h"
#include "features/feature_0009_subdevices.h"
#include "features/feature_registry.h"
#include "features/feature_test_fixture.h"
#include "receiver/accessory_bus.h"

namespace tarnic {
namespace {

using Bytes = std::vector<Byte>;
using SubdeviceFlags = IIFeature0009Subdevices::SubdeviceFlags;
using test::SimAnswer;
using test::SimCall;

constexpr u16 k0009Id = 0x0009;

class SubdeviceRecorder : public IIFeature0009Subdevices::Event {
public:
    void SubDeviceChanged(int index, SubdeviceFlags flags) override {
        std::lock_guard lock(mutex);
        seen.emplace_back(index, flags);
    }
    std::vector<std::pair<int, SubdeviceFlags>> events() const {
        std::lock_guard lock(mutex);
        return seen;
    }

private:
    mutable std::mutex mutex;
    std::vector<std::pair<int, SubdeviceFlags>> seen;
};

class SubdevicesTest : public test::DeviceFeatureTest {
protected:
    void make_feature() {
        make();
        test::SimFeature f{k0009Id, 0, 0, {}};
        f.functions[0] = [this](const SimCall&) { return SimAnswer::payload({count, info}); };
        // State of subdevice n: flags n << 4, further byte n + 0x20.
        f.functions[1] = [](const SimCall& c) {
            return SimAnswer::payload(
                {static_cast<Byte>(c.param(0) << 4), static_cast<Byte>(c.param(0) + 0x20)});
        };
        f.functions[2] = [](const SimCall&) { return SimAnswer::payload(); };
        index = sim->firmware().add_feature(std::move(f));
        feature = feature_of<IFeature0009Subdevices>(k0009Id);
        ASSERT_TRUE(feature);
    }

    Byte count = 0;
    Byte info = 0;
    u8 index = 0;
    std::shared_ptr<IFeature0009Subdevices> feature;
};

TEST_F(SubdevicesTest, RegisteredForKxp20Only) {
    make();
    EXPECT_TRUE(std::dynamic_pointer_cast<IFeature0009Subdevices>(
        FeatureRegistry::create_feature(k0009Id, 4, device, 2)));
    EXPECT_FALSE(std::dynamic_pointer_cast<IFeature0009Subdevices>(
        FeatureRegistry::create_feature(k0009Id, 4, device, 3)));
}

TEST_F(SubdevicesTest, InfoGivesCountAndTheTopTwoBits) {
    make_feature();
    struct Case {
        Byte count;
        Byte info;
        std::array<bool, 2> flags;
    };
    const Case cases[] = {
        {0, 0x00, {false, false}}, {3, 0x40, {true, false}},  {1, 0x80, {false, true}},
        {255, 0xC0, {true, true}}, {2, 0x3F, {false, false}},
    };
    for (const Case& c : cases) {
        count = c.count;
        info = c.info;
        u8 got_count = 0;
        std::array<bool, 2> got_flags{};
        ASSERT_TRUE(feature->GetSubdeviceInfo(&got_count, &got_flags)) << int(c.info);
        EXPECT_EQ(got_count, c.count);
        EXPECT_EQ(got_flags, c.flags) << int(c.info);
    }
    EXPECT_TRUE(feature->GetSubdeviceInfo(nullptr, nullptr));
}

TEST_F(SubdevicesTest, StateSendsTheIndexAndDecodesFlagBits) {
    make_feature();
    struct Case {
        u8 index;
        SubdeviceFlags flags;
    };
    // The handler answers flags byte index << 4.
    const Case cases[] = {
        {0x0, {false, false, false, false}}, {0x1, {true, false, false, false}},
        {0x2, {false, true, false, false}},  {0x4, {false, false, true, false}},
        {0x8, {false, false, false, true}},  {0xF, {true, true, true, true}},
    };
    for (const Case& c : cases) {
        SubdeviceFlags flags{};
        u8 extra = 0;
        ASSERT_TRUE(feature->GetSubdeviceState(c.index, &flags, &extra)) << int(c.index);
        EXPECT_EQ(flags, c.flags) << int(c.index);
        EXPECT_EQ(extra, c.index + 0x20);
    }
    const auto writes = written_to(index);
    ASSERT_FALSE(writes.empty());
    ASSERT_GE(writes.back().size(), 5u);
    EXPECT_EQ(writes.back()[3] >> 4, 1);
    EXPECT_EQ(writes.back()[4], 0xF);
    EXPECT_TRUE(feature->GetSubdeviceState(2, nullptr, nullptr));
}

TEST_F(SubdevicesTest, ReenumerateSendsFunctionTwo) {
    make_feature();
    EXPECT_TRUE(feature->Reenumerate());
    EXPECT_EQ(test::failure_of(feature->Reenumerate_Async()), ErrorCode::Success);
    EXPECT_EQ(sim->request_count(index, 2), 2u);
    // The accessory bus asking for a fresh enumeration sends it once more.
    auto concrete = std::dynamic_pointer_cast<Feature0009Subdevices>(feature);
    ASSERT_TRUE(concrete);
    concrete->onReenumerate();
    EXPECT_TRUE(test::eventually([&] { return sim->request_count(index, 2) == 3u; }));
}

TEST_F(SubdevicesTest, FailuresLeaveOutputsAndPassTheErrorOn) {
    make_feature();
    for (u8 fn = 0; fn < 3; ++fn)
        sim->firmware().set_handler(k0009Id, fn,
                                    [](const SimCall&) { return SimAnswer::error(5); });
    u8 got_count = 9, extra = 9;
    std::array<bool, 2> info_flags{true, true};
    SubdeviceFlags flags{true, true, true, true};
    EXPECT_FALSE(feature->GetSubdeviceInfo(&got_count, &info_flags));
    EXPECT_NE(get_last_error().code, ErrorCode::Success);
    EXPECT_FALSE(feature->GetSubdeviceState(1, &flags, &extra));
    EXPECT_NE(get_last_error().code, ErrorCode::Success);
    EXPECT_FALSE(feature->Reenumerate());
    EXPECT_NE(get_last_error().code, ErrorCode::Success);
    EXPECT_NE(test::failure_of(feature->Reenumerate_Async()), ErrorCode::Success);
    EXPECT_EQ(got_count, 9);
    EXPECT_EQ(extra, 9);
    EXPECT_EQ(info_flags, (std::array<bool, 2>{true, true}));
    EXPECT_EQ(flags, (SubdeviceFlags{true, true, true, true}));
}

TEST_F(SubdevicesTest, EventReportsArePublished) {
    make_feature();
    SubdeviceRecorder recorder;
    feature->subscribe(&recorder, immediate_executor());
    // Routing starts once the device reads: one request first.
    ASSERT_TRUE(feature->GetSubdeviceInfo(nullptr, nullptr));
    sim->raise_event(index, 0, {12, 0x80, 0x33});
    sim->raise_event(index, 0, {1, 0x70, 0x00});
    // Another function's event is not a subdevice change.
    sim->raise_event(index, 1, {2, 0x80, 0x00});
    ASSERT_TRUE(test::eventually([&] { return recorder.events().size() >= 2; }));
    EXPECT_TRUE(sim->settle());
    const auto events = recorder.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].first, 12);
    EXPECT_EQ(events[0].second, (SubdeviceFlags{false, false, false, true}));
    EXPECT_EQ(events[1].first, 1);
    EXPECT_EQ(events[1].second, (SubdeviceFlags{true, true, true, false}));
    feature->unsubscribe(&recorder);
}

TEST_F(SubdevicesTest, EventShorterThanThreeBytesIsIgnored) {
    make_feature();
    auto concrete = std::dynamic_pointer_cast<Feature0009Subdevices>(feature);
    ASSERT_TRUE(concrete);
    SubdeviceRecorder recorder;
    feature->subscribe(&recorder, immediate_executor());
    concrete->dispatch_feature_report(0, {});
    concrete->dispatch_feature_report(0, {3, 0x80});
    concrete->dispatch_feature_report(0, {3, 0x80, 0x01});
    const auto events = recorder.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, 3);
    feature->unsubscribe(&recorder);
}

// Attaching makes the device an accessory bus and asks for the subdevices;
// from then on each subdevice event reaches the bus as well as the feature's
// own subscribers, and the bus's request to enumerate again is answered.
TEST_F(SubdevicesTest, AttachFeedsTheAccessoryBus) {
    make_feature();
    SubdeviceRecorder recorder;
    feature->subscribe(&recorder, immediate_executor());
    EXPECT_EQ(test::failure_of(feature->AttachAccessoryBus()), ErrorCode::Success);
    auto bus = device->accessory_bus();
    ASSERT_NE(bus, nullptr);
    EXPECT_EQ(sim->request_count(index, 2), 1u);

    sim->raise_event(index, 0, {4, 0x80, 0x01});
    ASSERT_TRUE(test::eventually([&] { return recorder.events().size() == 1; }));
    auto listed = bus->hardware_devices();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]->path(), device->path() + ":4");
    EXPECT_EQ(listed[0]->name(), "Accessory #4");
    EXPECT_EQ(listed[0]->product_id(), device->product_id());
    EXPECT_TRUE(listed[0]->is_connected());
    sim->raise_event(index, 0, {4, 0x00, 0x01});
    ASSERT_TRUE(test::eventually([&] { return recorder.events().size() == 2; }));
    EXPECT_EQ(bus->accessory_count(), 0u);

    bus->onActiveChanged(true);
    EXPECT_TRUE(test::eventually([&] { return sim->request_count(index, 2) == 2u; }));
    feature->unsubscribe(&recorder);
}

TEST(Subdevices, WithoutADeviceEverythingFailsWithDeviceRemoved) {
    auto made = FeatureRegistry::create_feature(k0009Id, 4, nullptr, 2);
    auto feature = std::dynamic_pointer_cast<IFeature0009Subdevices>(made);
    ASSERT_TRUE(feature);
    EXPECT_EQ(test::failure_of(feature->AttachAccessoryBus()), ErrorCode::DeviceRemoved);
    EXPECT_EQ(test::failure_of(feature->Reenumerate_Async()), ErrorCode::DeviceRemoved);
    EXPECT_FALSE(feature->Reenumerate());
    EXPECT_EQ(get_last_error().code, ErrorCode::DeviceRemoved);
    // An event still reaches the feature's own subscribers.
    SubdeviceRecorder recorder;
    feature->subscribe(&recorder, immediate_executor());
    std::dynamic_pointer_cast<Feature>(made)->dispatch_feature_report(0, {5, 0x10, 0x00});
    ASSERT_EQ(recorder.events().size(), 1u);
    EXPECT_EQ(recorder.events()[0].second, (SubdeviceFlags{true, false, false, false}));
    feature->unsubscribe(&recorder);
}

} // namespace
} // namespace tarnic
