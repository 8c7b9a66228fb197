/*
 * Loads a small fixture package through CSchema::LoadSpecification and CPackageAPI. SetUp points
 * the application folder at the fixture and overrides string-store entries so that path formats
 * resolve to fixture files. Tests check loaded paths and model flags, constant translation,
 * dictionaries spanning files, skipping a repeated load, and how failures are reported. TearDown
 * destroys the API singleton, clears the folder, reloads the store and clears the error, so no
 * test leaks state into the next.
 */
#include "api/package_api.h"
#include "memory/data_id.h"
#include "platform/app_folder.h"
#include "platform/error.h"
#include "platform/string_store.h"
#include "prg/prg.h"
#include "schema/dictionary.h"
#include "schema/schema.h"
#include "schema/version.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Returns the key of the current error, which the failure tests compare against.
std::wstring Key() {
    return CError::Instance()->GetError();
}

// Only country, main version and model are filled in before the CVersion is built.
CVersion Version(int country, int main, int model) {
    tagVersionInfo info;
    info.nCountry = country;
    info.nMainVersion = main;
    info.nModel = model;
    return CVersion(info);
}

// Points the application folder and the string store at the small fixture
// package under tests/data/schema.
class SchemaTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CStringWareHouse* s = CStringWareHouse::Instance(); // the shipped store, read first
        KtsSetAppFolder(std::string(KTSPKG_TEST_DATA_DIR) + "/schema/");
        // The positional arguments are 1 for main version, 3 for model string and 4 for country
        // string. Main version 3 with TESTA and XX gives "TESTA/XX/v3/package.xml".
        s->SetString(L"IDS_PKG_SPECIFICATION_FORMAT", L"%3$s/%4$s/v%1$d/package.xml");
        // Model 4 maps to TESTA and model 5 to TESTB. The generic key also gives TESTA, and that
        // is the folder used for any other model.
        s->SetString(L"IDS_RESOURCE_MODEL_STRING_4", L"TESTA");
        s->SetString(L"IDS_RESOURCE_MODEL_STRING_5", L"TESTB");
        s->SetString(L"IDS_RESOURCE_MODEL_STRING", L"TESTA");
        s->SetString(L"IDS_SCHEMA_COUNTRY_1", L"XX");
        // Country 7 is left without text, so any path that needs it cannot be formed.
        s->RemoveString(L"IDS_SCHEMA_COUNTRY_7");
        CError::Instance()->SetError(0);
    }
    void TearDown() override {
        CPackageAPI::Destroy();
        KtsSetAppFolder("");
        CStringWareHouse::Instance()->Reload();
        CError::Instance()->SetError(0);
    }
    // The schema is returned even when loading fails, so callers can inspect its state. The result
    // goes into loaded.
    std::unique_ptr<CSchema> Load(int country, int main, int model) {
        auto schema = std::make_unique<CSchema>(L"Schema", L"Meadow");
        CVersion v = Version(country, main, model);
        loaded = schema->LoadSpecification(&v);
        return schema;
    }
    int loaded = 0;
};

TEST_F(SchemaTest, LoadsThePackageInSortedOrder) {
    auto schema = Load(1, 1, 4);
    ASSERT_EQ(loaded, 1) << CError::Instance()->GetLastError();
    EXPECT_EQ(schema->GetModelCode(), 4);
    const std::wstring folder = KtsAppFolder();
    // named three times, parsed once each, in path order
    ASSERT_EQ(schema->GetPackageSchemaFiles().size(), 2u);
    EXPECT_EQ(*schema->GetPackageSchemaFiles().begin(), folder + L"TESTA/a.xml");
    EXPECT_EQ(schema->GetDataModelSchemaPath(), folder + L"TESTA/dm.xml");
    EXPECT_EQ(schema->GetDefaultFilePath(), folder + L"TESTA/XX/v1/default.dat");
    EXPECT_EQ(schema->GetRecoveryMessage(), L"Reload the default database");
    EXPECT_EQ(schema->IsNotUseMb(L"10-01"), 1);
    EXPECT_EQ(schema->IsInteractiveMb(L"10-29"), 1);
    EXPECT_EQ(schema->IsKeyConvMb(L"10-29"), 1);
    EXPECT_EQ(schema->IsUploadEnabled(4), 1);
    EXPECT_EQ(schema->IsUploadEnabled(6), 1);
    EXPECT_EQ(schema->IsDownloadEnabled(4), 0);
    EXPECT_EQ(schema->GetDataItemCount(), 2);
    EXPECT_NE(schema->FindDataItem(3), nullptr);
    EXPECT_NE(schema->FindDataItem(5), nullptr);
    // Descriptors are held in ascending id, so index 1 is id 5 and index 2 is past the end.
    EXPECT_EQ(schema->GetDataItemAt(1), schema->FindDataItem(5));
    EXPECT_EQ(schema->GetDataItemAt(2), nullptr);
}

