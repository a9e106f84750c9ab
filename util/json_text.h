#pragma once
// JSON string literals from the server's texts. Texts come from callers,
// tables and files in whatever encoding they were typed: valid UTF-8 is
// kept as its characters, any other byte is read as Latin-1, and every
// character outside printable ASCII is written as a \u escape, so the
// result is plain ASCII whatever went in.
#include <string>
#include <string_view>

namespace sm {

// The text as a JSON string literal, quotes included.
std::string JsonQuoted(std::string_view text);

}  // namespace sm
