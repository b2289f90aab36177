#pragma once

// Feature class tests over the table-driven responder.
//
// How to add a class:
// 1. Its own test file, with a fixture derived from ResponderFeatureTest:
//    `index = serve(0x1000); auto f = feature_of<IFeature1000...>(0x1000);`
//    then rows of the responder (`responder->payload(index, 0, {0x64, ...})`)
//    and checks of `responder->requests(index, function)`.
// 2. Its rows for the shared behaviour (a failed request passes its code on,
//    a mismatched reply gives 1, a gone device gives 28, outputs untouched on
//    failure), in the same file, instantiated under a prefix of its own so
//    that no two files share a table:
//
//      const SharedRow kBatteryRows[] = {
//          {"GetBatteryLevelStatus", 0x1000, 0, [](Feature& f) {
//               short level = 7, next = 7, status = 7;
//               Outputs before(level, next, status);
//               bool ok = as<IFeature1000...>(f).GetBatteryLevelStatus(&level, &next, &status);
//               return Outcome{ok, before, Outputs(level, next, status)};
//           }},
//      };
//      INSTANTIATE_TEST_SUITE_P(Battery, SharedBehaviourTest, ::testing::ValuesIn(kBatteryRows),
//                               SharedBehaviourTest::name_of);
//
//    `function` is the function whose requests fail; `prepare` answers the
//    other requests of a multi-request operation; `differs` is the column
//    for the operations whose behaviour on failure is their own.
// 3. Its (id, interface, class) row in feature_registrations_test.cpp.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "async/error_record.h"
#include "async/executor.h"
#include "async/producer.h"
#include "features/feature.h"
#include "features/feature_test_fixture.h"
#include "support/naming_executor.h"
#include "support/sim_responder.h"

namespace tarnic::test {

// A device of the maker with the standard features, more features answered
// by `responder`.
class ResponderFeatureTest : public DeviceFeatureTest {
protected:
    void TearDown() override {
        DeviceFeatureTest::TearDown();
        responder.reset();
    }

    // A device of these options (protocol, product id, report lengths).
    void make(const SimHardwareDevice::Options& options = {}) {
        DeviceFeatureTest::make(options);
        responder = std::make_unique<SimResponder>(sim);
        // The device routes events once it reads: one request to the root.
        std::vector<Byte> payload;
        auto root = feature_of<Feature>(0x0000);
        ASSERT_TRUE(root && root->requestSync(1, {0, 0, 0}, payload, 0));
    }

    // Feature `id` on the device, answered by the responder; its index. Makes
    // the device first when there is none yet.
    u8 serve(u16 id, u8 version = 0) {
        if (!sim) make();
        return responder->add_feature(id, version);
    }

    // Feature `id` served, as interface I; `index` becomes its index.
    template <class I>
    std::shared_ptr<I> served(u16 id, u8 version = 0) {
        index = serve(id, version);
        auto f = feature_of<I>(id);
        EXPECT_TRUE(f);
        return f;
    }

    // The exact request the device core writes for `function` of the feature
    // at `index`: the short report while the parameters fit, the long one after.
    std::vector<Byte> request(u8 function, const std::vector<Byte>& parameters = {}) {
        std::vector<Byte> out{0x10, 0xFF, index,
                              static_cast<Byte>((function << 4) | device->software_id())};
        out.insert(out.end(), parameters.begin(), parameters.end());
        if (out.size() > 7) out[0] = 0x11;
        return out;
    }

