#pragma once

// Shared pieces of the fuzz targets: the targets themselves (one function per
// untrusted input, called by the libFuzzer entry and by the corpus replay),
// the folders they work in, and a picture of a memory block's state that
// shows whether an operation changed it.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <tuple>
#include <vector>

class CDataID;
class CSchema;

// ---- the targets: 0 for every input; a broken promise of the library
// (a changed database after a refused input, an inconsistent answer) is
// reported on stderr and ends the process with abort().

// A data file loaded through the API (request 19) over a database made
// before; a refused file must leave that database byte-identical.
int KtsFuzzDataFile(const uint8_t* data, size_t size);
// One data section: byte 0 picks a memory block of a bundled model, the
// rest goes through its CheckSection and (when accepted) UnpackSection.
int KtsFuzzSection(const uint8_t* data, size_t size);
// One configuration image: byte 0 picks byte order, model and system id,
// the rest goes through CConfigID::CheckImage and UnpackImage.
int KtsFuzzConfigImage(const uint8_t* data, size_t size);
// A package schema file loaded beside a fixed specification file, then
// every memory block and command of it exercised.
int KtsFuzzSchemaFile(const uint8_t* data, size_t size);
// A string store file read by CStringWareHouse::LoadFile, then its texts
// used the way the library uses them (formats, settings, file heads).
int KtsFuzzStringStore(const uint8_t* data, size_t size);

// The byte 0 of a KtsFuzzSection input that picks the memory block of a
// bundled model; -1 when the model has no such block.
int KtsFuzzSectionSelector(int model, int mainVersion, int mbId);

// ---- support

// The bundled models folder of the source tree (ends with '/').
std::string KtsFuzzModelsDir();
// A folder of this process below the system's temporary folder, made on
// first use and removed when the process ends (ends with '/').
const std::string& KtsFuzzTempDir();
// Writes bytes to a file, replacing it; aborts when that fails.
void KtsFuzzWriteFile(const std::string& path, const uint8_t* data, size_t size);
// Reports a broken promise and aborts.
[[noreturn]] void KtsFuzzFail(const char* target, const std::string& what);
// Points the application folder at the bundled models and reloads the
// string store from there.
void KtsFuzzUseBundledModels();

// A bundled model by model code and main version (country 1), loaded as the
// API loads a model: schema files, default database, default combinations.
// Owned by the caller; aborts when it cannot be loaded.
CSchema* KtsFuzzLoadModel(int model, int mainVersion);

// Everything of a memory block that a refused input must leave alone: its
// images, its blocks, the configurations and virtual slots it holds and
// (withWorkState) its loaded sets and filters.
struct KtsFuzzItemState {
    int id = 0;
    std::vector<uint8_t> image;
    std::vector<uint8_t> saved;
    std::vector<uint8_t> viewed;
    std::vector<std::tuple<int, int, int>> blocks;
    std::vector<std::vector<uint8_t>> configs;
    std::vector<std::tuple<int, int, int, int>> virtualSlots;
    std::set<int> loadedBlocks;
    std::set<int> loadedItems;
    std::vector<int> filterIds;
    std::vector<int> filterBlocks;
    bool operator==(const KtsFuzzItemState&) const = default;
};

KtsFuzzItemState KtsFuzzCapture(CDataID& item, bool withWorkState);
std::vector<KtsFuzzItemState> KtsFuzzCaptureSchema(const CSchema& schema, bool withWorkState);
// The first field in which two pictures differ, for the failure report.
std::string KtsFuzzDescribeDifference(const KtsFuzzItemState& before,
                                      const KtsFuzzItemState& after);
