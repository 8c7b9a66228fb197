#pragma once

#include "ktspkg/compare.h"
#include "ktspkg/values.h"
#include "platform/version_info.h"

#include <nlohmann/json.hpp>

#include <ostream>
#include <string>
#include <vector>

namespace ktspkg {

enum class Format { Text, Json, Csv };

// "text", "json", "csv"; throws ToolError for any other name.
Format ParseFormat(const std::string& name);

// The version record as a JSON object (country, main, sub, model).
nlohmann::json VersionJson(const tagVersionInfo& version);

// Values: text "PRG [K1,K2,K3] = VALUE" lines; CSV with the header
// prg,k1,k2,k3,type,value; JSON {"format":"ktspkg-dump", ...}. The output
// depends on the values and the version only, so that equal databases give
// equal dumps whatever their files are called.
void WriteValues(std::ostream& out, Format format, const std::vector<ValueRecord>& values,
                 const tagVersionInfo* version);

// Differences: a side-by-side table (text; nothing at all when there are no
// differences) or {"format":"ktspkg-diff", ...} (JSON); fromName and toName
// label the two sides.
void WriteDiff(std::ostream& out, Format format, const std::vector<DiffEntry>& entries,
               const std::string& fromName, const std::string& toName);

// Left-aligned columns separated by two blanks; the first row is the header.
void WriteTable(std::ostream& out, const std::vector<std::vector<std::string>>& rows,
                const std::string& indent = "");

} // namespace ktspkg
