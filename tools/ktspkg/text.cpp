/*
 * Small text helpers for the tool. Trimming and integer parsing feed the number-list and
 * command-name parsers. CsvField and ParseCsv are paired, so a field quoted on writing reads back
 * whole. Bad user input in a number list or a CSV text throws ToolError with a message naming the
 * item, while ParseInt, CommandNumber and CommandName signal failure with an empty result. Wide
 * and Narrow forward to the platform's conversions.
 */
#include "ktspkg/text.h"

#include "ktspkg/tool_error.h"
#include "platform/app_folder.h"

#include <cctype>
#include <charconv>
#include <cstdio>

namespace ktspkg {

std::wstring Wide(const std::string& utf8) {
    return KtsWiden(utf8);
}

std::string Narrow(const std::wstring& wide) {
    return KtsNarrow(wide);
}

namespace {
// Blanks are space, tab, CR and LF; an empty or all-blank text gives an empty string, which the
// callers treat as missing input.
std::string Trim(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return {};
    size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}
} // namespace

std::optional<int> ParseInt(const std::string& text) {
    std::string t = Trim(text);
    if (t.empty()) return std::nullopt;
    const char* begin = t.data();
    // from_chars accepts a minus sign but not a plus, so one leading '+' is stepped over; a lone
    // "+" then parses nothing and fails.
    if (*begin == '+') ++begin;
    int value = 0;
    auto [end, ec] = std::from_chars(begin, t.data() + t.size(), value);
    // Both a range error and leftover characters reject the text, so "12a" or a value beyond int
    // gives nullopt rather than a partial number.
    if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
    return value;
}

std::vector<int> ParseNumberList(const std::vector<std::string>& items, const std::string& what) {
    std::vector<int> out;
    for (const std::string& item : items) {
        size_t start = 0;
        // Each item is split at commas; after the last part start jumps past the end to stop the
        // loop, while a trailing comma leaves an empty last part that throws.
        while (start <= item.size()) {
            size_t comma = item.find(',', start);
            std::string part = Trim(
                item.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            start = comma == std::string::npos ? item.size() + 1 : comma + 1;
            if (part.empty()) throw ToolError("empty item in " + what + " \"" + item + "\"");
            // The dash search starts at index 1, so a leading minus is not a range separator: "-3"
            // goes to ParseInt and is refused as negative.
            size_t dash = part.find('-', 1);
            if (dash == std::string::npos) {
                auto n = ParseInt(part);
                if (!n || *n < 0)
                    throw ToolError("invalid " + what + " \"" + part +
                                    "\" (expected a number 0 or above, or a range a-b)");
                out.push_back(*n);
                continue;
            }
            auto low = ParseInt(part.substr(0, dash));
            auto high = ParseInt(part.substr(dash + 1));
            if (!low || !high || *low < 0 || *high < 0)
                throw ToolError("invalid " + what + " range \"" + part + "\"");
            if (*high < *low)
                throw ToolError("invalid " + what + " range \"" + part +
                                "\": the end lies before the start");
            // Ranges expand inclusively, so "0-3,8" yields 0,1,2,3,8; order and duplicates are
            // kept as given.
            for (int n = *low; n <= *high; ++n)
                out.push_back(n);
        }
    }
    return out;
}

std::optional<int> CommandNumber(const std::string& name) {
    std::string t = Trim(name);
    if (t.empty()) return std::nullopt;
    // Text without a dash is a plain number, so "1029" and "10-29" give the same result.
    if (t.find('-') == std::string::npos) return ParseInt(t);
    long long number = 0;
    size_t start = 0;
    int parts = 0;
    while (start <= t.size()) {
        size_t dash = t.find('-', start);
        std::string part =
            t.substr(start, dash == std::string::npos ? std::string::npos : dash - start);
        start = dash == std::string::npos ? t.size() + 1 : dash + 1;
        // Every part must be exactly two digits: "1-29" and "100-29" fail, as does the empty part
        // left by a doubled, leading or trailing dash.
        if (part.size() != 2 || !std::isdigit(static_cast<unsigned char>(part[0])) ||
            !std::isdigit(static_cast<unsigned char>(part[1])))
            return std::nullopt;
        // Each part shifts the number two decimal places: "15-03-01" gives 15, then 1503, then
        // 150301.
        number = number * 100 + (part[0] - '0') * 10 + (part[1] - '0');
        ++parts;
    }
    if (parts < 2 || parts > 3) return std::nullopt;
    return static_cast<int>(number);
}

std::string CommandName(const std::string& text) {
    const std::string t = Trim(text);
    const auto number = CommandNumber(t);
    // Negative numbers and numbers above 999999, which would need a fourth part, give an empty
    // name.
    if (!number || *number < 0 || *number > 999999) return {};
    // A dashed name has already passed the two-digit check, so the trimmed text is returned
    // unchanged.
    if (t.find('-') != std::string::npos) return t;
    char buf[16];
    // Above 9999 three parts are written, so 150301 becomes 15-03-01; otherwise two, so 1029
    // becomes 10-29 and 5 becomes 00-05.
    if (*number > 9999)
        std::snprintf(buf, sizeof buf, "%02d-%02d-%02d", *number / 10000, *number / 100 % 100,
                      *number % 100);
    else
        std::snprintf(buf, sizeof buf, "%02d-%02d", *number / 100, *number % 100);
    return buf;
}

std::string Lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string CsvField(const std::string& field) {
    // Commas, quotes and line breaks need quoting so ParseCsv keeps the field whole; leading and
    // trailing spaces or tabs are quoted as well.
    bool quote = field.find_first_of(",\"\r\n") != std::string::npos ||
                 (!field.empty() && (field.front() == ' ' || field.front() == '\t' ||
                                     field.back() == ' ' || field.back() == '\t'));
    if (!quote) return field;
    std::string out = "\"";
    for (char c : field) {
        // Each quote inside is doubled, so a"b is written as "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::vector<CsvRecord> ParseCsv(const std::string& text) {
    std::vector<CsvRecord> records;
    size_t i = 0;
    int line = 1;
    const size_t n = text.size();
    while (i < n) {
        CsvRecord record;
        record.line = line;
        std::string field;
        bool any = false; // the record has content (a field or a separator)
        bool done = false;
        while (!done) {
            // A field opening with a quote runs to the next lone quote; a doubled quote adds one
            // quote, and line breaks inside are kept and counted in line.
            if (i < n && text[i] == '"') {
                any = true;
                const int quoteLine = line;
                ++i;
                for (;;) {
                    if (i >= n)
                        throw ToolError("line " + std::to_string(quoteLine) +
                                        ": unterminated quoted field");
                    if (text[i] == '"') {
                        if (i + 1 < n && text[i + 1] == '"') {
                            field += '"';
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    if (text[i] == '\n') ++line;
                    field += text[i++];
                }
                // After the closing quote only a comma, a line end or the end of input may follow,
                // so "ab"c is refused.
                if (i < n && text[i] != ',' && text[i] != '\n' && text[i] != '\r')
                    throw ToolError("line " + std::to_string(line) +
                                    ": unexpected text after a closing quote");
            } else {
                // An unquoted field stops at a comma, an LF, or a CR that precedes an LF or ends
                // the input; a CR anywhere else stays in the field.
                while (i < n && text[i] != ',' && text[i] != '\n' &&
                       !(text[i] == '\r' && (i + 1 >= n || text[i + 1] == '\n'))) {
                    field += text[i++];
                    any = true;
                }
            }
            if (i < n && text[i] == ',') {
                any = true;
                record.fields.push_back(std::move(field));
                field.clear();
                ++i;
                continue;
            }
            // end of record
            if (i < n && text[i] == '\r') ++i;
            if (i < n && text[i] == '\n') {
                ++i;
                ++line;
            }
            // The last field is always pushed, so "a," gives two fields, the second empty.
            record.fields.push_back(std::move(field));
            done = true;
        }
        if (any) records.push_back(std::move(record));
    }
    return records;
}

std::string HexBytes(const unsigned char* data, size_t length, size_t max) {
    std::string out;
    char buf[4];
    for (size_t i = 0; i < length && i < max; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", data[i]);
        if (i) out += ' ';
        out += buf;
    }
    // With bytes 0a 1b 2c and max 2 the result is "0a 1b ..."; with max 0 and any data it is "
    // ...".
    if (length > max) out += " ...";
    return out;
}

} // namespace ktspkg
