/*
 * Builds, once per process, a large generated model and two saved databases of it in a temporary
 * folder, and switches the package API between that model and a bundled one for the benchmarks.
 * Build writes the model, starts a new database, loads the data sections of the section-fed kinds,
 * sets random values through ValueSpace and ChangeValues, and saves fileA and then fileB. Large
 * caches the result in a function-local static and registers RemoveRoot to delete the folder at
 * exit. UseLarge and UseBundled share the API singleton, so each compares the primary schema's
 * model and main version with its own and rebuilds only on a mismatch.
 */
#include "bench_support.h"

#include "api/package_api.h"
#include "memory/data_id.h"
#include "platform/app_folder.h"
#include "platform/error.h"
#include "platform/request.h"
#include "platform/string_store.h"
#include "platform/variant.h"
#include "prg/prg.h"
#include "schema/dictionary.h"
#include "schema/schema.h"
#include "schema/version.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <unordered_set>

namespace ktsbench {

namespace fs = std::filesystem;

// Built from the generator's kGenerated constants; Primary checks a loaded schema's model and main
// version against these same constants.
tagVersionInfo LargeVersion() {
    tagVersionInfo info;
    info.nCountry = kGeneratedCountry;
    info.nMainVersion = kGeneratedMainVersion;
    info.nModel = kGeneratedModel;
    return info;
}

// UseBundled and Primary compare the loaded schema against the model 6 and main version 8 given
// here.
tagVersionInfo BundledVersion() {
    tagVersionInfo info;
    info.nCountry = 1;
    info.nMainVersion = 8;
    info.nModel = 6;
    return info;
}

namespace {

// Narrow copy of the API's last error text, appended to every failure message built below.
std::string LastError() {
    return KtsNarrow(CError::Instance()->GetLastError());
}

// Sends one file request for the given operation through the API singleton; callers treat a
// nonzero result as success. Build and UseLarge pass 18 for the requests they report as saves and
// 19 for the ones they report as loads.
int Run(int operation, const std::string& file, const tagVersionInfo& info) {
    const std::wstring name = KtsWiden(file);
    CDataRequest request(operation, name.c_str(), &info, nullptr, 0, nullptr, 0);
    return CPackageAPI::Instance()->HandleRequest(&request);
}

// The same request without a file name; Build and UseBundled report its failure as a new database
// failing.
int NewDatabase(const tagVersionInfo& info) {
    CDataRequest request(21, nullptr, &info, nullptr, 0, nullptr, 0);
    return CPackageAPI::Instance()->HandleRequest(&request);
}

// Every value of the commands of the saved memory blocks, numbered: command
// c holds the values first[c] .. first[c + 1] - 1, K3 varying fastest.
struct ValueSpace {
    // One command with the key ranges it adds to the space: k1 * k2 * k3 values.
    struct Command {
        std::wstring prg;
        int k1, k2, k3;
    };
    std::vector<Command> commands;
    // Running totals: first[c] is the index of command c's first value and first.back() the total,
    // so first starts at 0 and holds one more element than commands.
    std::vector<uint64_t> first{0};

