/*
 * Pushes short sample runs through the integer and the double FIR filter and compares the outputs
 * with sums worked out by hand. Init takes the order, one less than the number of taps, and the
 * coefficients; each Push then answers the weighted sum over the window, in which samples not yet
 * pushed count as 0. The last integer test uses the constants of CSimThread itself.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "driver/fir_filter.h"
#include "driver/sim_thread.h"

// Named, not anonymous: the test files are compiled together in batches.
namespace fir_filter_test {

struct PushCase {
    const char* name;
    std::vector<std::int32_t> coefficients;
    std::vector<std::int32_t> samples;
    // The output after each push.
    std::vector<std::int32_t> outputs;
};

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

TEST(FirFilter, OutputsFollowTheWindow) {
    const std::vector<std::int32_t> tenth(10, 6553);
    // Two traced by hand: with {2, -3} the second push of {-4, 5} gives 2 * 5 + -3 * -4 = 22. With
    // {65536} the sample 65537 gives 2^32 + 65536, which wraps to 65536.
    const PushCase cases[] = {
        {"order 0, coefficient 1 passes samples through",
         {1},
         {0, 5, -7, kMax, kMin, 123456},
         {0, 5, -7, kMax, kMin, 123456}},
        {"ten taps of 6553 ramp up to 65530 s",
         tenth,
         {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3},
         {19659, 39318, 58977, 78636, 98295, 117954, 137613, 157272, 176931, 196590, 196590}},
        // Coefficient 0 weights the newest sample, the last one the oldest,
        // and the window wraps.
        {"coefficient order and wrap", {1, 10, 100}, {1, 2, 3, 4, 5}, {1, 12, 123, 234, 345}},
        // Each product wraps in 32 bits; only the sum is wide, and its low
        // 32 bits are the output.
        {"a product wraps in 32 bits", {65536}, {65536, 65537}, {0, 65536}},
        {"the sum keeps its low 32 bits",
         {0x40000000, 0x40000000},
         {1, 1, 2},
         {0x40000000, kMin, kMin + 0x40000000}},
        {"negative samples", {2, -3}, {-4, 5}, {-8, 22}},
    };
    for (const PushCase& c : cases) {
        SCOPED_TRACE(c.name);
        FirFilter filter;
        filter.Init(static_cast<std::int32_t>(c.coefficients.size()) - 1, 65536,
                    c.coefficients.data());
        EXPECT_EQ(filter.Scale(), 65536);
        std::vector<std::int32_t> outputs;
        for (std::int32_t s : c.samples)
            outputs.push_back(filter.Push(s));
        EXPECT_EQ(outputs, c.outputs);
    }
}

TEST(FirFilter, UninitialisedOrRefusedFilterGivesZero) {
    FirFilter never;
    EXPECT_EQ(never.Order(), 0);
    EXPECT_EQ(never.Scale(), 1);
    for (std::int32_t s : {1, -1, kMax})
        EXPECT_EQ(never.Push(s), 0);

    const std::int32_t one[1] = {1};
    FirFilter negative;
    // An order below 0 and a null coefficient pointer are both refused, and the filter then
    // behaves as if Init had not been called.
    negative.Init(-1, 1, one);
    EXPECT_EQ(negative.Push(9), 0);
    FirFilter missing;
    missing.Init(0, 1, nullptr);
    EXPECT_EQ(missing.Push(9), 0);
}

TEST(FirFilter, SecondInitUsesOnlyTheNewCoefficientsAndAnEmptyHistory) {
    const std::int32_t three[3] = {1, 1, 1};
    const std::int32_t two[2] = {10, 100};
    FirFilter filter;
    filter.Init(2, 1, three);
    for (std::int32_t s : {7, 7, 7})
        filter.Push(s);
    // The new order is shorter, so a leftover 7 would show: the first push must give 10 * 2 + 100
    // * 0 = 20, not 720.
    filter.Init(1, 1, two);
    EXPECT_EQ(filter.Order(), 1);
    EXPECT_EQ(filter.Push(2), 20);
    EXPECT_EQ(filter.Push(3), 230);
    EXPECT_EQ(filter.Push(4), 340);
}

// The wheel thread's own window, so a changed tap fails here.
TEST(FirFilter, WheelSmoothingWindowSumsTo65528) {
    FirFilter filter;
    filter.Init(CSimThread::kWheelFilterOrder, CSimThread::kFilterScale,
                CSimThread::kWheelFilterTaps);
    EXPECT_EQ(filter.Order(), 9);
    EXPECT_EQ(filter.Push(1), 6523);
    std::int32_t out = 0;
    // With the push above this makes ten ones, which fill all ten taps, so the output is the plain
    // sum of the taps.
    for (int i = 0; i < 9; ++i)
        out = filter.Push(1);
    EXPECT_EQ(out, 65528);
    // A step back to 0 leaves the newest tap first.
    EXPECT_EQ(filter.Push(0), 65528 - 6523);
}

TEST(FirFilterDouble, OutputsFollowTheWindow) {
    const double coefficients[3] = {0.5, 0.25, 0.125};
    FirFilterDouble filter;
    EXPECT_EQ(filter.Push(4.0), 0.0);
    filter.Init(2, coefficients);
    // The window fills step by step: 8 * 0.5 = 4, then + 8 * 0.25 = 6, then + 8 * 0.125 = 7. The 0
    // that follows leaves 2 + 1 = 3.
    EXPECT_DOUBLE_EQ(filter.Push(8.0), 4.0);
    EXPECT_DOUBLE_EQ(filter.Push(8.0), 6.0);
    EXPECT_DOUBLE_EQ(filter.Push(8.0), 7.0);
    EXPECT_DOUBLE_EQ(filter.Push(0.0), 3.0);
    const double one[1] = {1.0};
    filter.Init(0, one);
    EXPECT_DOUBLE_EQ(filter.Push(-2.5), -2.5);
}

}  // namespace fir_filter_test
