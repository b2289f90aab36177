#pragma once

#include <exception>
#include <type_traits>
#include <utility>

#include "async/future.h"

namespace tarnic {

// A future that already holds `error`: an exception as it would be thrown
// (unlike make_exceptional_future's TarnicException form, a subclass stays
// that subclass) or one already captured in an exception_ptr.
template <class T = void, class E>
future<T> failed_future(E error) {
    promise<T> p;
    if constexpr (std::is_same_v<E, std::exception_ptr>)
        p.set_exception(std::move(error));
    else
        p.set_exception(std::make_exception_ptr(std::move(error)));
    return p.get_future();
}

} // namespace tarnic
