#include "api/package_api.h"

#include <benchmark/benchmark.h>

// Creating and destroying the API instance reads the runtime parameters from
// the string store each time.
static void BM_InstanceLifeCycle(benchmark::State& state) {
    for (auto _ : state) {
        CPackageAPI* api = CPackageAPI::Instance();
        benchmark::DoNotOptimize(api->GetLoginMode());
        CPackageAPI::Destroy();
    }
}
BENCHMARK(BM_InstanceLifeCycle);
