#pragma once

#include <stdexcept>
#include <string>

namespace ktspkg {

// Exit codes of the ktspkg program (stable, documented in the user guide).
enum ExitCode : int {
    kExitOk = 0,        // done; for diff: the databases are equal
    kExitDifferent = 1, // diff: the databases differ; apply: lines were refused
    kExitError = 2,     // bad arguments, unreadable files, or the library failed
};

// A failure that ends a subcommand: a message for the user, the string-store
// key of the library error behind it (empty for the tool's own checks) and
// the exit code.
class ToolError : public std::runtime_error {
  public:
    explicit ToolError(const std::string& message, std::string key = {}, int exitCode = kExitError)
        : std::runtime_error(message), m_key(std::move(key)), m_exitCode(exitCode) {}

    const std::string& Key() const { return m_key; }
    int ExitCode() const { return m_exitCode; }

  private:
    std::string m_key;
    int m_exitCode;
};

// The library's current error as (text, key), both UTF-8; a generic text
// when the library failed without setting one.
std::string LibraryErrorText();
std::string LibraryErrorKey();

// Throws a ToolError with "context: <library error text>" and the library's
// error key.
[[noreturn]] void ThrowLibraryError(const std::string& context);

// Checks a library result that is 1 on success and 0 on failure.
void CheckLibrary(int result, const std::string& context);

// True for library errors that mean the operation cannot work at all (the
// part of the library is not available, or no database is loaded), as
// opposed to a refusal of one value or one command.
bool IsFatalLibraryKey(const std::string& key);

} // namespace ktspkg
