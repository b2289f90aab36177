#include "receiver/answer_wait.h"

#include "async/error_record.h"
#include "async/thread_context.h"

namespace tarnic {

bool may_wait_for_answer() {
    if (!thread_context().must_not_block) return true;
    set_last_error(ErrorCode::CannotPerformBlockingWriteOnReadThread,
                   "blocking receiver request on a thread that must not block", 0);
    return false;
}

} // namespace tarnic
