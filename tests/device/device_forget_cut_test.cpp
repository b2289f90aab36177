// Discovery cut by a forget: an answer to a lookup or a listing that began
// before the table was forgotten belongs to the forgotten firmware; the
// lookup fails with FwVersionChanged and the new table keeps nothing of it.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "device/discovery_fixture.h"
#include "features/feature_0005_device_name.h"
#include "features/feature_0020_config_change.h"

namespace tarnic::test {
namespace {

constexpr u8 kRootIndex = 0x00;
constexpr u8 kFeatureSetIndex = 0x01;

class ForgetCutTest : public DiscoveryTest {
protected:
    // Holds the answer to the first request to `index`, function `fn`, whose
    // parameters start with `params`.
    void hold(u8 index, u8 fn, std::vector<Byte> params) {
        sim->add_rule(SimRule::hold().on(index, fn).when([params](const std::vector<Byte>& r) {
            return r.size() >= 4 + params.size() &&
                   std::equal(params.begin(), params.end(), r.begin() + 4);
        }));
    }

    // Waits for a started operation and gives its failure.
    template <class T>
    static std::function<ErrorCode()> outcome_of(future<T> started) {
        auto kept = std::make_shared<future<T>>(std::move(started));
        return [kept] { return failure_of(std::move(*kept)); };
    }

    // Forgets everything while the held answer waits, then lets it go.
    void forget_while_held() {
        ASSERT_TRUE(eventually([&] { return sim->held_count() == 1; }));
        ASSERT_TRUE(device->forget(nullptr));
        sim->release_held();
    }

    // The new table holds nothing of the cut discovery, and nothing was
    // detected again behind the caller's back.
    void expect_table_untouched() {
        ASSERT_TRUE(sim->settle());
        ASSERT_TRUE(manager->drain());
        EXPECT_TRUE(device->loaded_features().empty());
        EXPECT_EQ(device->protocol(), 0u);
        EXPECT_EQ(device->expected_count(), 0u);
    }
};

TEST_F(ForgetCutTest, LookupAnsweredAfterAForgetStoresNothing) {
    struct Case {
        const char* name;
        // Holds the answer of the lookup's last request.
        std::function<void()> hold_answer;
        // Starts the lookup.
        std::function<std::function<ErrorCode()>()> lookup;
        // What a new lookup finds afterwards.
        std::function<void()> then;
    };
    const Case cases[] = {
        {"by id",
         [this] {
             hold(kRootIndex, 0, {0x00, 0x20});
         },
         [this] { return outcome_of(device->feature_by_id_async(0x0020)); },
         [this] {
             auto typed = device->feature_of_type_async<IFeature0020ConfigChange>();
             EXPECT_EQ(failure_of(std::move(typed)), ErrorCode::Success);
         }},
        {"by id, found absent",
         [this] {
             hold(kRootIndex, 0, {0x77, 0x77});
         },
         [this] { return outcome_of(device->feature_by_id_async(0x7777)); },
         [this] {
             // Not recorded as absent: the device is asked again.
             const std::size_t asked = sim->request_count(kRootIndex, 0);
             EXPECT_EQ(device->feature_by_id(0x7777), nullptr);
             EXPECT_EQ(get_last_error().code, ErrorCode::FeatureNotPresent);
             EXPECT_GT(sim->request_count(kRootIndex, 0), asked);
         }},
        {"by index", [this] { hold(kFeatureSetIndex, 1, {0x04}); },
         [this] { return outcome_of(device->feature_at_index_async(4)); },
         [this] {
             auto found = device->feature_at_index(4);
             EXPECT_NE(std::dynamic_pointer_cast<IFeature0005DeviceNameType>(found), nullptr);
         }},
        {"count", [this] { hold(kFeatureSetIndex, 0, {}); },
         [this] { return outcome_of(device->feature_count_async()); },
         [this] { EXPECT_EQ(device->feature_count(), sim->firmware().feature_count()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        add_plain_feature(0x0005);
        c.hold_answer();
        const auto outcome = c.lookup();
        forget_while_held();
        EXPECT_EQ(outcome(), ErrorCode::FwVersionChanged);
        expect_table_untouched();
        c.then();
        for (const auto& f : device->loaded_features())
            EXPECT_EQ(f->protocol_kind(), 2u);
        TearDown();
    }
}

TEST_F(ForgetCutTest, ListingCutByAForgetFailsAndListsNothing) {
    // Whether a client holds the feature set decides whether the cut answer
    // is decoded at all.
    for (const bool client_holds_feature_set : {true, false}) {
        SCOPED_TRACE(client_holds_feature_set ? "feature set held" : "feature set not held");
        make();
        for (u16 id : {0x0005, 0x0007, 0x0008})
            add_plain_feature(id);
        const std::size_t total = sim->firmware().feature_count();
        std::shared_ptr<IFeature> feature_set;
        if (client_holds_feature_set) {
            feature_set = device->feature_by_id(0x0001);
            ASSERT_NE(feature_set, nullptr);
        }
        hold(kFeatureSetIndex, 1, {0x03});
        auto listing = device->features_async();
        forget_while_held();
        EXPECT_EQ(failure_of(std::move(listing)), ErrorCode::FwVersionChanged);
        expect_table_untouched();
        // The cut listing asked for no index after the one it was cut at.
        EXPECT_EQ(feature_id_reads(), (std::vector<u8>{3}));

        // Listed again, every feature is there, each of its own class.
        const auto all = device->features();
        ASSERT_EQ(all.size(), total);
        for (std::size_t i = 0; i < total; ++i) {
            EXPECT_EQ(all[i]->feature_index(), i);
            EXPECT_EQ(all[i]->protocol_kind(), 2u);
        }
        EXPECT_NE(std::dynamic_pointer_cast<IFeature0020ConfigChange>(all[3]), nullptr);
        feature_set.reset();
        TearDown();
    }
}

} // namespace
} // namespace tarnic::test
