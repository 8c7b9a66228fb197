// Whole databases of the bundled models through the API: new, save, load,
// peek version, import, file verify, and refused files.
#include "api/package_api.h"
#include "handlers/data_file.h"
#include "handlers/default_database.h"
#include "memory/data_id.h"
#include "platform/app_folder.h"
#include "platform/error.h"
#include "platform/request.h"
#include "platform/string_store.h"
#include "platform/variant.h"
#include "schema/schema.h"
#include "schema/version.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// One parameter set: the model number, the main version, and the folder under the models directory
// that holds its shipped default database.
struct Model {
    int model;
    int mainVersion;
    const char* folder;
};

// Model 6 is listed twice so the same folder is tested with versions 7 and 8; the tests are named
// model4_v5, model6_v7 and model6_v8.
const Model kModels[] = {{4, 5, "MDW-100"}, {6, 7, "MDW-400L"}, {6, 8, "MDW-400L"}};

// Key of the error held by the shared CError instance.
std::wstring Key() {
    return CError::Instance()->GetError();
}

// The whole file as bytes; empty when it cannot be opened.
std::vector<uint8_t> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes the bytes to the file, replacing any old content.
void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// The current images of every descriptor, to show that nothing changed.
std::vector<std::vector<uint8_t>> Snapshot(CSchema* schema) {
    // One vector per data item, in the order GetDataItems yields them, so two snapshots compare
    // equal only if every item's block bytes match.
    std::vector<std::vector<uint8_t>> images;
    for (const auto& [id, item] : schema->GetDataItems()) {
        std::vector<uint8_t> bytes;
        CDataID* d = item;
        // The item's image mode is set to 0 while its blocks are read and restored afterwards, so
        // taking a snapshot leaves the mode as it was. Blocks without a start pointer add no
        // bytes.
        const int mode = d->GetImageMode();
        d->SetImageMode(0);
        for (int b = 0; b < d->GetBlockCount(); ++b) {
            CBlock* block = d->GetBlock(b);
            if (block && block->GetStart())
                bytes.insert(bytes.end(), block->GetStart(),
                             block->GetStart() + block->GetLength());
        }
        d->SetImageMode(mode);
        images.push_back(std::move(bytes));
    }
    return images;
}

