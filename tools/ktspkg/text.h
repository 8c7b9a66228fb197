#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ktspkg {

std::wstring Wide(const std::string& utf8);
std::string Narrow(const std::wstring& wide);

// A whole decimal integer (optional sign, surrounding blanks allowed).
std::optional<int> ParseInt(const std::string& text);

// A list of non-negative numbers: "3", "0,2,5", "0-7", "0-3,8,10-11"; each
// item may also be given separately. Throws ToolError naming what on a
// malformed item or a range whose end lies before its start.
std::vector<int> ParseNumberList(const std::vector<std::string>& items, const std::string& what);

// The number of a command name: each part as two decimal digits, "10-29" is
// 1029, "15-03-01" is 150301; a plain number is taken as it is. Empty when
// the text is neither.
std::optional<int> CommandNumber(const std::string& name);

// The name of a command given as its name or its number: "10-29" stays as
// it is, 1029 becomes "10-29" and 150301 "15-03-01". Empty when the text is
// neither a name nor a number of two or three parts.
std::string CommandName(const std::string& text);

// Lower-case ASCII copy.
std::string Lower(std::string text);

// One CSV field: quoted (with doubled quotes) when it holds a comma, a quote,
// a line break or leading/trailing blanks; else as it is.
std::string CsvField(const std::string& field);

// One CSV record and the line of the input on which it starts (from 1).
struct CsvRecord {
    int line = 0;
    std::vector<std::string> fields;
};

// Reads CSV text (RFC 4180: fields separated by ',', quoted fields may hold
// commas, doubled quotes and line breaks; lines end with LF or CRLF). Blank
// lines are skipped. Throws ToolError on an unterminated quoted field or
// text after a closing quote.
std::vector<CsvRecord> ParseCsv(const std::string& text);

// Bytes as "0a 1b ..." (at most max bytes, then "...").
std::string HexBytes(const unsigned char* data, size_t length, size_t max);

} // namespace ktspkg
