// A package schema file, loaded beside a fixed package specification file
// of MDW-100 v5 (model 4, country 1) that names the bundled constant tables
// and the file under test. The application folder is a temporary fixture
// folder:
//
//   MDW-100/USA/v5/package.xml   the package specification file (fixed)
//   MDW/00-constants.xml         copy of the bundled constant tables
//   MDW/fuzz-input.xml           the input (read after the constants)
//
// After the load every memory block writes, checks and reads its section,
// the default combinations are applied, and every command reads a value at
// its first and last keys and writes it back (at the first keys after
// writing a few sample values). Nothing is promised about what a strange
// schema means; it must only never make the library misbehave.

#include "fuzz_support.h"

#include "memory/data_id.h"
#include "platform/app_folder.h"
#include "platform/error.h"
#include "platform/string_store.h"
#include "platform/variant.h"
#include "prg/prg.h"
#include "schema/dictionary.h"
#include "schema/schema.h"
#include "schema/version.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr const char* kTarget = "SchemaFile";
// Sections larger than this are not written (a schema may declare blocks
// of up to the library's image limit).
constexpr int kMaxSectionBytes = 16 * 1024 * 1024;
// Commands exercised per input, so that one input stays quick.
constexpr int kMaxCommands = 2000;

const char kSpecification[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                              "<Package DataModelSchema=\"MDW-100/USA/v5/datamodel.xml\"\n"
                              "         DefaultFileName=\"MDW-100/USA/v5/default.dat\"\n"
                              "         RecoveryMessage=\"fuzz\">\n"
                              "  <Attr PackageSchema=\"MDW/00-constants.xml\"/>\n"
                              "  <Attr PackageSchema=\"MDW/fuzz-input.xml\"/>\n"
                              "  <Attr DefaultSlotDataMB=\"10-03\"/>\n"
                              "  <Attr MultiSlotMb=\"10-03\"/>\n"
                              "  <Attr LargeSizeMb=\"13-01\"/>\n"
                              "  <Attr InteractiveMb=\"20-01\"/>\n"
                              "  <Attr RemoteMb=\"90-26\"/>\n"
                              "  <Attr UploadEnable=\"4\"/>\n"
                              "  <Attr DownloadEnable=\"4\"/>\n"
                              "</Package>\n";

struct Fixture {
    bool ready = false;
    std::string input;
};

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteText(const std::string& path, const std::string& text) {
    KtsFuzzWriteFile(path, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

Fixture& Prepare() {
    static Fixture fixture;
    if (fixture.ready) return fixture;
    // The bundled string store names the package specification file and the model;
    // it is read before the application folder moves to the fixture.
    KtsFuzzUseBundledModels();
    const std::string constants = ReadText(KtsFuzzModelsDir() + "MDW/00-constants.xml");
    if (constants.empty()) KtsFuzzFail(kTarget, "the bundled constant tables are missing");
    const std::string root = KtsFuzzTempDir() + "schema/";
    std::filesystem::create_directories(root + "MDW-100/USA/v5");
    std::filesystem::create_directories(root + "MDW");
    WriteText(root + "MDW-100/USA/v5/package.xml", kSpecification);
    WriteText(root + "MDW/00-constants.xml", constants);
    fixture.input = root + "MDW/fuzz-input.xml";
    KtsSetAppFolder(root);
    fixture.ready = true;
    return fixture;
}

// Section of the whole block written, checked and read back.
void ExerciseSections(CDataID& item) {
    const int size = item.GetSectionSize(nullptr, 0, nullptr, 0);
    if (size < 4 || size > kMaxSectionBytes) return;
    std::vector<uint8_t> bytes(static_cast<size_t>(size), 0);
    if (item.PackSection(bytes.data(), nullptr, 0, nullptr, 0) != size) return;
    if (item.CheckSection(bytes.data(), size) < 0) return;
    item.UnpackSection(bytes.data(), 0);
}

// One value read at keys and, when that worked, written back.
// Values written besides the one read: numbers at the edges and texts of
// digits, dial characters and more characters than most fields hold.
const std::vector<CVariant>& Samples() {
    static const std::vector<CVariant> samples = {
        CVariant(0),
        CVariant(-1),
        CVariant(0x7FFFFFFF),
        CVariant(std::wstring(L"0123456789*#")),
        CVariant(std::wstring(L"192.168.0.10")),
        CVariant(std::wstring(L"12:34")),
        CVariant(std::wstring(300, L'Z')),
    };
    return samples;
}

void ExerciseValue(CSchema& schema, const std::wstring& name, int k1, int k2, int k3,
                   bool samples) {
    CVariant value;
    if (schema.AccessValue(name.c_str(), k1, k2, k3, &value, 1, 0) == 1) {
        (void)value.ToString();
        if (samples) {
            for (const CVariant& sample : Samples()) {
                CVariant copy = sample;
                schema.AccessValue(name.c_str(), k1, k2, k3, &copy, 0, 0);
            }
            // Texts converted to the value's own type, as defaults are.
            for (const wchar_t* text :
                 {L"1", L"65535", L"0123456789*#", L"2024/02/29 23:59:59", L"12:34", L"", L"-7"})
                schema.SetDefaultValue(name.c_str(), k1, k2, k3, text, nullptr);
        }
        schema.AccessValue(name.c_str(), k1, k2, k3, &value, 0, 0);
    }
    CVariant saved;
    schema.AccessValue(name.c_str(), k1, k2, k3, &saved, 1, 1);
}

void ExerciseCommands(CSchema& schema) {
    int visited = 0;
    for (const auto& [id, item] : schema.GetDataItems()) {
        const CDictionary* dictionary = item ? item->GetDictionary() : nullptr;
        if (!dictionary) continue;
        for (int i = 0; i < dictionary->GetCount() && visited < kMaxCommands; ++i, ++visited) {
            const CPRG* command = dictionary->GetItem(i);
            if (!command) continue;
            const std::wstring name = command->GetName();
            int k1 = 0, k2 = 0, k3 = 0;
            if (!schema.GetPRGKeyRange(name.c_str(), k1, k2, k3)) continue;
            ExerciseValue(schema, name, 0, 0, 0, true);
            ExerciseValue(schema, name, k1 - 1, k2 - 1, k3 - 1, false);
            ExerciseValue(schema, name, k1, 0, 0, false);
        }
    }
    CError::Instance()->SetError(0);
}

} // namespace

int KtsFuzzSchemaFile(const uint8_t* data, size_t size) {
    Fixture& fixture = Prepare();
    KtsFuzzWriteFile(fixture.input, data, size);
    CError::Instance()->SetError(0);

    tagVersionInfo info;
    info.nCountry = 1;
    info.nMainVersion = 5;
    info.nModel = 4;
    CVersion version(info);
    CSchema schema(L"Schema", L"Meadow");
    if (!schema.LoadSpecification(&version)) {
        if (!CError::Instance()->IsError()) KtsFuzzFail(kTarget, "refused without an error");
        CError::Instance()->SetError(0);
        return 0;
    }
    for (const auto& [id, item] : schema.GetDataItems())
        if (item) ExerciseSections(*item);
    CError::Instance()->SetError(0);
    schema.PostLoad();
    CError::Instance()->SetError(0);
    ExerciseCommands(schema);
    return 0;
}
