/*
 * Maps model and country codes to their names through the string store, finds which (model,
 * country, main version) combinations have a specification file under the application folder, and
 * checks those against the package library. ModelName, CountryText and SpecificationFile build the
 * store keys and relative paths that DiscoverModels probes over the whole code and version ranges.
 * VerifyModels then asks a fresh CPackageAPI instance for each entry's schema. ResolveModel and
 * ResolveCountry turn user text into codes, and DefaultCountry runs a full discovery to pick the
 * single bundled country.
 */
#include "ktspkg/models.h"

#include "api/package_api.h"
#include "ktspkg/text.h"
#include "ktspkg/tool_error.h"
#include "platform/app_folder.h"
#include "platform/error.h"
#include "platform/string_store.h"
#include "schema/version.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace ktspkg {

namespace {
// An empty result is the "not present" signal every caller here tests, so a missing string and an
// empty one are treated alike.
std::string Lookup(const std::string& key) {
    const wchar_t* text = CStringWareHouse::Instance()->LoadStringW(Wide(key).c_str());
    return text ? Narrow(text) : std::string();
}
} // namespace

std::string ModelName(int model) {
    return Lookup("IDS_RESOURCE_MODEL_STRING_" + std::to_string(model));
}

std::string CountryText(int country) {
    return Lookup("IDS_SCHEMA_COUNTRY_" + std::to_string(country));
}

// The format gets main version, a fixed 0, model name and country text in that order. A missing or
// empty format, or one TryFormat rejects, yields an empty string, which DiscoverModels treats as
// no file.
std::string SpecificationFile(int mainVersion, const std::string& modelName,
                              const std::string& countryText) {
    const wchar_t* format =
        CStringWareHouse::Instance()->LoadStringW(L"IDS_PKG_SPECIFICATION_FORMAT");
    if (!format || !*format) return {};
    std::wstring out;
    const std::vector<CErrorArg> args{CErrorArg(mainVersion), CErrorArg(0),
                                      CErrorArg(Wide(modelName)), CErrorArg(Wide(countryText))};
    if (!CError::TryFormat(format, args, out)) return {};
    return Narrow(out);
}

std::vector<ModelEntry> DiscoverModels() {
    const fs::path folder = KtsAppFolderNarrow();
    std::vector<std::pair<int, std::string>> countries;
    // Country texts are looked up once, outside the model loop, and codes without text are dropped
    // so they are never probed.
    for (int c = 0; c <= kMaxModelCode; ++c) {
        std::string text = CountryText(c);
        if (!text.empty()) countries.emplace_back(c, text);
    }
    std::vector<ModelEntry> out;
    // Non-throwing overloads are used so an unreadable or missing path simply counts as no file
    // instead of aborting the whole scan.
    std::error_code ec;
    for (int model = 0; model <= kMaxModelCode; ++model) {
        const std::string name = ModelName(model);
        if (name.empty()) continue;
        for (const auto& [country, countryText] : countries) {
            // Every named model is tried with every country and each version 0 to kMaxMainVersion,
            // so the output order follows this nesting: model, then country, then version.
            for (int version = 0; version <= kMaxMainVersion; ++version) {
                const std::string spec = SpecificationFile(version, name, countryText);
                if (spec.empty() || !fs::is_regular_file(folder / spec, ec)) continue;
                ModelEntry entry;
                entry.model = model;
                entry.name = name;
                entry.country = country;
                entry.countryText = countryText;
                entry.mainVersion = version;
                entry.specFile = spec;
                // The listed folder is the spec file's own folder. For a spec "a/b/s" each regular
                // file there is recorded as "a/b/<name>" with forward slashes. The list is sorted
                // because directory iteration order is unspecified.
                const fs::path versionFolder = (folder / spec).parent_path();
                for (const auto& item : fs::directory_iterator(versionFolder, ec))
                    if (item.is_regular_file(ec))
                        entry.files.push_back(fs::path(spec)
                                                  .parent_path()
                                                  .append(item.path().filename().string())
                                                  .generic_string());
                std::sort(entry.files.begin(), entry.files.end());
                out.push_back(std::move(entry));
            }
        }
    }
    return out;
}

// Each entry gets its own instance with the error cleared, so GetSchema loads that version as the
// primary schema. Success also needs the schema to report the entry's model; otherwise verified is
// false and verifyMessage holds the library error or the reported model.
void VerifyModels(std::vector<ModelEntry>& entries) {
    for (ModelEntry& entry : entries) {
        // A fresh instance for every version: each schema becomes primary.
        CPackageAPI::Destroy();
        CError::Instance()->SetError(0);
        CPackageAPI* api = CPackageAPI::Instance();
        tagVersionInfo info;
        info.nCountry = entry.country;
        info.nMainVersion = entry.mainVersion;
        info.nModel = entry.model;
        CVersion record(info);
        if (!api->GetSchema(&record, 0)) {
            entry.verified = false;
            entry.verifyMessage = LibraryErrorText();
        } else if (api->GetSystemModel() != entry.model) {
            entry.verified = false;
            entry.verifyMessage =
                "the schema reports model " + std::to_string(api->GetSystemModel());
        } else {
            entry.verified = true;
        }
        CPackageAPI::Destroy();
    }
    // The per-entry Destroy calls leave no instance, so one is recreated for callers that expect
    // it to exist.
    CPackageAPI::Instance();
}

// Text that parses as a number is taken as a code and range-checked. Other text is compared
// case-insensitively with every model name, and the lowest matching code wins.
int ResolveModel(const std::string& text) {
    if (auto code = ParseInt(text)) {
        if (*code < 0 || *code > kMaxModelCode)
            throw ToolError("invalid model code " + text + " (0 to " +
                            std::to_string(kMaxModelCode) + ")");
        return *code;
    }
    for (int model = 0; model <= kMaxModelCode; ++model) {
        std::string name = ModelName(model);
        if (!name.empty() && Lower(name) == Lower(text)) return model;
    }
    throw ToolError("unknown model \"" + text + "\" (see: ktspkg models)");
}

// Same scheme as ResolveModel, but over country codes 0 to 255.
int ResolveCountry(const std::string& text) {
    if (auto code = ParseInt(text)) {
        if (*code < 0 || *code > 255) throw ToolError("invalid country code " + text);
        return *code;
    }
    for (int country = 0; country <= 255; ++country) {
        std::string name = CountryText(country);
        if (!name.empty() && Lower(name) == Lower(text)) return country;
    }
    throw ToolError("unknown country \"" + text + "\" (see: ktspkg models)");
}

// Runs a complete DiscoverModels, with all its file probes. Exactly one bundled country is
// returned; none or several throw ToolError.
int DefaultCountry(int model, int mainVersion) {
    std::vector<int> found;
    for (const ModelEntry& entry : DiscoverModels())
        if (entry.model == model && entry.mainVersion == mainVersion)
            found.push_back(entry.country);
    if (found.size() == 1) return found.front();
    if (found.empty())
        throw ToolError("no model package for model " + std::to_string(model) + " version " +
                        std::to_string(mainVersion) + " (see: ktspkg models)");
    throw ToolError("model " + std::to_string(model) + " version " + std::to_string(mainVersion) +
                    " is bundled for several countries: give --country");
}

} // namespace ktspkg