class DatabaseFileTest : public ::testing::TestWithParam<Model> {
  protected:
    void SetUp() override {
        // One folder per process, shared by the tests of a run and removed in each TearDown.
        dir = fs::temp_directory_path() / ("ktspkg_db_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        // Every test works on the parameter's model and main version, with nCountry 1.
        info.nCountry = 1;
        info.nMainVersion = GetParam().mainVersion;
        info.nModel = GetParam().model;
        api = CPackageAPI::Instance();
    }
    void TearDown() override {
        CPackageAPI::Destroy();
        // Some tests put IDS_DEBUG_FLAG straight into the store; removing it keeps that setting
        // out of the next test.
        CStringWareHouse::Instance()->RemoveString(L"IDS_DEBUG_FLAG");
        CError::Instance()->SetError(0);
        fs::remove_all(dir);
    }
    // Sends one data request with the given operation number and file. The mbs and items lists are
    // passed as pointer and count, so an empty list gives a count of 0. The wide name is kept in a
    // local so its buffer lives until HandleRequest returns.
    int Run(int operation, const fs::path& file, std::vector<int> mbs = {},
            std::vector<int> items = {}) {
        const std::wstring name = file.wstring();
        CDataRequest r(operation, name.c_str(), &info, mbs.data(), static_cast<int>(mbs.size()),
                       items.data(), static_cast<int>(items.size()));
        return api->HandleRequest(&r);
    }
    // A request with operation 21 and no file; the tests call it first and again whenever they
    // need to start over.
    int New() {
        CDataRequest r(21, nullptr, &info, nullptr, 0, nullptr, 0);
        return api->HandleRequest(&r);
    }
    CSchema* Primary() { return api->PrimarySchema(); }
    void Set(const wchar_t* prg, int k1, int k2, int k3, CVariant value) {
        // An ASSERT in a void helper returns only from the helper, so its message carries the
        // command name and the last error text to point at the failing Set.
        ASSERT_EQ(api->SetValue(prg, k1, k2, k3, &value), 1)
            << KtsNarrow(prg) << ": " << KtsNarrow(CError::Instance()->GetLastError());
    }
    CVariant Get(const wchar_t* prg, int k1, int k2, int k3) {
        CVariant v;
        // EXPECT rather than ASSERT, because the helper returns a value; on failure it returns v
        // as it was default-constructed.
        EXPECT_EQ(api->GetValue(prg, k1, k2, k3, &v), 1) << KtsNarrow(prg);
        return v;
    }

    fs::path dir;
    tagVersionInfo info;
    CPackageAPI* api = nullptr;
};

TEST_P(DatabaseFileTest, NewSetSaveLoadKeepsEveryValue) {
    ASSERT_EQ(New(), 1) << KtsNarrow(CError::Instance()->GetLastError());
    Set(L"10-29", 2, 0, 0, CVariant(std::wstring(L"SALES")));
    Set(L"10-29", 0, 0, 0, CVariant(std::wstring(L"MAIN")));
    Set(L"14-01", 1, 0, 5, CVariant(3));
    // Per-user blocks of a new database, a user other than the first among them.
    Set(L"16-02", 3, 1, 0, CVariant(std::wstring(L"HOME")));
    Set(L"16-02", 0, 2, 0, CVariant(std::wstring(L"DESK")));
    // The snapshot taken before saving is the reference the load must reproduce.
    const auto before = Snapshot(Primary());
    ASSERT_EQ(Run(18, dir / "a.dat"), 1) << KtsNarrow(CError::Instance()->GetLastError());
    ASSERT_EQ(New(), 1);
    // A fresh database must differ from the reference, otherwise the equality after loading would
    // prove nothing.
    EXPECT_NE(Snapshot(Primary()), before);
    ASSERT_EQ(Run(19, dir / "a.dat"), 1) << KtsNarrow(CError::Instance()->GetLastError());
    EXPECT_EQ(Snapshot(Primary()), before);
    EXPECT_EQ(Get(L"10-29", 2, 0, 0).ToString(), L"SALES");
    EXPECT_EQ(Get(L"14-01", 1, 0, 5).ToInt(), 3);
    EXPECT_EQ(Get(L"16-02", 3, 1, 0).ToString(), L"HOME");
    EXPECT_EQ(Get(L"16-02", 0, 2, 0).ToString(), L"DESK");

    tagVersionInfo peeked;
    // GetVersion reads the model and main version from the saved file, without loading it.
    ASSERT_EQ(api->GetVersion((dir / "a.dat").wstring().c_str(), 0, &peeked), 1);
    EXPECT_EQ(peeked.nModel, info.nModel);
    EXPECT_EQ(peeked.nMainVersion, info.nMainVersion);
}

TEST_P(DatabaseFileTest, SessionTrailerFollowsTheDebugBit) {
    ASSERT_EQ(New(), 1);
    {
        const std::wstring name = (dir / "s.dat").wstring();
        CDataRequest r(18, name.c_str(), &info, nullptr, 0, nullptr, 0);
        // One 3-byte record with id 7 is attached to the request that writes s.dat.
        r.AddSessionInfo(new CSessionInfo(7, "abc", 3, 1, 1));
        ASSERT_EQ(api->HandleRequest(&r), 1);
    }
    auto with = ReadBytes(dir / "s.dat");
    ASSERT_GT(with.size(), 18u);
    // With IDS_DEBUG_FLAG absent the file keeps its trailer and byte 16 is 0xFF; GetSessionInfo
    // then finds record 7 in the file.
    EXPECT_EQ(with[16], 0xFF);
    CSessionInfo out;
    ASSERT_EQ(api->GetSessionInfo((dir / "s.dat").wstring().c_str(), 7, &out), 1);
    EXPECT_EQ(out.Bytes(), (std::vector<uint8_t>{'a', 'b', 'c'}));

    // Once the store holds 512 for IDS_DEBUG_FLAG, the same request writes byte 16 as 1. The whole
    // file then passes CheckCrc, so it ends with its check value.
    CStringWareHouse::Instance()->SetString(L"IDS_DEBUG_FLAG", L"512");
    {
        const std::wstring name = (dir / "n.dat").wstring();
        CDataRequest r(18, name.c_str(), &info, nullptr, 0, nullptr, 0);
        r.AddSessionInfo(new CSessionInfo(7, "abc", 3, 1, 1));
        ASSERT_EQ(api->HandleRequest(&r), 1);
    }
    auto without = ReadBytes(dir / "n.dat");
    ASSERT_GT(without.size(), 22u);
    EXPECT_EQ(without[16], 1);
    EXPECT_EQ(KtsDataImage::CheckCrc(without.data(), static_cast<int>(without.size())), 1);
}

TEST_P(DatabaseFileTest, EveryPrefixIsRefusedAndChangesNothing) {
    ASSERT_EQ(New(), 1);
    Set(L"10-29", 0, 0, 0, CVariant(std::wstring(L"KEEP")));
    // The flag is set as in the previous test, so the saved file passes CheckCrc over its full
    // length.
    CStringWareHouse::Instance()->SetString(L"IDS_DEBUG_FLAG", L"512");
    ASSERT_EQ(Run(18, dir / "full.dat"), 1);
    const auto file = ReadBytes(dir / "full.dat");
    ASSERT_EQ(New(), 1);
    // The loaded database holds a different value, so any accepted prefix would change the
    // snapshot.
    Set(L"10-29", 0, 0, 0, CVariant(std::wstring(L"LOADED")));
    const auto before = Snapshot(Primary());
    // Every length below the whole file; a stride keeps the large models quick.
    const size_t step = file.size() > 40000 ? 97 : 1;
    // Every length from 0 to 63 is tried, then every 97th length for files over 40000 bytes; each
    // load must return 0 and leave the snapshot untouched.
    for (size_t n = 0; n < file.size(); n += (n < 64 ? 1 : step)) {
        WriteBytes(dir / "cut.dat", std::vector<uint8_t>(file.begin(), file.begin() + n));
        EXPECT_EQ(Run(19, dir / "cut.dat"), 0) << n;
        ASSERT_EQ(Snapshot(Primary()), before) << n;
    }
}

TEST_P(DatabaseFileTest, DamagedFilesAreRefusedWithTheirKeys) {
    ASSERT_EQ(New(), 1);
    CStringWareHouse::Instance()->SetString(L"IDS_DEBUG_FLAG", L"512");
    ASSERT_EQ(Run(18, dir / "ok.dat"), 1);
    const auto good = ReadBytes(dir / "ok.dat");
    const auto before = Snapshot(Primary());
    // A load whose file opened reports the file as invalid (locked); the
    // image check underneath names the cause.
    struct Case {
        const char* what;
        size_t offset;
        uint8_t value;
        const wchar_t* checkKey;
    } cases[] = {
        {"unknown head", 0, 'X', L"IDS_PKG_ARG_INVALID_FILE"},
        {"payload byte", 60, 0x5A, L"IDS_PKG_ARG_WRONG_CRC_SIZE"},
        {"stored check value", 1, 0x01, L"IDS_PKG_ARG_WRONG_CRC_SIZE"},
    };
    for (const auto& c : cases) {
        auto bad = good;
        // offsets below 18 count from the start; the check value from the end
        const size_t at =
            std::string(c.what) == "stored check value" ? bad.size() - c.offset : c.offset;
        // XOR flips bits in place: in the first head byte, in byte 60 of the payload, or in the
        // file's last byte, which belongs to the stored check value.
        bad[at] ^= c.value;
        WriteBytes(dir / "bad.dat", bad);
        CError::Instance()->SetError(0);
        EXPECT_EQ(Run(19, dir / "bad.dat"), 0) << c.what;
        EXPECT_EQ(Key(), L"IDS_PKG_ARG_INVALID_FILE") << c.what;
        EXPECT_NE(CError::Instance()->IsLocked(), 0) << c.what;
        // No refused load may change the primary schema.
        EXPECT_EQ(Snapshot(Primary()), before) << c.what;
        CError::Instance()->SetError(0);
        const int size = static_cast<int>(bad.size());
        // The error is cleared and the image checked directly. An unrecognised head already sets
        // its key in GetDataKind, so CheckCrc runs only for a known head.
        if (KtsDataImage::GetDataKind(bad.data(), size) >= 0) {
            EXPECT_EQ(KtsDataImage::CheckCrc(bad.data(), size), 0) << c.what;
        }
        EXPECT_EQ(Key(), c.checkKey) << c.what;
    }
}

TEST_P(DatabaseFileTest, FileToFileVerifyLogsExactlyTheDifferences) {
    ASSERT_EQ(New(), 1);
    // a.dat keeps the new database; three commands are then changed before b.dat is written.
    ASSERT_EQ(Run(18, dir / "a.dat"), 1);
    Set(L"10-29", 3, 0, 0, CVariant(std::wstring(L"DIFF")));
    Set(L"14-01", 2, 0, 0, CVariant(2));
    Set(L"20-01", 0, 0, 13, CVariant(1));
    ASSERT_EQ(Run(18, dir / "b.dat"), 1);
    CVerifyInfo differences;
    const std::wstring a = (dir / "a.dat").wstring(), b = (dir / "b.dat").wstring();
    // Operation 15 compares the two files; the logged names are sorted because the expectation
    // does not depend on their order, and exactly the three changed commands must appear.
    CVerifyRequest r(15, a.c_str(), b.c_str(), &info, nullptr, 0, nullptr, 0);
    api->Verify(&r, &differences);
    api->EndVerify();
    std::vector<std::wstring> names;
    for (size_t i = 0; i < differences.size(); ++i)
        names.push_back(differences.at(i).strName);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::wstring>{L"10-29", L"14-01", L"20-01"}));
}

