/*
 * Names the error codes and builds the exception texts from those names.
 */
#include "async/future_error.h"

#include <string>

namespace tarnic {

const char* future_errc_name(future_errc code) noexcept {
    switch (code) {
    case future_errc::broken_promise: return "broken_promise";
    case future_errc::future_already_retrieved: return "future_already_retrieved";
    case future_errc::promise_already_satisfied: return "promise_already_satisfied";
    case future_errc::no_state: return "no_state";
    case future_errc::will_deadlock: return "will_deadlock";
    case future_errc::unobserved_result: return "unobserved_result";
    case future_errc::must_not_wait: return "must_not_wait";
    }
    return "undefined";
}

future_error::future_error(future_errc code)
    : std::logic_error(std::string("future_error, ") + future_errc_name(code)), code_(code) {}

// A null message counts as empty, since appending a null pointer to a std::string is undefined:
// no_state with null gives "no_state, ".
future_error::future_error(future_errc code, const char* message)
    : std::logic_error(std::string(future_errc_name(code)) + ", " + (message ? message : "")),
      code_(code) {}

// Defined out of line, this sole virtual function declared by the class makes the Itanium C++ ABI
// emit the vtable only here.
future_error::~future_error() = default;

} // namespace tarnic
