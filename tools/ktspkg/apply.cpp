/*
 * Turns a values file into ApplyLine records and writes them into a ValueStore. ParseValuesText
 * looks at the first non-blank character to choose a reader. JSON text goes to ParseJson, which
 * accepts a dump, a diff or a bare array and builds each entry with JsonLine; anything else is
 * read as CSV with a prg,k1,k2,k3,value header. A malformed entry is kept with its problem set
 * instead of being thrown, so ApplyValues can report every line, in order, with one outcome each.
 */
#include "ktspkg/apply.h"

#include "ktspkg/text.h"
#include "ktspkg/tool_error.h"
#include "platform/variant.h"

#include <nlohmann/json.hpp>

#include <map>

using nlohmann::json;

namespace ktspkg {

namespace {

// Only the first non-blank character decides: '{' or '[' means JSON. A three-byte prefix at that
// spot is stepped over together with the blanks after it. Empty or all-blank text gives false and
// goes to the CSV reader.
bool LooksLikeJson(const std::string& text) {
    size_t i = text.find_first_not_of(" \t\r\n");
    if (i != std::string::npos && text.compare(i, 3, "\xEF\xBB\xBF") == 0)
        i = text.find_first_not_of(" \t\r\n", i + 3);
    return i != std::string::npos && (text[i] == '{' || text[i] == '[');
}

// A JSON value given for a value text: a string, or a number written as text.
std::optional<std::string> TextOf(const json& value, std::string& problem,
                                  const std::string& field) {
    // Numbers are turned back into text with dump, so 5 becomes "5" and is parsed later like any
    // other text. Null gives no value and sets no problem; for a diff's "from" or "to" this means
    // the value is absent on that side.
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_integer() || value.is_number_float()) return value.dump();
    if (value.is_null()) return std::nullopt;
    problem = "\"" + field + "\" must be a text";
    return std::nullopt;
}

// The first failed check sets problem and returns at once, so the fields after it keep their
// defaults.
ApplyLine JsonLine(const json& entry, int number, bool diff) {
    ApplyLine line;
    line.line = number;
    line.fromDiff = diff;
    if (!entry.is_object()) {
        line.problem = "not an object";
        return line;
    }
    auto prg = entry.find("prg");
    if (prg == entry.end() || !prg->is_string() || prg->get<std::string>().empty()) {
        line.problem = "\"prg\" is missing";
        return line;
    }
    line.key.prg = prg->get<std::string>();
    int* keys[3] = {&line.key.k1, &line.key.k2, &line.key.k3};
    const char* names[3] = {"k1", "k2", "k3"};
    for (int i = 0; i < 3; ++i) {
        auto k = entry.find(names[i]);
        if (k == entry.end()) continue; // an unused key is 0
        // The range is checked as long long before narrowing to int, so 4294967296 is refused
        // rather than wrapped.
        if (!k->is_number_integer() || k->get<long long>() < 0 ||
            k->get<long long>() > 0x7FFFFFFF) {
            line.problem = std::string("\"") + names[i] + "\" must be a number 0 or above";
            return line;
        }
        *keys[i] = static_cast<int>(k->get<long long>());
    }
    // A dump entry needs a value that is not null. An object or a boolean leaves line.value empty,
    // with problem set by TextOf.
    if (!diff) {
        auto value = entry.find("value");
        if (value == entry.end() || value->is_null()) {
            line.problem = "\"value\" is missing";
            return line;
        }
        line.value = TextOf(*value, line.problem, "value");
        return line;
    }
    // A diff entry needs both keys present, but either may be null. "to" is read only when "from"
    // gave no problem, so the first bad field is the one reported.
    auto from = entry.find("from");
    auto to = entry.find("to");
    if (from == entry.end() || to == entry.end()) {
        line.problem = "a difference needs \"from\" and \"to\"";
        return line;
    }
    line.expect = TextOf(*from, line.problem, "from");
    if (line.problem.empty()) line.value = TextOf(*to, line.problem, "to");
    return line;
}

// what is put at the front of every thrown message. An object is a diff when format says so, or
// when it has no format but has "differences". It is a dump when format says so, or when it has
// "values". A bare array is always read as a dump. A known format without its list ends in the
// generic error below.
std::vector<ApplyLine> ParseJson(const std::string& text, const std::string& what) {
    json doc;
    try {
        doc = json::parse(text);
    } catch (const json::exception& e) {
        throw ToolError(what + ": invalid JSON: " + e.what());
    }
    const json* list = nullptr;
    bool diff = false;
    if (doc.is_object()) {
        const std::string format = doc.value("format", std::string());
        if (format == "ktspkg-diff" || (format.empty() && doc.contains("differences"))) {
            diff = true;
            if (doc.contains("differences")) list = &doc["differences"];
        } else if (format == "ktspkg-dump" || (format.empty() && doc.contains("values"))) {
            if (doc.contains("values")) list = &doc["values"];
        } else if (!format.empty()) {
            throw ToolError(what + ": unknown format \"" + format +
                            "\" (expected ktspkg-dump or ktspkg-diff)");
        }
    } else if (doc.is_array()) {
        list = &doc;
    }
    if (!list || !list->is_array())
        throw ToolError(what + ": neither a dump (\"values\") nor a diff (\"differences\")");
    std::vector<ApplyLine> out;
    int number = 0;
    // Entries are numbered from 1 in file order, and every entry gives one line, valid or not.
    for (const json& entry : *list)
        out.push_back(JsonLine(entry, ++number, diff));
    return out;
}

// Header names are matched without regard to case and in any order, and extra columns are ignored.
// If a name repeats, its first column wins because emplace keeps the existing entry. Values are
// passed on as text; only the keys are checked here.
std::vector<ApplyLine> ParseCsvValues(const std::string& text, const std::string& what) {
    std::vector<CsvRecord> records;
    try {
        records = ParseCsv(text);
    } catch (const ToolError& e) {
        throw ToolError(what + ": " + e.what());
    }
    if (records.empty()) throw ToolError(what + ": no header line (prg,k1,k2,k3,value)");
    std::map<std::string, size_t> column;
    for (size_t i = 0; i < records[0].fields.size(); ++i) {
        std::string name = Lower(records[0].fields[i]);
        if (i == 0 && name.compare(0, 3, "\xEF\xBB\xBF") == 0) name.erase(0, 3);
        column.emplace(name, i);
    }
    for (const char* needed : {"prg", "k1", "k2", "k3", "value"})
        if (!column.count(needed))
            throw ToolError(what + ": the header line has no column \"" + needed +
                            "\" (expected prg,k1,k2,k3,value)");
    std::vector<ApplyLine> out;
    for (size_t r = 1; r < records.size(); ++r) {
        const CsvRecord& record = records[r];
        ApplyLine line;
        line.line = record.line;
        // column[name] cannot add an entry here, because every needed name was checked above. A
        // short row gives nullptr instead of indexing past its fields.
        auto field = [&](const char* name) -> const std::string* {
            size_t i = column[name];
            return i < record.fields.size() ? &record.fields[i] : nullptr;
        };
        const std::string* prg = field("prg");
        const std::string* value = field("value");
        if (!prg || prg->empty() || !value) {
            line.problem = "too few fields";
            out.push_back(line);
            continue;
        }
        line.key.prg = *prg;
        int* keys[3] = {&line.key.k1, &line.key.k2, &line.key.k3};
        const char* names[3] = {"k1", "k2", "k3"};
        // The loop stops at the first bad key: with k1 "x", k2 and k3 are not parsed. The value is
        // still stored, but ApplyValues refuses the line on its problem before it looks at the
        // value.
        for (int i = 0; i < 3 && line.problem.empty(); ++i) {
            const std::string* k = field(names[i]);
            auto n = k ? ParseInt(*k) : std::nullopt;
            if (!n || *n < 0)
                line.problem = std::string(names[i]) + " must be a number 0 or above";
            else
                *keys[i] = *n;
        }
        line.value = *value;
        out.push_back(line);
    }
    return out;
}

} // namespace

