// Loads the large generated model and one of its databases in a fresh
// process and prints the process's peak resident memory (VmHWM) before and
// after, for the peak-memory benchmark.
//
//   ktspkg_bench_peak <generated model folder> <data file>
//
// Output, one line: "startup=<bytes> peak=<bytes> rss=<bytes> blocks=<n>";
// exit status 0 on success.
#include "api/package_api.h"
#include "model_generator.h"
#include "platform/app_folder.h"
#include "platform/error.h"
#include "platform/request.h"
#include "platform/string_store.h"
#include "schema/schema.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

uint64_t StatusBytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) != 0) continue;
        std::istringstream in(line.substr(prefix.size()));
        uint64_t kb = 0;
        in >> kb;
        return kb * 1024;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <model folder> <data file>\n", argv[0]);
        return 2;
    }
    CStringWareHouse::Instance(); // the shipped store, before the folder moves
    const uint64_t startup = StatusBytes("VmHWM");
    UseGeneratedModel(argv[1]);
    tagVersionInfo info;
    info.nCountry = kGeneratedCountry;
    info.nMainVersion = kGeneratedMainVersion;
    info.nModel = kGeneratedModel;
    const std::wstring file = KtsWiden(argv[2]);
    CDataRequest request(19, file.c_str(), &info, nullptr, 0, nullptr, 0);
    CPackageAPI* api = CPackageAPI::Instance();
    if (!api->HandleRequest(&request) || !api->PrimarySchema()) {
        std::fprintf(stderr, "load failed: %s\n",
                     KtsNarrow(CError::Instance()->GetLastError()).c_str());
        return 1;
    }
    std::printf("startup=%llu peak=%llu rss=%llu blocks=%d\n",
                static_cast<unsigned long long>(startup),
                static_cast<unsigned long long>(StatusBytes("VmHWM")),
                static_cast<unsigned long long>(StatusBytes("VmRSS")),
                api->PrimarySchema()->GetDataItemCount());
    return 0;
}
