#pragma once

#include "platform/version_info.h"

#include <string>

class CPackageAPI;

namespace ktspkg {

// The library's single CPackageAPI instance for the length of one
// subcommand. Every database operation here goes through the public face:
// requests handed to HandleRequest, version records and the error object.
class ApiSession {
  public:
    ApiSession();
    ~ApiSession();
    ApiSession(const ApiSession&) = delete;
    ApiSession& operator=(const ApiSession&) = delete;

    CPackageAPI& Api();

    // Destroys the instance and creates a fresh one without any schema, so
    // that the next load lands in the primary schema whatever its version.
    void Fresh();

    // Loads a data file (operation 19) into a fresh instance. The file is
    // first checked to exist and to be a data file.
    void Load(const std::string& file);

    // A new database from the defaults of a model package (schema for the
    // version record, then operation 21), in a fresh instance.
    void NewDatabase(const tagVersionInfo& version);

    // The loaded database's version record.
    tagVersionInfo CurrentVersion();

    // Makes a system id current (databases of linked systems).
    void SelectSystem(int id);

    // Saves the database (operation 18) to file without ever leaving a half
    // written file behind: the data go to a temporary file in the same
    // folder, which then replaces file. Without target the database keeps
    // its version; with target it is saved in the schema of that version
    // record (the library converts it).
    void Save(const std::string& file, const tagVersionInfo* target = nullptr);
};

// "model 6 (MDW-400L) version 8.0, country 1 (USA)"
std::string DescribeVersion(const tagVersionInfo& version);

} // namespace ktspkg
