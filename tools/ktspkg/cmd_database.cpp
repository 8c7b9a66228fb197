// Whole-database subcommands: new, info, import, convert.
#include "api/package_api.h"
#include "ktspkg/commands.h"
#include "ktspkg/compare.h"
#include "ktspkg/container.h"
#include "ktspkg/formats.h"
#include "ktspkg/models.h"
#include "ktspkg/session.h"
#include "ktspkg/text.h"
#include "ktspkg/tool_error.h"
#include "ktspkg/values.h"
#include "platform/request.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

namespace fs = std::filesystem;
using nlohmann::json;

namespace ktspkg {

namespace {

// Builds the version record for a new or converted database. The main version is checked before
// anything is resolved, so version 0 fails at once. The model comes from the model text. The
// country is resolved from its text, or, when that text is empty, is the model's default for that
// main version.
tagVersionInfo TargetVersion(const std::string& modelText, int mainVersion,
                             const std::string& countryText) {
    if (mainVersion < 1 || mainVersion > kMaxMainVersion)
        throw ToolError("invalid version " + std::to_string(mainVersion) + " (1 to " +
                        std::to_string(kMaxMainVersion) + ")");
    tagVersionInfo version;
    version.nModel = ResolveModel(modelText);
    version.nMainVersion = mainVersion;
    version.nCountry = countryText.empty() ? DefaultCountry(version.nModel, mainVersion)
                                           : ResolveCountry(countryText);
    return version;
}

// The output must be named, must not be a folder, and may already exist only with force. The
// error_code overloads return false on a filesystem error instead of throwing, so an unreadable
// path passes these checks.
void RequireNewOutput(const std::string& output, bool force) {
    if (output.empty()) throw ToolError("no output file given (-o FILE)");
    std::error_code ec;
    if (fs::is_directory(output, ec))
        throw ToolError("cannot write " + output + ": it is a folder");
    if (!force && fs::exists(output, ec))
        throw ToolError(output + " already exists (use --force to replace it)");
}

// True only when b exists and both paths name the same file. An error from either call counts as
// "not the same".
bool SameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    return fs::exists(b, ec) && fs::equivalent(a, b, ec);
}

// Stops at the first zero byte and shows printable ASCII (0x20 to 0x7E) as it is, with any other
// byte as '.'. For example, the bytes 'A' 'B' 0x01 0 'C' give "AB.".
std::string Printable(const std::vector<uint8_t>& bytes) {
    std::string out;
    for (uint8_t b : bytes) {
        if (b == 0) break;
        out += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '.';
    }
    return out;
}

} // namespace

int RunNew(const NewOptions& options, std::ostream& out) {
    const tagVersionInfo version = TargetVersion(options.model, options.version, options.country);
    // Every id must be in 1 to 50. Sorting and removing duplicates turns "3,1,3" into 1,3, so
    // wanted.front() below is the lowest id asked for.
    std::vector<int> wanted = ParseNumberList(options.systems, "system id");
    for (int id : wanted)
        if (id < 1 || id > 50)
            throw ToolError("invalid system id " + std::to_string(id) + " (1 to 50)");
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    // The output is checked after the arguments but before a session exists, so no database is
    // built for a target that would be refused.
    RequireNewOutput(options.output, options.force);
    ApiSession session;
    session.NewDatabase(version);
    CPackageAPI& api = session.Api();
    // A new database of linked systems holds no system yet: the first one
    // (or the ones asked for) is made from the model's default configuration.
    const int current = api.GetSystemId();
    // A negative id is how the library reports that it could not read the current system.
    if (current < 0) ThrowLibraryError("cannot read the current system");
    std::vector<int> listed;
    api.GetSystemIdList(listed);
    // The current id is added only when nothing was asked for, no system is listed and the current
    // one does not exist. This gives the saved database its one system.
    if (wanted.empty() && listed.empty() && !api.IsExistSystemID(current))
        wanted.push_back(current);
    // Ids that already exist are skipped. A failed creation throws.
    for (int id : wanted)
        if (!api.IsExistSystemID(id))
            CheckLibrary(api.CreateSystem(id), "cannot create system " + std::to_string(id));
    // The list is read again after the creations, so the check below sees what the library
    // actually holds.
    listed.clear();
    api.GetSystemIdList(listed);
    for (int id : wanted) {
        // With an empty list, only the current id counts as made. Any other wanted id then means
        // the model keeps a single system, and --systems is refused.
        const bool made = std::find(listed.begin(), listed.end(), id) != listed.end() ||
                          (listed.empty() && id == current);
        if (!made)
            throw ToolError(DescribeVersion(version) + " keeps a single system (" +
                            std::to_string(current) +
                            "): --systems is for models of linked systems");
    }
    // The lowest wanted system is selected before the save. SetSystemId is skipped when that
    // system is already current.
    if (!wanted.empty() && api.GetSystemId() != wanted.front() && !api.SetSystemId(wanted.front()))
        ThrowLibraryError("cannot select system " + std::to_string(wanted.front()));
    session.Save(options.output);
    // The summary lists the ids the saved session reports, not the ones asked for. "system" or
    // "systems" follows their count.
    const std::vector<int> ids = session.SystemIds();
    std::string systems;
    for (int id : ids)
        systems += (systems.empty() ? "" : ", ") + std::to_string(id);
    out << "created " << options.output << ": " << DescribeVersion(version)
        << (ids.size() == 1 ? ", system " : ", systems ") << systems << "\n";
    return kExitOk;
}

