#pragma once

#include <filesystem>
#include <string>

#include "async/types.h"

namespace tarnic {

// The path of a UTF-8 text (UTF-16 on Windows).
std::filesystem::path utf8_path(const std::string& text);

// The parser recurses once per nesting level; a file of nested elements
// would exhaust the stack. This follows the parser's own reading of tags
// (quoted attribute values, declarations and processing instructions
// skipped to "?>") and refuses comments, CDATA and doctypes, which none of
// the library's files holds.
bool xml_nesting_within(const char* text, u32 max_depth);

enum class ReadFile {
    Read,
    Missing,
    // Over the cap, or the read failed part way: nothing is given.
    Unusable,
};

// Reads the whole file, but never more than `cap` bytes.
ReadFile read_file_capped(const std::filesystem::path& path, u64 cap, std::string& out);

// Writes a new temporary file beside `target`, readable by the user only,
// and moves it over `target` in one step, so that a reader or a crash never
// meets half a file; false (and nothing changed) when that fails.
bool save_file_replacing(const std::filesystem::path& target, const std::string& data);

} // namespace tarnic
