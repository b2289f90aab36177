#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "async/error_record.h"
#include "async/executors.h"
#include "async/future.h"
#include "async/producer.h"
#include "device/tarnic_exceptions.h"
#include "features/feature.h"
#include "features/feature_test_fixture.h"

namespace tarnic {
namespace {

using test::Kxp20Error;
using test::SimAnswer;
using test::SimCall;
using test::SimProtocol;
using test::TessaranError;
using Bytes = std::vector<Byte>;

// What reached a subscriber or a hook, in order, from any thread.
struct Journal {
    std::mutex mutex;
    std::vector<std::string> entries;
    void add(std::string entry) {
        std::lock_guard lock(mutex);
        entries.push_back(std::move(entry));
    }
    std::vector<std::string> read() {
        std::lock_guard lock(mutex);
        return entries;
    }
};

std::string report_text(const char* what, u32 function_id, u32 software_id, const Bytes& payload) {
    std::string s = std::string(what) + " " + std::to_string(function_id) + " " +
                    std::to_string(software_id) + " " + std::to_string(payload.size());
    if (!payload.empty()) s += " " + std::to_string(payload[0]);
    return s;
}

class HookedFeature : public Feature {
public:
    HookedFeature(Journal& journal) : Feature(0x1D4B, 4, std::weak_ptr<IDevice>(), 2), j(journal) {}
    void handleFeatureReport(u32 function_id, const Bytes& payload) override {
        j.add(report_text("hook report", function_id, 0, payload));
    }
    void handleUnexpectedResponse(u32 function_id, u32 software_id, const Bytes& payload) override {
        j.add(report_text("hook unexpected", function_id, software_id, payload));
    }
    Journal& j;
};

class ReportSink : public Subscriber<IIFeature::FeatureReport> {
public:
    explicit ReportSink(Journal& journal) : j(journal) {}
    void onFeatureReport(int function_id, const Bytes& payload) override {
        j.add(report_text("event report", static_cast<u32>(function_id), 0, payload));
    }
    void onUnexpectedResponse(unsigned function_id, unsigned software_id,
                              const Bytes& payload) override {
        j.add(report_text("event unexpected", function_id, software_id, payload));
    }
    Journal& j;
};

TEST(FeatureTest, FeatureWithoutDevice) {
    auto feature = std::make_shared<Feature>(0x8123, 7, std::weak_ptr<IDevice>(), 2);
    EXPECT_FALSE(feature->get_executor().valid());
    EXPECT_EQ(feature->feature_id(), 0x8123u);
    EXPECT_EQ(feature->feature_index(), 7u);
    EXPECT_EQ(feature->protocol_kind(), 2u);
    EXPECT_EQ(feature->product_id(), 0u);
    EXPECT_FALSE(feature->type_flag_7());
    EXPECT_FALSE(feature->type_flag_6());
    EXPECT_FALSE(feature->type_flag_5());
    EXPECT_EQ(feature->feature_version(), 0u);
    EXPECT_FALSE(feature->is_configured());
    EXPECT_EQ(feature->self(), feature);

    set_last_error(ErrorCode::Success);
    EXPECT_EQ(feature->device(), nullptr);
    EXPECT_EQ(get_last_error().code, ErrorCode::DeviceRemoved);
    EXPECT_EQ(get_last_error().message, nullptr);

    feature->set_type_info(true, false, true, 3);
    EXPECT_TRUE(feature->type_flag_7());
    EXPECT_FALSE(feature->type_flag_6());
    EXPECT_TRUE(feature->type_flag_5());
    EXPECT_EQ(feature->feature_version(), 3u);
}

TEST(FeatureTest, RequestsOfAFeatureWhoseDeviceIsGone) {
    auto feature = std::make_shared<Feature>(0x8123, 7, std::weak_ptr<IDevice>(), 2);
    Bytes payload = {1, 2, 3};
    Bytes request = {9};

    struct SyncCase {
        const char* what;
        std::function<bool()> call;
    };
    const SyncCase cases[] = {
        {"build_request", [&] { return feature->build_request(1, {}, request); }},
        {"requestSync", [&] { return feature->requestSync(1, {}, payload, 0); }},
        {"requestSyncEx", [&] { return feature->requestSyncEx(1, {}, payload, 0, {2}); }},
        {"ensure_configured", [&] { return feature->ensure_configured(); }},
    };
    for (const SyncCase& c : cases) {
        set_last_error(ErrorCode::Success);
        EXPECT_FALSE(c.call()) << c.what;
        EXPECT_EQ(get_last_error().code, ErrorCode::DeviceRemoved) << c.what;
    }
    EXPECT_EQ(payload, (Bytes{1, 2, 3}));
    EXPECT_EQ(request, Bytes{9});

    // The asynchronous request leaves the last error alone.
    set_last_error(ErrorCode::Success);
    auto f = feature->requestAsync(1, {}, 0, {}, {}, 0, 0);
    EXPECT_EQ(get_last_error().code, ErrorCode::Success);
    EXPECT_THROW(f.get(), TarnicExceptionDeviceRemoved);

    auto g = feature->sendRequest(1, {});
    EXPECT_EQ(get_last_error().code, ErrorCode::DeviceRemoved);
    try {
        g.get();
        ADD_FAILURE() << "sendRequest succeeded without a device";
    } catch (const TarnicException& e) {
        EXPECT_EQ(e.code(), ErrorCode::DeviceRemoved);
    }
}

TEST(FeatureTest, DispatchPublishesThenRunsTheHook) {
    Journal journal;
    auto feature = std::make_shared<HookedFeature>(journal);
    ReportSink sink(journal);
    // Immediate subscribers see the event before the feature's own hook.
    sink.subscribe(std::shared_ptr<Producer<IIFeature::FeatureReport>>(feature),
                   immediate_executor());
    feature->dispatch_feature_report(3, Bytes(16, 0x21));
    feature->dispatch_unexpected_response(5, 12, Bytes(16, 0x42));
    EXPECT_EQ(journal.read(), (std::vector<std::string>{
                                  "event report 3 0 16 33",
                                  "hook report 3 0 16 33",
                                  "event unexpected 5 12 16 66",
                                  "hook unexpected 5 12 16 66",
                              }));
}

TEST(FeatureTest, DispatchWithoutSubscribersStillRunsTheHook) {
    Journal journal;
    auto feature = std::make_shared<HookedFeature>(journal);
    feature->dispatch_feature_report(1, {});
    EXPECT_EQ(journal.read(), std::vector<std::string>{"hook report 1 0 0"});
}

TEST(FeatureTest, BaseHooksLeaveReportsToSubscribers) {
    Journal journal;
    auto feature = std::make_shared<Feature>(0x1234, 2, std::weak_ptr<IDevice>(), 2);
    ReportSink sink(journal);
    sink.subscribe(std::shared_ptr<Producer<IIFeature::FeatureReport>>(feature),
                   immediate_executor());
    feature->dispatch_feature_report(2, Bytes(16, 7));
    EXPECT_EQ(journal.read(), std::vector<std::string>{"event report 2 0 16 7"});
}

TEST(FeatureTest, SelfWithoutOwner) {
    Feature alone(0x0001, 1, std::weak_ptr<IDevice>(), 2);
    EXPECT_THROW(alone.self(), std::bad_weak_ptr);
}

class FeatureRequestTest : public test::DeviceFeatureTest {};

SimAnswer echo_parameters(const SimCall& c) {
    return SimAnswer::payload(c.params);
}

TEST_F(FeatureRequestTest, FeatureTakesTheDevicesExecutorAndProductId) {
    make();
    add_feature(0x4321, echo_parameters);
    auto feature = feature_of(0x4321);
    ASSERT_TRUE(feature);
    EXPECT_TRUE(feature->get_executor() == device->get_executor());
    EXPECT_EQ(feature->product_id(), sim->options().product_id);
    EXPECT_EQ(feature->device(), device);
}

TEST_F(FeatureRequestTest, RequestLayout) {
    make(SimProtocol::Kxp20, 12);
    const u8 index = add_feature(0x4321, echo_parameters);
    auto feature = feature_of(0x4321);
    ASSERT_TRUE(feature);
    struct Case {
        u32 function;
        Bytes parameters;
        Bytes request;
    };
    const Case cases[] = {
        {0, {}, {0x10, 0xFF, index, 0x0C}},
        {1, {}, {0x10, 0xFF, index, 0x1C}},
        {2, {1, 2, 3}, {0x10, 0xFF, index, 0x2C, 1, 2, 3}},
        {2, {1, 2, 3, 4}, {0x11, 0xFF, index, 0x2C, 1, 2, 3, 4}},
        {15, {}, {0x10, 0xFF, index, 0xFC}},
    };
    for (const Case& c : cases) {
        Bytes request = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
        EXPECT_TRUE(feature->build_request(c.function, c.parameters, request));
        EXPECT_EQ(request, c.request);
    }
    // The request that goes out is the one built.
    Bytes payload;
    ASSERT_TRUE(feature->requestSync(2, {1, 2, 3, 4}, payload, 0));
    ASSERT_FALSE(written_to(index).empty());
    EXPECT_EQ(written_to(index).back(), (Bytes{0x11, 0xFF, index, 0x2C, 1, 2, 3, 4}));
}

// Byte 3 holds four bits of the function: a larger id, cut, would run
// another function of the feature.
TEST_F(FeatureRequestTest, FunctionIdAbove15IsRefusedUnsentInEveryForm) {
    make();
    const u8 index = add_feature(0x4321, echo_parameters);
    auto feature = feature_of(0x4321);
    ASSERT_TRUE(feature);
    Bytes payload = {7};
    Bytes request = {9};
    const auto sync = [](bool ok) { return ok ? ErrorCode::Success : get_last_error().code; };
    struct Form {
        const char* name;
        std::function<ErrorCode(u32, const Bytes&)> call;
        bool sets_last_error;
    };
    const Form forms[] = {
        {"build_request",
         [&](u32 fn, const Bytes& p) { return sync(feature->build_request(fn, p, request)); },
         true},
        {"requestSync",
         [&](u32 fn, const Bytes& p) { return sync(feature->requestSync(fn, p, payload, 0)); },
         true},
        {"requestSyncEx",
         [&](u32 fn, const Bytes& p) {
             return sync(feature->requestSyncEx(fn, p, payload, 0, {0}));
         },
         true},
        {"sendRequest",
         [&](u32 fn, const Bytes& p) { return test::failure_of(feature->sendRequest(fn, p)); },
         true},
        {"requestAsync",
         [&](u32 fn, const Bytes& p) {
             return test::failure_of(feature->requestAsync(fn, p, 0, {}, {}, 0, 0));
         },
         false},
        {"requestAsync without reply",
         [&](u32 fn, const Bytes& p) {
             return test::failure_of(
                 feature->requestAsync(fn, p, 0, {}, {}, 0, kRequestFlagNoReply));
         },
         false},
    };
    // No parameters, a short report's worth and a long one's.
    const Bytes parameter_sets[] = {{}, {1, 2, 3}, {1, 2, 3, 4, 5}};
    for (const Form& form : forms) {
        for (const u32 fn : {16u, 0x1Fu, 0xFFFFFFFFu}) {
            for (const Bytes& p : parameter_sets) {
                SCOPED_TRACE(testing::Message()
                             << form.name << " function " << fn << ", " << p.size() << " bytes");
                set_last_error(ErrorCode::Success);
                EXPECT_EQ(form.call(fn, p), ErrorCode::Kxp20InvalidArgument);
                EXPECT_EQ(get_last_error().code, form.sets_last_error
                                                     ? ErrorCode::Kxp20InvalidArgument
                                                     : ErrorCode::Success);
            }
        }
    }
    EXPECT_THROW(feature->requestAsync(16, {}, 0, {}, {}, 0, 0).get(),
                 TarnicExceptionKxp20InvalidArgument);
    EXPECT_TRUE(written_to(index).empty());
    EXPECT_EQ(payload, Bytes{7});
    EXPECT_EQ(request, Bytes{9});

    // Function 15 is the last one that goes out.
    ASSERT_TRUE(feature->requestSync(15, {1}, payload, 0));
    ASSERT_EQ(written_to(index).size(), 1u);
    EXPECT_EQ(written_to(index)[0][3] >> 4, 15);
}

TEST_F(FeatureRequestTest, SynchronousRequestPayloads) {
    make();
    add_feature(0x4321, [](const SimCall&) { return SimAnswer::payload({0xA1, 0xA2, 0xA3}); });
    auto feature = feature_of(0x4321);
    ASSERT_TRUE(feature);

    // The reply is padded to 20 bytes: 16 payload bytes, and the caller's
    // longer vector keeps its length with zero bytes.
    Bytes payload(20, 0x55);
    ASSERT_TRUE(feature->requestSync(0, {}, payload, 0));
    Bytes expected(20, 0);
    expected[0] = 0xA1;
    expected[1] = 0xA2;
    expected[2] = 0xA3;
    EXPECT_EQ(payload, expected);

    Bytes exact(20, 0x55);
    ASSERT_TRUE(feature->requestSyncEx(0, {}, exact, 0, {}));
    expected.resize(16);
    EXPECT_EQ(exact, expected);
}

TEST_F(FeatureRequestTest, ErrorRepliesFailTheRequest) {
    struct Case {
        SimProtocol protocol;
        u8 error;
        ErrorCode code;
    };
    const Case cases[] = {
        {SimProtocol::Kxp20, Kxp20Error::NotAllowed, ErrorCode::Kxp20NotAllowed},
        {SimProtocol::Tessaran, TessaranError::Busy, ErrorCode::TessppBusy},
    };
    for (const Case& c : cases) {
        make(c.protocol);
        const u8 error = c.error;
        add_feature(0x4321, [error](const SimCall&) { return SimAnswer::error(error); });
        auto feature = feature_of(0x4321);
        ASSERT_TRUE(feature);

        Bytes payload = {7};
        EXPECT_FALSE(feature->requestSync(0, {}, payload, 0));
        EXPECT_EQ(get_last_error().code, c.code);
        EXPECT_EQ(get_last_error().value, c.error);
        EXPECT_EQ(payload, Bytes{7});

        EXPECT_EQ(test::failure_of(feature->requestAsync(0, {}, 0, {}, {}, 0, 0)), c.code);
        TearDown();
        SetUp();
    }
}

TEST_F(FeatureRequestTest, AsynchronousRequestGivesThePayload) {
    make();
    const u8 index = add_feature(0x4321, echo_parameters);
    auto feature = feature_of(0x4321);
    ASSERT_TRUE(feature);

    Bytes expected(16, 0);
    expected[0] = 9;
    expected[1] = 8;
    EXPECT_EQ(feature->requestAsync(3, {9, 8}, 0, {}, {}, 0, 0).get(), expected);

    // No reply expected: the empty reply gives an empty payload.
    EXPECT_TRUE(feature->requestAsync(3, {9}, 0, {}, {}, 0, kRequestFlagNoReply).get().empty());

    // Probe first: the root's ping goes out right before the request.
    const std::size_t before = sim->write_count();
    EXPECT_EQ(feature->requestAsync(3, {1}, 0, {}, {}, 0, kRequestFlagProbeFirst).get().size(),
              16u);
    const auto writes = sim->writes();
    ASSERT_GE(writes.size(), before + 2);
    const Bytes& probe = writes[writes.size() - 2].report;
    ASSERT_GE(probe.size(), 4u);
    EXPECT_EQ(probe[2], 0x00);
    EXPECT_EQ(probe[3] >> 4, 1);
    EXPECT_EQ(writes.back().report[2], index);
}

TEST_F(FeatureRequestTest, MatchPositionsReachTheDevice) {
    make();
    // The device answers with another byte at position 1 than was asked.
    add_feature(0x4321, [](const SimCall& c) {
        Bytes p = c.params;
        p.resize(2, 0);
        p[1] = static_cast<Byte>(p[1] + 1);
        return SimAnswer::payload(p);
    });
    auto feature = feature_of(0x4321);
    ASSERT_TRUE(feature);
    Bytes payload;
    EXPECT_TRUE(feature->requestSyncEx(0, {4, 5}, payload, 0, {0}));
    expect_no_answer();
    EXPECT_FALSE(feature->requestSyncEx(0, {4, 5}, payload, 0, {1}));
    EXPECT_EQ(get_last_error().code, ErrorCode::NoResponse);
}

TEST_F(FeatureRequestTest, SendRequestIgnoresTheReply) {
    make();
    const u8 index = add_feature(0x4321, echo_parameters);
    auto feature = feature_of(0x4321);
    ASSERT_TRUE(feature);
    EXPECT_EQ(test::failure_of(feature->sendRequest(4, {1, 2})), ErrorCode::Success);
    ASSERT_FALSE(written_to(index).empty());
    EXPECT_EQ(written_to(index).back(), (Bytes{0x10, 0xFF, index, 0x4A, 1, 2}));
}

TEST_F(FeatureRequestTest, SynchronousRequestAfterTheDeviceMovedToAnotherSoftwareId) {
    make();
    const u8 index = add_feature(0x4321, echo_parameters);
    auto feature = feature_of(0x4321);
    ASSERT_TRUE(feature);
    Bytes payload;
    ASSERT_TRUE(feature->requestSync(0, {1}, payload, 0));
    ASSERT_EQ(device->software_id(), 10u);

    // Another client's reply with this device's software id: the device
    // moves to another id and sends the next request again with it.
    Bytes foreign(20, 0);
    foreign[0] = 0x11;
    foreign[1] = 0xFF;
    foreign[2] = index;
    foreign[3] = 0x5A;
    sim->inject(foreign);
    ASSERT_TRUE(sim->settle());

    EXPECT_TRUE(feature->requestSync(0, {2}, payload, 0)) << last_error_text();
    EXPECT_NE(device->software_id(), 10u);
    ASSERT_FALSE(written_to(index).empty());
    EXPECT_EQ(written_to(index).back()[3] & 0x0F, device->software_id());
}

// The request's first write goes unanswered, so the device sends it again
// under another software id and gets its reply; before the caller looks at
// it, another request's write goes unanswered and the device moves on again.
// The caller still takes its own reply.
TEST_F(FeatureRequestTest, SynchronousRequestTakesItsReplyWhateverIdTheDeviceMovedToSince) {
    make();
    const u8 index = add_feature(0x4321, echo_parameters);
    auto feature = feature_of(0x4321);
    ASSERT_TRUE(feature);
    test::short_waits_for_silence(*sim, device, kNoAnswerTimeoutMs, kReplyTimeoutMs);
    auto silent_once = [&](Byte parameter) {
        sim->add_rule(test::SimRule::silence().on(index, 0).when(
            [parameter](const Bytes& r) { return r.size() > 4 && r[4] == parameter; }));
    };
    silent_once(0x01);
    silent_once(0x02);
    std::vector<u32> ids_meanwhile;
    device->after_send = [&] {
        Bytes other;
        EXPECT_TRUE(feature->requestSync(0, {0x02}, other, 0)) << last_error_text();
        ids_meanwhile.push_back(device->software_id());
    };
    Bytes payload;
    EXPECT_TRUE(feature->requestSync(0, {0x01}, payload, 0)) << last_error_text();
    ASSERT_FALSE(payload.empty());
    EXPECT_EQ(payload[0], 0x01);

    // Written under 10, then 15; the other request under 15, then 14.
    std::vector<Byte> ids;
    for (const auto& w : written_to(index))
        ids.push_back(w[3] & 0x0F);
    EXPECT_EQ(ids, (std::vector<Byte>{10, 15, 15, 14}));
    EXPECT_EQ(ids_meanwhile, std::vector<u32>{14});
}

TEST_F(FeatureRequestTest, EnsureConfiguredAsksTheDeviceUntilItIsConfigured) {
    make();
    add_feature(0x4321, echo_parameters);
    auto feature = feature_of(0x4321);
    ASSERT_TRUE(feature);
    device->script_configuration = true;

    EXPECT_TRUE(feature->ensure_configured());
    EXPECT_TRUE(feature->ensure_configured());
    EXPECT_EQ(device->set_configured_calls.load(), 2);
    EXPECT_FALSE(feature->is_configured());

    device->configured_state = true;
    EXPECT_TRUE(feature->ensure_configured());
    EXPECT_TRUE(feature->is_configured());
    EXPECT_TRUE(feature->ensure_configured());
    EXPECT_EQ(device->set_configured_calls.load(), 3);

    feature->reset_configured();
    device->configured_result = false;
    device->configured_state = false;
    EXPECT_FALSE(feature->ensure_configured());
    EXPECT_EQ(get_last_error().code, ErrorCode::NotConfigured);
    EXPECT_EQ(device->set_configured_calls.load(), 4);
}

TEST_F(FeatureRequestTest, FeatureKeptAfterItsDeviceIsGone) {
    make();
    add_feature(0x4321, echo_parameters);
    auto feature = feature_of(0x4321);
    ASSERT_TRUE(feature);
    std::weak_ptr<test::FeatureTestDevice> weak = device;
    device.reset();
    ASSERT_TRUE(test::eventually([&] { return weak.expired(); }));
    Bytes payload;
    EXPECT_FALSE(feature->requestSync(0, {}, payload, 0));
    EXPECT_EQ(get_last_error().code, ErrorCode::DeviceRemoved);
    EXPECT_THROW(feature->requestAsync(0, {}, 0, {}, {}, 0, 0).get(), TarnicExceptionDeviceRemoved);
}

TEST_F(FeatureRequestTest, EventsAndUnmatchedRepliesReachTheirFeature) {
    make();
    const u8 index = add_feature(0x4321, echo_parameters);
    auto feature = feature_of(0x4321);
    ASSERT_TRUE(feature);
    Journal journal;
    ReportSink sink(journal);
    sink.subscribe(std::shared_ptr<Producer<IIFeature::FeatureReport>>(feature),
                   immediate_executor());
    // Routing starts once the device reads: one request first.
    Bytes payload;
    ASSERT_TRUE(feature->requestSync(0, {}, payload, 0));

    sim->raise_event(index, 2, {0x31});
    Bytes unmatched(20, 0);
    unmatched[0] = 0x11;
    unmatched[1] = 0xFF;
    unmatched[2] = index;
    unmatched[3] = 0x63; // function 6, another client's software id 3
    unmatched[4] = 0x44;
    sim->inject(unmatched);
    ASSERT_TRUE(test::eventually([&] { return journal.read().size() >= 2; }));
    EXPECT_EQ(journal.read(),
              (std::vector<std::string>{"event report 2 0 16 49", "event unexpected 6 3 16 68"}));
}

} // namespace
} // namespace tarnic
