#pragma once

#include <filesystem>
#include <string>

#include "async/types.h"

namespace tarnic {

// The path of a UTF-8 text (UTF-16 on Windows). Throws for a text that has
// no path on Windows (see is_path_text).
std::filesystem::path utf8_path(const std::string& text);

// Whether the text can name a file: no NUL, and on Windows, where it becomes
// UTF-16, valid UTF-8.
bool is_path_text(const std::string& text);

// The parser recurses once per nesting level; a file of nested elements
// would exhaust the stack. This follows the parser's own reading of the
// text (quoted attribute values; declarations and processing instructions
// skipped to "?>", comments to "-->", CDATA to "]]>", a doctype over its
// bracketed subset) and refuses a doctype that declares entities: another
// reader would expand them, this one leaves them as they stand.
bool xml_nesting_within(const char* text, u32 max_depth);

enum class ReadFile {
    Read,
    // It cannot be opened (on Windows, also for a moment after a rename
    // put it there).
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

// Moves a file that could not be read whole out of the way of the next save,
// as `target` + ".bad" (or ".bad-2" up to ".bad-9" when those are taken, so
// that no earlier one is lost); false when it could not be moved.
bool set_file_aside(const std::filesystem::path& target);

} // namespace tarnic