TEST_P(DatabaseFileTest, RegeneratedDefaultDatabaseIsByteIdentical) {
    // The shipped file is found under the models source directory at <folder>/USA/v<main
    // version>/default.dat.
    const fs::path shipped = fs::path(KTSPKG_SOURCE_MODELS_DIR) / GetParam().folder / "USA" /
                             ("v" + std::to_string(GetParam().mainVersion)) / "default.dat";
    ASSERT_TRUE(fs::exists(shipped));
    // A freshly built default database must match the shipped one byte for byte.
    ASSERT_EQ(KtsBuildDefaultDatabase(info, (dir / "default.dat").wstring()), 1)
        << KtsNarrow(CError::Instance()->GetLastError());
    EXPECT_EQ(ReadBytes(dir / "default.dat"), ReadBytes(shipped));
}

// A data file of kind 3 carries only memory block 3 and replaces only it.
TEST_P(DatabaseFileTest, KindThreeFileReplacesOnlyBlockThree) {
    ASSERT_EQ(New(), 1);
    Set(L"10-29", 0, 0, 0, CVariant(std::wstring(L"KEEP"))); // memory block 12
    // Item 3 of the primary schema must exist for this model.
    CDataID* mb3 = Primary()->FindDataItem(3);
    ASSERT_NE(mb3, nullptr);
    // A database whose block 3 differs from the default: its section is the file's payload.
    CVariant changed;
    ASSERT_EQ(api->GetValue(L"20-01", 0, 0, 13, &changed), 1);
    // Toggling between 1 and 2 makes the value differ from what New gave, so the section packed
    // next is not the default.
    Set(L"20-01", 0, 0, 13, CVariant(changed.ToInt() == 1 ? 2 : 1));
    const int sectionSize = mb3->GetSectionSize(nullptr, 0, nullptr, 0);
    ASSERT_GT(sectionSize, 4);
    // The hand-built image is the 18-byte head with kind 3, the packed section and a 4-byte check
    // value: 18 + sectionSize + 4 bytes.
    std::vector<uint8_t> image(18 + sectionSize + 4, 0);
    ASSERT_EQ(KtsDataImage::WriteHeader(image.data(), 18, info.nModel, 3, 0), 18);
    ASSERT_EQ(mb3->PackSection(image.data() + 18, nullptr, 0, nullptr, 0), sectionSize);
    // The check value covers the head and the section and fills the last four bytes.
    ASSERT_EQ(
        KtsDataImage::AppendCrc(image.data(), static_cast<int>(image.size()), 18 + sectionSize), 1);
    WriteBytes(dir / "mb3.dat", image);
    // The value the file carries, read before the database is replaced.
    const CVariant wanted = Get(L"20-01", 0, 0, 13);

    ASSERT_EQ(New(), 1);
    Set(L"10-29", 0, 0, 0, CVariant(std::wstring(L"OTHER")));
    // After New and a different value in 10-29, loading mb3.dat must change only the value held in
    // block 3.
    ASSERT_EQ(Run(19, dir / "mb3.dat"), 1) << KtsNarrow(CError::Instance()->GetLastError());
    EXPECT_EQ(Get(L"20-01", 0, 0, 13), wanted);             // block 3 replaced
    EXPECT_EQ(Get(L"10-29", 0, 0, 0).ToString(), L"OTHER"); // block 12 untouched
}

