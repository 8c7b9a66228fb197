/*
 * Writes a synthetic package model as XML files and builds the data sections and one-block data
 * images that fill its section-fed memory blocks. WriteGeneratedModel lays out the kinds in id
 * order, writes a constants part, a fixed base part and block parts of fifty descriptors each,
 * then a package specification listing every part. It returns a GeneratedModel recording each
 * block's id, kind, persistence, size and command names. The three section builders turn those
 * records into zero-filled sections, which WriteSingleBlockImage wraps in a header and CRC;
 * UseGeneratedModel points the application at the written package and UseBundledModels clears the
 * folder again.
 */
#include "model_generator.h"

#include "handlers/data_file.h"
#include "platform/app_folder.h"
#include "platform/string_store.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// One record layout per codec family, cycled through the dictionaries: the
// K3 items of a record of `stride` bytes. Every element's value can be read
// and written through the API with plain numbers, digit texts, byte strings
// and dates and times.
struct CommandShape {
    // XML of the record's elements, inserted verbatim inside each PRG.
    const char* body;
    // Bytes of one record; each shape's element offsets and sizes end at it, e.g. Byte at 0, Word
    // at 1 and DWord at 3 end at 7.
    int stride;
    // Number of elements in body, written as the PRG's K3.
    int k3;
};

// Nine shapes; block id plus command position picks one, so neighbouring commands and neighbouring
// blocks use different codecs.
const CommandShape kShapes[] = {
    // integers of one, two and four bytes
    {R"(<Byte Name="0" Ofs="0"/><Word Name="1" Ofs="1"/><DWord Name="2" Ofs="3"/>)", 7, 3},
    // text, NUL padded
    {R"(<Ascii Size="12"/>)", 12, 1},
    // dial digits, low nibble first
    {R"(<DialData Size="8"/>)", 8, 1},
    // bit fields and packed BCD
    {R"(<Bit Name="0" Ofs="0" Size="1" Shift="0"/><Bit Name="1" Ofs="0" Size="3" Shift="1"/><ByteBCD Name="2" Ofs="1"/>)",
     2, 3},
    // time of day and date
    {R"(<HourMin Name="0" Ofs="0"/><YearMonthDay Name="1" Ofs="2"/>)", 6, 2},
    // text, blank padded
    {R"(<AsciiBlank Size="16"/>)", 16, 1},
    // date and time, time with seconds, day and time
    {R"(<ByteYearMonthDayHourMinSec Name="0" Ofs="0"/><HourMinSec Name="1" Ofs="6"/><DayHourMin Name="2" Ofs="9"/>)",
     12, 3},
    // raw bytes and dial digits, high nibble first
    {R"(<ByteArray Name="0" Ofs="0" Size="6"/><DialData4315 Name="1" Ofs="6" Size="6"/>)", 12, 2},
    // short dates and times
    {R"(<MonthDay Name="0" Ofs="0"/><MinHour Name="1" Ofs="2"/><ByteYearMonthDay Name="2" Ofs="4"/>)",
     7, 3},
};

// Two-digit groups from the running command number: 0 gives 10-00 and 1234 gives 22-34; the first
// group keeps growing, so distinct indices give distinct names.
std::string CommandName(int index) {
    char name[16];
    std::snprintf(name, sizeof name, "%02d-%02d", 10 + index / 100, index % 100);
    return name;
}

// Four-character names of the live values of a DynamicSystemID.
std::string DynamicName(int index) {
    // index % 1000 keeps names at four characters, the width DynamicSystemSection stores per name;
    // index 1234 gives D234, so names repeat after 1000 dynamic commands.
    char name[16];
    std::snprintf(name, sizeof name, "D%03d", index % 1000);
    return name;
}

// Attributes of every generated descriptor except DynamicSystem ones.
const char* const kFlags =
    R"( Persistent="yes" DefaultPersistent="yes" UploadPersistent="yes" VerifyPersistent="yes")";