std::vector<ApplyLine> ParseValuesText(const std::string& text, const std::string& what) {
    return LooksLikeJson(text) ? ParseJson(text, what) : ParseCsvValues(text, what);
}

const char* StatusName(ApplyStatus status) {
    switch (status) {
    case ApplyStatus::Applied:
        return "applied";
    case ApplyStatus::Unchanged:
        return "unchanged";
    case ApplyStatus::Skipped:
        return "skipped";
    case ApplyStatus::Refused:
        return "refused";
    }
    return "?";
}

// Each line ends in exactly one finish call, so the result matches lines in length and order. A
// line is written only after its diff checks pass, its text parses with the current value given to
// ParseValue, and it shows differently from what is stored. Example: a diff line from "3" to "4"
// is written into a file holding "3", but is refused when the file holds "5".
std::vector<ApplyOutcome> ApplyValues(ValueStore& store, const std::vector<ApplyLine>& lines) {
    std::vector<ApplyOutcome> out;
    for (const ApplyLine& line : lines) {
        ApplyOutcome outcome;
        outcome.line = line;
        auto finish = [&](ApplyStatus status, std::string reason) {
            outcome.status = status;
            outcome.reason = std::move(reason);
            out.push_back(outcome);
        };
        if (!line.problem.empty()) {
            finish(ApplyStatus::Refused, line.problem);
            continue;
        }
        CVariant current;
        std::string why;
        const bool present = store.Get(line.key, current, why);
        if (present) outcome.before = ShowValue(current);
        // The file is checked against the diff's "from" side before "to" is used. A value absent
        // on both sides is skipped. A value where none was expected, or a different value, is
        // refused. A match whose "to" side is absent is skipped.
        if (line.fromDiff) {
            if (!present && !line.value) {
                finish(ApplyStatus::Skipped, "absent in both databases");
                continue;
            }
            if (present && !line.expect) {
                finish(ApplyStatus::Refused,
                       "the diff expects no value here, the file holds \"" + outcome.before + "\"");
                continue;
            }
            if (present && outcome.before != *line.expect) {
                finish(ApplyStatus::Refused, "the file holds \"" + outcome.before +
                                                 "\", the diff expects \"" + *line.expect + "\"");
                continue;
            }
            if (!line.value) {
                finish(ApplyStatus::Skipped, "the diff's target database has no such value");
                continue;
            }
        }
        // This is reached by a dump line for a missing value, or by a diff line whose target has a
        // value the file lacks; why carries the store's reason.
        if (!present) {
            finish(ApplyStatus::Refused, why);
            continue;
        }
        CVariant wanted;
        if (!ParseValue(current, *line.value, wanted, why)) {
            finish(ApplyStatus::Refused, why);
            continue;
        }
        // Compared as shown: a value that shows the same is left as it is.
        if (ShowValue(wanted) == outcome.before) {
            outcome.after = outcome.before;
            finish(ApplyStatus::Unchanged, {});
            continue;
        }
        // WriteChecked fills outcome.after. If it fails, the line is refused with the reason it
        // gives.
        if (!WriteChecked(store, line.key, current, wanted, outcome.after, why)) {
            finish(ApplyStatus::Refused, why);
            continue;
        }
        finish(ApplyStatus::Applied, {});
    }
    return out;
}

} // namespace ktspkg
