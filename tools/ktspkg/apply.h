#pragma once

#include "ktspkg/values.h"

#include <optional>
#include <string>
#include <vector>

namespace ktspkg {

// One line of a values file: a value of a dump, or a difference of a diff.
struct ApplyLine {
    int line = 0; // CSV line, or JSON entry number, from 1
    ValueKey key;
    std::optional<std::string> value; // to set; empty: a diff whose target lacks the value
    bool fromDiff = false;
    std::optional<std::string> expect; // a diff: the value the file must hold now
    std::string problem;               // why the line cannot be used at all
};

// Reads a values file: a dump in JSON or CSV, or a diff in JSON (the kind is
// recognised from the content). Throws ToolError (naming what) when the text
// is neither; a line that is malformed on its own is returned with its
// problem set.
std::vector<ApplyLine> ParseValuesText(const std::string& text, const std::string& what);

enum class ApplyStatus { Applied, Unchanged, Skipped, Refused };

// "applied", "unchanged", "skipped", "refused"
const char* StatusName(ApplyStatus status);

struct ApplyOutcome {
    ApplyLine line;
    ApplyStatus status = ApplyStatus::Refused;
    std::string reason; // for skipped and refused lines
    std::string before; // the value before (when it could be read)
    std::string after;  // the value as stored afterwards (applied lines)
};

// Sets the values of the lines in order. A diff line is refused when the
// database does not hold the diff's "from" value; a value is read back after
// it was set, so "after" shows it as the codec stores it.
std::vector<ApplyOutcome> ApplyValues(ValueStore& store, const std::vector<ApplyLine>& lines);

} // namespace ktspkg
