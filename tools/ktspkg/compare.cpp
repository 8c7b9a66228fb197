/*
 * Compares two lists of values key by key and sums up, for each command, what a conversion from
 * one database to another did. CompareValues and ClassifyConversion both index records by ValueKey
 * in std::map, so results follow key order. Reverse only swaps the two sides of CompareValues'
 * output.
 */
#include "ktspkg/compare.h"

#include <map>
#include <set>

namespace ktspkg {

std::vector<DiffEntry> CompareValues(const std::vector<ValueRecord>& from,
                                     const std::vector<ValueRecord>& to) {
    // Maps each key to its text on both sides. A side the key never appeared on stays empty, so a
    // key only in from gives (text, nullopt). If a list has the same key twice, the later record's
    // text wins.
    std::map<ValueKey, std::pair<std::optional<std::string>, std::optional<std::string>>> all;
    for (const ValueRecord& r : from)
        all[r.key].first = r.text;
    for (const ValueRecord& r : to)
        all[r.key].second = r.text;
    std::vector<DiffEntry> out;
    for (auto& [key, sides] : all)
        if (sides.first != sides.second) out.push_back({key, sides.first, sides.second});
    return out;
}

std::vector<DiffEntry> Reverse(std::vector<DiffEntry> entries) {
    for (DiffEntry& e : entries)
        std::swap(e.from, e.to);
    return entries;
}

const char* KindName(CommandReport::Kind kind) {
    switch (kind) {
    case CommandReport::Carried:
        return "carried";
    case CommandReport::Converted:
        return "converted";
    case CommandReport::Default:
        return "default";
    case CommandReport::Dropped:
        return "dropped";
    }
    // Reached only for a value outside the four enumerators.
    return "?";
}

std::vector<CommandReport> ClassifyConversion(const std::vector<std::string>& sourceCommands,
                                              const std::vector<ValueRecord>& source,
                                              const std::vector<std::string>& targetCommands,
                                              const std::vector<ValueRecord>& target) {
    // Keys and text pointers grouped by command. The dst[prg] and src[prg] lookups below create
    // empty maps for commands without records, so such commands count as having no values.
    std::map<std::string, std::map<ValueKey, const std::string*>> src, dst;
    for (const ValueRecord& r : source)
        src[r.key.prg][r.key] = &r.text;
    for (const ValueRecord& r : target)
        dst[r.key.prg][r.key] = &r.text;
    const std::set<std::string> inSource(sourceCommands.begin(), sourceCommands.end());
    const std::set<std::string> inTarget(targetCommands.begin(), targetCommands.end());

    std::vector<CommandReport> out;
    std::set<std::string> done;
    for (const std::string& prg : targetCommands) {
        // A command listed twice in targetCommands is reported once.
        if (!done.insert(prg).second) continue;
        CommandReport report;
        report.prg = prg;
        const auto& to = dst[prg];
        // A command new to the target counts every one of its keys as added; for example, 12
        // records give added 12 and kind Default.
        if (!inSource.count(prg)) {
            report.kind = CommandReport::Default;
            report.added = static_cast<int>(to.size());
            out.push_back(report);
            continue;
        }
        const auto& from = src[prg];
        for (const auto& [key, text] : to) {
            auto it = from.find(key);
            if (it == from.end())
                ++report.added;
            else if (*it->second == *text)
                ++report.same;
            else
                ++report.changed;
        }
        for (const auto& [key, text] : from)
            if (!to.count(key)) ++report.removed;
        // Any change, addition or removal makes the command Converted. For example, same 5 with
        // changed, added and removed all 0 gives Carried.
        report.kind = report.changed || report.added || report.removed ? CommandReport::Converted
                                                                       : CommandReport::Carried;
        out.push_back(report);
    }
    for (const std::string& prg : sourceCommands) {
        // Skips commands the target also has, since they were reported above, and repeats in the
        // source list.
        if (inTarget.count(prg) || !done.insert(prg).second) continue;
        CommandReport report;
        report.prg = prg;
        report.kind = CommandReport::Dropped;
        report.removed = static_cast<int>(src[prg].size());
        out.push_back(report);
    }
    return out;
}

} // namespace ktspkg
