/*
 * Drives the package handlers (save, load, import, refresh, new, verify, peek, firmware, upload
 * and download) against FakeItem schemas and a small test model, checking the image layout, which
 * descriptors each operation selects, and that every refused image leaves the database unchanged.
 * Each test starts with the API singleton destroyed, the error cleared and an empty temporary
 * folder named after the process and the test; strings changed through Store are put back at
 * teardown, and the app folder and progress hook are reset. Tests either call a handler directly
 * on a schema they own, or install a schema as the API's primary and go through RunHandler.
 */
#include "handlers/handlers.h"

#include "api/package_api.h"
#include "handlers/fake_items.h"
#include "platform/app_folder.h"
#include "platform/crc32.h"
#include "platform/error.h"
#include "platform/protocol.h"
#include "platform/request.h"
#include "platform/string_store.h"
#include "prg/prg.h"
#include "schema/dictionary.h"
#include "schema/schema.h"
#include "schema/version.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using namespace handler_test;

namespace {

using Bytes = std::vector<uint8_t>;

std::wstring Key() {
    return CError::Instance()->GetError();
}
CPackageAPI* Api() {
    return CPackageAPI::Instance();
}

void PutLE32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Replaces the last four bytes by the check value of the bytes before them.
Bytes Recrc(Bytes b) {
    // The last four bytes are dropped whatever they hold and the CRC of everything before them is
    // appended, so an edited or hand-built image passes the check value again. Example: an 18-byte
    // header, a 14-byte section and a 4-byte placeholder become 32 bytes plus their CRC.
    b.resize(b.size() - 4);
    PutLE32(b, CalcCrc32(b.data(), b.size(), nullptr));
    return b;
}

Bytes ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Records the progress call-backs of a request.
std::vector<std::pair<int, intptr_t>>* g_progress = nullptr;
// Appends each call-back only while a test points g_progress at its vector; TearDown resets the
// pointer so a vector that has gone out of scope is never written.
int RecordProgress(void*, int code, intptr_t value) {
    if (g_progress) g_progress->push_back({code, value});
    return 0;
}

// Country 1, main version 1, model 6, sub version 0; LoadTestModel asks the API for a schema of
// this version.
const CVersion kVersion = MakeVersion(1, 1, 6);

class HandlerTest : public ::testing::Test {
  protected:
    // Destroying the API first drops any schema an earlier test left installed. The folder name
    // holds the process id and the test name, so concurrent runs and separate tests never share
    // files.
    void SetUp() override {
        CPackageAPI::Destroy();
        CStringWareHouse::Instance(); // loaded before any folder change
        CError::Instance()->SetError(0);
        dir = fs::temp_directory_path() /
              ("ktspkg_handlers_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        CPackageAPI::Destroy();
        // Reverse order means a key stored twice ends with the text it had before the first Store.
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            if (it->had)
                CStringWareHouse::Instance()->SetString(it->key, it->text);
            else
                CStringWareHouse::Instance()->RemoveString(it->key);
        }
        KtsSetAppFolder("");
        CError::Instance()->SetError(0);
        g_progress = nullptr;
        fs::remove_all(dir);
    }
    // Remembers whether the key existed and its text before changing it; nullptr removes the key,
    // which the refusal test uses to take away the file specification text.
    void Store(const std::wstring& key, const wchar_t* text) {
        const wchar_t* old = CStringWareHouse::Instance()->LoadStringW(key.c_str());
        saved.push_back({key, old != nullptr, old ? old : L""});
        if (text)
            CStringWareHouse::Instance()->SetString(key, text);
        else
            CStringWareHouse::Instance()->RemoveString(key);
    }
    // trunc makes a reused name such as bad.dat start empty for each case; the wide path is what
    // requests take.
    std::wstring Write(const std::string& name, const Bytes& bytes) {
        std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        return (dir / name).wstring();
    }
    // Loads the small test model of the test data through the API; it
    // becomes the primary schema (secondary non-zero: the secondary one).
    CSchema* LoadTestModel(int secondary = 0) {
        // The model is found through the app folder and its model-name string; the string is
        // stored once per test, so TearDown has a single entry to restore.
        KtsSetAppFolder(std::string(KTSPKG_TEST_DATA_DIR) + "/handlers/");
        if (!modelNamed) Store(L"IDS_RESOURCE_MODEL_STRING_6", L"HNDL");
        modelNamed = true;
        CVersion v = kVersion;
        auto* schema = dynamic_cast<CSchema*>(Api()->GetSchema(&v, secondary));
        EXPECT_NE(schema, nullptr) << CError::Instance()->GetLastError();
        // Clears any error from loading, so later Key() checks only see what the code under test
        // set.
        CError::Instance()->SetError(0);
        return schema;
    }
    // Makes the fake schema the API's primary schema (the API owns it).
    CSchema* InstallPrimary(FakeSchema& fake) {
        // A real schema is loaded first so the API has a primary to replace; when loading fails
        // the released fake is deleted here, as nothing else holds it.
        CSchema* loaded = LoadTestModel();
        CSchema* mine = fake.Release();
        if (!loaded) {
            delete mine;
            return nullptr;
        }
        // After the switch the test reaches the fake only through the returned pointer; the
        // FakeSchema passed in no longer holds it.
        Api()->SwitchPrimary(loaded, mine);
        EXPECT_EQ(Api()->GetSchema(nullptr, 0), mine);
        return mine;
    }
    // Packs a schema the way a save does; the image.
    static Bytes Pack(CSchema* schema, CRequest* request = nullptr, int noSessionInfo = 0) {
        CPkgSaveHandler save;
        save.SetNoSessionInfo(noSessionInfo);
        // Operation 18 is the one every save in this file uses; a caller's request replaces it
        // when session information must be packed.
        CRequest fallback(18);
        EXPECT_EQ(save.ProcessData(request ? request : &fallback, schema), 1)
            << CError::Instance()->GetLastError();
        // Only the packed image is returned; nothing is written to disk, and a trailer's bytes are
        // not yet filled in.
        return save.GetImage().Bytes();
    }

