// Value access cost against the size of the model: GetValue on a bundled
// model and on a generated model with twenty times as many memory blocks.
#include "api/package_api.h"
#include "memory/data_id.h"
#include "model_generator.h"
#include "platform/string_store.h"
#include "platform/variant.h"
#include "prg/prg.h"
#include "schema/dictionary.h"
#include "schema/schema.h"
#include "schema/version.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

struct Access {
    std::wstring prg;
    int k1, k2, k3;
};

CSchema* LoadModel(int model, int mainVersion) {
    tagVersionInfo info;
    info.nCountry = 1;
    info.nMainVersion = mainVersion;
    info.nModel = model;
    CVersion version(info);
    return dynamic_cast<CSchema*>(CPackageAPI::Instance()->GetSchema(&version, 0));
}

// Random commands and keys of a loaded schema, all within their ranges.
std::vector<Access> RandomAccesses(CSchema* schema, size_t count) {
    std::vector<Access> all;
    for (const auto& [id, item] : schema->GetDataItems()) {
        CDictionary* dictionary = item->GetDictionary();
        if (!dictionary || item->GetBlockCount() < 1) continue;
        for (int i = 0; i < dictionary->GetCount(); ++i) {
            auto* prg = dynamic_cast<CPRG*>(dictionary->GetItem(i));
            int k1 = 0, k2 = 0, k3 = 0;
            if (prg && schema->GetPRGKeyRange(prg->GetName().c_str(), k1, k2, k3))
                all.push_back({prg->GetName(), k1, k2, k3});
        }
    }
    std::mt19937 random(42);
    std::vector<Access> picked;
    for (size_t i = 0; i < count && !all.empty(); ++i) {
        const Access& a = all[random() % all.size()];
        picked.push_back({a.prg, static_cast<int>(random() % a.k1),
                          static_cast<int>(random() % a.k2), static_cast<int>(random() % a.k3)});
    }
    return picked;
}

void RunGetValue(benchmark::State& state, CSchema* schema) {
    if (!schema) {
        state.SkipWithError("model did not load");
        return;
    }
    const std::vector<Access> accesses = RandomAccesses(schema, 4096);
    CPackageAPI* api = CPackageAPI::Instance();
    CVariant value;
    size_t i = 0, failures = 0;
    for (auto _ : state) {
        const Access& a = accesses[i++ & 4095];
        if (!api->GetValue(a.prg.c_str(), a.k1, a.k2, a.k3, &value)) ++failures;
        benchmark::DoNotOptimize(value);
    }
    state.counters["memory_blocks"] = schema->GetDataItemCount();
    state.counters["failures"] = static_cast<double>(failures);
}

void BM_GetValue_Bundled(benchmark::State& state) {
    CStringWareHouse::Instance();
    CSchema* schema = LoadModel(6, 8);
    RunGetValue(state, schema);
    CPackageAPI::Destroy();
}
BENCHMARK(BM_GetValue_Bundled);

void BM_GetValue_Generated(benchmark::State& state) {
    CStringWareHouse::Instance(); // the shipped store, before the folder moves
    CPackageAPI::Destroy();
    const int bundledBlocks = [] {
        CSchema* bundled = LoadModel(6, 8);
        const int n = bundled ? bundled->GetDataItemCount() : 20;
        CPackageAPI::Destroy();
        return n;
    }();
    const std::string folder =
        (std::filesystem::temp_directory_path() / "ktspkg-bench-model").string();
    std::filesystem::remove_all(folder);
    GeneratedModelOptions options;
    options.memoryBlocks = bundledBlocks * 20;
    WriteGeneratedModel(folder, options);
    UseGeneratedModel(folder + "/");
    CSchema* schema = LoadModel(kGeneratedModel, 1);
    RunGetValue(state, schema);
    CPackageAPI::Destroy();
    UseBundledModels();
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_GetValue_Generated);

} // namespace
