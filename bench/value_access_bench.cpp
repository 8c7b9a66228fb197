// Value access through the API (GetValue, SetValue) on random commands and
// keys, beside a hash lookup of the command name plus a copy of the value's
// bytes, on the bundled MDW-400L version 8 and on the large generated model.
// The large model's figure is also set against the bundled one, to show
// that the cost does not grow with the model.
#include "api/package_api.h"
#include "bench_support.h"
#include "memory/data_id.h"
#include "memory/mem_spec.h"
#include "platform/app_folder.h"
#include "platform/error.h"
#include "platform/variant.h"
#include "prg/prg.h"
#include "schema/dictionary.h"
#include "schema/schema.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using namespace ktsbench;

constexpr size_t kBatch = 4096;

// Where a value's bytes lie: the command's memory block image (found by the
// command name) and the offset and length of the value in it.
struct RawValue {
    const std::wstring* prg;
    size_t offset;
    int length;
    uint8_t bytes[16];
};

// The bytes a value occupies (bit fields: the bytes their bits touch).
int ValueBytes(CMemSpec* spec) {
    static const std::map<std::wstring, int> fixed = {
        {L"HourMin", 2},          {L"MinHour", 2},      {L"MonthDay", 2},
        {L"DayMonth", 2},         {L"HourMinSec", 3},   {L"DayHourMin", 3},
        {L"ByteYearMonthDay", 3}, {L"YearMonthDay", 4}, {L"ByteYearMonthDayHourMinSec", 6},
        {L"DateTimeInfo", 7},     {L"TimeDateInfo", 9}};
    const auto it = fixed.find(spec->GetElementName());
    if (it != fixed.end()) return it->second;
    const int size = spec->GetProperty(4);
    const int shift = spec->GetProperty(10);
    if (shift >= 0 && size > 0) return (shift + size + 7) / 8;
    return std::clamp(size, 1, 16);
}

struct Workload {
    std::vector<ValueKey> getKeys;
    std::vector<ValueKey> setKeys;
    std::vector<CVariant> setValues;
    std::unordered_map<std::wstring, uint8_t*> images; // command name -> image start
    std::vector<RawValue> getRaw, setRaw;
    size_t refused = 0; // random keys dropped because the value could not be read or written
};

// The descriptors that hold each command, in ascending id (as the schema
// searches them).
using Holders = std::unordered_map<std::wstring, std::vector<CDataID*>>;

Holders HoldersOf(CSchema* schema) {
    Holders holders;
    for (const auto& [id, item] : schema->GetDataItems()) {
        CDictionary* dictionary = item->GetDictionary();
        for (int i = 0; dictionary && i < dictionary->GetCount(); ++i)
            if (CPRG* prg = dictionary->GetItem(i)) holders[prg->GetName()].push_back(item);
    }
    return holders;
}

// The raw location of a value, found the way the schema finds it.
bool Locate(CSchema* schema, const Holders& holders, const ValueKey& key, Workload& w,
            std::vector<RawValue>& out) {
    const auto found = holders.find(key.prg);
    if (found == holders.end()) return false;
    for (CDataID* item : found->second) {
        CPRG* prg = item->GetDictionary()->FindPRG(key.prg);
        if (!prg) continue;
        int k1 = key.k1;
        CBlock* block = item->FindBlock(schema->GetCurrentConfigKey(), &k1);
        if (!block) continue;
        prg->SetBlock(block);
        CMemSpec* spec = prg->GetSpec(k1, key.k2, key.k3);
        uint8_t* at = spec ? spec->GetPointer() : nullptr;
        uint8_t* base = block->GetBase();
        if (!at || !base) return false;
        auto [entry, inserted] = w.images.emplace(key.prg, base);
        RawValue raw{&entry->first, static_cast<size_t>(at - base), ValueBytes(spec), {}};
        std::memcpy(raw.bytes, at, static_cast<size_t>(raw.length));
        out.push_back(raw);
        return true;
    }
    return false;
}

Workload Prepare(CSchema* schema) {
    Workload w;
    CPackageAPI* api = CPackageAPI::Instance();
    const Holders holders = HoldersOf(schema);
    for (const ValueKey& key : RandomKeys(schema, 4 * kBatch, 7)) {
        CVariant value;
        if (!api->GetValue(key.prg.c_str(), key.k1, key.k2, key.k3, &value)) {
            ++w.refused;
            continue;
        }
        if (w.getKeys.size() < kBatch && Locate(schema, holders, key, w, w.getRaw))
            w.getKeys.push_back(key);
        CVariant next = ChangedValue(value);
        if (w.setKeys.size() < kBatch &&
            api->SetValue(key.prg.c_str(), key.k1, key.k2, key.k3, &next) &&
            Locate(schema, holders, key, w, w.setRaw)) {
            w.setKeys.push_back(key);
            w.setValues.push_back(next);
        }
        if (w.getKeys.size() == kBatch && w.setKeys.size() == kBatch) break;
    }
    CError::Instance()->SetError(0);
    return w;
}

