/*
 * Holds the package library's CPackageAPI singleton for one subcommand: the constructor creates
 * it, the destructor destroys it, and Fresh replaces it with an empty instance before each load or
 * new database. Load and NewDatabase send request operations 19 and 21. Load keeps the file's
 * session-information records in m_session, and Save copies them into operation 18. Save writes to
 * a temporary file beside the target, checks its size and runs an optional check, then renames it
 * over the target. KeepsValues builds such a check, which reloads the written file into the same
 * session and compares the values.
 */
#include "ktspkg/session.h"

#include "api/package_api.h"
#include "ktspkg/container.h"
#include "ktspkg/models.h"
#include "ktspkg/text.h"
#include "ktspkg/tool_error.h"
#include "ktspkg/values.h"
#include "platform/error.h"
#include "platform/request.h"
#include "platform/variant.h"
#include "schema/version.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace ktspkg {

ApiSession::ApiSession() {
    CPackageAPI::Instance();
}

ApiSession::~ApiSession() {
    CPackageAPI::Destroy();
}

// The instance is fetched again on every call because Fresh, Load and NewDatabase replace it.
CPackageAPI& ApiSession::Api() {
    return *CPackageAPI::Instance();
}

void ApiSession::Fresh() {
    CPackageAPI::Destroy();
    // The error is cleared before the new instance exists, so a later IsError check cannot report
    // a failure left over from the previous database.
    CError::Instance()->SetError(0);
    CPackageAPI::Instance();
}

void ApiSession::Load(const std::string& file) {
    // The file is checked before Fresh, so a bad path throws while the current database is still
    // in place.
    RequireDataFile(file);
    Fresh();
    // Cleared before the request, so a failed load leaves no records of the previous file for Save
    // to write.
    m_session.clear();
    CDataRequest request(19, Wide(file), nullptr, nullptr, 0, nullptr, 0);
    CheckLibrary(Api().HandleRequest(&request), "cannot load " + file);
    // HandleRequest succeeding is not enough. GetSchema with no version record failing means
    // nothing was loaded.
    if (!Api().GetSchema(nullptr, 0))
        throw ToolError("cannot load " + file + ": the library loaded no database");
    // The records are copied out because the request, which holds them, ends with this method.
    for (int i = 0; i < request.GetSessionInfoCount(); ++i)
        if (const CSessionInfo* info = request.GetSessionInfo(i)) m_session.push_back(*info);
}

// The schema is fetched first, so a version with no model package fails before operation 21 runs.
// m_session stays empty, so a later Save writes no session records.
void ApiSession::NewDatabase(const tagVersionInfo& version) {
    Fresh();
    m_session.clear();
    CVersion record(version);
    if (!Api().GetSchema(&record, 0))
        ThrowLibraryError("no model package for " + DescribeVersion(version));
    CDataRequest request(21, std::wstring(), &version, nullptr, 0, nullptr, 0);
    CheckLibrary(Api().HandleRequest(&request),
                 "cannot create a new database for " + DescribeVersion(version));
}

void ApiSession::LoadWritten(const std::string& written, const std::string& context,
                             const std::string& file) {
    try {
        Load(written);
    } catch (const ToolError& e) {
        // The original error key is passed on, so callers see the same key as a direct Load
        // failure.
        throw ToolError(context + ": the library cannot load the file it wrote (" + e.what() +
                            "); " + file + " left as it was",
                        e.Key());
    }
}

tagVersionInfo ApiSession::CurrentVersion() {
    tagVersionInfo info;
    CheckLibrary(Api().GetVersion(nullptr, 0, &info), "cannot read the database version");
    return info;
}