// A DynamicSystemID section is only ever read (from the system), never
// written, so such a block cannot be part of a saved database: a saved
// section would be empty and the load would take the next block's bytes
// for it.
const char* const kReadOnlyFlags =
    R"( Persistent="no" DefaultPersistent="no" UploadPersistent="no" VerifyPersistent="no")";

// Little-endian: 0x01020304 is stored as 04 03 02 01 from at onward; out must already hold at + 4
// bytes.
void Put32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}
// Low 16 bits only, little-endian, so a count above 65535 loses its high bits.
void Put16(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    out[at] = static_cast<uint8_t>(value);
    out[at + 1] = static_cast<uint8_t>(value >> 8);
}

// How a command repeats its record.
enum class Repeat { K1, K2, Single };

} // namespace

// Both the version record and plain data are DataID elements; the trailing return covers values
// outside the enumerators.
const char* GeneratedKindName(GeneratedKind kind) {
    switch (kind) {
    case GeneratedKind::Version:
        return "DataID";
    case GeneratedKind::Config:
        return "ConfigID";
    case GeneratedKind::Data:
        return "DataID";
    case GeneratedKind::System:
        return "SystemID";
    case GeneratedKind::DynamicSystem:
        return "DynamicSystemID";
    case GeneratedKind::SystemKey:
        return "SystemKeyID";
    case GeneratedKind::Port:
        return "PortID";
    case GeneratedKind::User:
        return "UserID";
    case GeneratedKind::Maintenance:
        return "MaintenanceID";
    case GeneratedKind::BalticMaintenance:
        return "BalticMaintenanceID";
    }
    return "DataID";
}

