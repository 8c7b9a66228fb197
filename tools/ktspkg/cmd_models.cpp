/*
 * Lists the model packages found in the application folder as a text table or JSON, optionally
 * verifying each one first. The exit status is an error when any verified package failed.
 */
#include "ktspkg/commands.h"
#include "ktspkg/formats.h"
#include "ktspkg/models.h"
#include "ktspkg/session.h"
#include "ktspkg/tool_error.h"
#include "platform/app_folder.h"

#include <filesystem>

using nlohmann::json;

namespace ktspkg {

int RunModels(const ModelsOptions& options, std::ostream& out) {
    const Format format = ParseFormat(options.format);
    if (format == Format::Csv) throw ToolError("models: --format must be text or json");
    std::vector<ModelEntry> entries = DiscoverModels();
    if (options.verify) VerifyModels(entries);
    // An entry that was not verified counts as passing, so without --verify the exit is always
    // kExitOk.
    bool allVerified = true;
    for (const ModelEntry& e : entries)
        allVerified = allVerified && e.verified.value_or(true);

    if (format == Format::Json) {
        json list = json::array();
        for (const ModelEntry& e : entries) {
            json item{{"model", e.model},
                      {"name", e.name},
                      {"version", e.mainVersion},
                      {"country", e.country},
                      {"country_text", e.countryText},
                      {"specification", e.specFile},
                      {"files", e.files}};
            if (e.verified) {
                item["verified"] = *e.verified;
                // The error text is written only for a package that failed verification.
                if (!*e.verified) item["error"] = e.verifyMessage;
            }
            list.push_back(std::move(item));
        }
        out << json{{"folder", KtsAppFolderNarrow()}, {"models", list}}.dump(2) << "\n";
    } else {
        out << "model package folder: " << KtsAppFolderNarrow() << "\n";
        if (entries.empty()) {
            out << "no model packages found\n";
        } else {
            std::vector<std::vector<std::string>> rows{
                {"MODEL", "NAME", "VERSION", "COUNTRY", "FILES"}};
            if (options.verify) rows[0].push_back("VERIFIED");
            for (const ModelEntry& e : entries) {
                std::string files;
                for (const std::string& f : e.files)
                    files +=
                        (files.empty() ? "" : " ") + std::filesystem::path(f).filename().string();
                rows.push_back(
                    {std::to_string(e.model), e.name, std::to_string(e.mainVersion),
                     std::to_string(e.country) + " " + e.countryText,
                     std::filesystem::path(e.specFile).parent_path().string() + "/: " + files});
                if (e.verified)
                    rows.back().push_back(*e.verified ? "yes" : "no: " + e.verifyMessage);
            }
            WriteTable(out, rows);
        }
    }
    return allVerified ? kExitOk : kExitError;
}

} // namespace ktspkg
