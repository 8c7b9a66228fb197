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

#include <set>

namespace ktspkg {

namespace {

// Both databases loaded one after the other, every value compared.
std::vector<DiffEntry> CompareLoaded(ApiSession& session, const std::string& a,
                                     const std::string& b) {
    session.Load(a);
    std::vector<ValueRecord> first;
    {
        ApiValueStore store(session.Api());
        first = CollectValues(store, {}, nullptr);
    }
    session.Load(b);
    ApiValueStore store(session.Api());
    return CompareValues(first, CollectValues(store, {}, nullptr));
}

// The library's file-to-file verify (operation 15) names the differing
// commands; both values of every key of those commands are then read.
std::vector<DiffEntry> CompareByVerify(ApiSession& session, const std::string& a,
                                       const std::string& b) {
    session.Fresh();
    CPackageAPI& api = session.Api();
    CVerifyRequest request(15, Wide(a), Wide(b), nullptr, nullptr, 0, nullptr, 0);
    CVerifyInfo info;
    const int ok = api.Verify(&request, &info);
    if (!ok) {
        const std::string text = LibraryErrorText(), key = LibraryErrorKey();
        api.EndVerify();
        throw ToolError("cannot compare " + a + " with " + b + ": " + text, key);
    }
    std::vector<std::string> names;
    std::set<std::string> seen;
    for (const tagVerifyItem& item : info)
        if (seen.insert(Narrow(item.strName)).second) names.push_back(Narrow(item.strName));

    std::vector<DiffEntry> out;
    for (const std::string& prg : names) {
        int counts[3] = {0, 0, 0};
        std::wstring wide = Wide(prg);
        if (!api.GetKeys(wide.c_str(), counts[0], counts[1], counts[2], 0)) {
            if (IsFatalLibraryKey(LibraryErrorKey())) {
                std::string text = LibraryErrorText(), key = LibraryErrorKey();
                api.EndVerify();
                throw ToolError("cannot read the keys of " + prg + ": " + text, key);
            }
            continue;
        }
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
                    if (!from.IsEmpty()) entry.from = Narrow(from.ToString());
                    if (!to.IsEmpty()) entry.to = Narrow(to.ToString());
                    if (entry.from != entry.to) out.push_back(entry);
                }
    }
    api.EndVerify();
    return out;
}

} // namespace

int RunDiff(const DiffOptions& options, std::ostream& out) {
    const Format format = ParseFormat(options.format);
    if (format == Format::Csv) throw ToolError("diff: --format must be text or json");
    RequireDataFile(options.a);
    RequireDataFile(options.b);
    ApiSession session;
    std::vector<DiffEntry> entries = options.verify ? CompareByVerify(session, options.a, options.b)
                                                    : CompareLoaded(session, options.a, options.b);
    std::string from = options.a, to = options.b;
    if (options.reverse) {
        entries = Reverse(std::move(entries));
        std::swap(from, to);
    }
    WriteDiff(out, format, entries, from, to);
    return entries.empty() ? kExitOk : kExitDifferent;
}

} // namespace ktspkg
