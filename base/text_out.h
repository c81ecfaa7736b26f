#pragma once
// Text for output that other programs or a terminal read: JSON strings and
// the width of a text in terminal columns.
#include <string>

// The text as a JSON string, quoted and escaped; bytes that are not UTF-8
// become '?', so the output stays valid JSON whatever a BMS sent.
std::string JsonString(const std::string& text);

// The columns a UTF-8 text takes on a terminal: two for East Asian wide
// characters (CJK ideographs, Hangul, full-width forms), one for others.
int DisplayWidth(const std::string& text);
// The text padded with blanks to `columns`; a longer text is left as it is.
std::string PadColumns(const std::string& text, int columns);