TEST_F(SchemaTest, ConstantsTranslateOnlyAfterTheModelTable) {
    auto schema = Load(1, 1, 4);
    ASSERT_EQ(loaded, 1);
    struct Case {
        const wchar_t* prg;
        int k1, k2, k3;
    } cases[] = {
        {L"10-01", 0, 1, 1}, // before the table: "MAXTRUNK" passed as is, reads 0
        {L"10-29", 32, 24,
         5}, // MAXTRUNK$2 with the model's 16; MAXEXT from the global table; 5#5 unchanged
        {L"30-01", 6, 5,
         6}, // held by two descriptors: 2 + 0 and 1 + 3 blocks - 1; K2, K3 of the last
    };
    for (const auto& c : cases) {
        int k1 = -1, k2 = -1, k3 = -1;
        EXPECT_EQ(schema->GetPRGKeyRange(c.prg, k1, k2, k3), 1) << c.prg;
        EXPECT_EQ(k1, c.k1) << c.prg;
        EXPECT_EQ(k2, c.k2) << c.prg;
        EXPECT_EQ(k3, c.k3) << c.prg;
    }
    int k1, k2, k3;
    // An unknown command fails with a no-command key, and an empty name fails with an
    // invalid-parameter key instead.
    EXPECT_EQ(schema->GetPRGKeyRange(L"99-99", k1, k2, k3), 0);
    EXPECT_EQ(Key(), L"IDS_PKG_ARG_NO_PRG");
    EXPECT_EQ(schema->GetPRGKeyRange(L"", k1, k2, k3), 0);
    EXPECT_EQ(Key(), L"IDS_GEN_INVALID_PARAMETER");
}

TEST_F(SchemaTest, DictionaryAccumulatesAcrossFiles) {
    auto schema = Load(1, 1, 4);
    ASSERT_EQ(loaded, 1);
    CDictionary* sys = schema->FindDictionary(L"SYS");
    ASSERT_NE(sys, nullptr);
    ASSERT_EQ(sys->GetCount(), 3);
    CPRG* first = schema->FindPRG(L"10-01");
    CPRG* second = schema->FindPRG(L"10-29");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // a.xml's command 10-01 takes the 2 bytes before it. Together with 10-29's 4 bytes and a third
    // command's 1 byte, the total is 7.
    EXPECT_EQ(second->GetProperty(3), 2); // laid out after the 2 bytes of a.xml's command
    EXPECT_EQ(sys->GetTotalSize(), 2 + 4 + 1);
    EXPECT_EQ(schema->FindPRGInDataItem(3, L"10-29"), second);
    // Descriptor 5 does not hold the SYS dictionary, so 10-29 is not found through it.
    EXPECT_EQ(schema->FindPRGInDataItem(5, L"10-29"), nullptr);
    EXPECT_EQ(schema->GetPRGProperty(L"10-29", 0), 1029);
    // Property 0 is the command id; an unknown command gives -1.
    EXPECT_EQ(schema->GetPRGProperty(L"77-77", 0), -1);
}

TEST_F(SchemaTest, SameVersionTwiceReadsNothing) {
    auto schema = Load(1, 1, 4);
    ASSERT_EQ(loaded, 1);
    // Point the folder elsewhere: a second read would fail.
    KtsSetAppFolder("/nonexistent/");
    CVersion same = Version(1, 1, 9); // model code may differ: country and main version decide
    // Returns 1 without reading files, because country and main version match the loaded version.
    EXPECT_EQ(schema->LoadSpecification(&same), 1);
}

TEST_F(SchemaTest, ModelNameFallsBackToTheGenericKey) {
    auto schema = Load(1, 1, 9); // no IDS_RESOURCE_MODEL_STRING_9: the generic TESTA is used
    EXPECT_EQ(loaded, 1) << CError::Instance()->GetLastError();
}

