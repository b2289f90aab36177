/*
 * Turns an error code into its enumerator's spelling, for logs and streams.
 */
#include "device/error_code.h"

#include <ostream>

namespace tarnic {

const char* errorCodeName(const ErrorCode& code) {
    switch (code) {
#define TARNIC_ERROR_NAME_CASE(value, name)                                                        \
    case ErrorCode::name: return #name;
        TARNIC_ERROR_CODES(TARNIC_ERROR_NAME_CASE)
#undef TARNIC_ERROR_NAME_CASE
    }
    // Reached only by values outside the list, such as a cast 107.
    return "Unknown";
}

std::ostream& operator<<(std::ostream& os, ErrorCode code) {
    return os << errorCodeName(code);
}

} // namespace tarnic
