#pragma once

// Shared pieces of the benchmarks: the large generated model and its two
// databases (built once per process, removed at exit), switching the API
// between the bundled and the large model, random value positions, and the
// paired timing that reports our figure beside its limit measured in the
// same run on the same bytes.

#include "model_generator.h"
#include "platform/version_info.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

class CSchema;
class CVariant;

namespace ktsbench {

// ---------------------------------------------------------------- models

tagVersionInfo LargeVersion();
// MDW-400L version 8, the largest bundled model.
tagVersionInfo BundledVersion();

// The large model, its package on disk and two saved databases:
//   fileA: a new database with every memory block that takes its blocks
//          from a data section filled, and 2% of the values set;
//   fileB: fileA with 1% of the values (other positions) changed.
struct LargeDatabase {
    bool ok = false;
    std::string error;
    std::string root; // temporary folder of everything below
    GeneratedModel model;
    std::string fileA, fileB;
    uint64_t fileBytes = 0;     // size of fileA
    uint64_t valueCount = 0;    // values held by the saved memory blocks
    uint64_t changedValues = 0; // values that differ between fileA and fileB
    int memoryBlocks = 0;       // descriptors of the loaded schema
    int commands = 0;           // commands of the loaded schema
};
const LargeDatabase& Large();

// Makes the API's primary schema the large model holding fileA, or a new
// database of the bundled model; a no-op when it already is. Returns the
// primary schema, or null (error text in *error).
CSchema* UseLarge(std::string* error);
CSchema* UseBundled(std::string* error);

// ---------------------------------------------------------------- values

// One value: command and keys.
struct ValueKey {
    std::wstring prg;
    int k1 = 0, k2 = 0, k3 = 0;
};

// count random value keys of the schema, commands chosen uniformly among
// every command of every descriptor that has blocks, keys uniformly within
// the command's ranges.
std::vector<ValueKey> RandomKeys(CSchema* schema, size_t count, uint32_t seed);

// A value of the same kind as `current` that differs from it and that the
// bundled and generated codecs take: numbers flip their lowest bit, texts
// alternate between two digit strings, bytes flip a bit of their first byte,
// dates and times move by a day, an hour and a minute.
CVariant ChangedValue(const CVariant& current);

// ---------------------------------------------------------------- timing

using Clock = std::chrono::steady_clock;
inline double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// CPU time of the calling thread (user and system), in seconds. The pairs
// that only compute (value access, schema load) are timed with it, so that
// other processes on the machine do not stretch one side of a pair; the
// pairs that write and read files use the wall clock, since waiting for the
// device is part of their cost.
double ThreadSeconds();

// Reports our figure beside its limit: benchmarks run with manual time
// (our part sets the iteration time); the limit part is timed alongside in
// every iteration. Counters: <prefix>_ms (or _ns) per iteration of both,
// ratio = ours / limit part, target = the allowed factor, met = 1 when the
// ratio is within it.
void ReportPair(benchmark::State& state, double oursSeconds, double baselineSeconds, double target,
                const char* unit = "ms", double perIteration = 1.0);

} // namespace ktsbench
