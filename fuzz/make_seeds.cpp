// Writes the seed inputs of the fuzz corpora from the bundled models:
//
//   ktspkg_fuzz_seeds OUTPUT_FOLDER
//
// makes OUTPUT_FOLDER/<Target>/seed-*, one folder per target:
//  - DataFile: the MDW-100 default database (with its check value, with an
//    all-ones check value, with a session trailer), one image per memory
//    block (data kind = MB id), and short heads;
//  - Section: byte 0 picking the block, then the section the block writes
//    (a selection of it when the whole would exceed 60 KiB), for every
//    block of MDW-100 v5, MDW-400L v7 and MDW-400L v8;
//  - ConfigImage: the configurations of the bundled models in both byte
//    orders, and images with duplicate numbers and port indexes;
//  - SchemaFile: every schema file of the bundled models;
//  - StringStore: the bundled string store and small stores with escapes,
//    odd encodings and formats.
// Files that already exist are replaced; other files are left alone.

#include "fuzz_support.h"

#include "api/package_api.h"
#include "config/config_id.h"
#include "handlers/data_file.h"
#include "memory/data_id.h"
#include "platform/app_folder.h"
#include "platform/error.h"
#include "platform/request.h"
#include "prg/prg.h"
#include "schema/dictionary.h"
#include "schema/schema.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Upper bound for any section or schema file written as a seed: 60 * 1024 = 61440 bytes.
constexpr size_t kMaxSeedBytes = 60 * 1024;

// Output folder from the command line; main sets it before any seed is written.
fs::path g_root;
// Count of files written, printed at the end of main.
int g_written = 0;

// Each target gets its own subfolder, made on demand. Example: target "Section" and name
// "mdw100-v5-mb03.bin" give <root>/Section/seed-mdw100-v5-mb03.bin; the file is truncated first,
// so a rerun replaces it.
void Seed(const char* target, const std::string& name, const Bytes& bytes) {
    const fs::path folder = g_root / target;
    fs::create_directories(folder);
    const std::string path = (folder / ("seed-" + name)).string();
    KtsFuzzWriteFile(path, bytes.data(), bytes.size());
    ++g_written;
}

// A missing or unreadable file gives an empty vector, not an error.
Bytes ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The bytes of a string literal, embedded zero bytes included.
template <size_t N> Bytes Text(const char (&text)[N]) {
    // N counts the literal's terminating zero, so N - 1 bytes are kept: for "a\0b" N is 4 and the
    // bytes are 'a', 0, 'b'.
    return Bytes(text, text + N - 1);
}

