#pragma once
// Small text helpers: field splitters, key lookups and number conversions
// shared by the file formats of the installation.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sm {

std::string TrimText(std::string_view text);
// Removes the UTF-8 byte order mark an editor may put before the first line
// of a file: it is no part of the first field.
void DropByteOrderMark(std::string& firstLine);
std::string TrimLeft(std::string_view text);
std::string TrimRight(std::string_view text);

// A whole 32-bit decimal integer (leading blanks and a sign allowed), or none.
std::optional<int32_t> ParseInt(std::string_view text);
// The decimal digits at pos, at most maxDigits of them, as a number;
// advances pos past them. None when no digit stands at pos.
std::optional<int> ReadDigits(std::string_view text, size_t& pos, size_t maxDigits);

// Mode "A" removes every occurrence, "L" leading, "R" trailing, "B" both.
std::string Strip(char mode, char character, std::string_view text);
// The n-th (1 to 100) piece of the text split at the separator.
std::string WordAt(std::string_view text, int n, char separator);

// The index-th (from 0) field; empty when there are fewer fields.
std::string GetCaretField(std::string_view text, int index);
int GetCaretFieldInt(std::string_view text, int index);
std::string GetColonField(std::string_view text, int index);
// The same with double quotes grouping a field (and removed).
std::string GetCsvField(std::string_view text, int index);
std::string GetBarField(std::string_view text, int index);
std::string GetDashField(std::string_view text, int index);

// key's value in "#key=value#key=value#".
std::string GetHashValue(std::string_view key, std::string_view text);
// Rest of the line after the first occurrence of key (matched in upper case).
std::string GetKeyLine(std::string_view text, std::string_view key);
int GetKeyInt(std::string_view text, std::string_view key);

int TrimmedTextToInt(std::string_view text);
// True for a text of one or more decimal digits and nothing else.
bool IsAllDigits(std::string_view text);
std::string NormalizeNumberText(std::string_view text);
int IntegerPart(std::string_view text);
std::string ZeroPad(std::string_view text, size_t width);
// The text as a piece of a file name: "/", "\", control bytes and the first
// dot of every ".." replaced by "_", so that it never leads out of its folder.
std::string SafeNamePart(std::string_view text);
// The text as a piece of a file name that reads back exactly: "%", "/",
// "\", control bytes and the dots of every ".." written as %XX, everything
// else as it stands (an ordinary key keeps its name). Decoding turns every
// %XX of two hex digits back into its byte and leaves the rest.
std::string EncodeNamePart(std::string_view text);
std::string DecodeNamePart(std::string_view name);
// Text from outside made safe for one line of a log or a terminal: every
// control character (and DEL) becomes "\x" and two hex digits, so that a
// line break or an escape sequence can neither split nor forge a line.
std::string ControlCharactersQuoted(std::string_view text);
std::string YesNoLetter(bool flag);
std::string HexToText(std::string_view text);
std::string NumberBetween(std::string_view text, char opening, char closing);
// 1-based position of trimmed, upper-cased a in trimmed, upper-cased b; 0 absent.
size_t ContainsText(std::string_view a, std::string_view b);
// Fixed-point text; 255 digits drops trailing zeros and a trailing ".".
std::string FloatToText(double value, int digits);
// DTMF key to its bit ("1" 2 ... "#" 4096, "D" 1); 0 for anything else.
int DigitMask(char key);

}  // namespace sm
