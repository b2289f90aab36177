#pragma once

#include <exception>
#include <utility>

#include "async/future.h"

namespace tarnic {

// A future failed with `error` as thrown: unlike make_exceptional_future's
// TarnicException form, a subclass stays that subclass.
template <class T = void, class E>
future<T> failed_future(E error) {
    promise<T> p;
    p.set_exception(std::make_exception_ptr(std::move(error)));
    return p.get_future();
}

} // namespace tarnic
