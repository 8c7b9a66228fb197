/*
 * Checks the shared CUtility object's byte-order readers and writers, its token cutter and its
 * application-folder lookup, along with the CalcCrc32 checksum and CLogFile's writing and format
 * translation. The read test and the write test both walk one byte-order table, so each row's
 * bytes and values must agree in both directions. Each log-file test runs in a fresh directory
 * that SetUp creates and TearDown removes. The file it writes is read back as raw bytes so its
 * UTF-8 form is compared exactly.
 */
#include "platform/app_folder.h"
#include "platform/crc32.h"
#include "platform/log_file.h"
#include "platform/utility.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// One byte-order case. intel is the order passed to the helpers, bytes is the memory form, and
// value16 and value32 are what those bytes read as in that order. With intel 1 the first byte is
// least significant, so 12 34 reads as 0x3412; with intel 0 it reads as 0x1234.
struct ByteOrderCase {
    int intel;
    std::array<uint8_t, 4> bytes;
    uint16_t value16; // the first two bytes
    uint32_t value32;
};

// Rows come in pairs over the same four bytes, one row per order. The -1 row reads exactly like
// intel 1.
const ByteOrderCase kByteOrderCases[] = {
    {1, {0x12, 0x34, 0x56, 0x78}, 0x3412, 0x78563412u},
    {0, {0x12, 0x34, 0x56, 0x78}, 0x1234, 0x12345678u},
    {1, {0xFF, 0x00, 0x80, 0x01}, 0x00FF, 0x018000FFu},
    {0, {0xFF, 0x00, 0x80, 0x01}, 0xFF00, 0xFF008001u},
    // An unset byte-order setting reads negative and keeps little-endian.
    {-1, {0xA1, 0xB2, 0xC3, 0xD4}, 0xB2A1, 0xD4C3B2A1u},
    {0, {0xA1, 0xB2, 0xC3, 0xD4}, 0xA1B2, 0xA1B2C3D4u},
};

TEST(UtilityByteOrder, ReadsBothOrders) {
    CUtility* u = CUtility::Instance();
    for (const auto& c : kByteOrderCases) {
        // SCOPED_TRACE adds the current row to any failure message, because inside a loop the
        // failing line alone does not say which row broke.
        SCOPED_TRACE(testing::Message()
                     << "intel " << c.intel << " value " << std::hex << c.value32);
        EXPECT_EQ(u->toUINT16(c.bytes.data(), c.intel), c.value16);
        EXPECT_EQ(u->toUINT32(c.bytes.data(), c.intel), c.value32);
    }
}

TEST(UtilityByteOrder, WritesExactlyTheBytesOfEachOrder) {
    CUtility* u = CUtility::Instance();
    constexpr uint8_t kGuard = 0xEE;
    for (const auto& c : kByteOrderCases) {
        SCOPED_TRACE(testing::Message()
                     << "intel " << c.intel << " value " << std::hex << c.value32);
        // Each write starts one byte into a six-byte buffer filled with guard bytes. A write of
        // the wrong width or at the wrong offset would change buffer[0] or the byte just past the
        // value.
        std::array<uint8_t, 6> buffer;
        buffer.fill(kGuard);
        u->UINT32toBYTE(buffer.data() + 1, c.value32, c.intel);
        EXPECT_EQ(buffer[0], kGuard);
        EXPECT_EQ(buffer[5], kGuard);
        EXPECT_EQ(0, std::memcmp(buffer.data() + 1, c.bytes.data(), 4));

        buffer.fill(kGuard);
        // The 16-bit write may touch only buffer[1] and buffer[2]. buffer[3] keeping the guard
        // shows it wrote two bytes, not four.
        u->UINT16toBYTE(buffer.data() + 1, c.value16, c.intel);
        EXPECT_EQ(buffer[0], kGuard);
        EXPECT_EQ(buffer[3], kGuard);
        EXPECT_EQ(0, std::memcmp(buffer.data() + 1, c.bytes.data(), 2));
    }
}