    struct SavedString {
        std::wstring key;
        bool had;
        std::wstring text;
    };
    std::vector<SavedString> saved;
    bool modelNamed = false;
    fs::path dir;
};

// The usual fake model: MB 1 (version), MB 3 persistent (two blocks), MB 4
// kept out of files, MB 6 persistent, MB 17 persistent (virtual slots).
FakeSchema UsualSchema(uint8_t seed) {
    // MB 3 is Persistent and DefaultPersistent, MB 4 neither, MB 6 Persistent only, MB 17 both;
    // their images are 10, 4, 3 and 2 bytes.
    FakeSchema f = MakeFakeSchema(kVersion, {{3, 5, 2, {1, 1, 0, 0}},
                                             {4, 4, 1, {0, 0, 0, 0}},
                                             {6, 3, 1, {1, 0, 0, 0}},
                                             {17, 2, 1, {1, 1, 0, 0}}});
    // MB 1 keeps the version bytes; every other image is filled from seed + id, so schemas built
    // from different seeds differ in every filled byte.
    for (FakeItem* item : f.items)
        if (item->GetId() != 1) item->Fill(static_cast<uint8_t>(seed + item->GetId()));
    return f;
}

// ============================================================ TransferData

TEST_F(HandlerTest, TransferDataConversionFlagsFollowModelAndVersion) {
    // Each row gives the target model, source model and source main version, then the flag and
    // withHooks values ConvertFrom must receive; the target's main version is 9 throughout.
    // Example: target 6 from source 6 with main version 7 yields flag 0, withHooks 1.
    const struct {
        int targetModel;
        int sourceModel;
        int sourceMain;
        int convertA;
        int convertB;
    } cases[] = {
        {4, 6, 9, 1, 0}, {6, 4, 9, 1, 0}, {6, 7, 9, 0, 0}, {6, 6, 7, 0, 1},
        {4, 4, 8, 0, 0}, {3, 5, 1, 1, 1}, {5, 6, 8, 0, 0}, {10, 11, 9, 0, 0},
    };
    for (const auto& c : cases) {
        // Neither schema has MB 1, so MB 3 is the only descriptor converted and the flags vary
        // only with the versions set on the schemas.
        FakeSchema target =
            MakeFakeSchema(MakeVersion(1, 9, c.targetModel), {{3, 2, 1, {1}}}, false);
        FakeSchema source =
            MakeFakeSchema(MakeVersion(1, c.sourceMain, c.sourceModel), {{3, 2, 1, {1}}}, false);
        CPkgRefreshHandler h;
        // The fourth argument reaches ConvertFrom as onlyWritten unchanged; the last two are
        // passed as 0 and the recorded flags come from the versions instead.
        h.TransferData(target.schema.get(), source.schema.get(), 0, 1, 0, 0);
        const auto& conv = target.Item(3)->conversions;
        ASSERT_EQ(conv.size(), 1u);
        EXPECT_EQ(conv[0].from, source.Item(3));
        EXPECT_EQ(conv[0].onlyWritten, 1);
        EXPECT_EQ(conv[0].flag, c.convertA) << c.targetModel << "/" << c.sourceModel;
        EXPECT_EQ(conv[0].withHooks, c.convertB) << c.sourceMain;
    }
}

TEST_F(HandlerTest, TransferDataSelectsByKindAndSkipsMissingBlocks) {
    FakeSchema target = MakeFakeSchema(
        MakeVersion(1, 9, 6), {{2, 1, 1, {1}}, {3, 1, 1, {1}}, {5, 1, 1, {1}}, {17, 1, 1, {1}}});
    FakeSchema source = MakeFakeSchema(MakeVersion(1, 9, 6), {{2, 1, 1, {1}}, {3, 1, 1, {1}}});
    CPkgRefreshHandler h;
    // Kind 3 limits the transfer to MB 3; kind 0 then converts every target descriptor that has a
    // namesake in the source.
    h.TransferData(target.schema.get(), source.schema.get(), 3, 0, 0, 0);
    EXPECT_EQ(target.Item(3)->conversions.size(), 1u);
    EXPECT_TRUE(target.Item(2)->conversions.empty());
    EXPECT_TRUE(target.Item(1)->conversions.empty());

    h.TransferData(target.schema.get(), source.schema.get(), 0, 0, 0, 0);
    EXPECT_EQ(target.Item(1)->conversions.size(), 1u);
    EXPECT_EQ(target.Item(3)->conversions.size(), 2u);
    EXPECT_TRUE(target.Item(5)->conversions.empty()) << "no namesake in the source";
    EXPECT_TRUE(target.Item(17)->conversions.empty());
    // The configuration takes the source's, then (the source has no MB 17)
    // the virtual slots the target holds itself.
    const auto& conv = target.Item(2)->conversions;
    ASSERT_EQ(conv.size(), 2u);
    EXPECT_EQ(conv[0].from, source.Item(2));
    EXPECT_EQ(conv[1].from, target.Item(17));

    // With MB 17 in the source the configuration converts once.
    FakeSchema withSlots = MakeFakeSchema(MakeVersion(1, 9, 6), {{2, 1, 1, {1}}, {17, 1, 1, {1}}});
    FakeSchema target2 = MakeFakeSchema(MakeVersion(1, 9, 6), {{2, 1, 1, {1}}, {17, 1, 1, {1}}});
    h.TransferData(target2.schema.get(), withSlots.schema.get(), 0, 0, 0, 0);
    ASSERT_EQ(target2.Item(2)->conversions.size(), 1u);
    EXPECT_EQ(target2.Item(2)->conversions[0].from, withSlots.Item(2));
}

TEST_F(HandlerTest, TransferDataIgnoresNullSameAndMixedArguments) {
    FakeSchema a = MakeFakeSchema(kVersion, {{3, 1, 1, {1}}});
    FakeSchema b = MakeFakeSchema(kVersion, {{3, 1, 1, {1}}});
    CPkgRefreshHandler h;
    // Same schema twice, a null on either side, and a schema paired with a descriptor all leave
    // every descriptor untouched.
    h.TransferData(a.schema.get(), a.schema.get(), 0, 0, 0, 0);
    h.TransferData(a.schema.get(), nullptr, 0, 0, 0, 0);
    h.TransferData(nullptr, b.schema.get(), 0, 0, 0, 0);
    h.TransferData(a.schema.get(), b.Item(3), 0, 0, 0, 0);
    h.TransferData(a.Item(3), b.schema.get(), 0, 0, 0, 0);
    EXPECT_TRUE(a.Item(3)->conversions.empty());
    // Descriptor to descriptor: the flags pass as given.
    h.TransferData(a.Item(3), b.Item(3), 0, 1, 1, 1);
    ASSERT_EQ(a.Item(3)->conversions.size(), 1u);
    EXPECT_EQ(a.Item(3)->conversions[0].flag, 1);
    EXPECT_EQ(a.Item(3)->conversions[0].withHooks, 1);
    // Schemas without version records keep the flags as given.
    FakeSchema c = MakeFakeSchema(MakeVersion(1, 1, 4), {{3, 1, 1, {1}}});
    CSchema bare(L"Schema", L"Meadow");
    bare.OnElement(new FakeItem(3, 1, 1, {1}));
    h.TransferData(&bare, c.schema.get(), 0, 0, 0, 0);
    auto* bareItem = dynamic_cast<FakeItem*>(bare.FindDataItem(3));
    ASSERT_EQ(bareItem->conversions.size(), 1u);
    EXPECT_EQ(bareItem->conversions[0].flag, 0) << "model 4 would set it with both records";
    EXPECT_EQ(bareItem->conversions[0].withHooks, 0)
        << "main version 1 would set it with both records";
}

// ========================================================= work state

TEST_F(HandlerTest, ReleaseWorkStateEmptiesLoadedSetsBelowEight) {
    FakeSchema f = MakeFakeSchema(kVersion, {{7, 1, 1, {1}}, {8, 1, 1, {1}}});
    for (FakeItem* item : f.items) {
        // Gives each descriptor one entry among its loaded blocks and one among its loaded items,
        // as the checks on MB 8 show.
        item->MarkLoaded(0, 1);
        item->MarkLoaded(1001, 0);
    }
    CPkgNewHandler h;
    // Descriptors with ids below 8 (here MB 1 and MB 7) lose both sets; MB 8 keeps one entry in
    // each.
    h.ReleaseWorkState(f.schema.get());
    EXPECT_TRUE(f.Item(1)->GetLoadedBlocks().empty());
    EXPECT_TRUE(f.Item(7)->GetLoadedItems().empty());
    EXPECT_EQ(f.Item(8)->GetLoadedBlocks().size(), 1u);
    EXPECT_EQ(f.Item(8)->GetLoadedItems().size(), 1u);
    h.ReleaseWorkState(f.Item(7)); // not a schema: nothing
}

TEST_F(HandlerTest, HandlerEndReleasesThePrimarySchemasWorkState) {
    FakeSchema f = UsualSchema(1);
    CSchema* primary = InstallPrimary(f);
    ASSERT_NE(primary, nullptr);
    primary->FindDataItem(3)->MarkLoaded(1, 1);
    { CPkgLoadHandler h; }
    EXPECT_TRUE(primary->FindDataItem(3)->GetLoadedBlocks().empty());
}

// ================================================================ packing

TEST_F(HandlerTest, PackWritesHeaderPersistentSectionsAndCheckValue) {
    FakeSchema f = UsualSchema(10);
    const Bytes image = Pack(f.schema.get());
    // header, MB 1 (28), MB 3 (4 + 10), MB 6 (4 + 3), MB 17 (4 + 2), check value
    ASSERT_EQ(image.size(), 18u + 28 + 14 + 7 + 6 + 4);
    // Byte 16 is 1 when no session trailer follows (0xFF when one does, as the next test shows);
    // byte 17 holds the data kind, here 0.
    EXPECT_EQ(std::memcmp(image.data(), "BALTIC KTS DATA ", 16), 0);
    EXPECT_EQ(image[16], 1);
    EXPECT_EQ(image[17], 0);
    // Sections start at offset 18: MB 1 fills 18 to 46, MB 3's length sits at 46 with its data at
    // 50 to 60, and MB 6's length at 60.
    EXPECT_EQ(Bytes(image.begin() + 18, image.begin() + 46), kVersion.GetBytes())
        << "the first section is the version record";
    EXPECT_EQ(FakeItem::LE32(image.data() + 46), 10u);
    EXPECT_EQ(Bytes(image.begin() + 50, image.begin() + 60), f.Item(3)->GetImage().Bytes());
    EXPECT_EQ(FakeItem::LE32(image.data() + 60), 3u);
    EXPECT_EQ(KtsDataImage::CheckCrc(image.data(), static_cast<int>(image.size())), 1);
    EXPECT_EQ(f.Item(4)->sizeCalls, 0) << "MB 4 is not Persistent";
}

TEST_F(HandlerTest, PackWithSessionInformationAppendsTheTrailer) {
    FakeSchema f = UsualSchema(10);
    CRequest request(18);
    const uint8_t data[3] = {7, 8, 9};
    request.AddSessionInfo(new CSessionInfo(0x0102, data, 3, 0, 0));
    CPkgSaveHandler save;
    ASSERT_EQ(save.ProcessData(&request, f.schema.get()), 1);
    Bytes image = save.GetImage().Bytes();
    // The 13 extra bytes are one record (2-byte id, 4-byte length, 3 data bytes) and the 4-byte
    // trailer length, the layout the malformed-trailer cases below also use.
    ASSERT_EQ(image.size(), 18u + 28 + 14 + 7 + 6 + 4 + 13);
    EXPECT_EQ(image[16], 0xFF);
    // The check value covers header and sections only; the trailer is
    // written when the file is.
    EXPECT_EQ(KtsDataImage::CheckCrc(image.data(), static_cast<int>(image.size()) - 13), 1);
    // ProcessData left the last 13 bytes of the handler's own image for the trailer;
    // WriteSessionInfo fills them in place.
    save.WriteSessionInfo(&request, save.GetImage().GetData() + image.size() - 13, 13);
    CByteArrayAdvance withTrailer(save.GetImage());
    CRequest back(19);
    // Reading the trailer also strips it from the view, leaving header and sections only.
    EXPECT_EQ(KtsDataImage::ReadSessionTrailer(withTrailer, &back), 1);
    EXPECT_EQ(withTrailer.GetSize(), static_cast<int>(image.size()) - 13);
    ASSERT_EQ(back.GetSessionInfoCount(), 1);
    EXPECT_EQ(back.GetSessionInfo(0)->Id(), 0x0102);
    EXPECT_EQ(back.GetSessionInfo(0)->Bytes(), Bytes(data, data + 3));
}

TEST_F(HandlerTest, PackWithoutSessionInformationSavesDefaults) {
    // MB 2 is DefaultPersistent only and MB 3 Persistent only; MB 2's saved image differs from its
    // current one.
    FakeSchema f = MakeFakeSchema(kVersion, {{2, 3, 1, {0, 1, 0, 0}}, {3, 2, 1, {1, 0, 0, 0}}});
    f.Item(2)->Fill(1);
    f.Item(2)->SaveImage();
    f.Item(2)->Fill(50);
    CRequest request(18);
    const uint8_t data[1] = {1};
    request.AddSessionInfo(new CSessionInfo(1, data, 1, 0, 0));
    // With noSessionInfo set, DefaultPersistent selects the sections and the request's session
    // record is ignored, so byte 16 stays 1.
    const Bytes image = Pack(f.schema.get(), &request, 1);
    // MB 1 and MB 2 (DefaultPersistent), no trailer; MB 2 packed from its saved image
    ASSERT_EQ(image.size(), 18u + 28 + 7 + 4);
    EXPECT_EQ(image[16], 1);
    EXPECT_EQ(Bytes(image.begin() + 50, image.begin() + 53), f.Item(2)->GetSavedImage().Bytes());
    // Packing without session information also copies the saved image back into the current one.
    EXPECT_EQ(f.Item(2)->GetImage().Bytes(), f.Item(2)->GetSavedImage().Bytes());
    EXPECT_EQ(f.Item(3)->sizeCalls, 0);
}

TEST_F(HandlerTest, PackRefusals) {
    {
        FakeSchema f = UsualSchema(1);
        // MB 6 returns one byte fewer than its announced size; the handler refuses the save
        // instead of writing a shifted image.
        f.Item(6)->packShortBy = 1;
        CPkgSaveHandler save;
        CRequest request(18);
        EXPECT_EQ(save.ProcessData(&request, f.schema.get()), 0);
        EXPECT_EQ(Key(), L"IDS_PKG_WRONG_CRC_SIZE") << "a section shorter than planned";
    }
    {
        CError::Instance()->SetError(0);
        FakeSchema f = UsualSchema(1);
        // With the specification text gone the save is refused under the same key, and MB 3's
        // image keeps its 10 bytes.
        Store(L"IDS_BALTIC_FILE_SPECIFICATION", nullptr);
        CPkgSaveHandler save;
        CRequest request(18);
        EXPECT_EQ(save.ProcessData(&request, f.schema.get()), 0);
        EXPECT_EQ(Key(), L"IDS_PKG_WRONG_CRC_SIZE") << "no specification text";
        EXPECT_EQ(f.Item(3)->GetImage().Bytes().size(), 10u);
    }
    {
        CError::Instance()->SetError(0);
        CPkgSaveHandler save;
        CRequest request(18);
        EXPECT_EQ(save.ProcessData(&request, nullptr), 0);
        EXPECT_EQ(Key(), L"IDS_PKG_NO_SCHEMA");
    }
}

TEST_F(HandlerTest, BareCommitHandlerHasNoVersion) {
    CPkgCommitHandler commit;
    CRequest request(18);
    // A plain CRequest carries no version, so the commit handler reports kind -1 and refuses
    // through RunHandler.
    EXPECT_EQ(commit.GetDataKind(&request), -1);
    EXPECT_EQ(RunHandler(commit, &request), 0);
    EXPECT_EQ(Key(), L"IDS_PKG_INVALID_VERSION");
}

// ============================================================== unpacking

TEST_F(HandlerTest, FileRoundTripFillsThePersistentBlocks) {
    FakeSchema src = UsualSchema(10);
    CRequest saveRequest(18);
    saveRequest.FileName((dir / "db.dat").wstring());
    CPkgSaveHandler save;
    ASSERT_EQ(save.ProcessData(&saveRequest, src.schema.get()), 1);
    ASSERT_EQ(save.WriteData(&saveRequest), 1) << CError::Instance()->GetLastError();

    FakeSchema dst = UsualSchema(99);
    const Bytes untouched4 = dst.Item(4)->GetImage().Bytes();
    CRequest load(19);
    load.FileName((dir / "db.dat").wstring());
    // With this sub-request each unpack reports mode 1, as the loop below checks.
    load.SetSubRequest(0, 1);
    CPkgLoadHandler h;
    ASSERT_EQ(h.LoadInto(&load, dst.schema.get()), 1) << CError::Instance()->GetLastError();
    // Every loaded descriptor, MB 17 included, is handed the destination's MB 17 as its virtual
    // slots and gets one post-load call.
    for (int id : {1, 3, 6, 17}) {
        EXPECT_EQ(dst.Item(id)->GetImage().Bytes(), src.Item(id)->GetImage().Bytes()) << id;
        EXPECT_EQ(dst.Item(id)->lastMode, 1) << id;
        EXPECT_EQ(dst.Item(id)->afterLoads, 1) << id;
        ASSERT_EQ(dst.Item(id)->handedSlots.size(), 1u) << id;
        EXPECT_EQ(dst.Item(id)->handedSlots[0], dst.Item(17)) << id;
    }
    EXPECT_EQ(dst.Item(4)->GetImage().Bytes(), untouched4);
    EXPECT_EQ(dst.Item(4)->afterLoads, 0);
    // Each section's offset is its descriptor's tag.
    EXPECT_EQ(dst.Item(1)->GetTag(), 18);
    EXPECT_EQ(dst.Item(3)->GetTag(), 46);
    EXPECT_EQ(dst.Item(6)->GetTag(), 60);
    EXPECT_EQ(dst.Item(17)->GetTag(), 67);
    // The checks saw the bytes that remained, never more.
    EXPECT_EQ(dst.Item(1)->checkedLengths, std::vector<int>{77 - 18});
    EXPECT_EQ(dst.Item(17)->checkedLengths, std::vector<int>{77 - 67});
}

// One malformation of a valid image and the error key expected for each load operation.
struct Malformation {
    const char* name;
    Bytes (*make)(const Bytes& valid);
    const wchar_t* key;   // loading (operation 19: Persistent blocks)
    const wchar_t* key21; // default data (operation 21: DefaultPersistent blocks)
};

Bytes FlipPayload(const Bytes& v) {
    Bytes b = v;
    // Byte 50 is MB 3's first data byte; the stale check value is all that reveals the change.
    b[50] ^= 0x10;
    return b;
}
Bytes UnknownHead(const Bytes& v) {
    Bytes b = v;
    // The CRC is recomputed, so only the 16-byte head text is wrong.
    b[0] = 'X';
    return Recrc(b);
}
Bytes UnknownKind(const Bytes& v) {
    Bytes b = v;
    // Byte 17 is the data kind; a valid CRC with kind 99 still expects the CRC-size key.
    b[17] = 99;
    return Recrc(b);
}
Bytes KindOfMissingBlock(const Bytes& v) {
    // Keeps only the 18-byte header, then 4 placeholder bytes that Recrc turns into the check
    // value.
    Bytes b(v.begin(), v.begin() + 18);
    b[17] = 99;
    b.resize(22);
    return Recrc(b); // header and check value only: accepted, nothing selected
}
Bytes SectionTooLong(const Bytes& v) {
    Bytes b = v;
    // The low byte of MB 3's length goes from 10 to 11; enough bytes remain, so the fake's length
    // check refuses it.
    b[46] += 1; // MB 3's length
    return Recrc(b);
}
Bytes SectionCountTooSmall(const Bytes& v) {
    Bytes b = v;
    // Offset 18 is the low byte of MB 1's length, 24 becoming 23, so the very first section fails
    // its length check.
    b[18] -= 1; // the version record's length
    return Recrc(b);
}
Bytes LastSectionCut(const Bytes& v) {
    // Drops the check value and the last byte of MB 17's data, then appends a fresh check value:
    // 76 bytes against the valid 77.
    Bytes b(v.begin(), v.end() - 4 - 1);
    PutLE32(b, 0);
    return Recrc(b);
}
Bytes LastSectionMissing(const Bytes& v) {
    // Removes MB 17's whole 6-byte section as well as the check value: 71 bytes.
    Bytes b(v.begin(), v.end() - 4 - 6);
    PutLE32(b, 0);
    return Recrc(b);
}
Bytes ExtraByte(const Bytes& v) {
    // One zero byte between the last section and a recomputed check value: 78 bytes.
    Bytes b(v.begin(), v.end() - 4);
    b.push_back(0);
    PutLE32(b, 0);
    return Recrc(b);
}
Bytes TrailerLengthOutside(const Bytes& v) {
    // Byte 16 announces a trailer and the CRC covers that, but the appended trailer length of 1000
    // exceeds the whole file.
    Bytes b = Recrc([&] {
        Bytes c = v;
        c[16] = 0xFF;
        return c;
    }());
    PutLE32(b, 1000);
    return b;
}
Bytes TrailerRecordOverrun(const Bytes& v) {
    Bytes b = v;
    b[16] = 0xFF;
    b = Recrc(b);
    // Record with id 1 whose length field says 200 while one data byte follows; the trailer length
    // counts the 7 record bytes.
    const Bytes record = {1, 0, 200, 0, 0, 0, 5}; // claims 200 bytes, holds one
    b.insert(b.end(), record.begin(), record.end());
    PutLE32(b, static_cast<uint32_t>(record.size()));
    return b;
}
Bytes AllOnesWithShortSection(const Bytes& v) {
    // Same cut as LastSectionCut, but the check value is set to all ones and not recomputed.
    Bytes b(v.begin(), v.end() - 4 - 1);
    PutLE32(b, 0xFFFFFFFFu);
    return b;
}
// Neither this nor FourBytes holds a full 18-byte header.
Bytes Empty(const Bytes&) {
    return {};
}
Bytes FourBytes(const Bytes& v) {
    return Bytes(v.end() - 4, v.end());
}

TEST_F(HandlerTest, RefusedImagesLeaveTheDatabaseByteIdentical) {
    FakeSchema src = UsualSchema(10);
    const Bytes valid = Pack(src.schema.get());
    // With operation 21 the DefaultPersistent blocks 1, 3 and 17 are read,
    // so MB 17 meets MB 6's section.
    const wchar_t* const crc = L"IDS_PKG_ARG_WRONG_CRC_SIZE";
    const wchar_t* const section = L"IDS_PKG_ARG_WRONG_DATA_SECTION_SIZE";
    const wchar_t* const invalid = L"IDS_PKG_ARG_INVALID_FILE";
    const Malformation cases[] = {
        {"check value mismatch", FlipPayload, crc, crc},
        {"unknown head", UnknownHead, invalid, invalid},
        {"unknown data kind", UnknownKind, crc, crc},
        {"section length one too long", SectionTooLong, section, section},
        {"section length one too short", SectionCountTooSmall, section, section},
        {"last section cut", LastSectionCut, crc, section},
        {"last section missing", LastSectionMissing, L"IDS_PKG_ARG_WRONG_DATA_SIZE", section},
        {"extra byte before the check value", ExtraByte, crc, section},
        {"trailer length outside the file", TrailerLengthOutside, invalid, invalid},
        {"trailer record overruns", TrailerRecordOverrun, invalid, invalid},
        {"all-ones check value, short section", AllOnesWithShortSection, crc, section},
        {"empty file", Empty, L"IDS_PKG_WRONG_CRC_SIZE", L"IDS_PKG_WRONG_CRC_SIZE"},
        {"four bytes", FourBytes, L"IDS_PKG_WRONG_CRC_SIZE", L"IDS_PKG_WRONG_CRC_SIZE"},
    };
    // A fresh destination per case keeps one refusal from seeing another's changes; unpacks and
    // afterLoads staying 0 shows no section was copied before the refusal.
    for (int operation : {19, 21}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", operation " << operation);
            CError::Instance()->SetError(0);
            FakeSchema dst = UsualSchema(99);
            const auto before = Snapshot(*dst.schema);
            CRequest load(operation);
            load.FileName(Write("bad.dat", c.make(valid)));
            CPkgLoadHandler h;
            EXPECT_EQ(h.LoadInto(&load, dst.schema.get()), 0);
            EXPECT_EQ(Key(), operation == 21 ? c.key21 : c.key);
            EXPECT_EQ(Snapshot(*dst.schema), before) << "MB 6 is not zeroed either";
            for (FakeItem* item : dst.items) {
                EXPECT_EQ(item->unpacks, 0) << item->GetId();
                EXPECT_EQ(item->afterLoads, 0) << item->GetId();
            }
        }
    }
    // A header and check value alone, for a block the model does not have:
    // nothing to take, nothing changed, accepted.
    CError::Instance()->SetError(0);
    // Kind 99 selects no descriptor of this model, so the file is accepted with nothing taken.
    FakeSchema dst = UsualSchema(99);
    const auto before = Snapshot(*dst.schema);
    CRequest load(19);
    load.FileName(Write("none.dat", KindOfMissingBlock(valid)));
    CPkgLoadHandler h;
    EXPECT_EQ(h.LoadInto(&load, dst.schema.get()), 1);
    EXPECT_EQ(Snapshot(*dst.schema), before);
}