// Per-access figures and ratios of the bundled model, for the large model's
// comparison.
std::vector<double> g_bundledGetNs, g_bundledSetNs, g_bundledGetRatio, g_bundledSetRatio;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

enum class Op { Get, Set };

// The timed batches (kept apart so that a profile can single them out).
__attribute__((noinline)) size_t GetBatch(CPackageAPI* api, const std::vector<ValueKey>& keys,
                                          CVariant& value) {
    size_t failures = 0;
    for (const ValueKey& k : keys) {
        if (!api->GetValue(k.prg.c_str(), k.k1, k.k2, k.k3, &value)) ++failures;
        benchmark::DoNotOptimize(value);
    }
    return failures;
}

__attribute__((noinline)) size_t SetBatch(CPackageAPI* api, const std::vector<ValueKey>& keys,
                                          std::vector<CVariant>& values) {
    size_t failures = 0;
    for (size_t i = 0; i < keys.size(); ++i) {
        const ValueKey& k = keys[i];
        if (!api->SetValue(k.prg.c_str(), k.k1, k.k2, k.k3, &values[i])) ++failures;
    }
    return failures;
}

void RunAccess(benchmark::State& state, CSchema* schema, const std::string& error, Op op,
               bool large) {
    if (!schema) {
        state.SkipWithError(error.c_str());
        return;
    }
    const Workload w = Prepare(schema);
    const std::vector<ValueKey>& keys = op == Op::Get ? w.getKeys : w.setKeys;
    const std::vector<RawValue>& raw = op == Op::Get ? w.getRaw : w.setRaw;
    if (keys.size() < kBatch / 2) {
        state.SkipWithError("too few readable values");
        return;
    }
    CPackageAPI* api = CPackageAPI::Instance();
    CVariant value;
    std::vector<CVariant> values = w.setValues;
    uint8_t sink[16];
    size_t failures = 0;
    double ours = 0, base = 0;
    for (auto _ : state) {
        const double t0 = ThreadSeconds();
        failures += op == Op::Get ? GetBatch(api, keys, value) : SetBatch(api, keys, values);
        const double t1 = ThreadSeconds();
        for (const RawValue& r : raw) {
            uint8_t* image = w.images.find(*r.prg)->second;
            if (op == Op::Get) {
                std::memcpy(sink, image + r.offset, static_cast<size_t>(r.length));
                benchmark::DoNotOptimize(sink);
            } else {
                std::memcpy(image + r.offset, r.bytes, static_cast<size_t>(r.length));
                benchmark::ClobberMemory();
            }
        }
        const double t2 = ThreadSeconds();
        ours += t1 - t0;
        base += t2 - t1;
        state.SetIterationTime(t1 - t0);
    }
    const double n = static_cast<double>(keys.size());
    ReportPair(state, ours, base, 10.0, "ns", n);
    const double perAccess =
        ours / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1)) / n *
        1e9;
    std::vector<double>& bundled = op == Op::Get ? g_bundledGetNs : g_bundledSetNs;
    std::vector<double>& bundledRatio = op == Op::Get ? g_bundledGetRatio : g_bundledSetRatio;
    const double ratio = base > 0 ? ours / base : 0;
    if (!large) {
        bundled.push_back(perAccess);
        bundledRatio.push_back(ratio);
    } else if (!bundled.empty()) {
        // The large model's cost per access against the bundled one's, and
        // the same for the ratios to their hash-and-copy limits (how much of
        // the growth the plain memory access shows as well).
        state.counters["vs_bundled"] = perAccess / Median(bundled);
        state.counters["vs_target"] = 1.5;
        state.counters["vs_bundled_ratio"] = ratio / Median(bundledRatio);
    }
    state.counters["failures"] = static_cast<double>(failures);
    state.counters["memory_blocks"] = schema->GetDataItemCount();
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}

std::string g_error;

void BM_GetValue_Bundled(benchmark::State& state) {
    RunAccess(state, UseBundled(&g_error), g_error, Op::Get, false);
}
void BM_SetValue_Bundled(benchmark::State& state) {
    RunAccess(state, UseBundled(&g_error), g_error, Op::Set, false);
}
void BM_GetValue_Large(benchmark::State& state) {
    RunAccess(state, UseLarge(&g_error), g_error, Op::Get, true);
}
void BM_SetValue_Large(benchmark::State& state) {
    RunAccess(state, UseLarge(&g_error), g_error, Op::Set, true);
}
// The bundled figures first: the large model's runs compare with them.
BENCHMARK(BM_GetValue_Bundled)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SetValue_Bundled)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetValue_Large)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SetValue_Large)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