TEST(UtilityByteOrder, BigEndianHelpersIgnoreNoSettingAndRoundTrip) {
    CUtility* u = CUtility::Instance();
    const uint8_t bytes[4] = {0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(u->toBigEndianUINT32(bytes), 0x12345678u);

    std::array<uint8_t, 6> buffer;
    buffer.fill(0xEE);
    // The big-endian helpers take no order argument. The most significant byte CA lands first, and
    // reading the same bytes with intel 1 reverses them to 0xBEBAFECA.
    u->UINT32toBigEndianBYTE(buffer.data() + 1, 0xCAFEBABEu);
    EXPECT_EQ(buffer, (std::array<uint8_t, 6>{0xEE, 0xCA, 0xFE, 0xBA, 0xBE, 0xEE}));
    EXPECT_EQ(u->toBigEndianUINT32(buffer.data() + 1), 0xCAFEBABEu);
    EXPECT_EQ(u->toUINT32(buffer.data() + 1, 1), 0xBEBAFECAu);
}

// One GetToken case: token is the return value, and rest is what remains in text after the call
// with the separator removed.
struct TokenCase {
    std::wstring text;
    wchar_t separator;
    std::wstring token;
    std::wstring rest;
};

TEST(UtilityGetToken, CutsTheFirstTokenOff) {
    // With no separator the whole text is returned and text is left empty. A leading separator
    // gives an empty token. Only the first separator is consumed, so x,,y leaves ,y.
    const TokenCase cases[] = {
        {L"a,b,c", L',', L"a", L"b,c"}, {L"abc", L',', L"abc", L""},
        {L",b", L',', L"", L"b"},       {L"a,", L',', L"a", L""},
        {L"", L',', L"", L""},          {L"a;b,c", L',', L"a;b", L"c"},
        {L"10-29", L'-', L"10", L"29"}, {L"x,,y", L',', L"x", L",y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "text '" << KtsNarrow(c.text) << "'");
        std::wstring text = c.text;
        EXPECT_EQ(CUtility::Instance()->GetToken(text, c.separator), c.token);
        EXPECT_EQ(text, c.rest);
    }
}

TEST(UtilityGetToken, LoopYieldsEveryToken) {
    // Each call shortens text by at least one token, so calling GetToken until text is empty ends
    // and yields every field in order.
    std::wstring text = L"90-26-01";
    std::vector<std::wstring> tokens;
    while (!text.empty())
        tokens.push_back(CUtility::Instance()->GetToken(text, L'-'));
    EXPECT_EQ(tokens, (std::vector<std::wstring>{L"90", L"26", L"01"}));
}

TEST(UtilityAppFolder, FollowsTheApplicationFolder) {
    // A non-empty folder comes back from GetAppFolder as a wide string with a trailing slash
    // added. An empty one makes GetAppFolder match KtsAppFolder.
    KtsSetAppFolder("/some/where");
    EXPECT_EQ(CUtility::Instance()->GetAppFolder(), L"/some/where/");
    KtsSetAppFolder("");
    EXPECT_EQ(CUtility::Instance()->GetAppFolder(), KtsAppFolder());
}

// Views a C string as the byte pointer that CalcCrc32 takes.
const uint8_t* Bytes(const char* text) {
    return reinterpret_cast<const uint8_t*>(text);
}

TEST(Crc32, KnownVectors) {
    const struct {
        const char* text;
        uint32_t crc;
    } cases[] = {
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
        {"a", 0xE8B7BE43u},
    };
    // Both the return value and the running value written through the third argument must equal
    // the expected checksum.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        uint32_t crc = 0;
        EXPECT_EQ(CalcCrc32(Bytes(c.text), std::strlen(c.text), &crc), c.crc);
        EXPECT_EQ(crc, c.crc);
    }
}

TEST(Crc32, PiecesChainToTheSameValueAsOnePass) {
    const std::string text = "The quick brown fox jumps over the lazy dog";
    uint32_t whole = 0;
    CalcCrc32(Bytes(text.data()), text.size(), &whole);
    // Splitting at every position, including 0 and the full length, shows that passing the running
    // value into a second call continues the checksum. Two calls must give the one-pass result.
    for (size_t split = 0; split <= text.size(); ++split) {
        SCOPED_TRACE(split);
        uint32_t crc = 0;
        CalcCrc32(Bytes(text.data()), split, &crc);
        CalcCrc32(Bytes(text.data()) + split, text.size() - split, &crc);
        EXPECT_EQ(crc, whole);
    }
}

// A zero-length call, even with nullptr data, returns the running value unchanged. An empty piece
// in a chain therefore leaves the checksum as it was.
TEST(Crc32, EmptyInputKeepsTheRunningValue) {
    uint32_t crc = 0;
    EXPECT_EQ(CalcCrc32(nullptr, 0, &crc), 0u);
    EXPECT_EQ(crc, 0u);
    crc = 0xCBF43926u;
    EXPECT_EQ(CalcCrc32(Bytes(""), 0, &crc), 0xCBF43926u);
    EXPECT_EQ(crc, 0xCBF43926u);
    // Without a running value the checksum starts from 0.
    EXPECT_EQ(CalcCrc32(Bytes("123456789"), 9, nullptr), 0xCBF43926u);
}

class UtilityLogFile : public testing::Test {
  protected:
    // The directory name joins the process id and the test name, so separate tests and concurrent
    // runs never share a log file.
    void SetUp() override {
        m_dir = std::filesystem::temp_directory_path() /
                ("ktspkg_log_" + std::to_string(::getpid()) + "_" +
                 testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_dir);
        m_path = (m_dir / "debug.log").string();
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    // Reads the whole file in binary mode so that line endings and UTF-8 bytes are compared
    // exactly as written.
    std::string Contents() const {
        std::ifstream in(m_path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    std::filesystem::path m_dir;
    std::string m_path;
};

TEST_F(UtilityLogFile, WritesFormattedWideMessagesAsUtf8) {
    CLogFile log;
    EXPECT_EQ(log.IsOpen(), 0);
    ASSERT_NE(log.Open(KtsWiden(m_path)), 0);
    EXPECT_NE(log.IsOpen(), 0);
    // In these wide formats %s and %c take wide arguments and %hs takes a narrow one. %5.1f pads
    // 2.5 to three spaces before it, giving '  2.5'.
    log.MsgLog(L"\tverify %s key %d\n", L"10-29", 7);
    log.MsgLog(L"%s %c %hs %5.1f%%\n", L"Z\u00FCrich \u20AC", L'\u00E9', "narrow", 2.5);
    log.Write(L"plain \u00E4\n");
    log.Close();
    EXPECT_EQ(log.IsOpen(), 0);
    // The file holds UTF-8: ü is written as C3 BC, € as E2 82 AC, é as C3 A9 and ä as C3 A4.
    EXPECT_EQ(Contents(), "\tverify 10-29 key 7\n"
                          "Z\xC3\xBCrich \xE2\x82\xAC \xC3\xA9 narrow   2.5%\n"
                          "plain \xC3\xA4\n");
}

TEST_F(UtilityLogFile, LongMessagesAreWrittenWhole) {
    // A 20000-character argument checks that the whole formatted message reaches the file, however
    // long it is.
    const std::wstring longText(20000, L'x');
    CLogFile log;
    ASSERT_NE(log.Open(m_path), 0);
    log.MsgLog(L"[%s]", longText.c_str());
    log.Close();
    EXPECT_EQ(Contents(), "[" + std::string(20000, 'x') + "]");
}

// Writes while closed are dropped. Reopening the same path starts the file over, so only 'second'
// remains. Open on a path inside a directory that does not exist returns 0 and leaves the log
// closed.
TEST_F(UtilityLogFile, OpenCreatesTheFileAnewAndClosedLogWritesNothing) {
    CLogFile log;
    log.MsgLog(L"ignored %d\n", 1); // closed: no effect, no crash
    ASSERT_NE(log.Open(m_path), 0);
    log.MsgLog(L"first run\n");
    log.Close();
    log.MsgLog(L"after close\n");
    ASSERT_NE(log.Open(m_path), 0);
    log.MsgLog(L"second\n");
    log.Close();
    EXPECT_EQ(Contents(), "second\n");
    EXPECT_EQ(log.Open((m_dir / "missing" / "x.log").string()), 0);
    EXPECT_EQ(log.IsOpen(), 0);
}

// TranslateFormat turns bare %s and %c into %ls and %lc, and turns %hs, %hc and %S into narrow %s
// and %c. Flags, width, precision and * are kept, while %%, %ls, length modifiers and a lone
// trailing % pass through unchanged.
TEST(UtilityLogFormat, TranslatesWideTextConversions) {
    const struct {
        const wchar_t* in;
        const wchar_t* out;
    } cases[] = {
        {L"%s", L"%ls"},           {L"%c", L"%lc"},
        {L"%hs", L"%s"},           {L"%hc", L"%c"},
        {L"%ls", L"%ls"},          {L"%S", L"%s"},
        {L"%-10.3s", L"%-10.3ls"}, {L"%5.2f %d", L"%5.2f %d"},
        {L"%%s", L"%%s"},          {L"%lld %zu", L"%lld %zu"},
        {L"100%", L"100%"},        {L"a%*sb", L"a%*lsb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(KtsNarrow(c.in));
        EXPECT_EQ(CLogFile::TranslateFormat(c.in), c.out);
    }
}

} // namespace