TEST_F(HandlerTest, EveryPrefixOfAValidImageIsRefused) {
    FakeSchema src = UsualSchema(10);
    CRequest withInfo(18);
    const uint8_t data[2] = {4, 5};
    withInfo.AddSessionInfo(new CSessionInfo(3, data, 2, 0, 0));
    CPkgSaveHandler save;
    ASSERT_EQ(save.ProcessData(&withInfo, src.schema.get()), 1);
    withInfo.FileName((dir / "full.dat").wstring());
    ASSERT_EQ(save.WriteData(&withInfo), 1);
    // The file as written includes the session trailer, which the byte-16 check confirms.
    const Bytes full = ReadAll(dir / "full.dat");
    ASSERT_EQ(full[16], 0xFF);

    // Every cut is refused: inside the data by the check value and the
    // section checks, inside the trailer because the trailer byte 16
    // announces is then missing or damaged.
    FakeSchema dst = UsualSchema(99);
    const auto before = Snapshot(*dst.schema);
    // n runs from 0 to one byte short of the file, so every strict prefix, the empty file
    // included, is tried.
    for (size_t n = 0; n < full.size(); ++n) {
        SCOPED_TRACE(testing::Message() << "prefix of " << n << " bytes of " << full.size());
        CError::Instance()->SetError(0);
        CRequest load(19);
        load.FileName(
            Write("prefix.dat", Bytes(full.begin(), full.begin() + static_cast<long>(n))));
        CPkgLoadHandler h;
        EXPECT_EQ(h.LoadInto(&load, dst.schema.get()), 0);
        EXPECT_EQ(CError::Instance()->IsError(), 1);
        // Even a prefix with intact data must not pass session records to the request.
        EXPECT_EQ(load.GetSessionInfoCount(), 0);
        EXPECT_EQ(Snapshot(*dst.schema), before);
        for (FakeItem* item : dst.items)
            EXPECT_EQ(item->unpacks, 0);
    }
    CError::Instance()->SetError(0);
    CRequest load(19);
    load.FileName((dir / "full.dat").wstring());
    CPkgLoadHandler h;
    // The complete file still loads into the same destination afterwards.
    EXPECT_EQ(h.LoadInto(&load, dst.schema.get()), 1);
    EXPECT_EQ(dst.Item(3)->GetImage().Bytes(), src.Item(3)->GetImage().Bytes());
    ASSERT_EQ(load.GetSessionInfoCount(), 1);
    EXPECT_EQ(load.GetSessionInfo(0)->Bytes(), Bytes(data, data + 2));
}

