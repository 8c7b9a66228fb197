/*
 * Checks how CSettings reads key=value lines from settings.txt in the application folder, and how
 * HRegistryWrapper lookups are answered from those entries. SetUp gives each test its own
 * temporary folder, named by process id and test name, and makes it the application folder. The
 * tests then write the file, call Reload or LoadFile on the shared instance, and query GetString
 * and GetInt. TearDown clears the folder setting and reloads before deleting the folder, so the
 * next test does not start with this test's entries.
 */
#include "platform/app_folder.h"
#include "platform/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#ifndef KTSPKG_SOURCE_MODELS_DIR
#error "the tests need KTSPKG_SOURCE_MODELS_DIR"
#endif

namespace {

class Settings : public testing::Test {
  protected:
    void SetUp() override {
        m_dir = std::filesystem::temp_directory_path() /
                ("ktspkg_settings_" + std::to_string(::getpid()) + "_" +
                 testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_dir);
        KtsSetAppFolder(m_dir.string());
    }
    void TearDown() override {
        // The folder is cleared before Reload so the shared instance reloads from the default
        // folder rather than from the one removed on the next line.
        KtsSetAppFolder("");
        CSettings::Instance()->Reload();
        std::filesystem::remove_all(m_dir);
    }

    void WriteSettings(const std::string& bytes) const {
        // Binary mode writes the bytes as given, so the "\r\n" ending in the sample reaches the
        // parser unchanged.
        std::ofstream out(m_dir / "settings.txt", std::ios::binary);
        out << bytes;
    }

    std::filesystem::path m_dir;
};

TEST_F(Settings, ParsesEntries) {
    // The indented comment holding LogRequestData=9 must not count, or LogRequestData would not
    // read 1. Dup and DUP test that keys ignore case and that the later line wins.
    WriteSettings("# comment\n"
                  "  # LogRequestData=9\n"
                  "\n"
                  "  ProtocolBackdoor  =  secret value  \r\n"
                  "LogRequestData=1\n"
                  "Negative = -42\n"
                  "Trailing=12abc\n"
                  "TooBig=99999999999\n"
                  "IntMax=2147483647\n"
                  "AboveIntMax=2147483648\n"
                  "IntMin=-2147483648\n"
                  "BelowIntMin=-2147483649\n"
                  "SignOnly=-\n"
                  "Empty=\n"
                  "NoEquals\n"
                  "=no key\n"
                  "Dup=1\n"
                  "DUP=2\n"
                  "Hash=a#b");
    CSettings* settings = CSettings::Instance();
    ASSERT_NE(settings->Reload(), 0);

    const struct {
        const wchar_t* key;
        const wchar_t* text; // null: not found
        // The default 7 is chosen because no value in the sample parses to it, so a result of 7
        // shows that the text was rejected as an integer.
        int asInt;           // GetInt with the default 7
    } cases[] = {
        {L"ProtocolBackdoor", L"secret value", 7},
        {L"protocolbackdoor", L"secret value", 7},
        {L"LogRequestData", L"1", 1},
        {L"Negative", L"-42", -42},
        {L"Trailing", L"12abc", 7},
        {L"TooBig", L"99999999999", 7},
        {L"IntMax", L"2147483647", 2147483647},
        {L"AboveIntMax", L"2147483648", 7},
        {L"IntMin", L"-2147483648", -2147483647 - 1},
        {L"BelowIntMin", L"-2147483649", 7},
        {L"SignOnly", L"-", 7},
        {L"Empty", L"", 7},
        {L"Dup", L"2", 2},
        {L"Hash", L"a#b", 7},
        {L"NoEquals", nullptr, 7},
        {L"", nullptr, 7},
        {L"Missing", nullptr, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(KtsNarrow(c.key));
        // The output is preset so that a failed lookup can be seen to leave it untouched.
        std::wstring out = L"untouched";
        const int found = settings->GetString(c.key, out);
        if (c.text == nullptr) {
            EXPECT_EQ(found, 0);
            EXPECT_EQ(out, L"untouched");
        } else {
            EXPECT_NE(found, 0);
            EXPECT_EQ(out, c.text);
        }
        EXPECT_EQ(settings->GetInt(c.key, 7), c.asInt);
    }
}

// SettingsKey must turn this one id pair into the settings key name. Swapped or neighbouring ids
// and 0, 0 must find nothing and leave the output as it was.
TEST_F(Settings, RegistryIdsMapToSettingsKeys) {
    WriteSettings("ProtocolBackdoor=door-text\n");
    CSettings::Instance()->Reload();
    EXPECT_STREQ(HRegistryWrapper::SettingsKey(8032, 8039), L"ProtocolBackdoor");

    const struct {
        int keyId;
        int valueId;
        const wchar_t* text; // null: not found
    } cases[] = {
        {8032, 8039, L"door-text"},
        {8039, 8032, nullptr},
        {8032, 8040, nullptr},
        {0, 0, nullptr},
    };
    const HRegistryWrapper registry(HRegistryLocalMachine, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.keyId << ", " << c.valueId);
        std::wstring out = L"untouched";
        const int found = registry.GetStringValue(c.keyId, c.valueId, out);
        EXPECT_EQ(found != 0, c.text != nullptr);
        EXPECT_EQ(out, c.text != nullptr ? c.text : L"untouched");
    }
}

// The entries "old" and 3 load first, so the checks after the file is deleted show that a failed
// Reload drops them instead of keeping them.
TEST_F(Settings, MissingFileFindsNothing) {
    WriteSettings("ProtocolBackdoor=old\nLogRequestData=3\n");
    CSettings* settings = CSettings::Instance();
    ASSERT_NE(settings->Reload(), 0);
    std::filesystem::remove(m_dir / "settings.txt");
    EXPECT_EQ(settings->Reload(), 0);

    std::wstring out = L"untouched";
    EXPECT_EQ(HRegistryWrapper(HRegistryLocalMachine, 0).GetStringValue(8032, 8039, out), 0);
    EXPECT_EQ(out, L"untouched");
    EXPECT_EQ(settings->GetInt(L"LogRequestData", 0), 0);
}

// The shipped file is loaded by path rather than through the application folder. It must parse,
// yet define neither key, so GetInt falls back to its default.
TEST_F(Settings, ShippedFileSetsNothing) {
    CSettings* settings = CSettings::Instance();
    ASSERT_NE(settings->LoadFile(KTSPKG_SOURCE_MODELS_DIR "/settings.txt"), 0);
    std::wstring out;
    EXPECT_EQ(settings->GetString(L"ProtocolBackdoor", out), 0);
    EXPECT_EQ(settings->GetString(L"LogRequestData", out), 0);
    EXPECT_EQ(settings->GetInt(L"LogRequestData", 0), 0);
}

} // namespace
