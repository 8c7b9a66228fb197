/*
 * Turns the state of the library's CError singleton into ToolError: its text and key become the
 * message and the key, and CheckLibrary throws when a result is 0. IsFatalLibraryKey splits keys
 * into those that stop a run and those that only refuse one item.
 */
#include "ktspkg/tool_error.h"

#include "platform/app_folder.h"
#include "platform/error.h"

namespace ktspkg {

std::string LibraryErrorText() {
    CError* error = CError::Instance();
    std::string text = error->IsError() ? KtsNarrow(error->GetLastError()) : std::string();
    if (text.empty()) text = "the library reported a failure without a message";
    return text;
}

std::string LibraryErrorKey() {
    CError* error = CError::Instance();
    return error->IsError() ? KtsNarrow(error->GetError()) : std::string();
}

void ThrowLibraryError(const std::string& context) {
    throw ToolError(context + ": " + LibraryErrorText(), LibraryErrorKey());
}

void CheckLibrary(int result, const std::string& context) {
    if (result == 0) ThrowLibraryError(context);
}

bool IsFatalLibraryKey(const std::string& key) {
    return key == "IDS_PKG_ARG_NOT_AVAILABLE" || key == "IDS_PKG_NO_SCHEMA" ||
           key == "IDS_GEN_CPLUPLUS_EXCEPTION" || key == "IDS_GEN_CPLUPLUS_MEMORY_EXCEPTION" ||
           key == "IDS_GEN_OUT_OF_MEMORY";
}

} // namespace ktspkg