TEST_F(HandlerTest, DefaultDataLoadSelectsDefaultPersistentAndKeepsDefaults) {
    // MB 2 DefaultPersistent; MB 3 Persistent only; MB 8 DefaultPersistent
    // above MB 7 (its size differs from MB 3's, so a file of the one never
    // passes for the other); MB 9 neither.
    auto make = [](uint8_t seed) {
        FakeSchema f = MakeFakeSchema(kVersion, {{2, 3, 1, {1, 1, 0, 0}},
                                                 {3, 2, 1, {1, 0, 0, 0}},
                                                 {8, 3, 1, {0, 1, 0, 0}},
                                                 {9, 2, 1, {0, 0, 0, 0}}});
        for (FakeItem* item : f.items)
            if (item->GetId() != 1) item->Fill(static_cast<uint8_t>(seed + item->GetId()));
        return f;
    };
    FakeSchema src = make(10);
    // Packed with noSessionInfo, so the file holds MB 1, MB 2 and MB 8, the DefaultPersistent
    // blocks.
    const std::wstring path = Write("default.dat", Pack(src.schema.get(), nullptr, 1));

    FakeSchema dst = make(60);
    const Bytes saved8 = dst.Item(8)->GetSavedImage().Bytes();
    const Bytes image9 = dst.Item(9)->GetImage().Bytes();
    CRequest request(21);
    request.FileName(path);
    CPkgLoadHandler h;
    ASSERT_EQ(h.LoadInto(&request, dst.schema.get()), 1) << CError::Instance()->GetLastError();
    EXPECT_EQ(dst.Item(2)->GetImage().Bytes(), src.Item(2)->GetImage().Bytes());
    EXPECT_EQ(dst.Item(8)->GetImage().Bytes(), src.Item(8)->GetImage().Bytes());
    EXPECT_EQ(dst.Item(3)->GetImage().Bytes(), Bytes(2, 0)) << "Persistent only: zeroed";
    EXPECT_EQ(dst.Item(9)->GetImage().Bytes(), image9);
    // Blocks below MB 7 keep what was loaded as their defaults.
    EXPECT_EQ(dst.Item(2)->GetSavedImage().Bytes(), src.Item(2)->GetImage().Bytes());
    EXPECT_EQ(dst.Item(3)->GetSavedImage().Bytes(), Bytes(2, 0));
    // MB 8 is not below MB 7, so loading leaves its saved image alone.
    EXPECT_EQ(dst.Item(8)->GetSavedImage().Bytes(), saved8);

    // The same file verified (operation 14) under the schema's default data
    // file name also selects by DefaultPersistent; under another name by
    // Persistent (which the file does not fit).
    dst.schema->Add(L"DefaultFileName", L"default.dat");
    for (const auto& [name, ok] :
         {std::pair<std::wstring, int>{dst.schema->GetDefaultFilePath(), 1},
          std::pair<std::wstring, int>{path, 0}}) {
        CError::Instance()->SetError(0);
        CRequest verify(14);
        verify.FileName(name);
        CPkgLoadHandler v;
        // The handler works on the image already in it, so the file's bytes are copied in first
        // and the request's name only decides the selection.
        v.GetImage().Copy(ReadAll(path).data(), static_cast<int>(ReadAll(path).size()));
        EXPECT_EQ(v.ProcessData(&verify, dst.schema.get()), ok)
            << CError::Instance()->GetLastError();
    }
}

