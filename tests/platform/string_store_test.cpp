/*
 * Exercises CStringWareHouse, a shared store that loads key=value texts from a UTF-8 file,
 * together with its DecodeUtf8 decoder, run-time overrides through SetString and RemoveString, and
 * CStringElement::HasCountry, which answers from IDS_SCHEMA_COUNTRY_<n> entries in the same store.
 * The fixture creates a per-test temporary folder but only points the application folder at it
 * where a test calls KtsSetAppFolder. Most tests load a file by path with LoadFile. The
 * Conversions helper reduces a shipped text to the kinds of its printf arguments, so each
 * important key can be checked against the arguments its callers pass.
 */
#include "platform/app_folder.h"
#include "platform/string_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#ifndef KTSPKG_SOURCE_MODELS_DIR
#error "the tests need KTSPKG_SOURCE_MODELS_DIR"
#endif

namespace {

// Every test leaves the shared store as the library expects it: loaded from
// the default application folder.
class StringStore : public testing::Test {
  protected:
    void SetUp() override {
        // Using the process id and the test name keeps concurrent runs and separate tests from
        // sharing files.
        m_dir = std::filesystem::temp_directory_path() /
                ("ktspkg_strings_" + std::to_string(::getpid()) + "_" +
                 testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override {
        // ReloadReadsTheApplicationFolder points the application folder at m_dir, so it must be
        // reset before Reload and before m_dir is removed.
        KtsSetAppFolder("");
        CStringWareHouse::Instance()->Reload();
        std::filesystem::remove_all(m_dir);
    }

    // The path is returned so a test can hand it straight to LoadFile. Binary mode keeps the CR,
    // BOM and invalid UTF-8 bytes intact.
    std::string WriteFile(const std::string& name, const std::string& bytes) const {
        const std::string path = (m_dir / name).string();
        std::ofstream out(path, std::ios::binary);
        out << bytes;
        return path;
    }

    std::filesystem::path m_dir;
};

// Each line aims at one parser rule. Keys are trimmed but values are not; a lone CR inside a value
// is kept, while a final CR before the newline is dropped. Lines without '=' or with a blank key
// are skipped, and the last line has no newline.
const std::string kSample = "# comment line\n"
                            "   # indented comment = not an entry\n"
                            "\n"
                            "   \t\n"
                            "PLAIN=Hello world\r\n"
                            "  SPACED_KEY\t =  text with spaces kept  \n"
                            "ESCAPES=a\\nb\\tc\\\\d\n"
                            "UNKNOWN=keep \\q and \\x as is\\\n"
                            "NO_EQUALS_LINE\n"
                            "=empty key\n"
                            "   =blank key\n"
                            "DUP=first\n"
                            "DUP=second\r\n"
                            "EQ=a=b=c\n"
                            "EMPTY=\n"
                            "CR_INSIDE=a\rb\r\n"
                            "BAD_UTF8=x\xFFy\xE2\x82z\xC0\xAFw\xED\xA0\x80!\n"
                            "GOOD_UTF8=Z\xC3\xBCrich \xE2\x82\xAC \xF0\x9F\x98\x80\n"
                            "LAST=no newline at end";

TEST_F(StringStore, ParsesEntriesAndSkipsBrokenLines) {
    CStringWareHouse* store = CStringWareHouse::Instance();
    // LoadFile returns nonzero on success.
    ASSERT_NE(store->LoadFile(WriteFile("strings.txt", kSample)), 0);

    const struct {
        const wchar_t* key;
        const wchar_t* text; // null: no entry
    } cases[] = {
        {L"PLAIN", L"Hello world"},
        {L"SPACED_KEY", L"  text with spaces kept  "},
        {L"ESCAPES", L"a\nb\tc\\d"},
        {L"UNKNOWN", L"keep \\q and \\x as is\\"},
        {L"DUP", L"second"},
        {L"EQ", L"a=b=c"},
        {L"EMPTY", L""},
        {L"CR_INSIDE", L"a\rb"},
        // One U+FFFD per maximal invalid sequence: FF; E2 82 cut short; C0 and
        // AF (overlong); ED A0 80 (a surrogate) byte by byte.
        {L"BAD_UTF8", L"x\uFFFDy\uFFFDz\uFFFD\uFFFDw\uFFFD\uFFFD\uFFFD!"},
        {L"GOOD_UTF8", L"Z\u00FCrich \u20AC \U0001F600"},
        {L"LAST", L"no newline at end"},
        {L"NO_EQUALS_LINE", nullptr},
        {L"", nullptr},
        {L"# comment line", nullptr},
        {L"# indented comment", nullptr},
        {L"plain", nullptr},
        {L"MISSING", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(KtsNarrow(c.key));
        const wchar_t* text = store->LoadStringW(c.key);
        if (c.text == nullptr) {
            EXPECT_EQ(text, nullptr);
        } else {
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(std::wstring(text), c.text);
        }
    }
    // 11 entries remain: the two DUP lines count once, and the NO_EQUALS_LINE line, both blank-key
    // lines and the comments add none.
    EXPECT_EQ(store->GetCount(), 11u);
    // A null key must give null rather than fail.
    EXPECT_EQ(store->LoadStringW(nullptr), nullptr);
}

TEST(StringStoreUtf8, DecodesValidAndReplacesInvalidSequences) {
    // "a\x80" "b" is split because b is a hex digit and would otherwise extend the \x escape into
    // one out-of-range character. A cut sequence gives one U+FFFD, as with F0 9F 98. Bytes that
    // can never start a valid sequence give one each, so F4 90 80 80 becomes four because 90
    // cannot follow F4. EF BF BD is a valid encoding of U+FFFD itself.
    const struct {
        const char* bytes;
        const wchar_t* text;
    } cases[] = {
        {"plain", L"plain"},
        {"\xC2\xA9 \xE0\xA0\x80 \xEF\xBF\xBD \xF4\x8F\xBF\xBF", L"\u00A9 \u0800 \uFFFD \U0010FFFF"},
        {"a\x80"
         "b",
         L"a\uFFFDb"},                                     // stray continuation byte
        {"\xC1\xBF", L"\uFFFD\uFFFD"},                     // overlong two-byte form
        {"\xE0\x80\xAF", L"\uFFFD\uFFFD\uFFFD"},           // overlong three-byte form
        {"\xF0\x8F\xBF\xBF", L"\uFFFD\uFFFD\uFFFD\uFFFD"}, // overlong four-byte form
        {"\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"}, // above U+10FFFF
        {"\xF5x", L"\uFFFDx"},                             // never a lead byte
        {"\xF0\x9F\x98", L"\uFFFD"},                       // cut short at the end
        {"\xF0\x9F\x98x", L"\uFFFDx"},                     // cut short before ASCII
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(CStringWareHouse::DecodeUtf8(c.bytes), c.text);
    }
}

TEST_F(StringStore, ByteOrderMarkIsIgnored) {
    CStringWareHouse* store = CStringWareHouse::Instance();
    // EF BB BF at the start of the file must be skipped, so the first key reads "KEY" and not a
    // name prefixed with those bytes.
    ASSERT_NE(store->LoadFile(WriteFile("bom.txt", "\xEF\xBB\xBFKEY=v\n")), 0);
    ASSERT_NE(store->LoadStringW(L"KEY"), nullptr);
    EXPECT_STREQ(store->LoadStringW(L"KEY"), L"v");
}

// Reload must read strings.txt from the current application folder. HasCountry(3) then sees
// IDS_SCHEMA_COUNTRY_3, and 4 has no entry.
TEST_F(StringStore, ReloadReadsTheApplicationFolder) {
    WriteFile("strings.txt", "IDS_FROM_FOLDER=here\nIDS_SCHEMA_COUNTRY_3=Third\n");
    KtsSetAppFolder(m_dir.string());
    CStringWareHouse* store = CStringWareHouse::Instance();
    ASSERT_NE(store->Reload(), 0);
    ASSERT_NE(store->LoadStringW(L"IDS_FROM_FOLDER"), nullptr);
    EXPECT_STREQ(store->LoadStringW(L"IDS_FROM_FOLDER"), L"here");
    EXPECT_NE(CStringElement::HasCountry(3), 0);
    EXPECT_EQ(CStringElement::HasCountry(4), 0);
}

// A failed LoadFile empties the store rather than keeping the previous file's entries.
TEST_F(StringStore, MissingFileLeavesTheStoreEmpty) {
    CStringWareHouse* store = CStringWareHouse::Instance();
    ASSERT_NE(store->LoadFile(WriteFile("a.txt", "A=1\n")), 0);
    ASSERT_NE(store->LoadStringW(L"A"), nullptr);
    EXPECT_EQ(store->LoadFile((m_dir / "none.txt").string()), 0);
    EXPECT_EQ(store->LoadStringW(L"A"), nullptr);
    EXPECT_EQ(store->GetCount(), 0u);
}

// The head ends with '#', so the filler is a single comment line and BIG is the only entry. A file
// of exactly kMaxFileBytes loads; one byte more is refused and leaves the store empty.
TEST_F(StringStore, FilesOverTheSizeLimitAreRefused) {
    const std::string head = "BIG=yes\n#";
    std::string content = head + std::string(CStringWareHouse::kMaxFileBytes - head.size(), 'x');
    ASSERT_EQ(content.size(), CStringWareHouse::kMaxFileBytes);
    CStringWareHouse* store = CStringWareHouse::Instance();
    EXPECT_NE(store->LoadFile(WriteFile("limit.txt", content)), 0);
    EXPECT_NE(store->LoadStringW(L"BIG"), nullptr);

    content += 'x';
    EXPECT_EQ(store->LoadFile(WriteFile("over.txt", content)), 0);
    EXPECT_EQ(store->LoadStringW(L"BIG"), nullptr);
    EXPECT_EQ(store->GetCount(), 0u);
}

// SetString stores text as given, so "\\n" is not decoded. After 1000 further insertions,
// LoadStringW for KEEP must still return the same pointer, so callers may hold these pointers
// across later SetString calls. RemoveString returns nonzero only when an entry was present.
TEST_F(StringStore, SetAndRemoveOverrideEntriesAndKeepOtherPointers) {
    CStringWareHouse* store = CStringWareHouse::Instance();
    ASSERT_NE(store->LoadFile(WriteFile("s.txt", "KEEP=kept\nOVER=file\n")), 0);
    const wchar_t* kept = store->LoadStringW(L"KEEP");
    ASSERT_NE(kept, nullptr);

    store->SetString(L"OVER", L"override \\n stays raw");
    EXPECT_STREQ(store->LoadStringW(L"OVER"), L"override \\n stays raw");
    for (int i = 0; i < 1000; ++i)
        store->SetString(L"K" + std::to_wstring(i), L"v");
    EXPECT_EQ(store->LoadStringW(L"KEEP"), kept);
    EXPECT_STREQ(kept, L"kept");

    EXPECT_NE(store->RemoveString(L"OVER"), 0);
    EXPECT_EQ(store->RemoveString(L"OVER"), 0);
    EXPECT_EQ(store->LoadStringW(L"OVER"), nullptr);
}

TEST_F(StringStore, HasCountryFollowsTheStore) {
    CStringWareHouse* store = CStringWareHouse::Instance();
    // The entry with "01" must not answer for code 1, which the check after removing
    // IDS_SCHEMA_COUNTRY_1 shows. Zero and negative codes have no entry.
    ASSERT_NE(store->LoadFile(WriteFile("c.txt", "IDS_SCHEMA_COUNTRY_1=USA\n"
                                                 "IDS_SCHEMA_COUNTRY_12=Twelve\n"
                                                 "IDS_SCHEMA_COUNTRY_01=not a decimal form\n")),
              0);
    const struct {
        int code;
        int has;
    } cases[] = {{1, 1}, {12, 1}, {2, 0}, {0, 0}, {-1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(CStringElement::HasCountry(c.code) != 0, c.has != 0);
    }
    store->RemoveString(L"IDS_SCHEMA_COUNTRY_1");
    EXPECT_EQ(CStringElement::HasCountry(1), 0);
}

// The printf conversions of a store text, one letter each: 's' for a text
// argument, 'd' for an integer argument, '?' for anything else.
std::string Conversions(const std::wstring& text) {
    // For example, "%-5.2s is %ld%%" gives "sd": "%%" is skipped, flags, width, precision and h or
    // l are stepped over, and a '%' at the very end adds '?'.
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != L'%') continue;
        ++i;
        // After "%%", i rests on the second '%', and the loop's ++i moves past it, so it is never
        // read as the start of a conversion.
        if (i < text.size() && text[i] == L'%') continue;
        while (i < text.size() &&
               std::wstring(L"-+ #0123456789.hl").find(text[i]) != std::wstring::npos)
            ++i;
        if (i >= text.size()) {
            out += '?';
            break;
        }
        const wchar_t c = text[i];
        out += c == L's' ? 's' : (c == L'd' || c == L'i' || c == L'u') ? 'd' : '?';
    }
    return out;
}

TEST_F(StringStore, ShippedStoreHoldsTheImportantKeysWithMatchingArguments) {
    CStringWareHouse* store = CStringWareHouse::Instance();
    // Each key must exist, be non-empty, and take its arguments in the listed order, because a
    // mismatch would pass the wrong types to the formatting call.
    ASSERT_NE(store->LoadFile(KTSPKG_SOURCE_MODELS_DIR "/strings.txt"), 0);
    const struct {
        const wchar_t* key;
        const char* arguments; // 's' text, 'd' integer, in report order
    } keys[] = {
        {L"IDS_PKG_NO_SCHEMA", ""},
        {L"IDS_PKG_INVALID_VERSION", ""},
        {L"IDS_PROTOCOL_MUST_CONNECT_FIRST", ""},
        {L"IDS_PKG_NO_PROTOCOL", ""},
        {L"IDS_GEN_INVALID_PARAMETER", ""},
        {L"IDS_PKG_WRONG_CRC_SIZE", ""},
        {L"IDS_PKG_ARG_WRONG_LOGIN_MODE", "d"},
        {L"IDS_GEN_ARG_UNHANDLE_OPERATION", "d"},
        {L"IDS_GEN_ARG_FILE_OPEN_FAILED", "ss"},
        {L"IDS_GEN_CPLUPLUS_EXCEPTION", "s"},
        {L"IDS_GEN_CPLUPLUS_MEMORY_EXCEPTION", "s"},
        {L"IDS_PKG_ARG_SERVER_NOT_SUPPORT", "s"},
        {L"IDS_PKG_ARG_INVALID_FILE", "s"},
        {L"IDS_PKG_ARG_NO_PRG", "sddd"},
        {L"IDS_PKG_ARG_NO_SPEC", "sddd"},
        {L"IDS_PKG_ARG_NULL_BLOCK", "sddd"},
        {L"IDS_PKG_ARG_INVALID_KEYS", "sddd"},
        {L"IDS_PKG_ARG_WRONG_CRC_SIZE", "dd"},
        {L"IDS_PKG_ARG_WRONG_DATA_SIZE", "ddd"},
        {L"IDS_PKG_ARG_WRONG_DATA_SECTION_SIZE", "ddd"},
        {L"IDS_PKG_ARG_WRONG_ITEM_NUMBER", "ddd"},
        {L"IDS_PKG_DUPLICATE_CABINET_NUMBER", "d"},
        {L"IDS_ARG3_REMOVE_INVALID_CARD", "ddd"},
        {L"IDS_TRF_PROGRESS_TEXT_0", "dd"},
        {L"IDS_XML_PARSE_ERROR", "sdds"},
    };
    for (const auto& k : keys) {
        SCOPED_TRACE(KtsNarrow(k.key));
        const wchar_t* text = store->LoadStringW(k.key);
        ASSERT_NE(text, nullptr);
        EXPECT_NE(std::wstring(text), L"");
        EXPECT_EQ(Conversions(text), k.arguments);
    }
    // The numeric settings ship commented out, so every default applies.
    for (const wchar_t* setting :
         {L"IDS_DEBUG_FLAG", L"IDS_DEBUG_LOGFILE", L"IDS_SYSTEM_DATA_LIST_MAX",
          L"IDS_ITEM_DATA_LIST_MAX", L"IDS_DEBUG_PROTOCOL_IDLE_TIMEOUT",
          L"IDS_DEBUG_PROTOCOL_BACKDOOR", L"IDS_DEBUG_NOT_CHECK_MEMDB"}) {
        SCOPED_TRACE(KtsNarrow(setting));
        EXPECT_EQ(store->LoadStringW(setting), nullptr);
    }
}

} // namespace
