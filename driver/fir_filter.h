#pragma once

// A small finite-impulse-response filter over integers: the simulation thread
// smooths axis positions and velocities with it. The coefficients carry the
// owner's fixed-point scale; the output is the raw sum of products, still
// carrying that scale.

#include <cstdint>

class FirFilter {
public:
    FirFilter() = default;
    FirFilter(const FirFilter&) = delete;
    FirFilter& operator=(const FirFilter&) = delete;
    ~FirFilter();

    // Takes order + 1 coefficients, coefficient 0 weighting the newest
    // sample, and starts over with an empty history. A negative order or no
    // coefficients leave the filter uninitialised (every push gives 0).
    void Init(std::int32_t order, std::int32_t scale, const std::int32_t* coefficients);
    // Adds the sample and returns the sum over the window; 0 before Init.
    std::int32_t Push(std::int32_t sample);

    std::int32_t Order() const { return order_; }
    // Kept for the owner; the filter never applies it.
    std::int32_t Scale() const { return scale_; }

private:
    void Free();

    std::int32_t order_ = 0;
    std::int32_t scale_ = 1;
    std::int32_t* coefficients_ = nullptr;
    std::int32_t* history_ = nullptr;
    std::int32_t index_ = 0;
};

// The same filter over doubles.
class FirFilterDouble {
public:
    FirFilterDouble() = default;
    FirFilterDouble(const FirFilterDouble&) = delete;
    FirFilterDouble& operator=(const FirFilterDouble&) = delete;
    ~FirFilterDouble();

    void Init(std::int32_t order, const double* coefficients);
    double Push(double sample);

    std::int32_t Order() const { return order_; }

private:
    void Free();

    std::int32_t order_ = 0;
    double* coefficients_ = nullptr;
    double* history_ = nullptr;
    std::int32_t index_ = 0;
};