TEST_F(HandlerTest, KindTwentyOneAcceptsAnyRemainder) {
    FakeSchema f = MakeFakeSchema(kVersion, {{21, 3, 1, {1}}}, false);
    Bytes image(18);
    // Header for data kind 21, then one section with length 3 and data 7 8 9, then two extra bytes
    // before the check value; ExtraByte shows one extra byte refused for a kind-0 image.
    ASSERT_EQ(KtsDataImage::WriteHeader(image.data(), 18, 6, 21, 0), 18);
    PutLE32(image, 3);
    image.insert(image.end(), {7, 8, 9, 0xEE, 0xEE});
    PutLE32(image, 0);
    CPkgLoadHandler h;
    // Recrc keeps the size, so image.size() is also the length of the copied bytes.
    h.GetImage().Copy(Recrc(image).data(), static_cast<int>(image.size()));
    CRequest request(19);
    ASSERT_EQ(h.ProcessData(&request, f.schema.get()), 1) << CError::Instance()->GetLastError();
    EXPECT_EQ(f.Item(21)->GetImage().Bytes(), (Bytes{7, 8, 9}));
}

TEST_F(HandlerTest, ImportFiltersWhileUnpackingAndLeavesNoFilter) {
    auto make = [](std::unique_ptr<CDictionary>& dictionary) {
        FakeSchema f = MakeFakeSchema(kVersion, {}, false);
        dictionary = std::make_unique<CDictionary>(L"Dictionary", L"D3");
        auto* prg = new CPRG(L"PRG", L"10-01");
        prg->Add(L"Id", L"1001");
        prg->Add(L"Size", L"4");
        dictionary->Add(prg);
        auto* item = new FakeItem(3, 0, 1, {1});
        // MB 3 carries a dictionary with one command, id 1001 of size 4; MB 6 has none.
        item->Add(dictionary.get());
        f.schema->OnElement(item);
        f.schema->OnElement(new FakeItem(6, 2, 1, {1})); // no commands: no filter
        return f;
    };
    std::unique_ptr<CDictionary> d1;
    std::unique_ptr<CDictionary> d2;
    FakeSchema src = make(d1);
    src.Item(3)->Fill(5);
    const std::wstring path = Write("import.dat", Pack(src.schema.get()));
    FakeSchema dst = make(d2);
    const int sds[] = {1001, 1002};
    // Operation 22 with two command ids to filter by, 1002 absent from the dictionary.
    CDataRequest request(22, path, nullptr, sds, 2, nullptr, 0);
    CPkgImportHandler h;
    h.GetImage().Copy(ReadAll(path).data(), static_cast<int>(ReadAll(path).size()));
    ASSERT_EQ(h.ProcessData(&request, dst.schema.get()), 1) << CError::Instance()->GetLastError();
    // During the unpack MB 3 sees both requested ids, the unknown 1002 included; afterwards the
    // filter is gone.
    EXPECT_EQ(dst.Item(3)->filterIdsAtUnpack, (std::vector<int>{1001, 1002}));
    EXPECT_TRUE(dst.Item(6)->filterIdsAtUnpack.empty());
    EXPECT_TRUE(dst.Item(3)->GetFilterIds().empty());

    // A refused image leaves no filter behind either.
    const Bytes bad = ExtraByte(ReadAll(path));
    CPkgImportHandler refused;
    refused.GetImage().Copy(bad.data(), static_cast<int>(bad.size()));
    EXPECT_EQ(refused.ProcessData(&request, dst.schema.get()), 0);
    EXPECT_EQ(Key(), L"IDS_PKG_ARG_WRONG_CRC_SIZE");
    EXPECT_TRUE(dst.Item(3)->GetFilterIds().empty());
}

