#pragma once

// The driver's (a * b) / c. The platform has a MulDiv of its own, but its answer
// differs at the edges (a result of -2^31, a divisor of -2^31), so the driver
// carries one with an exact contract; it lives in a namespace because the
// platform's name is taken.

#include <cstdint>

namespace krff {

// (a * b) / c computed in 64 bits and rounded to the nearest integer, halves
// away from zero; -1 when c is 0 or the result does not fit in 32 bits.
constexpr std::int32_t MulDiv(std::int32_t a, std::int32_t b, std::int32_t c) {
    if (c == 0) return -1;
    const std::int64_t product = static_cast<std::int64_t>(a) * b;
    const std::int64_t divisor = c;
    std::int64_t quotient = product / divisor;
    const std::int64_t remainder = product % divisor;
    const std::int64_t twiceRemainder = remainder < 0 ? -2 * remainder : 2 * remainder;
    const std::int64_t divisorMagnitude = divisor < 0 ? -divisor : divisor;
    if (twiceRemainder >= divisorMagnitude) quotient += ((product < 0) != (divisor < 0)) ? -1 : 1;
    if (quotient < INT32_MIN || quotient > INT32_MAX) return -1;
    return static_cast<std::int32_t>(quotient);
}

} // namespace krff
