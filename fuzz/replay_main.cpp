// Replays fuzz inputs through the target functions without libFuzzer, so
// that the checked-in corpora run as regression tests in every build.
//
//   ktspkg_fuzz_replay TARGET PATH...
//
// Every PATH is a file or a folder; the regular files of a folder are fed
// in name order (not recursively). A broken promise aborts inside the
// target; a missing path, an unknown target or an empty run fails here.

#include "fuzz_support.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Target {
    const char* name;
    int (*function)(const uint8_t*, size_t);
};

constexpr Target kTargets[] = {
    {"DataFile", KtsFuzzDataFile},       {"Section", KtsFuzzSection},
    {"ConfigImage", KtsFuzzConfigImage}, {"SchemaFile", KtsFuzzSchemaFile},
    {"StringStore", KtsFuzzStringStore},
};

bool CollectFiles(const std::filesystem::path& path, std::vector<std::filesystem::path>& out) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) {
        out.push_back(path);
        return true;
    }
    if (!std::filesystem::is_directory(path, ec)) return false;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(path, ec))
        if (entry.is_regular_file(ec)) files.push_back(entry.path());
    if (ec) return false;
    std::sort(files.begin(), files.end());
    out.insert(out.end(), files.begin(), files.end());
    return true;
}

int Usage() {
    std::fprintf(stderr, "usage: ktspkg_fuzz_replay TARGET PATH...\ntargets:");
    for (const Target& target : kTargets)
        std::fprintf(stderr, " %s", target.name);
    std::fprintf(stderr, "\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Usage();
    const Target* target = nullptr;
    for (const Target& candidate : kTargets)
        if (std::strcmp(candidate.name, argv[1]) == 0) target = &candidate;
    if (!target) return Usage();

    std::vector<std::filesystem::path> files;
    for (int i = 2; i < argc; ++i) {
        if (!CollectFiles(argv[i], files)) {
            std::fprintf(stderr, "ktspkg_fuzz_replay: no such file or folder: %s\n", argv[i]);
            return 1;
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "ktspkg_fuzz_replay: no input to replay\n");
        return 1;
    }
    for (const std::filesystem::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof()) {
            std::fprintf(stderr, "ktspkg_fuzz_replay: cannot read %s\n", file.c_str());
            return 1;
        }
        // As libFuzzer does: a valid pointer even for an empty input.
        static const uint8_t kEmpty = 0;
        target->function(bytes.empty() ? &kEmpty : bytes.data(), bytes.size());
    }
    std::printf("%s: %zu inputs replayed\n", target->name, files.size());
    return 0;
}
