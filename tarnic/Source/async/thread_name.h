#pragma once

namespace tarnic {

// Names the calling thread for debuggers and system tools. Never fails: a
// name the platform cannot take whole is shortened or dropped.
void set_thread_name(const char* name) noexcept;

#ifdef _WIN32
namespace detail {
// Internal: raises the debugger naming exception under the handler that
// resumes it, whether or not a debugger is present (tests check that the
// exception never escapes).
void raise_thread_name_exception(const char* name) noexcept;
} // namespace detail
#endif

} // namespace tarnic