int RunInfo(const InfoOptions& options, std::ostream& out) {
    // CSV is parsed like any other format and then refused here, because info has only text and
    // JSON output.
    const Format format = ParseFormat(options.format);
    if (format == Format::Csv) throw ToolError("info: --format must be text or json");
    RequireDataFile(options.file);
    // The container frame (sections, check value, session records) is parsed straight from the
    // file's bytes, without the library.
    const ContainerInfo frame =
        ReadContainer(ReadFileBytes(options.file), SpecificationTexts(), options.file);

    ApiSession session;
    tagVersionInfo version;
    // The version is read from the file by path, so the database is never loaded into the session.
    CheckLibrary(session.Api().GetVersion(Wide(options.file).c_str(), 0, &version),
                 "cannot read the version of " + options.file);
    std::vector<std::pair<int, std::vector<uint8_t>>> sessionData;
    // One library read is made for each session record id found in the frame. A failed read throws
    // and stops the whole command.
    for (const SessionRecordInfo& record : frame.session) {
        CSessionInfo info;
        CheckLibrary(session.Api().GetSessionInfo(Wide(options.file).c_str(), record.id, &info),
                     "cannot read the session information of " + options.file);
        sessionData.emplace_back(record.id, info.Bytes());
    }

    if (format == Format::Json) {
        json sections = json::array();
        for (const SectionInfo& s : frame.sections)
            sections.push_back({{"offset", s.offset},
                                {"bytes", s.bytes},
                                {"mb", s.mb >= 0 ? json(s.mb) : json(nullptr)}});
        json sessions = json::array();
        for (const auto& [id, data] : sessionData)
            sessions.push_back({{"id", id},
                                {"bytes", data.size()},
                                {"hex", HexBytes(data.data(), data.size(), data.size())}});
        json doc{{"file", options.file},
                 {"size", frame.fileSize},
                 {"specification", frame.specification},
                 {"data_kind", frame.dataKind},
                 {"version", VersionJson(version)},
                 {"model_name", ModelName(version.nModel)},
                 {"country_text", CountryText(version.nCountry)},
                 {"sections", sections},
                 {"sections_complete", frame.sectionsComplete},
                 {"check_value", frame.checkValue},
                 {"check_value_ok", frame.CheckValueOk()},
                 {"session", sessions}};
        // The replace handler keeps the dump from throwing on invalid UTF-8 in strings such as the
        // file name or specification text.
        out << doc.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
        return kExitOk;
    }
    // The buffer holds "0x", eight hex digits and the terminating zero.
    char check[16];
    std::snprintf(check, sizeof check, "0x%08x", frame.checkValue);
    out << "file:           " << options.file << " (" << frame.fileSize << " bytes)\n"
        << "specification:  " << frame.specification << "\n"
        << "version:        " << DescribeVersion(version) << "\n"
        << "data kind:      " << frame.dataKind
        << (frame.dataKind == 0 ? " (whole database)"
                                : " (memory block " + std::to_string(frame.dataKind) + ")")
        << "\n"
        << "check value:    " << check
        << (frame.CheckValueOk() ? " (fits the data)"
                                 : " (does not fit the data: the file is damaged)")
        << "\n"
        << "memory blocks:  " << frame.sections.size() << " data sections"
        << (frame.sectionsComplete ? "" : " (the payload does not end with a whole section)")
        << "\n";
    // Rows are numbered from 1. A section whose mb is negative shows "-", and mb 1 is labelled as
    // the version block.
    std::vector<std::vector<std::string>> rows{{"#", "OFFSET", "BYTES", "MB"}};
    int n = 0;
    for (const SectionInfo& s : frame.sections)
        rows.push_back({std::to_string(++n), std::to_string(s.offset), std::to_string(s.bytes),
                        s.mb >= 0 ? std::to_string(s.mb) + (s.mb == 1 ? " (version)" : "") : "-"});
    WriteTable(out, rows, "  ");
    out << "session information: " << sessionData.size() << " record(s)\n";
    for (const auto& [id, data] : sessionData)
        out << "  id " << id << ": " << data.size()
            << " bytes: " << HexBytes(data.data(), data.size(), 16) << "  \"" << Printable(data)
            << "\"\n";
    return kExitOk;
}