// folder must be non-empty, since back() is read; a missing trailing slash is added so the later
// paths join.
GeneratedModel WriteGeneratedModel(const std::string& folder, const GeneratedModelOptions& o) {
    namespace fs = std::filesystem;
    GeneratedModel model;
    model.options = o;
    model.folder = folder.back() == '/' ? folder : folder + "/";
    const std::string& root = model.folder;
    fs::create_directories(root + "GEN/USA/v1");
    fs::create_directories(root + "GEN/parts");
    // Records per block of port and user descriptors: entriesPerCommand divided by
    // blocksPerPortBlock, at least 1, with the divisor clamped to 1 first; e.g. 100 and 8 give 12.
    const int portEntries = std::max(1, o.entriesPerCommand / std::max(1, o.blocksPerPortBlock));

    // The kinds in id order: the version record, the configuration, the
    // kinds whose blocks come from data sections (their ids stay below 256,
    // the largest single-block data kind), then the bulk.
    std::vector<GeneratedKind> kinds = {GeneratedKind::Version, GeneratedKind::Config};
    // blocksPerSpecialKind descriptors of each section-fed kind and of SystemKey follow the two
    // fixed ones.
    for (GeneratedKind k : {GeneratedKind::Maintenance, GeneratedKind::BalticMaintenance,
                            GeneratedKind::DynamicSystem, GeneratedKind::SystemKey})
        for (int i = 0; i < o.blocksPerSpecialKind; ++i)
            kinds.push_back(k);
    const GeneratedKind bulk[] = {GeneratedKind::Data, GeneratedKind::System, GeneratedKind::Port,
                                  GeneratedKind::User};
    // Bulk kinds repeat Data, System, Port, User until memoryBlocks descriptors exist; if the
    // fixed and special kinds already reach that number, no bulk is added.
    for (int i = 0; static_cast<int>(kinds.size()) < o.memoryBlocks; ++i)
        kinds.push_back(bulk[i % 4]);

    std::vector<std::string> partFiles;
    // Records each part's path relative to root for the specification and opens it; the streams in
    // the braced blocks below close at their end, which flushes them.
    auto part = [&](const std::string& name) {
        partFiles.push_back("GEN/parts/" + name);
        return std::ofstream(root + partFiles.back());
    };
    {
        std::ofstream constants = part("00-constants.xml");
        // Defines ENTRIES, PORTENTRIES, PORTS and BALTICBLOCKS, which the generated descriptors
        // refer to, plus MAXCAB and MAXSLOT used by the configuration in the base part.
        constants << "<?xml version=\"1.0\"?>\n<Constants>\n"
                  << "  <PredefinedConst NAMELEN=\"12\"/>\n"
                  << "  <PredefinedConst Id=\"" << kGeneratedModel << "\" ENTRIES=\""
                  << o.entriesPerCommand << "\" PORTENTRIES=\"" << portEntries << "\" PORTS=\""
                  << o.blocksPerPortBlock << "\" BALTICBLOCKS=\"" << o.balticBlocks
                  << "\" MAXCAB=\"2\" MAXSLOT=\"6\"/>\n</Constants>\n";
    }
    {
        std::ofstream base = part("01-base.xml");
        base << R"(<?xml version="1.0"?>
<Schema>
  <DataID Name="1" Persistent="yes" DefaultPersistent="yes" UploadPersistent="yes" VerifyPersistent="no">
    <Dictionary Name="VERSION">
      <PRG Name="VER" Id="1" Size="24" K3="5">
        <Ascii Name="0" Ofs="1" Size="9"/>
        <Ascii Name="1" Ofs="10" Size="9"/>
        <Byte Name="2" Ofs="0"/>
        <DWord Name="3" Ofs="19"/>
        <Byte Name="4" Ofs="23"/>
      </PRG>
    </Dictionary>
  </DataID>
  <ConfigID Name="2" Persistent="yes" DefaultPersistent="yes" UploadPersistent="yes" VerifyPersistent="yes"
            NumCabinet="MAXCAB" NumSlot="MAXSLOT" NumSlot1="MAXSLOT"
            BeginNumSlot="0" BeginNumSlot1="MAXSLOT" NumSlotPerCab="MAXSLOT" OptSlotAddNum="12"
            OptSlotMinCab0="1" OptSlotMaxCab0="2" OptSlotMinCab1="0" OptSlotMaxCab1="0"
            OptBeginSlotCab0="13" OptEndSlotCab0="14" OptBeginSlotCab1="0" OptEndSlotCab1="0"
            BasicBeginSlotCab0="1" BasicEndSlotCab0="6" BasicBeginSlotCab1="7" BasicEndSlotCab1="12"
            LabelDelMinCab0="2" LabelDelMaxCab0="6" LabelDelMinCab1="7" LabelDelMaxCab1="12"
            ReadOnlySlot="0">
    <ConvertInfo Name="0" toId="0" count="0" toCount="0"/>
    <ConvertInfo Name="40" toId="40" count="8" toCount="8"/>
    <ConvertInfo Name="41" toId="41" count="4" toCount="4"/>
  </ConfigID>
</Schema>
)";
        // Records for the fixed ids 1 and 2: the version record is 24 bytes with the single
        // command VER, the configuration has no commands and size 0.
        model.blocks.push_back({1, GeneratedKind::Version, true, 24, {"VER"}});
        model.blocks.push_back({2, GeneratedKind::Config, true, 0, {}});
    }

    int command = 0;
    int dynamicCommand = 0;
    constexpr int kBlocksPerFile = 50;
    std::ofstream out;
    // b indexes kinds and starts after the two fixed ids; the block id is b + 1, so kinds[2] gets
    // id 3.
    for (size_t b = 2; b < kinds.size(); ++b) {
        // Every fiftieth descriptor closes the current part with its end tag and starts
        // blocks-NNN.xml, numbered from 000.
        if ((b - 2) % kBlocksPerFile == 0) {
            if (out.is_open()) out << "</Schema>\n";
            char name[32];
            std::snprintf(name, sizeof name, "blocks-%03zu.xml", (b - 2) / kBlocksPerFile);
            out = part(name);
            out << "<?xml version=\"1.0\"?>\n<Schema>\n";
        }
        const GeneratedKind kind = kinds[b];
        GeneratedBlock block;
        block.id = static_cast<int>(b) + 1;
        block.kind = kind;
        // Only DynamicSystem blocks get the read-only flags.
        block.persistent = kind != GeneratedKind::DynamicSystem;
        const std::string id = std::to_string(block.id);
        Repeat repeat = Repeat::K1;
        out << "  <" << GeneratedKindName(kind) << " Name=\"" << id << "\"";
        switch (kind) {
        case GeneratedKind::Port:
        case GeneratedKind::User:
            out << " MinBlock=\"0\" MaxBlock=\"PORTS\"";
            repeat = Repeat::K2;
            break;
        case GeneratedKind::Maintenance:
        case GeneratedKind::BalticMaintenance:
        case GeneratedKind::DynamicSystem:
            repeat = Repeat::Single;
            break;
        default:
            break;
        }
        out << (block.persistent ? kFlags : kReadOnlyFlags) << ">\n";
        std::string indent = "    ";
        // A SystemKey descriptor holds its dictionary inside a DataID of the same name, one level
        // deeper.
        if (kind == GeneratedKind::SystemKey) {
            out << "    <DataID Name=\"" << id << "\">\n";
            indent += "  ";
        }
        out << indent << "<Dictionary Name=\"G" << id << "\">\n";
        for (int c = 0; c < o.commandsPerBlock; ++c) {
            // Dynamic commands have their own counter, so the other commands are numbered
            // contiguously across all blocks.
            const int n = kind == GeneratedKind::DynamicSystem ? dynamicCommand++ : command++;
            const CommandShape& shape = kShapes[(c + block.id) % std::size(kShapes)];
            const std::string name =
                kind == GeneratedKind::DynamicSystem ? DynamicName(n) : CommandName(n);
            block.commands.push_back(name);
            // PRG ids restart at 1000 in every block, so they are unique only within one
            // dictionary.
            out << indent << "  <PRG Name=\"" << name << "\" Id=\"" << 1000 + c << "\"";
            switch (repeat) {
            case Repeat::K1:
                out << " K1=\"ENTRIES\" K1S=\"" << shape.stride << "\"";
                // blockSize sums the bytes of one block; for K1 commands that is entries times
                // stride, e.g. 100 entries of a 7-byte shape add 700.
                block.blockSize += o.entriesPerCommand * shape.stride;
                break;
            case Repeat::K2:
                out << " K2=\"PORTENTRIES\" K2S=\"" << shape.stride << "\"";
                block.blockSize += portEntries * shape.stride;
                break;
            case Repeat::Single:
                out << " Size=\"" << shape.stride << "\"";
                // A Baltic command's K1 counts blocks, so the block size adds one record and
                // BalticMaintenanceSection multiplies by the block count.
                if (kind == GeneratedKind::BalticMaintenance) out << " K1=\"BALTICBLOCKS\"";
                block.blockSize += shape.stride;
                break;
            }
            out << " K3=\"" << shape.k3 << "\">" << shape.body << "</PRG>\n";
        }
        out << indent << "</Dictionary>\n";
        if (kind == GeneratedKind::SystemKey) out << "    </DataID>\n";
        out << "  </" << GeneratedKindName(kind) << ">\n";
        model.commandCount += o.commandsPerBlock;
        model.blocks.push_back(std::move(block));
    }
    if (out.is_open()) out << "</Schema>\n";
    // Closed before the sizes are read below, so the last part's buffered text is on disk.
    out.close();

    model.specificationFile = root + "GEN/USA/v1/package.xml";
    {
        std::ofstream spec(model.specificationFile);
        spec << "<?xml version=\"1.0\"?>\n<Package>\n";
        for (const std::string& file : partFiles)
            spec << "  <Attr PackageSchema=\"" << file << "\"/>\n";
        spec << "</Package>\n";
    }
    model.schemaFiles.push_back(model.specificationFile);
    // The specification keeps creation order; schemaFiles lists the specification first, then the
    // parts in name order, and schemaBytes totals their sizes.
    std::sort(partFiles.begin(), partFiles.end());
    for (const std::string& file : partFiles)
        model.schemaFiles.push_back(root + file);
    for (const std::string& file : model.schemaFiles)
        model.schemaBytes += fs::file_size(file);
    // VER sits in the base part, outside every generated block.
    model.commandCount += 1; // VER
    return model;
}

