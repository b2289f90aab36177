#pragma once

namespace tarnic {

// Whether the calling thread may block until a receiver answers. A thread
// marked must-not-block (the device manager's worker, on which receiver
// answers are decoded) may not: waiting there would never end. Then false,
// with the thread's last error CannotPerformBlockingWriteOnReadThread.
// Checked whatever the runtime's debug checks say.
bool may_wait_for_answer();

} // namespace tarnic
