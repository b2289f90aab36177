/*
 * Checks how an empty executor handle fails a job and how executor_error names an unknown code.
 */
#include <gtest/gtest.h>

#include <set>

#include "async/executor.h"

namespace tarnic {
namespace {

TEST(Executor, EmptyHandleFailsJobWithInvalidExecutor) {
    std::string seen;
    auto inv = job::make_invoker();
    job j(
        [inv, &seen] {
            try {
                // The refusal arrives as a wrap function that throws, so the body has to call it
                // to learn the reason.
                if (inv->wrap) inv->wrap([] {});
            } catch (const executor_error& e) {
                seen = e.what();
            }
        },
        inv, "test");
    executor().post(j);
    EXPECT_EQ(seen, "executor_error, invalid_executor");
}

TEST(Executor, UndefinedCodeIsNamedUndefined) {
    executor_error e(static_cast<executor_errc>(7));
    EXPECT_STREQ(e.what(), "executor_error, undefined");
    EXPECT_EQ(static_cast<u32>(e.code()), 7u);
}

} // namespace
} // namespace tarnic
