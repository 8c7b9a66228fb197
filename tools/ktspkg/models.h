#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ktspkg {

// One bundled (model, country, main version) of the model package folder.
struct ModelEntry {
    int model = 0;
    std::string name;
    int country = 0;
    std::string countryText;
    int mainVersion = 0;
    std::string specFile;           // relative to the model package folder
    std::vector<std::string> files; // of the version's folder, relative too
    std::optional<bool> verified;   // set by VerifyModels
    std::string verifyMessage;      // the library's error when not verified
};

// Model codes probed (0..255), main versions probed (0..99).
constexpr int kMaxModelCode = 255;
constexpr int kMaxMainVersion = 99;

// The model name of a code ("IDS_RESOURCE_MODEL_STRING_<code>"), empty when
// the store has none; the country text ("IDS_SCHEMA_COUNTRY_<code>").
std::string ModelName(int model);
std::string CountryText(int country);

// The specification file of a version, relative to the model package folder,
// formed from "IDS_PKG_SPECIFICATION_FORMAT" (main version, 0, model name,
// country text). Empty when the store has no format or it does not fit.
std::string SpecificationFile(int mainVersion, const std::string& modelName,
                              const std::string& countryText);

// Every (model, country, main version) whose specification file exists, in
// that order.
std::vector<ModelEntry> DiscoverModels();

// Asks the library for the schema of each entry's version record.
void VerifyModels(std::vector<ModelEntry>& entries);

// A model given as its code or its name (any case); throws ToolError.
int ResolveModel(const std::string& text);
// A country given as its code or its text (any case); throws ToolError.
int ResolveCountry(const std::string& text);
// The country of a model and version when exactly one is bundled; throws
// ToolError otherwise (none, or several: --country is needed).
int DefaultCountry(int model, int mainVersion);

} // namespace ktspkg
