// diff: the differences between two data files, value by value.
#include "api/package_api.h"
#include "ktspkg/commands.h"
#include "ktspkg/compare.h"
#include "ktspkg/container.h"
#include "ktspkg/formats.h"
#include "ktspkg/session.h"
#include "ktspkg/text.h"
#include "ktspkg/tool_error.h"
#include "ktspkg/values.h"
#include "platform/request.h"
#include "platform/variant.h"

#include <algorithm>
#include <set>

namespace ktspkg {

namespace {

// Holds one database's version and values, and which of the named commands it has, so a command
// missing on both sides can be detected.
struct SideValues {
    tagVersionInfo version;
    std::vector<ValueRecord> values;
    std::set<std::string> commands; // the named commands this side has
};

// One database's values: of every command, or of the named ones that it
// has (a command of another version may be missing on one side).
SideValues ReadSide(ApiSession& session, const std::string& file,
                    const std::vector<std::string>& prgs) {
    // Load replaces the session's database, so the sides must be read one after the other. The
    // values are kept in the returned struct.
    session.Load(file);
    SideValues side;
    side.version = session.CurrentVersion();
    ApiValueStore store(session.Api());
    std::vector<std::string> commands;
    if (prgs.empty()) {
        // With no --prg every command is read. RunDiff catches CommandListUnavailable around this
        // path and falls back to the library's verify.
        commands = store.Commands();
    } else {
        for (const std::string& prg : prgs) {
            int k1 = 0, k2 = 0, k3 = 0;
            std::string why;
            if (store.KeyCounts(prg, k1, k2, k3, why)) commands.push_back(prg);
        }
    }
    side.commands.insert(commands.begin(), commands.end());
    side.values = CollectValues(store, commands, nullptr);
    return side;
}

// Both databases loaded one after the other, every value compared.
std::vector<DiffEntry> CompareLoaded(ApiSession& session, const std::string& a,
                                     const std::string& b, const std::vector<std::string>& prgs) {
    const SideValues first = ReadSide(session, a, prgs);
    const SideValues second = ReadSide(session, b, prgs);
    // Only a command that neither side has is an error. One present on a single side is accepted.
    for (const std::string& prg : prgs)
        if (!first.commands.count(prg) && !second.commands.count(prg))
            throw ToolError("unknown command " + prg + ": neither " + a + " nor " + b + " has it");
    return CompareValues(first.values, second.values);
}

// The library's file-to-file verify (operation 15) names the differing
// commands; both values of every key of those commands are then read.
std::vector<DiffEntry> CompareByVerify(ApiSession& session, const std::string& a,
                                       const std::string& b) {
    // The verify request names both files by path, so the session is reset instead of loading
    // either database.
    session.Fresh();
    CPackageAPI& api = session.Api();
    CVerifyRequest request(15, Wide(a), Wide(b), nullptr, nullptr, 0, nullptr, 0);
    CVerifyInfo info;
    const int ok = api.Verify(&request, &info);
    if (!ok) {
        // The text and key are taken before EndVerify is called, and the error is built from them.
        const std::string text = LibraryErrorText(), key = LibraryErrorKey();
        api.EndVerify();
        throw ToolError("cannot compare " + a + " with " + b + ": " + text, key);
    }
    std::vector<std::string> names;
    std::set<std::string> seen;
    // Verify items may repeat a command. Each name is kept once, in the order it first appears.
    for (const tagVerifyItem& item : info)
        if (seen.insert(Narrow(item.strName)).second) names.push_back(Narrow(item.strName));

    std::vector<DiffEntry> out;
    for (const std::string& prg : names) {
        int counts[3] = {0, 0, 0};
        std::wstring wide = Wide(prg);
        // A non-fatal GetKeys failure skips the command. A fatal one ends the verify and throws.
        if (!api.GetKeys(wide.c_str(), counts[0], counts[1], counts[2], 0)) {
            if (IsFatalLibraryKey(LibraryErrorKey())) {
                std::string text = LibraryErrorText(), key = LibraryErrorKey();
                api.EndVerify();
                throw ToolError("cannot read the keys of " + prg + ": " + text, key);
            }
            continue;
        }
        // The second and third loops run at least once, so a key count of 0 still reads index 0.
        // With counts {2, 0, 3}, 2 x 1 x 3 = 6 keys are read, while a first count of 0 reads
        // nothing.
        for (int k1 = 0; k1 < counts[0]; ++k1)
            for (int k2 = 0; k2 < std::max(counts[1], 1); ++k2)
                for (int k3 = 0; k3 < std::max(counts[2], 1); ++k3) {
                    CVariant from, to;
                    if (!api.GetVerifyValue(wide.c_str(), k1, k2, k3, &from, &to) &&
                        IsFatalLibraryKey(LibraryErrorKey())) {
                        std::string text = LibraryErrorText(), key = LibraryErrorKey();
                        api.EndVerify();
                        throw ToolError("cannot read " + prg + ": " + text, key);
                    }
                    // A side whose read failed is left empty.
                    DiffEntry entry{{prg, k1, k2, k3}, std::nullopt, std::nullopt};
                    if (!from.IsEmpty()) entry.from = ShowValue(from);
                    if (!to.IsEmpty()) entry.to = ShowValue(to);
                    // The sides are compared as optionals, so two empty sides are equal and a
                    // value against an empty side is kept.
                    if (entry.from != entry.to) out.push_back(entry);
                }
    }
    // EndVerify runs on every way out, throws included. The entries are sorted by key because
    // their order follows the verify's names.
    api.EndVerify();
    std::sort(out.begin(), out.end(),
              [](const DiffEntry& x, const DiffEntry& y) { return x.key < y.key; });
    return out;
}

bool SameVersion(const tagVersionInfo& x, const tagVersionInfo& y) {
    return x.nModel == y.nModel && x.nMainVersion == y.nMainVersion && x.nCountry == y.nCountry;
}

} // namespace

int RunDiff(const DiffOptions& options, std::ostream& out, std::ostream& err) {
    const Format format = ParseFormat(options.format);
    if (format == Format::Csv) throw ToolError("diff: --format must be text or json");
    // --verify always covers every command, so a --prg selection would be ignored and is refused
    // instead.
    if (options.verify && !options.prgs.empty())
        throw ToolError("diff: --verify compares every command; leave out --prg");
    RequireDataFile(options.a);
    RequireDataFile(options.b);
    ApiSession session;
    std::vector<DiffEntry> entries;
    if (options.verify) {
        entries = CompareByVerify(session, options.a, options.b);
    } else {
        try {
            entries = CompareLoaded(session, options.a, options.b, options.prgs);
        } catch (const CommandListUnavailable&) {
            // Without the list of commands the library's own verify finds the
            // differing commands; it compares commands both versions have.
            tagVersionInfo va, vb;
            CheckLibrary(session.Api().GetVersion(Wide(options.a).c_str(), 0, &va),
                         "cannot read the version of " + options.a);
            CheckLibrary(session.Api().GetVersion(Wide(options.b).c_str(), 0, &vb),
                         "cannot read the version of " + options.b);
            // The warning is given only when the versions differ, since only then can a command
            // exist on one side alone.
            if (!SameVersion(va, vb))
                err << "ktspkg: warning: this library cannot list the commands, so the "
                       "databases were compared by the library's verify, which leaves out "
                       "commands only one version has; name them with --prg to compare them\n";
            entries = CompareByVerify(session, options.a, options.b);
        }
    }
    std::string from = options.a, to = options.b;
    // Reversing swaps both the entries and the file labels, so the output still reads "from" to
    // "to".
    if (options.reverse) {
        entries = Reverse(std::move(entries));
        std::swap(from, to);
    }
    WriteDiff(out, format, entries, from, to);
    // Any difference gives kExitDifferent, even though the command itself succeeded.
    return entries.empty() ? kExitOk : kExitDifferent;
}

} // namespace ktspkg