TEST_F(SchemaTest, FailuresLeaveNoVersion) {
    struct Case {
        int country, main, model;
        const wchar_t* key;
    } cases[] = {
        {7, 1, 4, L"IDS_PKG_NO_SCHEMA"}, // country without text: no file name
        {1, 2, 4, L"IDS_PKG_NO_SCHEMA"}, // no specification file for v2
        {1, 1, 5, L"IDS_PKG_NO_SCHEMA"}, // a package file is malformed
    };
    for (const auto& c : cases) {
        CError::Instance()->SetError(0);
        auto schema = Load(c.country, c.main, c.model);
        EXPECT_EQ(loaded, 0);
        EXPECT_EQ(Key(), c.key);
        EXPECT_EQ(schema->GetVersion(), nullptr);
        EXPECT_EQ(schema->GetModelCode(), -1);
    }
    // the parser's location travels with the report
    CError::Instance()->SetError(0);
    // Model 5 selects TESTB, whose broken file gives the parser's location in the first error
    // argument.
    auto broken = Load(1, 1, 5);
    ASSERT_FALSE(CError::Instance()->GetErrorArgs().empty());
    const std::wstring detail = CError::Instance()->GetErrorArgs()[0].s;
    EXPECT_NE(detail.find(L"broken.xml"), std::wstring::npos) << detail;
    EXPECT_NE(detail.find(L"line 4, column 3"), std::wstring::npos) << detail;
}

TEST_F(SchemaTest, ResourceStringNeedsCountryText) {
    CSchema schema(L"Schema", L"Meadow");
    CVersion v = Version(1, 3, 4);
    std::wstring out;
    ASSERT_EQ(schema.GetResourceString(L"IDS_PKG_SPECIFICATION_FORMAT", &v, out), 1);
    EXPECT_EQ(out, KtsAppFolder() + L"TESTA/XX/v3/package.xml");
    CVersion noCountry = Version(7, 3, 4);
    EXPECT_EQ(schema.GetResourceString(L"IDS_PKG_SPECIFICATION_FORMAT", &noCountry, out), 0);
    EXPECT_EQ(schema.GetResourceString(L"IDS_NO_SUCH_KEY", &v, out), 0);
    // Fails because this schema has loaded no version for the model string to come from.
    EXPECT_EQ(schema.GetModelResourceString(L"IDS_PKG_SPECIFICATION_FORMAT", out), 0);
}

TEST_F(SchemaTest, ApiLoadsThroughGetSchema) {
    CPackageAPI* api = CPackageAPI::Instance();
    CVersion v = Version(1, 1, 4);
    CXMLElement* schema = api->GetSchema(&v, 0);
    ASSERT_NE(schema, nullptr) << CError::Instance()->GetLastError();
    // A null version returns the schema already loaded in slot 0.
    EXPECT_EQ(api->GetSchema(nullptr, 0), schema);
    EXPECT_EQ(api->GetSchema(&v, 0), schema); // accepted: the same primary
    EXPECT_EQ(api->GetSystemModel(), 4);
    EXPECT_EQ(std::wstring(api->GetDMSchemaFileName()), KtsAppFolder() + L"TESTA/dm.xml");
    EXPECT_EQ(std::wstring(api->GetErrorRecoveryMessage()), L"Reload the default database");
    tagVersionInfo info;
    EXPECT_EQ(api->GetVersion(nullptr, 0, &info), 1);
    EXPECT_EQ(info.nMainVersion, 1);
    EXPECT_EQ(info.nModel, 4);

    // another version goes to the secondary schema; a failure there leaves the primary
    CVersion other = Version(1, 2, 4);
    // Slot 1 gets the other version. Its failure sets the error key but leaves slot 0 as it was.
    EXPECT_EQ(api->GetSchema(&other, 1), nullptr);
    EXPECT_EQ(Key(), L"IDS_PKG_NO_SCHEMA");
    EXPECT_EQ(api->GetSchema(nullptr, 0), schema);
    EXPECT_EQ(api->GetSchema(nullptr, 1), nullptr);
}

TEST_F(SchemaTest, SwitchPrimaryReplacesAndDeletesTheOld) {
    CPackageAPI* api = CPackageAPI::Instance();
    CVersion v = Version(1, 1, 4);
    CXMLElement* first = api->GetSchema(&v, 0);
    ASSERT_NE(first, nullptr);
    CXMLElement* second = api->GetNewSchema(nullptr, &v, 0);
    ASSERT_NE(second, nullptr);
    // After switching, slot 0 returns the second schema.
    api->SwitchPrimary(first, second);
    EXPECT_EQ(api->GetSchema(nullptr, 0), second);
    // A null old schema makes the call a no-op.
    api->SwitchPrimary(nullptr, second); // nothing happens
    EXPECT_EQ(api->GetSchema(nullptr, 0), second);
}

} // namespace