// ============================================================ through the API

TEST_F(HandlerTest, SaveAndLoadThroughTheApi) {
    FakeSchema f = UsualSchema(10);
    CSchema* primary = InstallPrimary(f);
    ASSERT_NE(primary, nullptr);
    const auto saved = Snapshot(*primary);

    const uint8_t data[2] = {1, 2};
    CDataRequest save(18, (dir / "api.dat").wstring(), nullptr, nullptr, 0, nullptr, 0);
    save.AddSessionInfo(new CSessionInfo(9, data, 2, 0, 0));
    CPkgSaveHandler saver;
    // RunHandler saves the API's primary, the fake installed above, to the request's file.
    ASSERT_EQ(RunHandler(saver, &save), 1) << CError::Instance()->GetLastError();
    EXPECT_EQ(ReadAll(dir / "api.dat")[16], 0xFF);

    // The images are spoiled before loading, so equality with the snapshot shows the load restored
    // them.
    for (int id : {3, 6, 17})
        dynamic_cast<FakeItem*>(primary->FindDataItem(id))->Fill(200);
    std::vector<std::pair<int, intptr_t>> progress;
    g_progress = &progress;
    CDataRequest load(19, (dir / "api.dat").wstring(), nullptr, nullptr, 0, nullptr, 0);
    load.SetCallBack(nullptr, RecordProgress);
    CPkgLoadHandler loader;
    ASSERT_EQ(RunHandler(loader, &load), 1) << CError::Instance()->GetLastError();
    EXPECT_EQ(Snapshot(*primary), saved);
    EXPECT_EQ(Api()->GetSchema(nullptr, 0), primary);
    EXPECT_EQ(Api()->GetSchema(nullptr, 1), nullptr);
    ASSERT_EQ(progress.size(), 1u);
    // Exactly one progress call-back arrives, with the code and value pinned here.
    EXPECT_EQ(progress[0], (std::pair<int, intptr_t>{1159, 8102}));
    ASSERT_EQ(load.GetSessionInfoCount(), 1);
    EXPECT_EQ(load.GetSessionInfo(0)->Id(), 9);
}

TEST_F(HandlerTest, RefusedLoadReportsTheFileAndKeepsTheDatabase) {
    FakeSchema f = UsualSchema(10);
    CSchema* primary = InstallPrimary(f);
    ASSERT_NE(primary, nullptr);
    const Bytes valid = Pack(primary);
    const auto before = Snapshot(*primary);
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"check value", FlipPayload(valid)},
        {"head", UnknownHead(valid)},
        {"section", SectionTooLong(valid)},
        {"version record cut", Recrc(Bytes(valid.begin(), valid.begin() + 40))},
        {"empty", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CError::Instance()->SetError(0);
        const std::wstring path = Write("bad.dat", c.bytes);
        CDataRequest load(19, path, nullptr, nullptr, 0, nullptr, 0);
        CPkgLoadHandler h;
        EXPECT_EQ(RunHandler(h, &load), 0);
        // Through the API every refused image maps to one key with the file path as its only
        // argument, and the error is locked.
        EXPECT_EQ(Key(), L"IDS_PKG_ARG_INVALID_FILE");
        ASSERT_EQ(CError::Instance()->GetErrorArgs().size(), 1u);
        EXPECT_EQ(CError::Instance()->GetErrorArgs()[0].s, path);
        EXPECT_EQ(CError::Instance()->IsLocked(), 1);
        EXPECT_EQ(h.GetFailureFlag(), 0);
        EXPECT_EQ(Snapshot(*primary), before);
    }
    CError::Instance()->SetError(0);
    CDataRequest missing(19, (dir / "missing.dat").wstring(), nullptr, nullptr, 0, nullptr, 0);
    CPkgLoadHandler h;
    EXPECT_EQ(RunHandler(h, &missing), 0);
    EXPECT_EQ(Key(), L"IDS_GEN_ARG_FILE_OPEN_FAILED")
        << "a file that cannot be opened keeps its key";
    EXPECT_EQ(h.GetFailureFlag(), 0) << "the flag is read and reset";
}

TEST_F(HandlerTest, LoadOfOneBlockKeepsTheRestAndTheVersion) {
    FakeSchema f = UsualSchema(10);
    CSchema* primary = InstallPrimary(f);
    ASSERT_NE(primary, nullptr);
    Bytes image(18);
    // Kind 3 header, one 14-byte section for MB 3 and a check value: 36 bytes after Recrc.
    ASSERT_EQ(KtsDataImage::WriteHeader(image.data(), 18, 6, 3, 0), 18);
    PutLE32(image, 10);
    for (int i = 0; i < 10; ++i)
        image.push_back(static_cast<uint8_t>(0xA0 + i));
    PutLE32(image, 0);
    const auto before = Snapshot(*primary);
    CDataRequest load(19, Write("mb3.dat", Recrc(image)), nullptr, nullptr, 0, nullptr, 0);
    CPkgLoadHandler h;
    ASSERT_EQ(RunHandler(h, &load), 1) << CError::Instance()->GetLastError();
    // Data starts at 22, after the 18-byte header and the 4-byte length.
    EXPECT_EQ(primary->FindDataItem(3)->GetImage().Bytes(),
              Bytes(image.begin() + 22, image.begin() + 32));
    auto after = Snapshot(*primary);
    after[2] = before[2]; // MB 3's current image is the one that changed
    EXPECT_EQ(after, before);
    // A load of one block never replaces the schema's version.
    EXPECT_EQ(primary->GetVersion()->GetBytes(), kVersion.GetBytes());
}

