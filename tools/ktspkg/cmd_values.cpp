// Value subcommands: get, set, reset, dump, apply.
#include "api/package_api.h"
#include "ktspkg/apply.h"
#include "ktspkg/commands.h"
#include "ktspkg/container.h"
#include "ktspkg/formats.h"
#include "ktspkg/session.h"
#include "ktspkg/text.h"
#include "ktspkg/tool_error.h"
#include "ktspkg/values.h"
#include "platform/error.h"
#include "platform/variant.h"

#include <iostream>
#include <iterator>

namespace ktspkg {

namespace {

// The system is selected only after the load, because Load replaces the database the selection
// applies to.
void Open(ApiSession& session, const std::string& file, const std::optional<int>& system) {
    session.Load(file);
    if (system) session.SelectSystem(*system);
}

// The value of one key; throws when it cannot be read.
CVariant ReadValue(ValueStore& store, const ValueKey& key) {
    CVariant value;
    std::string why;
    if (!store.Get(key, value, why))
        throw ToolError("cannot read " + DescribeKey(key) + ": " + why);
    return value;
}

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// Saves the database when the written file holds the changed values.
void Save(ApiSession& session, const std::string& file, std::vector<ValueRecord> changed,
          const std::optional<int>& system, const std::string& context) {
    // KeepsValues builds the check that the written file holds the changed records, for the given
    // system. The file is not replaced when that check fails.
    session.Save(file, nullptr, KeepsValues(session, std::move(changed), system, context, file));
}

} // namespace

int RunGet(const GetOptions& options, std::ostream& out) {
    const Format format = ParseFormat(options.format);
    // One to three keys narrow the listing. None lists every key of the command.
    if (options.keys.size() > 3) throw ToolError("get: at most three keys (K1 K2 K3)");
    for (int k : options.keys)
        if (k < 0) throw ToolError("get: keys are numbers 0 or above");
    ApiSession session;
    Open(session, options.file, options.system);
    ApiValueStore store(session.Api());
    // The result is discarded, and the call is made only for the errors it throws.
    SelectCommands(store, {options.prg}); // an unknown command or one without data
    // Only text output with all three keys prints the bare value. JSON, or fewer keys, goes
    // through the value listing.
    if (options.keys.size() == 3 && format == Format::Text) {
        const ValueKey key{options.prg, options.keys[0], options.keys[1], options.keys[2]};
        out << ShowValue(ReadValue(store, key)) << "\n";
        return kExitOk;
    }
    std::vector<std::string> problems;
    const std::vector<ValueRecord> values =
        CollectCommandValues(store, options.prg, options.keys, &problems);
    // Read problems become an error only when nothing at all could be read. A partial read prints
    // what it has.
    if (values.empty() && !problems.empty()) throw ToolError("cannot read " + problems.front());
    const tagVersionInfo version = session.CurrentVersion();
    WriteValues(out, format, values, &version);
    return kExitOk;
}

int RunSet(const SetOptions& options, std::ostream& out) {
    if (options.k1 < 0 || options.k2 < 0 || options.k3 < 0)
        throw ToolError("set: keys are numbers 0 or above");
    ApiSession session;
    Open(session, options.file, options.system);
    ApiValueStore store(session.Api());
    const ValueKey key{options.prg, options.k1, options.k2, options.k3};
    const CVariant current = ReadValue(store, key);
    CVariant wanted;
    std::string why;
    // The text is parsed against the current value, which gives the type the new value must take.
    if (!ParseValue(current, options.value, wanted, why))
        throw ToolError("cannot set " + DescribeKey(key) + ": " + why);
    const std::string before = ShowValue(current);
    // The values are compared as shown text, so a value that displays the same is not written and
    // the file is not saved.
    if (ShowValue(wanted) == before) {
        out << DescribeKey(key) << ": " << Quoted(before) << " (unchanged)\n";
        return kExitOk;
    }
    std::string after;
    if (!WriteChecked(store, key, current, wanted, after, why))
        throw ToolError("cannot set " + DescribeKey(key) + ": " + why + "; " + options.file +
                        " left as it was");
    // The saved check expects the text WriteChecked returned, not the text that was asked for.
    Save(session, options.file, {{key, TypeName(wanted), after}}, options.system,
         "cannot set " + DescribeKey(key));
    out << DescribeKey(key) << ": " << Quoted(before) << " -> " << Quoted(after) << "\n";
    return kExitOk;
}

int RunReset(const ResetOptions& options, std::ostream& out) {
    // Either the whole command is reset, or exactly one key. One or two keys are refused.
    if (options.keys.size() != 0 && options.keys.size() != 3)
        throw ToolError("reset: give no keys (the whole command) or all three keys K1 K2 K3");
    for (int k : options.keys)
        if (k < 0) throw ToolError("reset: keys are numbers 0 or above");
    ApiSession session;
    Open(session, options.file, options.system);
    CPackageAPI& api = session.Api();
    ApiValueStore store(api);
    const std::wstring prg = Wide(options.prg);
    if (options.keys.empty()) {
        int k1 = 0, k2 = 0, k3 = 0;
        // GetKeys makes sure the command exists before anything is reset.
        CheckLibrary(api.GetKeys(prg.c_str(), k1, k2, k3, 0), "cannot reset " + options.prg);
        // -1 for all three keys is used on this whole-command path. A false return counts as a
        // failure only when the error object holds an error.
        if (!api.SetDefault(prg.c_str(), -1, -1, -1) && CError::Instance()->IsError())
            ThrowLibraryError("cannot reset " + options.prg);
        // After a whole-command reset, every value of the command is re-read and the written file
        // must hold each one.
        Save(session, options.file, CollectCommandValues(store, options.prg, {}, nullptr),
             options.system, "cannot reset " + options.prg);
        out << options.prg << ": every value reset to its default\n";
        return kExitOk;
    }
    const ValueKey key{options.prg, options.keys[0], options.keys[1], options.keys[2]};
    const std::string before = ShowValue(ReadValue(store, key));
    if (!api.SetDefault(prg.c_str(), key.k1, key.k2, key.k3) && CError::Instance()->IsError())
        ThrowLibraryError("cannot reset " + DescribeKey(key));
    const CVariant reset = ReadValue(store, key);
    const std::string after = ShowValue(reset);
    // The file is saved only when the default differs from the value it replaced.
    if (after != before)
        Save(session, options.file, {{key, TypeName(reset), after}}, options.system,
             "cannot reset " + DescribeKey(key));
    out << DescribeKey(key) << ": " << Quoted(before) << " -> " << Quoted(after) << " (default"
        << (after == before ? ", unchanged" : "") << ")\n";
    return kExitOk;
}

int RunDump(const DumpOptions& options, std::ostream& out, std::ostream& err) {
    const Format format = ParseFormat(options.format);
    ApiSession session;
    Open(session, options.file, options.system);
    ApiValueStore store(session.Api());
    std::vector<std::string> commands;
    try {
        commands = SelectCommands(store, options.prgs);
    } catch (const CommandListUnavailable& e) {
        // The library's message is kept, with a hint to name the commands, and the original error
        // key is passed on.
        throw ToolError(std::string("dump: ") + e.what() +
                            "; name the commands to dump with --prg (such as --prg 10-29,12-01)",
                        e.Key());
    }
    std::vector<std::string> problems;
    const std::vector<ValueRecord> values = CollectValues(store, commands, &problems);
    const tagVersionInfo version = session.CurrentVersion();
    WriteValues(out, format, values, &version);
    // Values that could not be read do not stop the dump. They are counted on err, with the first
    // one named.
    if (!problems.empty()) {
        err << "ktspkg: warning: " << problems.size()
            << (problems.size() == 1 ? " value" : " values")
            << " could not be read, first: " << problems.front() << "\n";
    }
    return kExitOk;
}

int RunApply(const ApplyOptions& options, std::ostream& out) {
    // The values are read and checked before the database is touched.
    std::string text;
    // "-" reads the values from standard input until it ends.
    if (options.values == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        const std::vector<uint8_t> bytes = ReadFileBytes(options.values);
        text.assign(bytes.begin(), bytes.end());
    }
    // The whole text is parsed before the database is opened, so a malformed file never opens
    // FILE.
    const std::vector<ApplyLine> lines = ParseValuesText(text, options.values);

    ApiSession session;
    Open(session, options.file, options.system);
    ApiValueStore store(session.Api());
    const std::vector<ApplyOutcome> outcomes = ApplyValues(store, lines);

    int counts[4] = {0, 0, 0, 0};
    for (const ApplyOutcome& o : outcomes) {
        // Counts are indexed by each status's integer value.
        ++counts[static_cast<int>(o.status)];
        const std::string where = "line " + std::to_string(o.line.line);
        const std::string what = o.line.key.prg.empty() ? "-" : DescribeKey(o.line.key);
        switch (o.status) {
        case ApplyStatus::Applied:
            out << "applied  " << where << "  " << what << ": " << Quoted(o.before) << " -> "
                << Quoted(o.after) << "\n";
            break;
        case ApplyStatus::Unchanged:
            // Unchanged lines are only counted, never printed.
            break;
        case ApplyStatus::Skipped:
            out << "skipped  " << where << "  " << what << ": " << o.reason << "\n";
            break;
        case ApplyStatus::Refused:
            out << "refused  " << where << "  " << what << ": " << o.reason << "\n";
            break;
        }
    }
    const int applied = counts[static_cast<int>(ApplyStatus::Applied)];
    const int refused = counts[static_cast<int>(ApplyStatus::Refused)];
    out << "summary: " << applied << " applied, "
        << counts[static_cast<int>(ApplyStatus::Unchanged)] << " unchanged, "
        << counts[static_cast<int>(ApplyStatus::Skipped)] << " skipped, " << refused
        << " refused\n";
    // A dry run writes nothing. Otherwise any refused line blocks writing unless --partial is set.
    // With 2 applied and 1 refused, and no --partial, nothing is written.
    if (options.dryRun) {
        out << "dry run: " << options.file << " not written\n";
    } else if (refused > 0 && !options.partial) {
        out << "nothing written to " << options.file
            << " (lines were refused; --partial writes the accepted values)\n";
    } else if (applied > 0) {
        std::vector<ValueRecord> changed;
        for (const ApplyOutcome& o : outcomes)
            if (o.status == ApplyStatus::Applied) changed.push_back({o.line.key, {}, o.after});
        Save(session, options.file, std::move(changed), options.system,
             "cannot write " + options.file);
        out << "written: " << options.file << "\n";
    }
    // A refused line gives kExitDifferent, even with --partial and the accepted values written.
    return refused > 0 ? kExitDifferent : kExitOk;
}

} // namespace ktspkg