namespace {

// The commands of a report: the named ones the store has, or every one.
// Throws CommandListUnavailable when every one is wanted but the library
// cannot list them.
std::vector<std::string> ReportCommands(ValueStore& store, const std::vector<std::string>& names) {
    if (names.empty()) return store.Commands();
    std::vector<std::string> out;
    for (const std::string& prg : names) {
        int k1 = 0, k2 = 0, k3 = 0;
        std::string why;
        // KeyCounts serves only as a presence test here. Its counts and reason are thrown away,
        // and a named command the store lacks is simply left out.
        if (store.KeyCounts(prg, k1, k2, k3, why)) out.push_back(prg);
    }
    return out;
}

} // namespace

int RunImport(const ImportOptions& options, std::ostream& out, std::ostream& err) {
    // This comes before any parsing, so importing a file into itself is refused even when the
    // other arguments are bad.
    if (SameFile(options.file, options.from))
        throw ToolError("import: FILE and FROM are the same file");
    std::vector<int> sds;
    std::vector<std::string> names;
    for (const std::string& prg : options.prgs) {
        // Each command is kept twice: its number goes into the library request and its name is
        // used for the checks and the report. "10-29" and "1029" are both accepted.
        auto number = CommandNumber(prg);
        const std::string name = CommandName(prg);
        if (!number || name.empty())
            throw ToolError("invalid command \"" + prg + "\" (such as 10-29 or 1029)");
        sds.push_back(*number);
        names.push_back(name);
    }
    const std::vector<int> items = ParseNumberList(options.items, "item");
    // The memory block is only range-checked when --mb is given.
    if (options.mb && (*options.mb < 1 || *options.mb > 255))
        throw ToolError("invalid memory block " + std::to_string(*options.mb) + " (1 to 255)");
    RequireDataFile(options.from);
    if (options.mb) {
        const ContainerInfo frame =
            ReadContainer(ReadFileBytes(options.from), SpecificationTexts(), options.from);
        // Data kinds 0 and 1 are accepted for any --mb, and any higher kind must equal it. A FROM
        // of kind 7 with --mb 5 throws, while kind 1 with --mb 5 passes.
        if (frame.dataKind > 1 && frame.dataKind != *options.mb)
            throw ToolError(options.from + " holds memory block " + std::to_string(frame.dataKind) +
                            ", not " + std::to_string(*options.mb));
    }

    ApiSession session;
    session.Load(options.file);
    ApiValueStore store(session.Api());
    // Every named command must exist in FILE before the database is changed.
    for (const std::string& name : names) {
        int k1 = 0, k2 = 0, k3 = 0;
        std::string why;
        if (!store.KeyCounts(name, k1, k2, k3, why))
            throw ToolError("import: " + options.file + " has no command " + name + " (" + why +
                            ")");
    }
    // The report compares the values before and after the import; without
    // the list of commands the import is done and written all the same.
    std::vector<std::string> commands;
    // This stays empty when the command list cannot be had, and that choice decides the branch
    // after the request.
    std::optional<std::vector<ValueRecord>> before;
    std::string noReport;
    try {
        commands = ReportCommands(store, names);
        before = CollectValues(store, commands, nullptr);
    } catch (const CommandListUnavailable& e) {
        noReport = e.what();
    }

    // The command numbers and items go in as pointer and count pairs. An empty list gives a count
    // of 0.
    CDataRequest request(22, Wide(options.from), nullptr, sds.data(), static_cast<int>(sds.size()),
                         items.data(), static_cast<int>(items.size()));
    // The request's kind is set only when --mb was given.
    if (options.mb) request.Kind(*options.mb);
    CheckLibrary(session.Api().HandleRequest(&request),
                 "cannot import " + options.from + " into " + options.file);
    // With no "before" values nothing can be compared, so the file is saved unconditionally and a
    // warning goes to err.
    if (!before) {
        session.Save(options.file);
        out << "imported " << options.from << " into " << options.file << "\n";
        err << "ktspkg: warning: no report of the changed values: " << noReport
            << "; name the commands with --prg to have them reported\n";
        return kExitOk;
    }
    // The same store reads the values again after the request, so "before" and "after" cover the
    // same commands.
    const std::vector<ValueRecord> after = CollectValues(store, commands, nullptr);
    const std::vector<DiffEntry> changes = CompareValues(*before, after);
    // The file is saved only when a value changed, and KeepsValues checks that the written file
    // holds each new value. A change with no "to" value is not checked. When nothing changed, the
    // file stays untouched.
    if (!changes.empty()) {
        std::vector<ValueRecord> changed;
        for (const DiffEntry& e : changes)
            if (e.to) changed.push_back({e.key, {}, *e.to});
        session.Save(options.file, nullptr,
                     KeepsValues(session, std::move(changed), std::nullopt,
                                 "cannot import " + options.from, options.file));
    }

    // Counts each changed key per command. The map keeps the commands in name order for the
    // listing below.
    std::map<std::string, int> perCommand;
    for (const DiffEntry& e : changes)
        ++perCommand[e.key.prg];
    out << "imported " << options.from << " into " << options.file << ": " << changes.size()
        << (changes.size() == 1 ? " value" : " values") << " changed in " << perCommand.size()
        << (perCommand.size() == 1 ? " command" : " commands")
        << (changes.empty() ? " (file left as it was)" : "") << "\n";
    for (const auto& [prg, count] : perCommand)
        out << "  " << prg << ": " << count << "\n";
    return kExitOk;
}

