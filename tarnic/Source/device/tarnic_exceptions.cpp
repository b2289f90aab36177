#include "device/tarnic_exceptions.h"

#include <utility>

namespace tarnic {

// Out of line, so that each class's vtable and type information live here once.
#define TARNIC_DEFINE_EXCEPTION_DESTRUCTOR(number, name)                                           \
    TarnicException##name::~TarnicException##name() = default;
TARNIC_FAILURE_CODES(TARNIC_DEFINE_EXCEPTION_DESTRUCTOR)
#undef TARNIC_DEFINE_EXCEPTION_DESTRUCTOR

std::exception_ptr make_exception_for_error(ErrorRecord record) {
    // Resolve once: each level of an executor error sets the last error again.
    ErrorRecord inner = record;
    while (inner.nested)
        inner = ErrorRecord::innermost(inner);

    switch (inner.code) {
#define TARNIC_EXCEPTION_CASE(number, name)                                                        \
    case ErrorCode::name:                                                                          \
        return std::make_exception_ptr(TarnicException##name(inner.message, inner.value));
        TARNIC_FAILURE_CODES(TARNIC_EXCEPTION_CASE)
#undef TARNIC_EXCEPTION_CASE
    case ErrorCode::Success: break;
    }
    return std::make_exception_ptr(TarnicException(std::move(record)));
}

} // namespace tarnic
