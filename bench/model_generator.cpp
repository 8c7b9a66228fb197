#include "model_generator.h"

#include "platform/app_folder.h"
#include "platform/string_store.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// One command per codec family, cycled through the dictionary: the K3 items
// of a command are laid out in one K1 record of `stride` bytes.
struct CommandShape {
    const char* body;
    int stride;
    int k3;
};

const CommandShape kShapes[] = {
    {R"(<Byte Name="0" Ofs="0"/><Word Name="1" Ofs="1"/><DWord Name="2" Ofs="3"/>)", 7, 3},
    {R"(<Ascii Size="12"/>)", 12, 1},
    {R"(<DialData Size="8"/>)", 8, 1},
    {R"(<Bit Name="0" Ofs="0" Size="1" Shift="0"/><Bit Name="1" Ofs="0" Size="3" Shift="1"/><ByteBCD Name="2" Ofs="1"/>)",
     2, 3},
    {R"(<HourMin Name="0" Ofs="0"/><YearMonthDay Name="1" Ofs="2"/>)", 6, 2},
};

std::string CommandName(int index) {
    char name[16];
    std::snprintf(name, sizeof name, "%02d-%02d", 10 + index / 100, index % 100);
    return name;
}

} // namespace

std::string WriteGeneratedModel(const std::string& folder, const GeneratedModelOptions& o) {
    namespace fs = std::filesystem;
    const std::string root = folder.back() == '/' ? folder : folder + "/";
    fs::create_directories(root + "GEN/USA/v1");
    fs::create_directories(root + "GEN/parts");
    {
        std::ofstream spec(root + "GEN/USA/v1/package.xml");
        spec << "<?xml version=\"1.0\"?>\n<Package>\n"
             << "  <Attr PackageSchema=\"GEN/parts/00-constants.xml\"/>\n";
        for (int f = 0; f < (o.memoryBlocks + 49) / 50; ++f)
            spec << "  <Attr PackageSchema=\"GEN/parts/blocks-" << (f < 10 ? "0" : "") << f
                 << ".xml\"/>\n";
        spec << "</Package>\n";
    }
    {
        std::ofstream constants(root + "GEN/parts/00-constants.xml");
        constants << "<?xml version=\"1.0\"?>\n<Schema>\n  <PredefinedConst Name=\"gen\" Id=\""
                  << kGeneratedModel << "\" ENTRIES=\"" << o.entriesPerCommand
                  << "\"/>\n</Schema>\n";
    }
    int command = 0;
    for (int f = 0; f * 50 < o.memoryBlocks; ++f) {
        std::ofstream out(root + "GEN/parts/blocks-" + (f < 10 ? "0" : "") + std::to_string(f) +
                          ".xml");
        out << "<?xml version=\"1.0\"?>\n<Schema>\n";
        for (int b = f * 50; b < std::min(o.memoryBlocks, (f + 1) * 50); ++b) {
            const int id = 100 + b;
            out << "  <SystemID Name=\"" << id
                << "\" Persistent=\"yes\" DefaultPersistent=\"yes\" UploadPersistent=\"yes\""
                   " VerifyPersistent=\"yes\">\n    <Dictionary Name=\"G"
                << id << "\">\n";
            for (int c = 0; c < o.commandsPerBlock; ++c, ++command) {
                const CommandShape& shape = kShapes[command % std::size(kShapes)];
                out << "      <PRG Name=\"" << CommandName(command) << "\" Id=\""
                    << 1000 + command << "\" K1=\"ENTRIES\" K1S=\"" << shape.stride
                    << "\" K3=\"" << shape.k3 << "\">" << shape.body << "</PRG>\n";
            }
            out << "    </Dictionary>\n  </SystemID>\n";
        }
        out << "</Schema>\n";
    }
    return root;
}

void UseGeneratedModel(const std::string& folder) {
    CStringWareHouse::Instance()->SetString(
        L"IDS_RESOURCE_MODEL_STRING_" + std::to_wstring(kGeneratedModel), L"GEN");
    KtsSetAppFolder(folder);
}

void UseBundledModels() { KtsSetAppFolder(""); }