TEST_F(HandlerTest, SaveTakesTheRequestedVersionOnlyWhenTheFileIsWritten) {
    FakeSchema f = UsualSchema(10);
    CSchema* primary = InstallPrimary(f);
    ASSERT_NE(primary, nullptr);
    const std::wstring path = Write("db.dat", {'o', 'l', 'd'});
    const tagVersionInfo wanted{1, 1, 4, 7}; // same schema, other sub version and model

    // Every write fails with ENOSPC, so the save fails after packing and before the file is
    // touched.
    class FullDisk : public KtsDataImage::CFileWriter {
        ssize_t Write(int, const uint8_t*, size_t) override {
            errno = ENOSPC;
            return -1;
        }
    } full;
    // The request asks for sub version 4 and model 7; this failing save must not apply them.
    CDataRequest failing(18, path, &wanted, nullptr, 0, nullptr, 0);
    CPkgSaveHandler h1;
    h1.SetFileWriter(&full);
    EXPECT_EQ(RunHandler(h1, &failing), 0);
    EXPECT_EQ(Key(), L"IDS_GEN_ARG_FILE_WRITE_FAILED");
    EXPECT_EQ(ReadAll(dir / "db.dat"), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(primary->GetVersion()->GetField(CVersion::Model), 6);

    CError::Instance()->SetError(0);
    CDataRequest working(18, path, &wanted, nullptr, 0, nullptr, 0);
    CPkgSaveHandler h2;
    // Only a save whose file was written takes the requested model and sub version.
    ASSERT_EQ(RunHandler(h2, &working), 1) << CError::Instance()->GetLastError();
    EXPECT_EQ(primary->GetVersion()->GetField(CVersion::Model), 7);
    EXPECT_EQ(primary->GetVersion()->GetField(CVersion::SubVersion), 4);

    // A requested version whose main version is 0 keeps the schema's.
    const tagVersionInfo zero{3, 0, 9, 4};
    CDataRequest keep(18, path, &zero, nullptr, 0, nullptr, 0);
    CPkgSaveHandler h3;
    ASSERT_EQ(RunHandler(h3, &keep), 1);
    EXPECT_EQ(primary->GetVersion()->GetField(CVersion::Model), 7);
    EXPECT_EQ(primary->GetVersion()->GetField(CVersion::Country), 1);
}

TEST_F(HandlerTest, NewRestoresPersistentBlocksFromTheirDefaults) {
    FakeSchema f = UsualSchema(10);
    // Every current image becomes its default before the fake is installed.
    for (FakeItem* item : f.items)
        item->SaveImage();
    CSchema* primary = InstallPrimary(f);
    ASSERT_NE(primary, nullptr);
    for (int id : {3, 4, 6})
        dynamic_cast<FakeItem*>(primary->FindDataItem(id))->Fill(150);
    const Bytes changed4 = primary->FindDataItem(4)->GetImage().Bytes();
    const tagVersionInfo version{1, 1, 3, 6};
    // Operation 21 with an empty file name and a version of sub version 3; MB 4, not Persistent,
    // keeps its changed image.
    CDataRequest request(21, L"", &version, nullptr, 0, nullptr, 0);
    CPkgNewHandler h;
    ASSERT_EQ(RunHandler(h, &request), 1) << CError::Instance()->GetLastError();
    for (int id : {3, 6})
        EXPECT_EQ(primary->FindDataItem(id)->GetImage().Bytes(),
                  primary->FindDataItem(id)->GetSavedImage().Bytes())
            << id;
    EXPECT_EQ(primary->FindDataItem(4)->GetImage().Bytes(), changed4) << "not Persistent";
    EXPECT_EQ(primary->GetVersion()->GetField(CVersion::SubVersion), 3);

    CError::Instance()->SetError(0);
    // A request without a version is refused before any block is touched.
    CRequest noVersion(21);
    CPkgNewHandler h2;
    EXPECT_EQ(RunHandler(h2, &noVersion), 0);
    EXPECT_EQ(Key(), L"IDS_PKG_INVALID_VERSION");
}

TEST_F(HandlerTest, PeekVersionReadsOnlyTheHead) {
    Bytes head(18);
    // Header of kind 0 followed by a full version record: 46 bytes.
    ASSERT_EQ(KtsDataImage::WriteHeader(head.data(), 18, 4, 0, 0), 18);
    const CVersion fileVersion = MakeVersion(1, 12, 4, 34);
    head.insert(head.end(), fileVersion.GetBytes().begin(), fileVersion.GetBytes().end());
    const tagVersionInfo untouched{9, 9, 9, 9};

    Bytes f47 = head;
    f47.push_back(0x5A); // no check value needed
    CDataRequest peek(25, Write("v.dat", f47), &untouched, nullptr, 0, nullptr, 0);
    CPkgPeekVersionHandler h;
    ASSERT_EQ(RunHandler(h, &peek), 1) << CError::Instance()->GetLastError();
    EXPECT_EQ(peek.Version()->nCountry, 1);
    EXPECT_EQ(peek.Version()->nMainVersion, 12);
    EXPECT_EQ(peek.Version()->nSubVersion, 34);
    EXPECT_EQ(peek.Version()->nModel, 4);
    // The handler read the head and the version record only, not the byte after them.
    EXPECT_EQ(h.GetImage().GetSize(), 46);

    const struct {
        const char* name;
        Bytes bytes;
        const wchar_t* key;
    } cases[] = {
        {"46 bytes", head, L"IDS_GEN_ARG_INVALID_FILE"},
        {"unknown head",
         [&] {
             Bytes b = f47;
             // Changes a byte of the 16-byte head text.
             b[3] = '#';
             return b;
         }(),
         L"IDS_PKG_ARG_INVALID_FILE"},
        {"kind 2 without a primary schema",
         [&] {
             Bytes b = f47;
             // Kind 2 needs a primary schema, and none is installed at this point.
             b[17] = 2;
             return b;
         }(),
         L"IDS_PKG_INVALID_VERSION"},
    };
    for (const auto& c : cases) {
        CError::Instance()->SetError(0);
        CDataRequest r(25, Write("v.dat", c.bytes), &untouched, nullptr, 0, nullptr, 0);
        CPkgPeekVersionHandler p;
        EXPECT_EQ(RunHandler(p, &r), 0) << c.name;
        EXPECT_EQ(Key(), c.key) << c.name;
        // Each refused peek leaves the request's version record at the 9s it was given.
        EXPECT_EQ(r.Version()->nModel, 9) << c.name << ": the request's record is left alone";
    }

    // Kind 5: the primary schema's version, not the file's.
    CError::Instance()->SetError(0);
    // Kind 5 takes the primary schema's version, model 6 and main version 1, not the file's 12 and
    // 4.
    FakeSchema fake = UsualSchema(1);
    ASSERT_NE(InstallPrimary(fake), nullptr);
    Bytes kind5 = f47;
    kind5[17] = 5;
    CDataRequest r(25, Write("v.dat", kind5), nullptr, nullptr, 0, nullptr, 0);
    CPkgPeekVersionHandler p;
    ASSERT_EQ(RunHandler(p, &r), 1);
    EXPECT_EQ(r.Version()->nMainVersion, 1);
    EXPECT_EQ(r.Version()->nModel, 6);
}

// ================================================== protocol and others

class RecordingProtocol : public CProtocol {
  public:
    // Records the operation and the exact bytes handed over and reports success.
    int Send(CRequest* request, const uint8_t* data, size_t length) override {
        ++sends;
        lastOperation = request ? request->Operation() : -1;
        sent.assign(data, data + length);
        return 1;
    }
    int sends = 0;
    int lastOperation = 0;
    Bytes sent;
};

TEST_F(HandlerTest, FirmwareSendsTheFileUnchangedButForItsTrailer) {
    RecordingProtocol protocol;
    Api()->AttachProtocol(&protocol);
    // 19 bytes with byte 16 at 1, which announces no trailer.
    Bytes plain = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0x01, 0, 0xAA};
    Bytes withTrailer = plain;
    withTrailer[16] = 0xFF;
    // One record with id 4, length 1 and data 0x77, then the record's 7 bytes as the trailer
    // length: 11 bytes.
    const Bytes trailer = {4, 0, 1, 0, 0, 0, 0x77, 7, 0, 0, 0};
    withTrailer.insert(withTrailer.end(), trailer.begin(), trailer.end());
    // Only the 11 trailer bytes are removed; byte 16 is sent as 0xFF.
    Bytes cut(withTrailer.begin(), withTrailer.begin() + static_cast<long>(plain.size()));
    Bytes flaggedOnly = plain; // announces a trailer it does not carry: sent whole
    flaggedOnly[16] = 0xFF;
    const struct {
        Bytes file;
        Bytes expected;
        int infos;
    } cases[] = {
        {plain, plain, 0}, {withTrailer, cut, 1}, {flaggedOnly, flaggedOnly, 0}, {{}, {}, 0}};
    for (const auto& c : cases) {
        CDataRequest request(9, Write("fw.bin", c.file), nullptr, nullptr, 0, nullptr, 0);
        CPkgFirmwareHandler h;
        EXPECT_EQ(RunHandler(h, &request), 1) << CError::Instance()->GetLastError();
        EXPECT_EQ(protocol.sent, c.expected);
        EXPECT_EQ(protocol.lastOperation, 9);
        EXPECT_EQ(request.GetSessionInfoCount(), c.infos);
    }
    const int sends = protocol.sends;
    CDataRequest missing(9, (dir / "none.bin").wstring(), nullptr, nullptr, 0, nullptr, 0);
    CPkgFirmwareHandler h;
    EXPECT_EQ(RunHandler(h, &missing), 0);
    EXPECT_EQ(Key(), L"IDS_GEN_ARG_FILE_OPEN_FAILED");
    EXPECT_EQ(protocol.sends, sends) << "nothing is sent";
    Api()->AttachProtocol(nullptr);

    CError::Instance()->SetError(0);
    // With the protocol detached even a readable file is refused.
    CDataRequest noLink(9, Write("fw.bin", plain), nullptr, nullptr, 0, nullptr, 0);
    CPkgFirmwareHandler h2;
    EXPECT_EQ(RunHandler(h2, &noLink), 0);
    EXPECT_EQ(Key(), L"IDS_PKG_NO_PROTOCOL");
}

