#pragma once

// The operations that report every failed request as 1 (Failure), whatever
// the request layer said: the shared failure cases, each expecting 1 and the
// outputs as they were before the request. A class's test instantiates it
// with its rows under a prefix of its own:
//
//   INSTANTIATE_TEST_SUITE_P(Actions, FailureBecomesOneTest, ::testing::ValuesIn(kRows),
//                            SharedBehaviourTest::name_of);

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "async/error_record.h"
#include "features/responder_fixture.h"

namespace tarnic::test {

// The tests live in failure_code_table_test.cpp.
class FailureBecomesOneTest : public SharedBehaviourTest {
protected:
    void expect_failure(const Outcome& o) {
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.after, o.before) << "outputs changed on failure";
        EXPECT_EQ(get_last_error().code, ErrorCode::Failure);
    }
};

} // namespace tarnic::test