    std::unique_ptr<SimResponder> responder;
    u8 index = 0;
};

// The outputs of an operation, as text, to compare "before" with "after".
class Outputs {
public:
    Outputs() = default;
    template <class... T>
    explicit Outputs(const T&... values) {
        std::ostringstream out;
        ((write(out, values), out << ';'), ...);
        text_ = out.str();
    }
    const std::string& text() const { return text_; }
    bool operator==(const Outputs& o) const { return text_ == o.text_; }

private:
    template <class T>
    static void write(std::ostringstream& out, const T& v) {
        if constexpr (std::is_enum_v<T>)
            out << +static_cast<std::underlying_type_t<T>>(v);
        else if constexpr (std::is_arithmetic_v<T>)
            out << +v;
        else if constexpr (requires {
                               v.begin();
                               v.end();
                           }) {
            out << '[';
            for (const auto& e : v) {
                write(out, e);
                out << ',';
            }
            out << ']';
        } else
            out << v;
    }
    std::string text_;
};

inline std::ostream& operator<<(std::ostream& os, const Outputs& o) {
    return os << o.text();
}

// The events of one interface E as texts, and the job names they were
// posted under. A class's test derives from it and overrides E's handlers
// with add(Outputs(arguments...)).
template <class E>
class EventLog : public Subscriber<E> {
public:
    void listen(std::shared_ptr<Producer<E>> producer) {
        Subscriber<E>::subscribe(std::move(producer), executor(naming));
    }
    std::vector<std::string> texts() {
        std::lock_guard lock(mutex);
        return seen;
    }
    std::vector<std::string> jobs() { return naming->taken(); }
    // Waits for `n` events in all.
    bool wait_for(std::size_t n) {
        return eventually([&] { return texts().size() >= n; });
    }

protected:
    void add(const Outputs& o) {
        std::lock_guard lock(mutex);
        seen.push_back(o.text());
    }

private:
    std::shared_ptr<NamingExecutor> naming = std::make_shared<NamingExecutor>();
    std::mutex mutex;
    std::vector<std::string> seen;
};

// What one call of an operation did: its result and its outputs before and
// after the call.
struct Outcome {
    bool ok = false;
    Outputs before;
    Outputs after;
};

// The operations whose failures behave otherwise.
enum class Differs {
    No,
    CodeBecomesFailure, // a failed request's code is replaced with 1
    PresetsOutputs,     // outputs are written before the request
    KeepsPartialLists,  // a list keeps what arrived before the failure
};

// One operation of the shared-behaviour table.
struct SharedRow {
    const char* name;
    u16 id;
    u8 function;
    std::function<Outcome(Feature&)> call;
    // Answers for the operation's other requests (multi-request operations).
    std::function<void(SimResponder&, u8 index)> prepare = {};
    Differs differs = Differs::No;
    // The outputs after a failure where they are not those before the call
    // (a preset, a list as far as it arrived); required with PresetsOutputs.
    std::optional<Outputs> promised = {};
    // The same when the device is gone before the call, if not `promised`.
    std::optional<Outputs> promised_when_gone = {};
    // For an operation whose failure leaves a code of its own (not the
    // request's): no error-reply check.
    bool keeps_request_code = true;
};

// The feature object as the interface an operation belongs to.
template <class I>
I& as(Feature& f) {
    return dynamic_cast<I&>(f);
}

// One write of a table whose writes, when `guarded`, first have the device
// configured and are refused while that fails.
struct GuardRow {
    const char* name;
    u16 id;
    u8 function;
    bool guarded;
    std::function<bool(Feature&)> write;
};

// `n` bytes counting up from `from`.
inline std::vector<Byte> counting(std::size_t n, Byte from = 0) {
    std::vector<Byte> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<Byte>(from + i);
    return out;
}

// The last call left no error behind.
inline bool no_error() {
    return get_last_error().code == ErrorCode::Success;
}

class SharedBehaviourTest : public ResponderFeatureTest,
                            public ::testing::WithParamInterface<SharedRow> {
public:
    static std::string name_of(const ::testing::TestParamInfo<SharedRow>& info) {
        std::ostringstream out;
        out << std::hex << info.param.id << '_' << info.param.name;
        std::string text = out.str();
        for (char& c : text)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return text;
    }

protected:
    // The row's feature, made through the registry; every request of its
    // function answered with an empty payload unless a test says otherwise.
    std::shared_ptr<Feature> prepare_row() {
        const SharedRow& row = GetParam();
        index = serve(row.id);
        if (row.prepare) row.prepare(*responder, index);
        return feature_of<Feature>(row.id);
    }
};

} // namespace tarnic::test
