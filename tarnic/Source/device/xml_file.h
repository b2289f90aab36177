#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "async/types.h"
#include "device/new_file.h"

namespace tarnic {

// The path of a UTF-8 text (UTF-16 on Windows). Throws for a text that has
// no path on Windows (see is_path_text).
std::filesystem::path utf8_path(const std::string& text);

// Whether the text can name a file: no NUL, and on Windows, where it becomes
// UTF-16, valid UTF-8.
bool is_path_text(const std::string& text);

// Whether the parser may be given the text. It recurses once per nesting
// level, so a file of nested elements would exhaust the stack: this reads the
// text exactly as the parser does (a quote opens a value only after '=',
// names take any other character; declarations and processing instructions
// end at "?>", comments at "-->", CDATA at "]]>", a doctype after its
// bracketed subset) and refuses any element deeper than `max_depth`. It also
// refuses a NUL anywhere, where the parser would stop as if the document
// ended, and a doctype that declares entities: another reader would expand
// them, this one leaves them as they stand.
bool xml_safe_to_parse(std::string_view text, u32 max_depth);

// Writes a new temporary file beside `target`, readable by the user only,
// and moves it over `target` in one step, so that a reader or a crash never
// meets half a file; false when that fails (nothing changed unless only the
// move's flush to the disk failed).
bool save_file_replacing(const std::filesystem::path& target, const std::string& data);

// Moves a file that could not be read whole out of the way of the next save,
// as `target` + ".bad" (or ".bad-2" up to ".bad-9" when those are taken, so
// that no earlier one is lost); false when it could not be moved.
bool set_file_aside(const std::filesystem::path& target);

} // namespace tarnic
