#pragma once

#include <stdexcept>

#include "async/types.h"

namespace tarnic {

enum class future_errc : u32 {
    broken_promise = 1,
    // Defined for completeness; get_future may be called more than once.
    future_already_retrieved = 2,
    promise_already_satisfied = 3,
    no_state = 4,
    will_deadlock = 5,
    unobserved_result = 6,
    must_not_wait = 7,
};

// The code's name; "undefined" for a value outside the enumeration.
const char* future_errc_name(future_errc code) noexcept;

class future_error : public std::logic_error {
public:
    // "future_error, " followed by the code's name.
    explicit future_error(future_errc code);
    // The code's name, ", " and the message.
    future_error(future_errc code, const char* message);
    future_error(const future_error&) = default;
    future_error& operator=(const future_error&) = default;
    ~future_error() override;

    future_errc code() const noexcept { return code_; }

private:
    future_errc code_;
};

} // namespace tarnic
