#pragma once

#include "ktspkg/values.h"

#include <optional>
#include <string>
#include <vector>

namespace ktspkg {

// One value that differs between two databases; a side without the value
// (another version without that command or key) is empty.
struct DiffEntry {
    ValueKey key;
    std::optional<std::string> from;
    std::optional<std::string> to;
};

// The values that differ (by their text) or exist on one side only, in key
// order.
std::vector<DiffEntry> CompareValues(const std::vector<ValueRecord>& from,
                                     const std::vector<ValueRecord>& to);

// The same differences seen from the other side (from and to swapped).
std::vector<DiffEntry> Reverse(std::vector<DiffEntry> entries);

// What a conversion did to one command of the target database.
struct CommandReport {
    enum Kind { Carried, Converted, Default, Dropped };
    std::string prg;
    Kind kind = Carried;
    int same = 0;    // values equal in both databases
    int changed = 0; // values present in both whose text differs
    int added = 0;   // keys only the target has (they hold the target's defaults)
    int removed = 0; // keys only the source has
};

// "carried", "converted", "default", "dropped"
const char* KindName(CommandReport::Kind kind);

// Classifies every command of both databases: carried over (same keys, same
// values), converted (present in both, but keys or values differ), default
// (only the target has it) and dropped (only the source has it). Commands
// come in target order, then the dropped ones in source order.
std::vector<CommandReport> ClassifyConversion(const std::vector<std::string>& sourceCommands,
                                              const std::vector<ValueRecord>& source,
                                              const std::vector<std::string>& targetCommands,
                                              const std::vector<ValueRecord>& target);

} // namespace ktspkg
