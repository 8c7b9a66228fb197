/*
 * Gives the fuzz targets a shared environment: the bundled models folder fixed at build time, a
 * temporary folder for the process, file writing, model loading through the API, and a failure
 * path that prints and aborts. The capture functions turn each non-null data item of a schema into
 * a plain value that compares with ==. A target captures once, runs an operation, captures again
 * and compares the two; when they differ, KtsFuzzDescribeDifference names the first field that
 * changed so the failure report can say it.
 */
#include "fuzz_support.h"

#include "api/package_api.h"
#include "config/config_id.h"
#include "memory/data_id.h"
#include "platform/app_folder.h"
#include "platform/error.h"
#include "platform/string_store.h"
#include "schema/schema.h"
#include "schema/version.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#ifndef KTSPKG_FUZZ_MODELS_DIR
#error "the fuzz targets need KTSPKG_FUZZ_MODELS_DIR"
#endif

namespace {

// A function-local static, so the path exists before first use whatever the order of static
// initialisation; empty means no folder has been made yet.
std::string& TempDirPath() {
    static std::string path;
    return path;
}

// Registered with atexit only after the folder is made; the error_code overload keeps a failing
// removal from throwing while the process exits.
void RemoveTempDir() {
    if (TempDirPath().empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(TempDirPath(), ec);
}

} // namespace

// Example: "models" becomes "models/" and "models/" stays as it is; an empty value stays empty.
std::string KtsFuzzModelsDir() {
    std::string dir = KTSPKG_FUZZ_MODELS_DIR;
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir;
}

// Made once and cached: later calls return the stored path at once.
const std::string& KtsFuzzTempDir() {
    std::string& path = TempDirPath();
    if (!path.empty()) return path;
    std::error_code ec;
    std::string base = std::filesystem::temp_directory_path(ec).string();
    if (ec || base.empty()) base = "/tmp";
    std::string pattern = base + "/ktspkg_fuzz_XXXXXX";
    // mkdtemp writes the unique name over the X characters of its buffer, so it needs a writable,
    // zero-terminated copy of the pattern.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!::mkdtemp(name.data())) KtsFuzzFail("support", "cannot make a temporary folder");
    path = std::string(name.data()) + "/";
    std::atexit(RemoveTempDir);
    return path;
}

// trunc means a shorter input keeps no bytes of the one before; size 0 gives an empty file.
void KtsFuzzWriteFile(const std::string& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (size > 0)
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    // Checked after close, so a failure while flushing the last bytes is also caught.
    if (!out) KtsFuzzFail("support", "cannot write " + path);
}

void KtsFuzzFail(const char* target, const std::string& what) {
    std::fprintf(stderr, "\n*** ktspkg fuzz target %s: %s\n", target, what.c_str());
    // Adds the error key the library holds, if any, so the report shows which library error came
    // before the failure.
    const wchar_t* key = CError::Instance()->GetError();
    if (key && *key) std::fprintf(stderr, "*** error key: %s\n", KtsNarrow(key).c_str());
    std::fflush(stderr);
    // abort rather than exit, so the fuzzer treats it as a crash and keeps the input.
    std::abort();
}

void KtsFuzzUseBundledModels() {
    KtsSetAppFolder(KtsFuzzModelsDir());
    // Reloaded so texts come from the bundled folder and not from whatever store was loaded
    // before.
    CStringWareHouse::Instance()->Reload();
}

CSchema* KtsFuzzLoadModel(int model, int mainVersion) {
    tagVersionInfo info;
    info.nCountry = 1;
    info.nMainVersion = mainVersion;
    info.nModel = model;
    CVersion version(info);
    CXMLElement* element = CPackageAPI::Instance()->GetNewSchema(nullptr, &version, 1);
    auto* schema = dynamic_cast<CSchema*>(element);
    if (!schema) {
        KtsFuzzFail("support", "cannot load model " + std::to_string(model) + " version " +
                                   std::to_string(mainVersion));
    }
    // A leftover error from loading is cleared, so it cannot be mistaken for the result of the
    // caller's next operation.
    CError::Instance()->SetError(0);
    return schema;
}

KtsFuzzItemState KtsFuzzCapture(CDataID& item, bool withWorkState) {
    KtsFuzzItemState state;
    state.id = item.GetId();
    state.image = item.GetImage().Bytes();
    state.saved = item.GetSavedImage().Bytes();
    for (int i = 0; i < item.GetBlockCount(); ++i) {
        const CBlock* block = item.GetBlock(i);
        if (!block) {
            // A missing block still gets an entry, so a change in block count or position shows in
            // the comparison.
            state.blocks.emplace_back(-1, -1, -1);
            continue;
        }
        state.blocks.emplace_back(block->GetIndex(), block->GetOffset(), block->GetSize());
        // Only the first block's owner is recorded, and only when another item owns it.
        if (i == 0 && block->GetOwner() && block->GetOwner() != &item)
            state.viewed = block->GetOwner()->GetImage().Bytes();
    }
    if (auto* config = dynamic_cast<CConfigID*>(&item)) {
        for (int key : config->ConfigKeys())
            state.configs.push_back(config->PackImage(key));
    }
    if (auto* slots = dynamic_cast<CVirtualSlotID*>(&item)) {
        // the list's size first: it decides where later records may go
        state.virtualSlots.emplace_back(-1, slots->GetEntryCount(), 0, 0);
        std::vector<tagVirtualSlotInfo> records;
        slots->ListVirtualSlots(records);
        for (const tagVirtualSlotInfo& r : records)
            state.virtualSlots.emplace_back(r.nVirtualSlot, r.nSystemId, r.nPhysicalSlot,
                                            r.nFourth);
    }
    // Without withWorkState these four fields stay empty on both sides and never cause a
    // difference.
    if (withWorkState) {
        state.loadedBlocks = item.GetLoadedBlocks();
        state.loadedItems = item.GetLoadedItems();
        state.filterIds = item.GetFilterIds();
        state.filterBlocks = item.GetFilterBlocks();
    }
    return state;
}

std::vector<KtsFuzzItemState> KtsFuzzCaptureSchema(const CSchema& schema, bool withWorkState) {
    std::vector<KtsFuzzItemState> states;
    // Entries follow the map's iteration order, so two captures of the same schema compare
    // position by position.
    for (const auto& [id, item] : schema.GetDataItems())
        if (item) states.push_back(KtsFuzzCapture(*item, withWorkState));
    return states;
}

std::string KtsFuzzDescribeDifference(const KtsFuzzItemState& before,
                                      const KtsFuzzItemState& after) {
    // Fields are tested in a fixed order and the first difference is returned; equal pictures give
    // "no difference".
    const std::string mb = "MB " + std::to_string(before.id) + ": ";
    if (before.id != after.id) return mb + "another memory block";
    if (before.image != after.image) return mb + "current image changed";
    if (before.saved != after.saved) return mb + "saved image changed";
    if (before.viewed != after.viewed) return mb + "viewed image changed";
    if (before.blocks != after.blocks) return mb + "blocks changed";
    if (before.configs != after.configs) return mb + "configuration changed";
    if (before.virtualSlots != after.virtualSlots) return mb + "virtual slots changed";
    if (before.loadedBlocks != after.loadedBlocks) return mb + "loaded blocks changed";
    if (before.loadedItems != after.loadedItems) return mb + "loaded items changed";
    if (before.filterIds != after.filterIds || before.filterBlocks != after.filterBlocks)
        return mb + "filter changed";
    return mb + "no difference";
}
