// Peak resident memory of the loaded large model (schema and one database),
// measured in a fresh process (ktspkg_bench_peak, VmHWM), beside the size of
// the model's schema files plus twice its data image.
#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

using namespace ktsbench;

// Runs the probe once as a child process, so its VmHWM counts only that process's schema and data
// load, then reports that peak against the schema bytes plus twice the image bytes.
void BM_PeakMemory_Large(benchmark::State& state) {
    const LargeDatabase& db = Large();
    if (!db.ok) {
        state.SkipWithError(db.error.c_str());
        return;
    }
    unsigned long long startup = 0, peak = 0, rss = 0;
    int blocks = 0;
    for (auto _ : state) {
        // Single quotes keep folder and file paths with spaces as one shell argument each.
        const std::string command = std::string("'") + KTSPKG_BENCH_PEAK_PROBE + "' '" +
                                    db.model.folder + "' '" + db.fileA + "'";
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) {
            state.SkipWithError("cannot start the probe");
            return;
        }
        const int read = std::fscanf(pipe, "startup=%llu peak=%llu rss=%llu blocks=%d", &startup,
                                     &peak, &rss, &blocks);
        const int status = ::pclose(pipe);
        // If the line yields fewer than four fields or the probe exits nonzero, the run is skipped
        // rather than reporting zeros.
        if (read != 4 || status != 0) {
            state.SkipWithError("the probe failed");
            return;
        }
    }
    const double schema = static_cast<double>(db.model.schemaBytes);
    const double image = static_cast<double>(db.fileBytes);
    // For example, 100 MB of schema and a 50 MB image give a 200 MB reference, so a 540 MB peak is
    // a ratio of 2.7 and meets the 3.0 target.
    const double reference = schema + 2 * image;
    state.counters["peak_bytes"] = static_cast<double>(peak);
    state.counters["startup_bytes"] = static_cast<double>(startup);
    state.counters["rss_bytes"] = static_cast<double>(rss);
    state.counters["schema_bytes"] = schema;
    state.counters["image_bytes"] = image;
    state.counters["ratio"] = peak / reference;
    // This is the share of the reference that the load itself adds. VmHWM never falls, so the
    // probe's peak is at least its startup figure.
    state.counters["ratio_above_startup"] = (peak - startup) / reference;
    state.counters["target"] = 3.0;
    state.counters["met"] = peak / reference <= 3.0 ? 1 : 0;
    state.counters["memory_blocks"] = blocks;
}
BENCHMARK(BM_PeakMemory_Large)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