// Little-endian: 0x01020304 becomes 04 03 02 01 at at..at+3; out must already hold at least at + 4
// bytes.
void Put32(Bytes& out, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

// A selection's section, or empty when the block writes none.
Bytes Pack(CDataID& item, const std::vector<int>* ids, const std::vector<int>* blocks) {
    // An absent or empty list is passed as a null pointer, and its count is 0 in both cases.
    const int* idList = ids && !ids->empty() ? ids->data() : nullptr;
    const int idCount = ids ? static_cast<int>(ids->size()) : 0;
    const int* blockList = blocks && !blocks->empty() ? blocks->data() : nullptr;
    const int blockCount = blocks ? static_cast<int>(blocks->size()) : 0;
    const int size = item.GetSectionSize(idList, idCount, blockList, blockCount);
    // Any error set while sizing is cleared, so it cannot reach later library calls.
    CError::Instance()->SetError(0);
    // A size below 4 is taken to mean the block writes no section for this selection.
    if (size < 4) return {};
    Bytes bytes(static_cast<size_t>(size), 0);
    // A pack that writes a different count of bytes than was sized gives no seed at all.
    if (item.PackSection(bytes.data(), idList, idCount, blockList, blockCount) != size) return {};
    return bytes;
}

// Property 0 of each command, in dictionary order, up to limit ids; null entries are skipped
// without counting, and no dictionary gives an empty list.
std::vector<int> ItemIds(CDataID& item, size_t limit) {
    std::vector<int> ids;
    const CDictionary* dictionary = item.GetDictionary();
    for (int i = 0; dictionary && i < dictionary->GetCount() && ids.size() < limit; ++i)
        if (const CPRG* command = dictionary->GetItem(i)) ids.push_back(command->GetProperty(0));
    return ids;
}

// The section of the live-status kind, which is only ever read: every
// command by its four-character name, with zero data.
Bytes DynamicSection(CDataID& item) {
    const CDictionary* dictionary = item.GetDictionary();
    if (!dictionary) return {};
    Bytes names;
    // Total count of zero bytes of data: property 1 of each command, counted only when positive.
    size_t data = 0;
    uint16_t count = 0;
    for (int i = 0; i < dictionary->GetCount(); ++i) {
        const CPRG* command = dictionary->GetItem(i);
        if (!command) continue;
        std::string name = KtsNarrow(command->GetName());
        // Names shorter than four characters are padded with zero bytes, and longer ones are cut
        // to four.
        name.resize(4, '\0');
        names.insert(names.end(), name.begin(), name.end());
        data += static_cast<size_t>(command->GetProperty(1) > 0 ? command->GetProperty(1) : 0);
        ++count;
    }
    // Layout: a 4-byte length, a 2-byte little-endian count, the names, then the zero data.
    // Example: two commands whose property 1 is 2 and 3 give 6 + 8 + 5 = 19 bytes, with 15 in the
    // length because it leaves out its own four bytes.
    Bytes section(6, 0);
    section[4] = static_cast<uint8_t>(count);
    section[5] = static_cast<uint8_t>(count >> 8);
    section.insert(section.end(), names.begin(), names.end());
    section.resize(section.size() + data, 0);
    Put32(section, 0, static_cast<uint32_t>(section.size() - 4));
    return section;
}

// A section of the block no larger than kMaxSeedBytes: the whole one when
// it fits, else a selection of items or blocks that does.
Bytes SeedSection(CDataID& item) {
    // Live-status blocks are built by hand instead of packed.
    if (dynamic_cast<CDynamicSystemID*>(&item)) return DynamicSection(item);
    // System-key blocks: the first command id only, over blocks 0 and 1.
    if (dynamic_cast<CSystemKeyID*>(&item)) {
        const std::vector<int> ids = ItemIds(item, 1);
        const std::vector<int> keys = {0, 1};
        return Pack(item, &ids, &keys);
    }
    Bytes whole = Pack(item, nullptr, nullptr);
    // The whole section wins when it fits; a block that writes nothing gives empty here too.
    if (whole.size() <= kMaxSeedBytes) return whole;
    // Ports and users: count takes 64, 32, ..., 1 blocks at every third index (count 64 asks for
    // 0, 3, ..., 189), and the first non-empty part within the limit is taken.
    if (dynamic_cast<CPortID*>(&item) || dynamic_cast<CUserID*>(&item)) {
        for (int count = 64; count >= 1; count /= 2) {
            std::vector<int> blocks;
            for (int b = 0; b < count; ++b)
                blocks.push_back(b * 3);
            Bytes part = Pack(item, nullptr, &blocks);
            if (!part.empty() && part.size() <= kMaxSeedBytes) return part;
        }
    }
    // System blocks: the same halving over the first count command ids.
    if (dynamic_cast<CSystemID*>(&item)) {
        for (size_t count = 64; count >= 1; count /= 2) {
            const std::vector<int> ids = ItemIds(item, count);
            Bytes part = Pack(item, &ids, nullptr);
            if (!part.empty() && part.size() <= kMaxSeedBytes) return part;
        }
    }
    // Nothing fits the limit: callers skip this block.
    return {};
}

std::string Mb(int id) {
    char text[16];
    // Zero-padded to two digits: 3 gives "mb03", 123 gives "mb123".
    std::snprintf(text, sizeof text, "mb%02d", id);
    return text;
}

// ---------------------------------------------------------------- data files

Bytes Image(int model, int kind, const Bytes& payload, bool realCheckValue) {
    // Head, then payload, then kCrcSize bytes of 0xFF at the end.
    Bytes image(KtsDataImage::kHeaderSize, 0);
    if (KtsDataImage::WriteHeader(image.data(), KtsDataImage::kHeaderSize, model, kind, 0) !=
        KtsDataImage::kHeaderSize)
        KtsFuzzFail("seeds", "cannot write a head");
    image.insert(image.end(), payload.begin(), payload.end());
    const size_t length = image.size();
    image.resize(length + KtsDataImage::kCrcSize, 0xFF);
    // AppendCrc reads the first length bytes and fills the tail; otherwise the check value stays
    // all ones.
    if (realCheckValue)
        KtsDataImage::AppendCrc(image.data(), static_cast<int>(image.size()),
                                static_cast<int>(length));
    return image;
}

void DataFileSeeds() {
    const Bytes shipped = ReadBytes(KtsFuzzModelsDir() + "MDW-100/USA/v5/default.dat");
    // Below 64 bytes counts as missing, since ReadBytes gives an empty vector for an absent file.
    if (shipped.size() < 64) KtsFuzzFail("seeds", "the MDW-100 default database is missing");
    Seed("DataFile", "mdw100-v5-default.dat", shipped);
    Bytes ones = shipped;
    // The size check above guarantees at least four bytes, so size - 4 cannot wrap.
    for (size_t i = ones.size() - 4; i < ones.size(); ++i)
        ones[i] = 0xFF;
    Seed("DataFile", "mdw100-v5-default-unchecked.dat", ones);

    // A saved database with a session trailer.
    {
        // Request 21 makes a fresh MDW-100 v5 database and request 18 saves it with two session
        // records; the bytes of the saved file become the seed.
        KtsFuzzUseBundledModels();
        tagVersionInfo info;
        info.nCountry = 1;
        info.nMainVersion = 5;
        info.nModel = 4;
        CPackageAPI* api = CPackageAPI::Instance();
        CDataRequest fresh(21, nullptr, &info, nullptr, 0, nullptr, 0);
        if (!api->HandleRequest(&fresh)) KtsFuzzFail("seeds", "cannot make a database");
        const std::wstring file = KtsWiden(KtsFuzzTempDir() + "trailer.dat");
        CDataRequest save(18, file.c_str(), &info, nullptr, 0, nullptr, 0);
        save.AddSessionInfo(new CSessionInfo(7, "abc", 3, 1, 1));
        save.AddSessionInfo(new CSessionInfo(2, "0123456789", 10, 1, 1));
        if (!api->HandleRequest(&save)) KtsFuzzFail("seeds", "cannot save a database");
        Seed("DataFile", "mdw100-v5-session-trailer.dat", ReadBytes(KtsNarrow(file)));
        // The API is destroyed so the database made here does not carry into the model loads
        // below.
        CPackageAPI::Destroy();
    }

    // One memory block per image.
    std::unique_ptr<CSchema> schema(KtsFuzzLoadModel(4, 5));
    for (const auto& [id, item] : schema->GetDataItems()) {
        const Bytes section = SeedSection(*item);
        // Only blocks that give a section are kept, and only ids up to 0xFF, since each id is also
        // the image's data kind; the check value is left all ones.
        if (section.empty() || id > 0xFF) continue;
        Seed("DataFile", "mdw100-v5-kind-" + Mb(id) + ".dat", Image(4, id, section, false));
    }
    // The version block alone as a whole database of MDW-400L v8: refused
    // after the version switch.
    {
        // Model 6 version 8, whose item 1 is packed whole and wrapped as data kind 0.
        std::unique_ptr<CSchema> baltic(KtsFuzzLoadModel(6, 8));
        const Bytes version = Pack(*baltic->FindDataItem(1), nullptr, nullptr);
        Seed("DataFile", "mdw400l-v8-version-only.dat", Image(6, 0, version, false));
    }

    // Heads and short images.
    Seed("DataFile", "empty.dat", {});
    // Only the four check-value bytes.
    Seed("DataFile", "check-value-only.dat", Bytes(4, 0xFF));
    Bytes head = Image(4, 0, {}, true);
    // The image is cut back to kHeaderSize, leaving the head alone without a check value.
    head.resize(KtsDataImage::kHeaderSize);
    Seed("DataFile", "head-only.dat", head);
    Seed("DataFile", "head-and-check-value.dat", Image(4, 0, {}, true));
    Bytes trailer = Image(4, 0, {}, false);
    // The trailer flag is set in the head, and the record bytes go after the all-ones check value.
    trailer[KtsDataImage::kTrailerFlagOffset] = KtsDataImage::kHasTrailer;
    const Bytes records = {7, 0, 2, 0, 0, 0, 'h', 'i', 8, 0, 0, 0, 0, 0, 8, 0, 0, 0};
    trailer.insert(trailer.end(), records.begin(), records.end());
    Seed("DataFile", "head-and-trailer.dat", trailer);
}

// ------------------------------------------------------------------ sections

void SectionSeeds() {
    const struct {
        int model;
        int mainVersion;
        const char* name;
    } models[] = {{4, 5, "mdw100-v5"}, {6, 7, "mdw400l-v7"}, {6, 8, "mdw400l-v8"}};
    // Each seed is skipped when the model has no selector for the block, the selector does not fit
    // in one byte, or the block gives no section.
    for (const auto& m : models) {
        std::unique_ptr<CSchema> schema(KtsFuzzLoadModel(m.model, m.mainVersion));
        for (const auto& [id, item] : schema->GetDataItems()) {
            const int selector = KtsFuzzSectionSelector(m.model, m.mainVersion, id);
            const Bytes section = SeedSection(*item);
            if (selector < 0 || selector > 0xFF || section.empty()) continue;
            // Byte 0 is the selector, followed by the section bytes.
            Bytes seed{static_cast<uint8_t>(selector)};
            seed.insert(seed.end(), section.begin(), section.end());
            Seed("Section", std::string(m.name) + "-" + Mb(id) + ".bin", seed);
        }
    }
}

// ------------------------------------------------------ configuration images

struct Port {
    // Written as four 16-bit little-endian values in this order.
    int physical, second, index, kind;
};
struct Slot {
    int number, card;
    std::vector<Port> ports;
};
struct Cabinet {
    int number;
    std::vector<Slot> slots;
};

// Layout: cabinet count; per cabinet its number and slot count; per slot its number, card and port
// count; per port four 16-bit values. Counts and numbers keep only their low 8 bits. A 4-byte
// little-endian body length goes in front: no cabinet gives 01 00 00 00 00.
Bytes ConfigImage(const std::vector<Cabinet>& cabinets) {
    Bytes body{static_cast<uint8_t>(cabinets.size())};
    auto put16 = [&](int value) {
        body.push_back(static_cast<uint8_t>(value));
        body.push_back(static_cast<uint8_t>(value >> 8));
    };
    for (const Cabinet& cabinet : cabinets) {
        body.push_back(static_cast<uint8_t>(cabinet.number));
        body.push_back(static_cast<uint8_t>(cabinet.slots.size()));
        for (const Slot& slot : cabinet.slots) {
            body.push_back(static_cast<uint8_t>(slot.number));
            body.push_back(static_cast<uint8_t>(slot.card));
            body.push_back(static_cast<uint8_t>(slot.ports.size()));
            for (const Port& port : slot.ports) {
                put16(port.physical);
                put16(port.second);
                put16(port.index);
                put16(port.kind);
            }
        }
    }
    Bytes image(4, 0);
    Put32(image, 0, static_cast<uint32_t>(body.size()));
    image.insert(image.end(), body.begin(), body.end());
    return image;
}

// Byte 0 of a configuration input: byte order, block, system id.
uint8_t Control(int little, int which, int systemId) {
    // Bit 0 is the byte order, bit 1 the block and bits 2 to 7 the system id; Control(1, 1, 2) = 1
    // | 2 | 8 = 11.
    return static_cast<uint8_t>((little & 1) | ((which & 1) << 1) | ((systemId & 0x3F) << 2));
}

void ConfigSeeds() {
    const struct {
        int which;
        int model;
        int mainVersion;
        const char* name;
    } models[] = {{0, 4, 5, "mdw100-v5"}, {1, 6, 8, "mdw400l-v8"}};
    for (const auto& m : models) {
        std::unique_ptr<CSchema> schema(KtsFuzzLoadModel(m.model, m.mainVersion));
        // The configuration block is item 2 of each model.
        auto* block = dynamic_cast<CConfigID*>(schema->FindDataItem(2));
        if (!block) KtsFuzzFail("seeds", "a bundled model has no configuration block");
        for (int key : block->ConfigKeys()) {
            const CConfigData* config = block->FindConfig(key);
            // Keys above 0x3F are skipped because the system id has only six bits in the control
            // byte.
            if (!config || key > 0x3F) continue;
            // Each configuration is written in both byte orders, giving a -little.bin and a
            // -big.bin seed.
            for (int little : {1, 0}) {
                Bytes seed{Control(little, m.which, key)};
                const Bytes image = CConfigID::BuildImage(*config, little);
                seed.insert(seed.end(), image.begin(), image.end());
                Seed("ConfigImage",
                     std::string(m.name) + "-system" + std::to_string(key) +
                         (little ? "-little.bin" : "-big.bin"),
                     seed);
            }
        }
    }
    // Ports numbered from 1 with the given indexes and kind, second value 0: tel({5, 6}, 0) gives
    // {1, 0, 5, 0} and {2, 0, 6, 0}.
    auto tel = [](std::vector<int> indexes, int kind) {
        std::vector<Port> ports;
        for (size_t i = 0; i < indexes.size(); ++i)
            ports.push_back({static_cast<int>(i) + 1, 0, indexes[i], kind});
        return ports;
    };
    const struct {
        const char* name;
        std::vector<Cabinet> image;
    } cases[] = {
        {"no-cabinet", {}},
        {"cabinets-1-1", {{1, {{1, 0, {}}}}, {1, {{1, 0, {}}}}}},
        {"cabinets-2-2", {{2, {}}, {2, {}}}},
        {"slots-1-1", {{1, {{1, 0, {}}, {1, 40, tel({3}, 0)}}}}},
        {"physical-1-1-3", {{1, {{1, 40, {{1, 0, 10, 0}, {1, 0, 11, 0}, {3, 0, 12, 0}}}}}}},
        {"telephone-index-twice", {{1, {{1, 40, tel({5, 6}, 0)}, {2, 40, tel({7, 5}, 0)}}}}},
        {"trunk-index-twice", {{1, {{1, 41, tel({1, 2}, 1)}, {2, 41, tel({2, 3}, 1)}}}}},
        {"port-kind-2", {{1, {{1, 45, tel({9, 9}, 2)}}}}},
        {"three-cabinets",
         {{1, {{1, 40, tel({1, 2}, 0)}, {2, 41, tel({1}, 1)}}},
          {2, {{1, 44, tel({3, 4, 5}, 0)}}},
          {3, {{1, 49, tel({6}, 0)}}}}},
    };
    for (const auto& c : cases) {
        const Bytes image = ConfigImage(c.image);
        for (int which : {0, 1}) {
            // Each hand-made image is always little-endian and written twice: block bit 0 with
            // system id 0 (-single), and block bit 1 with system id 2 (-linked).
            Bytes seed{Control(1, which, which ? 2 : 0)};
            seed.insert(seed.end(), image.begin(), image.end());
            Seed("ConfigImage", std::string(c.name) + (which ? "-linked.bin" : "-single.bin"),
                 seed);
        }
    }
}

// -------------------------------------------------------------- schema files

void SchemaSeeds() {
    // Every .xml file below the models folder, sorted so names and order stay the same from run to
    // run.
    const fs::path models = KtsFuzzModelsDir();
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(models))
        if (entry.is_regular_file() && entry.path().extension() == ".xml")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        std::string name = fs::relative(file, models).string();
        // Folder separators become underscores, so a file two folders down gets a flat name such
        // as A_B_file.xml.
        for (char& c : name)
            if (c == '/') c = '_';
        const Bytes bytes = ReadBytes(file);
        // Files larger than kMaxSeedBytes are left out.
        if (bytes.size() <= kMaxSeedBytes) Seed("SchemaFile", name, bytes);
    }
}