TEST_F(HandlerTest, LineHandlersOfThisBuildSayWhatIsMissing) {
    RecordingProtocol protocol;
    for (bool attached : {false, true}) {
        Api()->AttachProtocol(attached ? &protocol : nullptr);
        const wchar_t* expected = attached ? L"IDS_PKG_ARG_NOT_AVAILABLE" : L"IDS_PKG_NO_PROTOCOL";
        // Upload and download are refused whether or not a protocol is attached, each with its own
        // key, and nothing is sent.
        CDataRequest request(8, 3);
        CPkgUploadHandler up;
        CError::Instance()->SetError(0);
        EXPECT_EQ(RunHandler(up, &request), 0);
        EXPECT_EQ(Key(), expected);
        CPkgDownloadHandler down;
        CError::Instance()->SetError(0);
        EXPECT_EQ(RunHandler(down, &request), 0);
        EXPECT_EQ(Key(), expected);
    }
    Api()->AttachProtocol(nullptr);
    EXPECT_EQ(protocol.sends, 0);
}

class ThrowingHandler : public CPkgNewHandler {
  public:
    explicit ThrowingHandler(int what) : m_what(what) {}
    // Throws std::bad_alloc, a std::exception or an int, chosen by m_what.
    void Handle(CRequest*) override {
        if (m_what == 0) throw std::bad_alloc();
        if (m_what == 1) throw std::runtime_error("broken");
        throw 42;
    }

  private:
    int m_what;
};

TEST_F(HandlerTest, RunHandlerTurnsExceptionsIntoErrors) {
    const struct {
        int what;
        const wchar_t* key;
        const wchar_t* text;
    } cases[] = {{0, L"IDS_GEN_CPLUPLUS_MEMORY_EXCEPTION", nullptr},
                 {1, L"IDS_GEN_CPLUPLUS_EXCEPTION", L"broken"},
                 {2, L"IDS_GEN_CPLUPLUS_EXCEPTION", nullptr}};
    // Memory exhaustion gets its own key; other std::exceptions pass their message as the only
    // argument, and a non-standard throw still yields one argument.
    for (const auto& c : cases) {
        CError::Instance()->SetError(0);
        ThrowingHandler h(c.what);
        CRequest request(21);
        EXPECT_EQ(RunHandler(h, &request), 0);
        EXPECT_EQ(Key(), c.key);
        ASSERT_EQ(CError::Instance()->GetErrorArgs().size(), 1u);
        if (c.text) {
            EXPECT_EQ(CError::Instance()->GetErrorArgs()[0].s, c.text);
        }
    }
}

// ================================================================= verify

class RecordingVerify : public CPkgVerifyHandler {
  public:
    // Logs the name of whichever command is present, with the index the handler passes.
    void LogVerifyName(CPRG* first, CPRG* second, int index) override {
        logged.push_back({(first ? first : second)->GetName(), index});
    }
    std::vector<std::pair<std::wstring, int>> logged;
};

TEST_F(HandlerTest, VerifyReportsCommandsWhoseDataDiffer) {
    // Two separate copies of the test model: the primary and the secondary schema, which verify
    // compares.
    CSchema* primary = LoadTestModel(0);
    ASSERT_NE(primary, nullptr);
    CSchema* other = LoadTestModel(1);
    ASSERT_NE(other, nullptr);
    ASSERT_NE(primary, other);

    CRequest all(14);
    {
        RecordingVerify v;
        ASSERT_EQ(v.ProcessData(&all, primary), 1);
        EXPECT_TRUE(v.logged.empty()) << "two fresh copies are equal";
    }
    primary->FindDataItem(3)->GetImage()[2] = 0x55;              // "10-02", the only block
    primary->FindDataItem(5)->GetBlock(2)->GetPointer(0)[0] = 1; // "30-01", block 2
    primary->FindDataItem(9)->GetImage()[0] = 1;                 // not a verified block
    other->FindDataItem(5)->GetBlock(0)->GetPointer(1)[0] = 1;   // "30-01", block 0
    {
        RecordingVerify v;
        ASSERT_EQ(v.ProcessData(&all, primary), 1);
        // A single-block descriptor reports -1; MB 5 reports each differing block, whichever side
        // changed.
        EXPECT_EQ(v.logged, (std::vector<std::pair<std::wstring, int>>{
                                {L"10-02", -1}, {L"30-01", 0}, {L"30-01", 2}}));
    }
    {
        // MB 5 with a command list (one number unknown) and a block list
        // (3 is the block count: left out).
        const int sds[] = {9999, 3001};
        const int items[] = {3, 2};
        // Kind 5 with the command list and block list below; only 3001's block 2 differs among the
        // listed ones.
        CDataRequest some(14, 5, sds, 2, items, 2);
        std::vector<std::pair<int, intptr_t>> progress;
        g_progress = &progress;
        some.SetCallBack(nullptr, RecordProgress);
        RecordingVerify v;
        ASSERT_EQ(v.ProcessData(&some, primary), 1);
        EXPECT_EQ(v.logged, (std::vector<std::pair<std::wstring, int>>{{L"30-01", 2}}));
        // At least six progress call-backs; the first five values are pinned and the sixth only by
        // its code.
        ASSERT_GE(progress.size(), 6u);
        EXPECT_EQ(progress[0], (std::pair<int, intptr_t>{1159, 0}));
        EXPECT_EQ(progress[1], (std::pair<int, intptr_t>{1154, 2 * 65536}));
        EXPECT_EQ(progress[2], (std::pair<int, intptr_t>{1156, 1}));
        EXPECT_EQ(progress[3], (std::pair<int, intptr_t>{1155, 0}));
        EXPECT_EQ(progress[4], (std::pair<int, intptr_t>{1157, 0})) << "the unknown number";
        EXPECT_EQ(progress[5].first, 1157);
    }
    {
        // One listed block gives index -1.
        const int items[] = {2};
        // With one listed block the index is -1 even though MB 5 has several.
        CDataRequest one(14, 5, nullptr, 0, items, 1);
        RecordingVerify v;
        ASSERT_EQ(v.ProcessData(&one, primary), 1);
        EXPECT_EQ(v.logged, (std::vector<std::pair<std::wstring, int>>{{L"30-01", -1}}));
    }
    // Whole-schema verify reports kind 0; a CDataRequest naming kind 5 reports 5.
    EXPECT_EQ(CPkgFileToMemVerifyHandler().GetDataKind(&all), 0);
    EXPECT_EQ(RecordingVerify().GetDataKind(&all), 0);
    CDataRequest kind5(14, 5);
    EXPECT_EQ(RecordingVerify().GetDataKind(&kind5), 5);
}

TEST_F(HandlerTest, VerifyWithoutASecondSchemaReportsNoSchema) {
    CSchema* primary = LoadTestModel(0);
    ASSERT_NE(primary, nullptr);
    CRequest request(14);
    RecordingVerify v;
    // No secondary schema is loaded, so there is nothing to compare with.
    EXPECT_EQ(v.ProcessData(&request, primary), 0);
    EXPECT_EQ(Key(), L"IDS_PKG_NO_SCHEMA");
    CPkgFileToMemVerifyHandler fileVerify;
    // The file verify handler wraps a load handler, so the file is read before anything is
    // compared.
    EXPECT_NE(dynamic_cast<CPkgLoadHandler*>(fileVerify.GetInner()), nullptr);
    CDataRequest missing(14, (dir / "none.dat").wstring(), nullptr, nullptr, 0, nullptr, 0);
    CError::Instance()->SetError(0);
    EXPECT_EQ(RunHandler(fileVerify, &missing), 0);
    EXPECT_EQ(Key(), L"IDS_GEN_ARG_FILE_OPEN_FAILED") << "the load fails first; nothing compared";
}

} // namespace