    uint64_t Size() const { return first.back(); }
    // Precondition: index < Size(), which also means commands is not empty. upper_bound finds the
    // first total above index, and the entry before it is the command holding it; since every
    // command adds at least one value the totals strictly rise. Example: sizes 6 and 10 give first
    // {0, 6, 16}; index 7 picks command 1 with r = 1, which with k3 = 2 and k2 = 1 becomes k3 = 1,
    // k2 = 0, k1 = 0.
    ValueKey At(uint64_t index) const {
        const size_t c = static_cast<size_t>(std::upper_bound(first.begin(), first.end(), index) -
                                             first.begin()) -
                         1;
        const Command& command = commands[c];
        uint64_t r = index - first[c];
        ValueKey key;
        key.prg = command.prg;
        key.k3 = static_cast<int>(r % command.k3);
        r /= command.k3;
        key.k2 = static_cast<int>(r % command.k2);
        key.k1 = static_cast<int>(r / command.k2);
        return key;
    }
};

// Lists the commands of the model's persistent blocks in block order, with the ranges the schema
// reports; that order fixes the index space, so the same model and seed reach the same values.
ValueSpace SavedValues(CSchema* schema, const GeneratedModel& model) {
    ValueSpace space;
    for (const GeneratedBlock& block : model.blocks) {
        // The data inside a SystemKeyID travel per requested key only, and
        // the version record is the schema's own.
        if (!block.persistent || block.kind == GeneratedKind::SystemKey ||
            block.kind == GeneratedKind::Version)
            continue;
        for (const std::string& name : block.commands) {
            const std::wstring prg = KtsWiden(name);
            int k1 = 0, k2 = 0, k3 = 0;
            // A failed range lookup or an empty axis adds no command, which keeps every command in
            // the space at least one value large.
            if (!schema->GetPRGKeyRange(prg.c_str(), k1, k2, k3) || k1 < 1 || k2 < 1 || k3 < 1)
                continue;
            // A BalticMaintenanceID's first key is a block number.
            if (block.kind == GeneratedKind::BalticMaintenance)
                k1 = std::min(k1, model.options.balticBlocks);
            space.commands.push_back({prg, k1, k2, k3});
            // The product is taken in 64 bits, since k1 is widened before both multiplications.
            space.first.push_back(space.first.back() + static_cast<uint64_t>(k1) * k2 * k3);
        }
    }
    return space;
}

// Changes count distinct random values; the number changed (a value the
// codec refuses is left as it was).
uint64_t ChangeValues(const ValueSpace& space, uint64_t count, uint32_t seed,
                      std::string& firstFailure) {
    CPackageAPI* api = CPackageAPI::Instance();
    std::mt19937_64 random(seed);
    std::unordered_set<uint64_t> picked;
    uint64_t changed = 0;
    // Stops after count distinct indices or once every index of the space has been drawn; an empty
    // space never enters the loop, which keeps the modulo below away from zero. Indices whose get
    // or set fails still count as drawn, so the result can be below count.
    while (picked.size() < count && picked.size() < space.Size()) {
        const uint64_t index = random() % space.Size();
        // A repeated draw is skipped, so no value is changed twice in one call.
        if (!picked.insert(index).second) continue;
        const ValueKey key = space.At(index);
        CVariant value;
        if (!api->GetValue(key.prg.c_str(), key.k1, key.k2, key.k3, &value)) {
            // Only the first failure is kept; later ones are passed over and the loop goes on.
            if (firstFailure.empty())
                firstFailure = "get " + KtsNarrow(key.prg) + ": " + LastError();
            continue;
        }
        CVariant next = ChangedValue(value);
        if (api->SetValue(key.prg.c_str(), key.k1, key.k2, key.k3, &next)) {
            ++changed;
        } else if (firstFailure.empty()) {
            firstFailure =
                "set " + KtsNarrow(key.prg) + " " + KtsNarrow(next.ToString()) + ": " + LastError();
        }
    }
    return changed;
}

// The folder to remove at exit (kept apart from the database, which may be
// destroyed before the exit handlers run).
std::string* g_root = new std::string;

// Runs from the atexit handler registered in Large; g_root is allocated with new and never
// deleted, so it still exists then. The error_code form of remove_all reports failure instead of
// throwing, and the failure is ignored.
void RemoveRoot() {
    if (!g_root->empty()) {
        std::error_code ignored;
        fs::remove_all(*g_root, ignored);
    }
}

// Returns with ok false and error set at the first step that fails; the folder is already recorded
// in g_root by then, so it is removed at exit either way. Order: model files, new database, data
// sections, 2% of the values set, save to fileA, 1% changed, save to fileB, size check.
LargeDatabase Build() {
    LargeDatabase db;
    CStringWareHouse::Instance(); // the shipped store, before the folder moves
    // One folder per process id; removing it first clears anything an earlier process with the
    // same id left there.
    db.root = (fs::temp_directory_path() / ("ktspkg-bench-" + std::to_string(::getpid()))).string();
    std::error_code ignored;
    fs::remove_all(db.root, ignored);
    fs::create_directories(db.root);
    *g_root = db.root;
    db.model = WriteGeneratedModel(db.root + "/model", GeneratedModelOptions{});
    db.fileA = db.root + "/large-a.dat";
    db.fileB = db.root + "/large-b.dat";

    // The API is torn down before the model switch, so the instance NewDatabase creates is made
    // after UseGeneratedModel has set the folder and the model string.
    CPackageAPI::Destroy();
    UseGeneratedModel(db.model.folder);
    const tagVersionInfo info = LargeVersion();
    if (!NewDatabase(info)) {
        db.error = "new database: " + LastError();
        return db;
    }
    // The kinds whose blocks come from a data section get theirs now.
    for (const GeneratedBlock& block : db.model.blocks) {
        std::vector<uint8_t> section;
        if (block.kind == GeneratedKind::Maintenance)
            section = MaintenanceSection(db.model.options.maintenanceBlocks, block.blockSize);
        else if (block.kind == GeneratedKind::BalticMaintenance)
            section = BalticMaintenanceSection(db.model.options.balticBlocks, block.blockSize);
        else if (block.kind == GeneratedKind::DynamicSystem)
            section = DynamicSystemSection(block);
        else
            continue;
        // Each section is written as a one-block data image, loaded through the API and then
        // deleted.
        const std::string file = db.root + "/mb" + std::to_string(block.id) + ".dat";
        if (!WriteSingleBlockImage(file, kGeneratedModel, block.id, section) ||
            !Run(19, file, info)) {
            db.error = "loading the section of MB " + std::to_string(block.id) + ": " + LastError();
            return db;
        }
        fs::remove(file, ignored);
    }
    CSchema* schema = CPackageAPI::Instance()->PrimarySchema();
    // Both counts are read back from the loaded schema rather than taken from the generator's
    // records.
    db.memoryBlocks = schema->GetDataItemCount();
    for (const auto& [id, item] : schema->GetDataItems())
        if (item->GetDictionary()) db.commands += item->GetDictionary()->GetCount();

    const ValueSpace space = SavedValues(schema, db.model);
    db.valueCount = space.Size();
    std::string failure;
    // Seed 1 sets valueCount / 50 values, i.e. 2%; failure is set only by ChangeValues and is
    // checked before the save.
    ChangeValues(space, db.valueCount / 50, 1, failure);
    if (!failure.empty()) {
        db.error = "filling values: " + failure;
        return db;
    }
    if (!Run(18, db.fileA, info)) {
        db.error = "save: " + LastError();
        return db;
    }
    // Seed 2 draws valueCount / 100 indices, 1%, on top of the values already saved in fileA;
    // changedValues counts the sets that succeeded.
    db.changedValues = ChangeValues(space, db.valueCount / 100, 2, failure);
    if (!failure.empty()) {
        db.error = "changing values: " + failure;
        return db;
    }
    if (!Run(18, db.fileB, info)) {
        db.error = "save: " + LastError();
        return db;
    }
    db.fileBytes = fs::file_size(db.fileA);
    // The sizes the figures are quoted for.
    if (db.memoryBlocks < 400 || db.commands < 4000 || db.fileBytes < 8u * 1000 * 1000) {
        db.error = "the large model is smaller than intended";
        return db;
    }
    db.ok = true;
    return db;
}

} // namespace

// The static is initialized on the first call only, and C++ runs that initialization once even
// with concurrent callers, so RemoveRoot is registered once. A failed build is cached too: later
// calls return the same error without retrying.
const LargeDatabase& Large() {
    static const LargeDatabase db = [] {
        LargeDatabase built = Build();
        std::atexit(RemoveRoot);
        return built;
    }();
    return db;
}

namespace {

// Null unless the API has a primary schema with a version record whose model code and main version
// both match; the country is not compared.
CSchema* Primary(int model, int mainVersion) {
    CSchema* primary = CPackageAPI::Instance()->PrimarySchema();
    if (!primary || !primary->GetVersion() || primary->GetModelCode() != model ||
        primary->GetVersion()->GetField(CVersion::MainVersion) != mainVersion)
        return nullptr;
    return primary;
}

} // namespace

// A failed build returns its stored error. The generated model is selected again on every call,
// before the check, so the folder and string are set even when the loaded schema already matches;
// on a mismatch the API is destroyed and fileA is loaded into a fresh instance.
CSchema* UseLarge(std::string* error) {
    const LargeDatabase& db = Large();
    if (!db.ok) {
        if (error) *error = db.error;
        return nullptr;
    }
    UseGeneratedModel(db.model.folder);
    if (CSchema* primary = Primary(kGeneratedModel, kGeneratedMainVersion)) return primary;
    CPackageAPI::Destroy();
    if (!Run(19, db.fileA, LargeVersion())) {
        if (error) *error = "load: " + LastError();
        return nullptr;
    }
    return CPackageAPI::Instance()->PrimarySchema();
}

CSchema* UseBundled(std::string* error) {
    // The string store is created before the folder is reset, the same order Build uses.
    CStringWareHouse::Instance();
    UseBundledModels();
    const tagVersionInfo info = BundledVersion();
    // Keeps any matching primary schema, including values an earlier benchmark set in it; only a
    // mismatch makes a new database.
    if (CSchema* primary = Primary(info.nModel, info.nMainVersion)) return primary;
    CPackageAPI::Destroy();
    if (!NewDatabase(info)) {
        if (error) *error = "new database: " + LastError();
        return nullptr;
    }
    return CPackageAPI::Instance()->PrimarySchema();
}

// Candidates are the commands of descriptors with at least one block whose three ranges are all
// positive; unlike SavedValues, no range is capped and non-persistent blocks are kept. No
// candidates give an empty result.
std::vector<ValueKey> RandomKeys(CSchema* schema, size_t count, uint32_t seed) {
    struct Range {
        std::wstring prg;
        int k1, k2, k3;
    };
    std::vector<Range> all;
    for (const auto& [id, item] : schema->GetDataItems()) {
        CDictionary* dictionary = item->GetDictionary();
        if (!dictionary || item->GetBlockCount() < 1) continue;
        for (int i = 0; i < dictionary->GetCount(); ++i) {
            CPRG* prg = dictionary->GetItem(i);
            int k1 = 0, k2 = 0, k3 = 0;
            if (prg && schema->GetPRGKeyRange(prg->GetName().c_str(), k1, k2, k3) && k1 > 0 &&
                k2 > 0 && k3 > 0)
                all.push_back({prg->GetName(), k1, k2, k3});
        }
    }
    std::mt19937 random(seed);
    std::vector<ValueKey> keys;
    for (size_t i = 0; i < count && !all.empty(); ++i) {
        const Range& r = all[random() % all.size()];
        // Each key draws the command first, then k1, k2 and k3, each by modulo within 0 .. range -
        // 1; a braced initializer list is evaluated left to right, so the sequence for a seed is
        // fixed.
        keys.push_back({r.prg, static_cast<int>(random() % r.k1), static_cast<int>(random() % r.k2),
                        static_cast<int>(random() % r.k3)});
    }
    return keys;
}

CVariant ChangedValue(const CVariant& current) {
    CVariant next = current;
    switch (current.GetType()) {
    case CVariant::kTypeSigned:
    case CVariant::kTypeUnsigned:
        // Flipping bit 0 turns 6 into 7 and 7 into 6; the result is stored as an int.
        next = static_cast<int>(current.ToUInt() ^ 1u);
        break;
    case CVariant::kTypeBytes:
        if (current.IsText()) {
            // Text equal to 1234 becomes 4321 and any other text becomes 1234, so two calls in a
            // row from other text end back at 1234.
            next = std::wstring(current.ToString() == L"1234" ? L"4321" : L"1234");
        } else {
            const tagBSTR bytes = current.GetBytes();
            // A negative length is treated as empty; an empty value becomes the single byte 1
            // after the flip below.
            std::vector<uint8_t> changed(bytes.pData, bytes.pData + std::max(bytes.nLength, 0));
            if (changed.empty()) changed.push_back(0);
            changed[0] ^= 1;
            next = changed;
        }
        break;
    case CVariant::kTypeDateTime: {
        tagTimeDateInfo r = current.GetDateTime();
        // Each field stays in range: hour 23 becomes 0, minute 59 becomes 0, month 12 becomes 1,
        // and day % 28 + 1 keeps the day within 1..28 for any month, so day 28 becomes 1 and day
        // 31 becomes 4. The year alternates between 2021 and 2022.
        r.nHour = (r.nHour + 1) % 24;
        r.nMinute = (r.nMinute + 1) % 60;
        r.nYear = r.nYear == 2021 ? 2022 : 2021;
        r.nMonth = r.nMonth % 12 + 1;
        r.nDay = r.nDay % 28 + 1;
        // The record kind is carried over from the current value.
        next.SetDateTime(current.GetRecordKind(), r);
        break;
    }
    default:
        // Any other type is replaced by the integer 1.
        next = 1;
        break;
    }
    return next;
}

// Per-iteration figures divide each total by the iteration count, clamped to at least 1 so an
// empty run does not divide by zero, and by perIteration, then scale to the unit; any unit other
// than ns is scaled as milliseconds. Example: 0.002 s over 10 iterations of 1000 accesses in ns
// gives 200 ns.
void ReportPair(benchmark::State& state, double oursSeconds, double baselineSeconds, double target,
                const char* unit, double perIteration) {
    const double n =
        static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    const double scale = std::string(unit) == "ns" ? 1e9 : 1e3;
    // With a zero baseline the ratio is 0, which the met counter then reports as 1.
    const double ratio = baselineSeconds > 0 ? oursSeconds / baselineSeconds : 0;
    state.counters[std::string("ours_") + unit] = oursSeconds / n / perIteration * scale;
    state.counters[std::string("base_") + unit] = baselineSeconds / n / perIteration * scale;
    state.counters["ratio"] = ratio;
    state.counters["target"] = target;
    state.counters["met"] = ratio <= target ? 1 : 0;
}

double ThreadSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

} // namespace ktsbench