// A 4-byte length, a 2-byte block count, then blocks * blockSize zero bytes; the length excludes
// its own 4 bytes. Example: 3 blocks of 100 bytes give length 302 in a 306-byte section.
std::vector<uint8_t> MaintenanceSection(int blocks, int blockSize) {
    const size_t length = 2 + static_cast<size_t>(blocks) * blockSize;
    std::vector<uint8_t> section(4 + length, 0);
    Put32(section, 0, static_cast<uint32_t>(length));
    Put16(section, 4, static_cast<uint32_t>(blocks));
    return section;
}

// A 4-byte length, a 1-byte block count, the numbers 0..blocks-1 one byte each, then zeros for the
// rest. Example: 4 blocks of 10 bytes give length 45 and bytes 0, 1, 2, 3 at offsets 5 to 8 of a
// 49-byte section.
std::vector<uint8_t> BalticMaintenanceSection(int blocks, int blockSize) {
    const size_t length = 1 + static_cast<size_t>(blocks) * (blockSize + 1);
    std::vector<uint8_t> section(4 + length, 0);
    Put32(section, 0, static_cast<uint32_t>(length));
    section[4] = static_cast<uint8_t>(blocks);
    for (int i = 0; i < blocks; ++i)
        section[5 + i] = static_cast<uint8_t>(i);
    return section;
}

