/*
 * Runs a finite-impulse-response filter over a ring of the last order + 1 samples, once in 32-bit
 * integers and once in doubles. Init copies the coefficients and zeroes the history; each Push
 * overwrites the oldest sample and sums from the oldest to the newest.
 */
#include "driver/fir_filter.h"

#include <algorithm>

FirFilter::~FirFilter() {
    Free();
}

void FirFilter::Free() {
    delete[] coefficients_;
    delete[] history_;
    coefficients_ = nullptr;
    history_ = nullptr;
}

void FirFilter::Init(std::int32_t order, std::int32_t scale, const std::int32_t* coefficients) {
    Free();
    // Order and index are reset before the early return, so a refused Init leaves a filter whose
    // Push gives 0.
    order_ = 0;
    index_ = 0;
    scale_ = scale;
    if (order < 0 || !coefficients) return;
    const std::size_t taps = static_cast<std::size_t>(order) + 1;
    coefficients_ = new std::int32_t[taps];
    history_ = new std::int32_t[taps]();
    std::copy(coefficients, coefficients + taps, coefficients_);
    order_ = order;
}

std::int32_t FirFilter::Push(std::int32_t sample) {
    if (!coefficients_ || !history_) return 0;
    history_[index_] = sample;
    // index_ now points at the oldest sample, which the loop pairs with the last coefficient. With
    // coefficients 1, 2, 3, pushing 10 gives 10, and then pushing 20 gives 20 * 1 + 10 * 2 = 40.
    index_ = index_ >= order_ ? 0 : index_ + 1;
    // Each product wraps in 32 bits, as the fixed-point owners expect; only
    // the sum is wide. Unsigned multiplication keeps the wrap defined.
    std::int64_t sum = 0;
    for (std::int32_t k = order_; k >= 0; --k) {
        const auto product = static_cast<std::uint32_t>(history_[index_]) *
                             static_cast<std::uint32_t>(coefficients_[k]);
        sum += static_cast<std::int32_t>(product);
        // After order_ + 1 steps the index is back on the oldest slot, where the next Push writes.
        index_ = index_ >= order_ ? 0 : index_ + 1;
    }
    return static_cast<std::int32_t>(sum);
}

FirFilterDouble::~FirFilterDouble() {
    Free();
}

void FirFilterDouble::Free() {
    delete[] coefficients_;
    delete[] history_;
    coefficients_ = nullptr;
    history_ = nullptr;
}

void FirFilterDouble::Init(std::int32_t order, const double* coefficients) {
    Free();
    order_ = 0;
    index_ = 0;
    if (order < 0 || !coefficients) return;
    const std::size_t taps = static_cast<std::size_t>(order) + 1;
    coefficients_ = new double[taps];
    history_ = new double[taps]();
    std::copy(coefficients, coefficients + taps, coefficients_);
    order_ = order;
}

double FirFilterDouble::Push(double sample) {
    if (!coefficients_ || !history_) return 0.0;
    history_[index_] = sample;
    index_ = index_ >= order_ ? 0 : index_ + 1;
    double sum = 0.0;
    for (std::int32_t k = order_; k >= 0; --k) {
        sum += history_[index_] * coefficients_[k];
        index_ = index_ >= order_ ? 0 : index_ + 1;
    }
    return sum;
}
