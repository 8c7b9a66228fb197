#pragma once

#include "platform/request.h"
#include "platform/version_info.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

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
    // first checked to exist and to be a data file. The session-information
    // records the file carries are kept for Save.
    void Load(const std::string& file);

    // Load for the checks of Save: a file the library wrote but cannot load
    // is reported after context, saying that file is left as it was.
    void LoadWritten(const std::string& written, const std::string& context,
                     const std::string& file);

    // The session-information records of the file loaded last (none after
    // NewDatabase).
    const std::vector<CSessionInfo>& SessionRecords() const { return m_session; }

    // A new database from the defaults of a model package (schema for the
    // version record, then operation 21), in a fresh instance.
    void NewDatabase(const tagVersionInfo& version);

    // The loaded database's version record.
    tagVersionInfo CurrentVersion();

    // The ids of the systems the database holds: the configuration's list,
    // or the current system when the configuration lists none.
    std::vector<int> SystemIds();

    // Makes a system id current (databases of linked systems). Throws
    // ToolError naming the systems there are when the database has no
    // system id.
    void SelectSystem(int id);

    // Saves the database (operation 18) to file without ever leaving a half
    // written file behind: the data go to a temporary file in the same
    // folder, which then replaces file. Without target the database keeps
    // its version; with target it is saved in the schema of that version
    // record (the library converts it). The session-information records of
    // the loaded file go into the saved file again. check, when given, is
    // called with the name of the written temporary file before it replaces
    // file; when it throws, file is left as it was.
    void Save(const std::string& file, const tagVersionInfo* target = nullptr,
              const std::function<void(const std::string&)>& check = {});

  private:
    std::vector<CSessionInfo> m_session;
};

struct ValueRecord;

// A check for ApiSession::Save: loads the written file (into the same
// session, which then holds it), selects system when given, and reads the
// values back. A value the file does not hold as expected means the library
// accepted a change that it does not keep in the file: ToolError names the
// values lost, after context (such as "cannot set 10-29 [0,0,0]"), and
// says that file is left as it was.
std::function<void(const std::string&)> KeepsValues(ApiSession& session,
                                                    std::vector<ValueRecord> expected,
                                                    std::optional<int> system, std::string context,
                                                    std::string file);

// "model 6 (MDW-400L) version 8.0, country 1 (USA)"
std::string DescribeVersion(const tagVersionInfo& version);

} // namespace ktspkg
