#include "ktspkg/formats.h"

#include "ktspkg/text.h"
#include "ktspkg/tool_error.h"

#include <algorithm>
#include <set>

using nlohmann::json;

namespace ktspkg {

Format ParseFormat(const std::string& name) {
    // Lower-casing lets "JSON" or "Csv" match; the error message quotes the name exactly as given.
    const std::string n = Lower(name);
    if (n == "text") return Format::Text;
    if (n == "json") return Format::Json;
    if (n == "csv") return Format::Csv;
    throw ToolError("unknown format \"" + name + "\"");
}

json VersionJson(const tagVersionInfo& version) {
    return json{{"country", version.nCountry},
                {"main", version.nMainVersion},
                {"sub", version.nSubVersion},
                {"model", version.nModel}};
}

void WriteValues(std::ostream& out, Format format, const std::vector<ValueRecord>& values,
                 const tagVersionInfo* version) {
    switch (format) {
    case Format::Text:
        for (const ValueRecord& v : values)
            out << DescribeKey(v.key) << " = " << v.text << "\n";
        return;
    case Format::Csv:
        out << "prg,k1,k2,k3,type,value\n";
        for (const ValueRecord& v : values)
            out << CsvField(v.key.prg) << "," << v.key.k1 << "," << v.key.k2 << "," << v.key.k3
                << "," << v.type << "," << CsvField(v.text) << "\n";
        return;
    case Format::Json: {
        json doc;
        doc["format"] = "ktspkg-dump";
        doc["format_version"] = 1;
        if (version) doc["version"] = VersionJson(*version);
        json list = json::array();
        for (const ValueRecord& v : values)
            list.push_back({{"prg", v.key.prg},
                            {"k1", v.key.k1},
                            {"k2", v.key.k2},
                            {"k3", v.key.k3},
                            {"type", v.type},
                            {"value", v.text}});
        doc["values"] = std::move(list);
        // error_handler_t::replace swaps invalid UTF-8 for U+FFFD instead of throwing, and
        // ensure_ascii false leaves other characters unescaped.
        out << doc.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
        return;
    }
    }
}

void WriteTable(std::ostream& out, const std::vector<std::vector<std::string>>& rows,
                const std::string& indent) {
    // Rows may differ in length; each column's width is the longest cell any row has in it.
    std::vector<size_t> width;
    for (const auto& row : rows)
        for (size_t i = 0; i < row.size(); ++i) {
            if (width.size() <= i) width.push_back(0);
            width[i] = std::max(width[i], row[i].size());
        }
    for (const auto& row : rows) {
        std::string line = indent;
        for (size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            // Every cell but the last is padded to its column width plus two blanks. With width 3,
            // the cell "ab" gets 3 blanks.
            if (i + 1 < row.size()) line += std::string(width[i] - row[i].size() + 2, ' ');
        }
        // Drops trailing blanks, for example after an empty last cell. An all-blank line becomes
        // empty, because npos + 1 wraps to 0.
        line.erase(line.find_last_not_of(' ') + 1);
        out << line << "\n";
    }
}

namespace {
// A side of a difference in the table: "(absent)" without a value, "" for an
// empty one.
std::string Cell(const std::optional<std::string>& value) {
    if (!value) return "(absent)";
    // An empty value is shown as a pair of quotes so it cannot be mistaken for an empty cell.
    return value->empty() ? "\"\"" : *value;
}
} // namespace

void WriteDiff(std::ostream& out, Format format, const std::vector<DiffEntry>& entries,
               const std::string& fromName, const std::string& toName) {
    // Distinct commands, counted for the summary.
    std::set<std::string> commands;
    for (const DiffEntry& e : entries)
        commands.insert(e.key.prg);
    if (format == Format::Json) {
        json doc;
        doc["format"] = "ktspkg-diff";
        doc["format_version"] = 1;
        doc["from"] = fromName;
        doc["to"] = toName;
        json list = json::array();
        for (const DiffEntry& e : entries)
            list.push_back({{"prg", e.key.prg},
                            {"k1", e.key.k1},
                            {"k2", e.key.k2},
                            {"k3", e.key.k3},
                            {"from", e.from ? json(*e.from) : json(nullptr)},
                            {"to", e.to ? json(*e.to) : json(nullptr)}});
        doc["differences"] = std::move(list);
        doc["summary"] = {{"values", entries.size()}, {"commands", commands.size()}};
        out << doc.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
        return;
    }
    // Text output for no differences is silent, with no header and no summary, while JSON still
    // writes a full document.
    if (entries.empty()) return;
    std::vector<std::vector<std::string>> rows{{"PRG", "KEYS", fromName, toName}};
    for (const DiffEntry& e : entries)
        rows.push_back({e.key.prg,
                        "[" + std::to_string(e.key.k1) + "," + std::to_string(e.key.k2) + "," +
                            std::to_string(e.key.k3) + "]",
                        Cell(e.from), Cell(e.to)});
    WriteTable(out, rows);
    // The summary line reads, for example, "1 value differs in 1 command" or "5 values differ in 2
    // commands".
    out << entries.size() << (entries.size() == 1 ? " value differs" : " values differ") << " in "
        << commands.size() << (commands.size() == 1 ? " command" : " commands") << "\n";
}

} // namespace ktspkg
