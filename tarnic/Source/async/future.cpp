#include "async/future.h"

#include "async/executors.h"

namespace tarnic {

namespace detail {
const executor& forwarding_executor() {
    return immediate_executor();
}
} // namespace detail

future<void> make_exceptional_future(std::exception_ptr error) {
    promise<void> p;
    p.set_exception(std::move(error));
    return p.get_future();
}

future<void> make_exceptional_future(TarnicException error) {
    // `error` is a plain TarnicException already (taken by value); the stored
    // copy keeps its text, its record and its nested exception.
    return make_exceptional_future(std::make_exception_ptr(error));
}

} // namespace tarnic
