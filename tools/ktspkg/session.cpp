#include "ktspkg/session.h"

#include "api/package_api.h"
#include "ktspkg/container.h"
#include "ktspkg/models.h"
#include "ktspkg/text.h"
#include "ktspkg/tool_error.h"
#include "platform/error.h"
#include "platform/request.h"
#include "schema/version.h"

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

CPackageAPI& ApiSession::Api() {
    return *CPackageAPI::Instance();
}

void ApiSession::Fresh() {
    CPackageAPI::Destroy();
    CError::Instance()->SetError(0);
    CPackageAPI::Instance();
}

void ApiSession::Load(const std::string& file) {
    RequireDataFile(file);
    Fresh();
    CDataRequest request(19, Wide(file), nullptr, nullptr, 0, nullptr, 0);
    CheckLibrary(Api().HandleRequest(&request), "cannot load " + file);
    if (!Api().GetSchema(nullptr, 0))
        throw ToolError("cannot load " + file + ": the library loaded no database");
}

void ApiSession::NewDatabase(const tagVersionInfo& version) {
    Fresh();
    CVersion record(version);
    if (!Api().GetSchema(&record, 0))
        ThrowLibraryError("no model package for " + DescribeVersion(version));
    CDataRequest request(21, std::wstring(), &version, nullptr, 0, nullptr, 0);
    CheckLibrary(Api().HandleRequest(&request),
                 "cannot create a new database for " + DescribeVersion(version));
}

tagVersionInfo ApiSession::CurrentVersion() {
    tagVersionInfo info;
    CheckLibrary(Api().GetVersion(nullptr, 0, &info), "cannot read the database version");
    return info;
}

void ApiSession::SelectSystem(int id) {
    CheckLibrary(Api().SetSystemId(id), "cannot select system " + std::to_string(id));
}

void ApiSession::Save(const std::string& file, const tagVersionInfo* target) {
    std::error_code ec;
    // A link is followed: the file it points to is replaced, not the link.
    fs::path path(file);
    if (fs::is_symlink(path, ec)) {
        fs::path resolved = fs::weakly_canonical(path, ec);
        if (!ec) path = resolved;
    }
    if (fs::is_directory(path, ec)) throw ToolError("cannot write " + file + ": it is a folder");
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    if (!fs::is_directory(folder, ec))
        throw ToolError("cannot write " + file + ": folder " + folder.string() + " does not exist");
    const fs::path temp =
        folder / ("." + path.filename().string() + ".ktspkg-" + std::to_string(::getpid()));
    // A version record whose main version is 0 keeps the database's own
    // version; another one makes the library save into that version's schema.
    const tagVersionInfo keep;
    const tagVersionInfo& version = target ? *target : keep;
    CDataRequest request(18, Wide(temp.string()), &version, nullptr, 0, nullptr, 0);
    const int ok = Api().HandleRequest(&request);
    if (!ok) {
        std::string text = LibraryErrorText(), key = LibraryErrorKey();
        fs::remove(temp, ec);
        throw ToolError("cannot save " + file + ": " + text, key);
    }
    // The save writes the whole data image at once; a file shorter than its
    // fixed frame means nothing usable was written.
    const auto size = fs::file_size(temp, ec);
    if (ec || size < kMinimumDataFileSize) {
        fs::remove(temp, ec);
        throw ToolError("cannot save " + file + ": the library wrote no data");
    }
    // An existing file keeps its permissions.
    const fs::file_status existing = fs::status(path, ec);
    if (!ec && fs::is_regular_file(existing))
        fs::permissions(temp, existing.permissions(), fs::perm_options::replace, ec);
    fs::rename(temp, path, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        throw ToolError("cannot write " + file + ": " + ec.message());
    }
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