int RunConvert(const ConvertOptions& options, std::ostream& out, std::ostream& err) {
    const Format format = ParseFormat(options.format);
    if (format == Format::Csv) throw ToolError("convert: --format must be text or json");
    std::vector<std::string> names;
    // An empty --prg entry is refused. Otherwise the normalised command name is used, or the text
    // as given when CommandName yields nothing.
    for (const std::string& prg : options.prgs) {
        if (prg.empty()) throw ToolError("convert: empty command name in --prg");
        const std::string name = CommandName(prg);
        names.push_back(name.empty() ? prg : name);
    }
    // The target is validated before any file is touched, so a bad model or version fails first.
    const tagVersionInfo target = TargetVersion(options.model, options.version, options.country);
    RequireDataFile(options.file);
    RequireNewOutput(options.output, options.force);
    // This check runs after RequireNewOutput because with --force an existing output could be the
    // input itself.
    if (SameFile(options.file, options.output))
        throw ToolError("convert: the output must be another file than the input");

    ApiSession session;
    session.Load(options.file);
    const tagVersionInfo source = session.CurrentVersion();
    std::vector<std::string> sourceCommands;
    std::vector<ValueRecord> sourceValues;
    std::string noReport;
    {
        // The store exists only in this block, and the check below builds a new one after the
        // written file is loaded.
        ApiValueStore store(session.Api());
        try {
            sourceCommands = ReportCommands(store, names);
            sourceValues = CollectValues(store, sourceCommands, nullptr);
        } catch (const CommandListUnavailable& e) {
            noReport = e.what();
        }
    }
    // The save converts the database into the schema of the target version.
    // The written file must carry the target's version record and load
    // before it becomes the output (an existing one is kept otherwise).
    std::vector<std::string> targetCommands;
    std::vector<ValueRecord> targetValues;
    tagVersionInfo written;
    const std::string refused = "convert: " + options.output + " not written: ";
    // Save calls this with the path of the written file. Any throw here keeps that file from
    // becoming the output. The steps run in order: read the version, compare it, load the file,
    // read the target values, then check the named commands.
    auto check = [&](const std::string& temp) {
        if (!session.Api().GetVersion(Wide(temp).c_str(), 0, &written))
            throw ToolError(
                refused + "cannot read the version of the written file: " + LibraryErrorText(),
                LibraryErrorKey());
        // All three fields must match the target. For example, a right model with another country
        // is still refused.
        if (written.nModel != target.nModel || written.nMainVersion != target.nMainVersion ||
            written.nCountry != target.nCountry)
            throw ToolError(refused + "the library wrote the version record of " +
                            DescribeVersion(written) + " instead of " + DescribeVersion(target));
        try {
            session.Load(temp);
        } catch (const ToolError& e) {
            // A failed load is reworded, but its error key is kept.
            throw ToolError(
                refused + "the library cannot load the file it wrote (" + e.what() + ")", e.Key());
        }
        // The target values are read only when the source list worked. Otherwise both sides' lists
        // stay empty and the report is skipped.
        if (noReport.empty()) {
            ApiValueStore store(session.Api());
            targetCommands = ReportCommands(store, names);
            targetValues = CollectValues(store, targetCommands, nullptr);
        }
        // A named command fails only when both versions lack it. One that only the target has
        // passes.
        for (const std::string& name : names)
            if (std::find(sourceCommands.begin(), sourceCommands.end(), name) ==
                    sourceCommands.end() &&
                std::find(targetCommands.begin(), targetCommands.end(), name) ==
                    targetCommands.end())
                throw ToolError(refused + "unknown command " + name + ": neither version has it");
    };
    // Passing the target version makes the save write the database in that version's schema.
    // "written" is filled in by the check.
    session.Save(options.output, &target, check);
    const std::vector<CommandReport> report =
        ClassifyConversion(sourceCommands, sourceValues, targetCommands, targetValues);
    // The groups hold pointers into "report", which lives until the function returns.
    std::map<CommandReport::Kind, std::vector<const CommandReport*>> byKind;
    for (const CommandReport& r : report)
        byKind[r.kind].push_back(&r);
    // The warning goes to err whatever the format, so JSON on out stays parseable.
    if (!noReport.empty())
        err << "ktspkg: warning: no report of what the conversion did: " << noReport
            << "; name the commands with --prg to have them reported\n";

    if (format == Format::Json) {
        json commands = json::array();
        for (const CommandReport& r : report)
            commands.push_back({{"prg", r.prg},
                                {"kind", KindName(r.kind)},
                                {"same", r.same},
                                {"changed", r.changed},
                                {"added", r.added},
                                {"removed", r.removed}});
        json summary;
        // All four kinds appear in the summary, zero included, because byKind[kind] inserts an
        // empty list for a missing kind.
        for (auto kind : {CommandReport::Carried, CommandReport::Converted, CommandReport::Default,
                          CommandReport::Dropped})
            summary[KindName(kind)] = byKind[kind].size();
        json doc{{"from", {{"file", options.file}, {"version", VersionJson(source)}}},
                 {"to", {{"file", options.output}, {"version", VersionJson(written)}}},
                 {"summary", noReport.empty() ? summary : json(nullptr)},
                 {"commands", commands}};
        // "selection" appears only when --prg narrowed the report.
        if (!names.empty()) doc["selection"] = names;
        out << doc.dump(2) << "\n";
        return kExitOk;
    }
    out << "converted " << options.file << " (" << DescribeVersion(source) << ")\n"
        << "       to " << options.output << " (" << DescribeVersion(written) << ")\n";
    // The text view stops after the two version lines when the commands could not be listed.
    if (!noReport.empty()) {
        out << "  no report of the commands (the library cannot list them)\n";
        return kExitOk;
    }
    if (!names.empty())
        out << "  report on " << names.size() << (names.size() == 1 ? " command" : " commands")
            << " named with --prg\n";
    const std::pair<CommandReport::Kind, const char*> sections[] = {
        {CommandReport::Carried, "carried over"},
        {CommandReport::Converted, "converted value by value"},
        {CommandReport::Default, "took their defaults"},
        {CommandReport::Dropped, "dropped (not in the target)"}};
    for (const auto& [kind, label] : sections) {
        const auto& list = byKind[kind];
        out << "  " << label << ": " << list.size()
            << (list.size() == 1 ? " command" : " commands");
        // Carried commands are counted but only named with --details or --prg. Every other kind is
        // always named.
        if (kind != CommandReport::Carried || options.details || !names.empty()) {
            std::string listed;
            for (const CommandReport* r : list)
                listed += (listed.empty() ? "" : " ") + r->prg;
            if (!listed.empty()) out << ": " << listed;
        }
        out << "\n";
    }
    // The detail table covers converted commands only. The added and removed counts appear under
    // the DEFAULT and DROPPED headings.
    if (options.details && !byKind[CommandReport::Converted].empty()) {
        std::vector<std::vector<std::string>> rows{
            {"PRG", "SAME", "CHANGED", "DEFAULT", "DROPPED"}};
        for (const CommandReport* r : byKind[CommandReport::Converted])
            rows.push_back({r->prg, std::to_string(r->same), std::to_string(r->changed),
                            std::to_string(r->added), std::to_string(r->removed)});
        WriteTable(out, rows, "  ");
    }
    return kExitOk;
}

} // namespace ktspkg