// An import takes only the selected commands of a file.
TEST_P(DatabaseFileTest, ImportTakesTheSelection) {
    ASSERT_EQ(New(), 1);
    Set(L"10-29", 0, 0, 0, CVariant(std::wstring(L"FROMFILE")));
    Set(L"14-01", 0, 0, 0, CVariant(2));
    ASSERT_EQ(Run(18, dir / "from.dat"), 1);
    ASSERT_EQ(New(), 1);
    // The selection goes in the mbs list as the number 1029, with operation 22.
    const int prg1029 = 1029;
    ASSERT_EQ(Run(22, dir / "from.dat", {prg1029}), 1)
        << KtsNarrow(CError::Instance()->GetLastError());
    EXPECT_EQ(Get(L"10-29", 0, 0, 0).ToString(), L"FROMFILE");
    CVariant def;
    // 14-01 was not selected, so after the import it must still equal its default.
    ASSERT_EQ(api->GetDefault(L"14-01", 0, 0, 0, &def), 1);
    EXPECT_EQ(Get(L"14-01", 0, 0, 0), def);
}

// The hardware configuration survives a save and a load.
TEST_P(DatabaseFileTest, ConfigurationSurvivesSaveAndLoad) {
    ASSERT_EQ(New(), 1);
    const int system = api->GetSystemId();
    // A new database of linked systems starts without systems: the first one
    // is made from the model's default configuration.
    auto ensureSystem = [&] {
        // Creates the system only if it is missing and reports whether it exists afterwards.
        if (!api->IsExistSystemID(system)) api->CreateSystem(system);
        return api->IsExistSystemID(system);
    };
    ASSERT_EQ(ensureSystem(), 1);
    ASSERT_GT(api->GetCabinetCount(system), 0) << KtsNarrow(CError::Instance()->GetLastError());
    tagSlotInfo card;
    // The card at (0, 1) is read and then replaced with an empty tagSlotInfo before saving.
    ASSERT_EQ(api->ObtainCard(0, 1, &card), 1) << KtsNarrow(CError::Instance()->GetLastError());
    tagSlotInfo empty;
    ASSERT_EQ(api->AssignCard(0, 1, &empty), 1);
    ASSERT_EQ(Run(18, dir / "config.dat"), 1);
    ASSERT_EQ(New(), 1);
    ASSERT_EQ(ensureSystem(), 1);
    tagSlotInfo fresh;
    // A new database gives back the original card type, so the empty card seen after loading can
    // only come from the file.
    ASSERT_EQ(api->ObtainCard(0, 1, &fresh), 1);
    EXPECT_EQ(fresh.nCardType, card.nCardType);
    ASSERT_EQ(Run(19, dir / "config.dat"), 1) << KtsNarrow(CError::Instance()->GetLastError());
    tagSlotInfo loaded;
    ASSERT_EQ(api->ObtainCard(0, 1, &loaded), 1);
    // The loaded slot is expected to hold card type 0 with no ports.
    EXPECT_EQ(loaded.nCardType, 0);
    EXPECT_TRUE(loaded.ports.empty());
    // and the file written from it again is the same byte for byte
    ASSERT_EQ(Run(18, dir / "again.dat"), 1);
    EXPECT_EQ(ReadBytes(dir / "again.dat"), ReadBytes(dir / "config.dat"));
}