// A 4-byte length, a 2-byte command count, one 4-byte slot per command name, then blockSize zero
// bytes; names are copied up to four characters and shorter ones keep the zero fill.
std::vector<uint8_t> DynamicSystemSection(const GeneratedBlock& block) {
    const size_t n = block.commands.size();
    const size_t length = 2 + 4 * n + static_cast<size_t>(block.blockSize);
    std::vector<uint8_t> section(4 + length, 0);
    Put32(section, 0, static_cast<uint32_t>(length));
    Put16(section, 4, static_cast<uint32_t>(n));
    for (size_t i = 0; i < n; ++i)
        for (size_t c = 0; c < 4 && c < block.commands[i].size(); ++c)
            section[6 + 4 * i + c] = static_cast<uint8_t>(block.commands[i][c]);
    return section;
}

// The image is header, section, CRC, and WriteHeader must fill exactly kHeaderSize bytes;
// AppendCrc is given the length of everything before the CRC. Returns false on a header or CRC
// failure or a failed write, and the file may then be partly written.
bool WriteSingleBlockImage(const std::string& file, int model, int mbId,
                           const std::vector<uint8_t>& section) {
    std::vector<uint8_t> image(KtsDataImage::kHeaderSize + section.size() + KtsDataImage::kCrcSize);
    if (KtsDataImage::WriteHeader(image.data(), KtsDataImage::kHeaderSize, model, mbId, 0) !=
        KtsDataImage::kHeaderSize)
        return false;
    std::copy(section.begin(), section.end(), image.begin() + KtsDataImage::kHeaderSize);
    const int length = static_cast<int>(image.size()) - KtsDataImage::kCrcSize;
    if (!KtsDataImage::AppendCrc(image.data(), static_cast<int>(image.size()), length))
        return false;
    std::ofstream stream(file, std::ios::binary);
    stream.write(reinterpret_cast<const char*>(image.data()),
                 static_cast<std::streamsize>(image.size()));
    return static_cast<bool>(stream);
}

// Maps the generated model code to the name GEN, the folder WriteGeneratedModel writes under, and
// points the application folder at the package root.
void UseGeneratedModel(const std::string& folder) {
    CStringWareHouse::Instance()->SetString(
        L"IDS_RESOURCE_MODEL_STRING_" + std::to_wstring(kGeneratedModel), L"GEN");
    KtsSetAppFolder(folder);
}

// Clears the application folder; the GEN string set by UseGeneratedModel stays in the store.
void UseBundledModels() {
    KtsSetAppFolder("");
}
