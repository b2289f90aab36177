#pragma once

// Codec and event tables for feature classes over the responder: one row per
// reply decoded or request encoded, one per event report, each written out
// as the literal bytes the device sends or takes.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "features/feature.h"
#include "features/responder_fixture.h"

namespace tarnic::test {

// One operation: the device answers `function` with `reply`; the call must
// succeed, send exactly `parameters` and produce `expected`.
struct CodecRow {
    const char* name;
    u16 id;
    u8 function;
    std::vector<Byte> reply;
    std::vector<Byte> parameters;
    // Runs the operation; its result through `ok`, its outputs as text.
    std::function<Outputs(Feature&, bool& ok)> call;
    Outputs expected;
    // Cacheable requests are answered by the response cache the second time.
    bool cacheable = false;
};

// An event log of any interface, for a table of events of several classes.
class Listening {
public:
    virtual ~Listening() = default;
    virtual std::vector<std::string> texts() = 0;
    virtual std::vector<std::string> jobs() = 0;
    virtual bool wait_for(std::size_t n) = 0;
};

template <class Log>
class ListeningWith : public Listening {
public:
    template <class I>
    explicit ListeningWith(std::shared_ptr<I> producer) {
        log.listen(std::move(producer));
    }
    std::vector<std::string> texts() override { return log.texts(); }
    std::vector<std::string> jobs() override { return log.jobs(); }
    bool wait_for(std::size_t n) override { return log.wait_for(n); }

private:
    Log log;
};

// Subscribes a `Log` to the feature as its interface `I`.
template <class Log, class I>
std::function<std::shared_ptr<Listening>(const std::shared_ptr<Feature>&)> listen_as() {
    return [](const std::shared_ptr<Feature>& f) -> std::shared_ptr<Listening> {
        return std::make_shared<ListeningWith<Log>>(std::dynamic_pointer_cast<I>(f));
    };
}

// Event reports of one class, in order, and what reached the subscriber.
struct EventRow {
    const char* name;
    u16 id;
    std::function<std::shared_ptr<Listening>(const std::shared_ptr<Feature>&)> listen;
    std::vector<std::pair<u8, std::vector<Byte>>> reports;
    std::vector<std::string> expected;
    // The job name of every delivery.
    std::string job;
};

class CodecTableTest : public ResponderFeatureTest {
protected:
    // The request the feature sends: header and parameters.
    std::vector<Byte> request(u8 index, u8 function, const std::vector<Byte>& parameters) {
        std::vector<Byte> out{0x10, 0xFF, index,
                              static_cast<Byte>((function << 4) | device->software_id())};
        out.insert(out.end(), parameters.begin(), parameters.end());
        if (out.size() > 7) out[0] = 0x11;
        return out;
    }

    void check(const CodecRow& row) {
        SCOPED_TRACE(row.name);
        const u8 index = serve(row.id);
        auto f = feature_of<Feature>(row.id);
        ASSERT_TRUE(f);
        responder->payload(index, row.function, row.reply);
        for (int i = 0; i < 2; ++i) {
            bool ok = false;
            const Outputs out = row.call(*f, ok);
            EXPECT_TRUE(ok);
            EXPECT_EQ(out, row.expected);
        }
        const auto sent = responder->requests(index);
        ASSERT_EQ(sent.size(), row.cacheable ? 1u : 2u);
        for (const auto& r : sent)
            EXPECT_EQ(r, request(index, row.function, row.parameters));
        TearDown();
    }

    void check(const EventRow& row) {
        SCOPED_TRACE(row.name);
        const u8 index = serve(row.id);
        auto f = feature_of<Feature>(row.id);
        ASSERT_TRUE(f);
        auto log = row.listen(f);
        for (const auto& [function, payload] : row.reports)
            responder->event(index, function, payload);
        ASSERT_TRUE(log->wait_for(row.expected.size()));
        ASSERT_TRUE(sim->settle());
        EXPECT_EQ(log->texts(), row.expected);
        EXPECT_EQ(log->jobs(), std::vector<std::string>(row.expected.size(), row.job));
        log.reset();
        TearDown();
    }
};

} // namespace tarnic::test
