// Schema load of the large generated model through the API (the schema for a
// version record: every schema file parsed into the element tree, the
// memory blocks made, the defaults applied), beside a bare libexpat parse of
// the same files with empty element handlers.
#include "api/package_api.h"
#include "bench_support.h"
#include "schema/schema.h"
#include "schema/version.h"

#include <expat.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace ktsbench;

void XMLCALL EmptyStart(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL EmptyEnd(void*, const XML_Char*) {}

// Reads and parses every file; the number of files that parsed.
__attribute__((noinline)) int BareParse(const std::vector<std::string>& files) {
    int parsed = 0;
    for (const std::string& file : files) {
        // Read whole, as the schema parser reads its files.
        std::ifstream in(file, std::ios::binary | std::ios::ate);
        std::string data(static_cast<size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
        in.seekg(0);
        in.read(data.data(), static_cast<std::streamsize>(data.size()));
        XML_Parser parser = XML_ParserCreate("UTF-8");
        XML_SetElementHandler(parser, EmptyStart, EmptyEnd);
        if (XML_Parse(parser, data.data(), static_cast<int>(data.size()), XML_TRUE) ==
            XML_STATUS_OK)
            ++parsed;
        XML_ParserFree(parser);
    }
    return parsed;
}

void BM_SchemaLoad_Large(benchmark::State& state) {
    const LargeDatabase& db = Large();
    if (!db.ok) {
        state.SkipWithError(db.error.c_str());
        return;
    }
    CPackageAPI::Destroy();
    UseGeneratedModel(db.model.folder);
    CVersion version(LargeVersion());
    double ours = 0, base = 0;
    int memoryBlocks = 0;
    for (auto _ : state) {
        CPackageAPI* api = CPackageAPI::Instance();
        const double t0 = ThreadSeconds();
        auto* schema = dynamic_cast<CSchema*>(api->GetSchema(&version, 0));
        const double t1 = ThreadSeconds();
        if (!schema) {
            state.SkipWithError("the large model did not load");
            break;
        }
        memoryBlocks = schema->GetDataItemCount();
        CPackageAPI::Destroy();
        const double t2 = ThreadSeconds();
        const int parsed = BareParse(db.model.schemaFiles);
        const double t3 = ThreadSeconds();
        if (parsed != static_cast<int>(db.model.schemaFiles.size())) {
            state.SkipWithError("expat refused a schema file");
            break;
        }
        ours += t1 - t0;
        base += t3 - t2;
        state.SetIterationTime(t1 - t0);
    }
    ReportPair(state, ours, base, 2.5);
    state.counters["schema_bytes"] = static_cast<double>(db.model.schemaBytes);
    state.counters["memory_blocks"] = memoryBlocks;
    state.counters["commands"] = db.model.commandCount;
}
BENCHMARK(BM_SchemaLoad_Large)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