std::vector<int> ApiSession::SystemIds() {
    std::vector<int> ids;
    // The list call's success is judged only by the error object.
    Api().GetSystemIdList(ids);
    if (CError::Instance()->IsError()) ThrowLibraryError("cannot list the systems");
    if (ids.empty()) {
        const int id = Api().GetSystemId();
        if (id < 0) ThrowLibraryError("cannot read the current system");
        ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
    // Sorted and deduplicated, so {3, 1, 3} becomes {1, 3}.
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

void ApiSession::SelectSystem(int id) {
    const std::vector<int> ids = SystemIds();
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) {
        std::string list;
        for (int known : ids)
            list += (list.empty() ? "" : ", ") + std::to_string(known);
        // With ids {1, 3} and id 2, the message reads "the database has no system 2 (its systems
        // are 1, 3)".
        throw ToolError("the database has no system " + std::to_string(id) +
                        (ids.size() == 1 ? " (its only system is " : " (its systems are ") + list +
                        ")");
    }
    // Selecting the system that is already current makes no library call.
    if (Api().GetSystemId() == id) return;
    if (!Api().SetSystemId(id)) {
        if (CError::Instance()->IsError())
            ThrowLibraryError("cannot select system " + std::to_string(id));
        throw ToolError("cannot select system " + std::to_string(id) +
                        ": the library refused it without giving a reason");
    }
}

void ApiSession::Save(const std::string& file, const tagVersionInfo* target,
                      const std::function<void(const std::string&)>& check) {
    std::error_code ec;
    // A link is followed: the file it points to is replaced, not the link.
    fs::path path(file);
    if (fs::is_symlink(path, ec)) {
        // If resolution fails, the link path itself is kept.
        fs::path resolved = fs::weakly_canonical(path, ec);
        if (!ec) path = resolved;
    }
    if (fs::is_directory(path, ec)) throw ToolError("cannot write " + file + ": it is a folder");
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    if (!fs::is_directory(folder, ec))
        throw ToolError("cannot write " + file + ": folder " + folder.string() + " does not exist");
    // Writing "out.dat" in process 4242 uses ".out.dat.ktspkg-4242" in the same folder. This keeps
    // the final rename within one folder, and the process id keeps concurrent runs apart.
    const fs::path temp =
        folder / ("." + path.filename().string() + ".ktspkg-" + std::to_string(::getpid()));
    // A version record whose main version is 0 keeps the database's own
    // version; another one makes the library save into that version's schema.
    const tagVersionInfo keep;
    const tagVersionInfo& version = target ? *target : keep;
    CDataRequest request(18, Wide(temp.string()), &version, nullptr, 0, nullptr, 0);
    for (const CSessionInfo& info : m_session)
        request.AddSessionInfo(
            new CSessionInfo(info.Id(), info.Data(), info.Length(), info.Param1(), info.Param2()));
    const int ok = Api().HandleRequest(&request);
    if (!ok) {
        // Text and key are taken before the cleanup, so the ToolError carries the library's own
        // error key.
        std::string text = LibraryErrorText(), key = LibraryErrorKey();
        fs::remove(temp, ec);
        throw ToolError("cannot save " + file + ": " + text, key);
    }
    // The save writes the whole data image at once; a file shorter than its
    // fixed frame means nothing usable was written.
    const auto size = fs::file_size(temp, ec);
    // A failed size query, for example a missing temporary file, is treated like a too-short one.
    if (ec || size < kMinimumDataFileSize) {
        fs::remove(temp, ec);
        throw ToolError("cannot save " + file + ": the library wrote no data");
    }
    // Any exception from check removes the temporary file and is rethrown unchanged, so file is
    // never touched.
    if (check) {
        try {
            check(temp.string());
        } catch (...) {
            fs::remove(temp, ec);
            throw;
        }
    }
    // An existing file keeps its permissions.
    const fs::file_status existing = fs::status(path, ec);
    // Permissions are copied only from an existing regular file. A new target keeps the temporary
    // file's defaults.
    if (!ec && fs::is_regular_file(existing))
        fs::permissions(temp, existing.permissions(), fs::perm_options::replace, ec);
    fs::rename(temp, path, ec);
    if (ec) {
        std::error_code ignored;
        // A separate error code is used so ec still holds the rename failure whose message is
        // thrown.
        fs::remove(temp, ignored);
        throw ToolError("cannot write " + file + ": " + ec.message());
    }
}

std::function<void(const std::string&)> KeepsValues(ApiSession& session,
                                                    std::vector<ValueRecord> expected,
                                                    std::optional<int> system, std::string context,
                                                    std::string file) {
    // session is captured by reference, so it must outlive the returned function. expected,
    // context and file are moved in.
    return [&session, expected = std::move(expected), system, context = std::move(context),
            file = std::move(file)](const std::string& written) {
        session.LoadWritten(written, context, file);
        if (system) session.SelectSystem(*system);
        ApiValueStore store(session.Api());
        std::vector<std::string> lost;
        for (const ValueRecord& want : expected) {
            CVariant value;
            std::string why;
            // Values are compared by their ShowValue text. Each unreadable or differing value is
            // collected before anything is thrown.
            if (!store.Get(want.key, value, why))
                lost.push_back(DescribeKey(want.key) + " cannot be read (" + why + ")");
            else if (ShowValue(value) != want.text)
                lost.push_back(DescribeKey(want.key) + " holds \"" + ShowValue(value) +
                               "\" instead of \"" + want.text + "\"");
        }
        if (lost.empty()) return;
        std::string message = context +
                              ": the library accepts the change but the file it writes "
                              "does not keep it (" +
                              lost.front();
        // Three lost values give the first one followed by ", and 2 more values"; two lost values
        // give "1 more value".
        if (lost.size() > 1)
            message += ", and " + std::to_string(lost.size() - 1) + " more value" +
                       (lost.size() > 2 ? "s" : "");
        throw ToolError(message + "); " + file + " left as it was");
    };
}

std::string DescribeVersion(const tagVersionInfo& version) {
    std::string model = ModelName(version.nModel);
    std::string country = CountryText(version.nCountry);
    std::string out = "model " + std::to_string(version.nModel);
    if (!model.empty()) out += " (" + model + ")";
    out += " version " + std::to_string(version.nMainVersion) + "." +
           std::to_string(version.nSubVersion) + ", country " + std::to_string(version.nCountry);
    if (!country.empty()) out += " (" + country + ")";
    return out;
}

} // namespace ktspkg
