#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "async/types.h"

namespace tarnic {

enum class NewFile {
    Written,
    // Something of that name, a link included, is there already.
    Exists,
    Failed,
};

// Creates the file `path` only where nothing of that name exists (no file or
// link is followed or overwritten), readable and writable by its owner only
// from the start (on Windows, with the rights its folder gives), and writes
// `data` into it, through to the disk. On any failure nothing is left behind.
NewFile write_new_file(const std::filesystem::path& path, std::string_view data);

enum class ReadFile {
    Read,
    // It cannot be opened (on Windows, also for a moment after a rename
    // put it there).
    Missing,
    // Not a regular file, over the cap, or the read failed part way:
    // nothing is given.
    Unusable,
};

// Reads the whole file, but never more than `cap` bytes. The open never
// waits (a FIFO would hold the caller until a writer came) and only a
// regular file is read.
ReadFile read_file_capped(const std::filesystem::path& path, u64 cap, std::string& out);

// Moves `from` over `to` in one step, replacing it, and makes the move
// itself durable; false when the move fails, or when it was made but may not
// have reached the disk.
bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves `from` to `to` only where nothing of that name exists (Exists when
// something does); `from` is left as it was when that fails.
NewFile move_file_keeping(const std::filesystem::path& from, const std::filesystem::path& to);

// This process's id, which keeps the temporary names of two processes apart.
u32 current_process_id();

} // namespace tarnic