// Names each instantiation after its model and main version instead of an index.
INSTANTIATE_TEST_SUITE_P(Models, DatabaseFileTest, ::testing::ValuesIn(kModels),
                         [](const ::testing::TestParamInfo<Model>& p) {
                             return "model" + std::to_string(p.param.model) + "_v" +
                                    std::to_string(p.param.mainVersion);
                         });

} // namespace

namespace {

// A database of MDW-400L version 7 saved as version 8: the file carries the
// record of version 8, loads as version 8 and keeps the values both versions
// share.
TEST(DatabaseConversionTest, SaveIntoAnotherVersionWritesThatVersion) {
    // This test runs outside the fixture, so it makes its own folder and cleans up the API, error
    // and folder itself at the end.
    const fs::path dir = fs::temp_directory_path() / ("ktspkg_conv_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path file = dir / "v8.dat";
    CPackageAPI* api = CPackageAPI::Instance();
    tagVersionInfo v7;
    v7.nCountry = 1;
    v7.nModel = 6;
    v7.nMainVersion = 7;
    tagVersionInfo v8 = v7;
    v8.nMainVersion = 8;
    // The database is created with the version 7 info and given a name in 10-29.
    CDataRequest create(21, nullptr, &v7, nullptr, 0, nullptr, 0);
    ASSERT_EQ(api->HandleRequest(&create), 1) << KtsNarrow(CError::Instance()->GetLastError());
    CVariant name(std::wstring(L"SALES"));
    ASSERT_EQ(api->SetValue(L"10-29", 2, 0, 0, &name), 1);

    const std::wstring path = file.wstring();
    // Saving with the version 8 info writes a file that GetVersion reads back as model 6, main
    // version 8.
    CDataRequest save(18, path.c_str(), &v8, nullptr, 0, nullptr, 0);
    ASSERT_EQ(api->HandleRequest(&save), 1) << KtsNarrow(CError::Instance()->GetLastError());
    tagVersionInfo peeked;
    ASSERT_EQ(api->GetVersion(path.c_str(), 0, &peeked), 1);
    EXPECT_EQ(peeked.nMainVersion, 8);
    EXPECT_EQ(peeked.nModel, 6);

    // Loading the file with the version 8 info keeps the SALES name and makes 8 the current main
    // version, which GetVersion reports when given no file.
    CDataRequest load(19, path.c_str(), &v8, nullptr, 0, nullptr, 0);
    ASSERT_EQ(api->HandleRequest(&load), 1) << KtsNarrow(CError::Instance()->GetLastError());
    CVariant back;
    ASSERT_EQ(api->GetValue(L"10-29", 2, 0, 0, &back), 1);
    EXPECT_EQ(back.ToString(), L"SALES");
    tagVersionInfo current;
    api->GetVersion(nullptr, 0, &current);
    EXPECT_EQ(current.nMainVersion, 8);

    CPackageAPI::Destroy();
    CError::Instance()->SetError(0);
    fs::remove_all(dir);
}

} // namespace