// ------------------------------------------------------------- string stores

void StringStoreSeeds() {
    // Copies of the bundled stores; a missing file gives an empty seed.
    Seed("StringStore", "strings.txt", ReadBytes(KtsFuzzModelsDir() + "strings.txt"));
    Seed("StringStore", "settings.txt", ReadBytes(KtsFuzzModelsDir() + "settings.txt"));
    // Comments, blank and whitespace-only lines, escapes, a line without '=', an empty key, a
    // duplicate key, CR line ends and a last line without a newline.
    Seed("StringStore", "escapes.txt",
         Text("# comment\n   # indented comment = no entry\n\n \t\nPLAIN=Hello\r\n"
              "  SPACED\t =  kept  \nESC=a\\nb\\tc\\\\d\nODD=\\q\\x\\\nNO_EQUALS\n=empty key\n"
              "DUP=first\nDUP=second\r\nEQ=a=b=c\nEMPTY=\nCR=a\rb\r\nLAST=no newline"));
    Seed("StringStore", "encodings.txt",
         Text("\xEF\xBB\xBF"
              "BOM_FIRST=after a byte-order mark\n"
              "BAD=x\xFFy\xE2\x82z\xC0\xAFw\xED\xA0\x80!\n"
              "GOOD=Z\xC3\xBCrich \xE2\x82\xAC \xF0\x9F\x98\x80\n"
              "NUL=a\0b\n"
              "\xF4\x90\x80\x80KEY=above the last code point\n"));
    // Values with many conversion kinds, positional and oversized arguments, paths that climb out
    // of folders, and numbers outside int range or followed by other characters.
    Seed("StringStore", "formats.txt",
         Text("IDS_PKG_ARG_WRONG_DATA_SIZE=%d %d %d %d %s\n"
              "IDS_PKG_ARG_INVALID_FILE=%1$s %1$s %2$s %99$d\n"
              "IDS_GEN_ARG_FILE_OPEN_FAILED=%-300s|%.2s|%*d|%n|%f|%lld|%c|%%|%\n"
              "IDS_PKG_DUPLICATE_CABINET_NUMBER=%0999999999d %x %X %o %u %i\n"
              "IDS_PKG_SPECIFICATION_FORMAT=%3$s/%4$s/v%1$d/%2$d/%5$s.xml\n"
              "IDS_RESOURCE_MODEL_STRING_4=../../MDW-100\n"
              "IDS_SCHEMA_COUNTRY_1=%s\n"
              "IDS_DEBUG_FLAG=-2147483649\n"
              "IDS_SYSTEM_DATA_LIST_MAX=99999999999999999999\n"
              "IDS_ITEM_DATA_LIST_MAX= 12abc\n"
              "IDS_DEBUG_LOGFILE=../outside.log\n"));
    Seed("StringStore", "file-specifications.txt",
         Text("IDS_BALTIC_FILE_SPECIFICATION=short\n"
              "IDS_HARBOR_FILE_SPECIFICATION=\n"
              "IDS_MEADOW_FILE_SPECIFICATION=\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"
              "\xE2\x82\xAC\xE2\x82\xAC\n"
              "IDS_GARNET_FILE_SPECIFICATION=GARNET DATA FILE VERSION 1.0 AND MORE\n"));
    // An empty store.
    Seed("StringStore", "empty.txt", {});
}

} // namespace

int main(int argc, char** argv) {
    // Exit code 2 when the folder argument is missing or extra arguments are given.
    if (argc != 2) {
        std::fprintf(stderr, "usage: ktspkg_fuzz_seeds OUTPUT_FOLDER\n");
        return 2;
    }
    g_root = argv[1];
    KtsFuzzUseBundledModels();
    DataFileSeeds();
    // The string store is reloaded from the bundled folder again before the remaining seeds,
    // because DataFileSeeds destroyed the API between its loads.
    KtsFuzzUseBundledModels();
    SectionSeeds();
    ConfigSeeds();
    SchemaSeeds();
    StringStoreSeeds();
    std::printf("%d seed files written below %s\n", g_written, g_root.c_str());
    return 0;
}
