/*
 * Unit tests for the KtsDataImage helpers that build and check data file images. An image starts
 * with an 18-byte head: 16 bytes of specification text from the string store, a flag byte and a
 * kind byte. The tests also cover the little-endian CRC-32 stored after the data, the optional
 * session trailer, and the routines that read, save and log files. The DataImageTest fixture gives
 * each test its own temporary folder, clears the shared CError state, and undoes every string
 * store change made through Store in TearDown. Small byte helpers build the expected images by
 * hand, and FaultyWriter overrides the writer steps that SaveFile uses so it can fail at a chosen
 * one.
 */
#include "handlers/data_file.h"

#include "platform/app_folder.h"
#include "platform/crc32.h"
#include "platform/error.h"
#include "platform/request.h"
#include "platform/string_store.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
namespace img = KtsDataImage;

namespace {

using Bytes = std::vector<uint8_t>;

// Reads the error key held by the shared CError instance; the tests expect an empty key after
// SetError(0) followed by a call that succeeds.
std::wstring Key() {
    return CError::Instance()->GetError();
}

// Appends v as four bytes, lowest first, the order the images use for stored check values and
// trailer lengths; 0x01020304 becomes 04 03 02 01.
void PutLE32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Reads back four little-endian bytes; the top byte is widened to uint32_t before the 24-bit
// shift, so a value of 0x80 or more in p[3] does not shift into the sign bit of an int.
uint32_t LE32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Builds the 18-byte head by hand: exactly 16 bytes of text16, then the flag at offset 16 and the
// kind at offset 17. The caller must pass at least 16 readable characters, and no terminator is
// copied.
Bytes Head(const char* text16, uint8_t flag, uint8_t kind) {
    Bytes b(text16, text16 + 16);
    b.push_back(flag);
    b.push_back(kind);
    return b;
}

// Appends the check value of everything before it.
Bytes WithCrc(Bytes b) {
    PutLE32(b, CalcCrc32(b.data(), b.size(), nullptr));
    return b;
}

// Returns the whole file as bytes; a file that cannot be opened yields an empty vector.
Bytes ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces the file's contents with b, creating the file if needed; the tests use it to plant old
// files and damaged images.
void WriteAll(const fs::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Gives each test one temporary folder and rolls back every string store change made through
// Store.
class DataImageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        CStringWareHouse::Instance(); // loaded before any folder change
        // CError is a process-wide singleton, so without this an error left by the previous test
        // would show up in Key() and IsError() here.
        CError::Instance()->SetError(0);
        // The process id plus the test name keeps different tests and concurrent runs out of each
        // other's folders; anything left from an earlier run with the same name is removed first.
        dir = fs::temp_directory_path() /
              ("ktspkg_data_image_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        // Restores each saved entry: keys that had text get it back and keys that had none are
        // removed again, so Store changes never reach the next test.
        for (const auto& [key, text] : saved) {
            if (text.has_value)
                CStringWareHouse::Instance()->SetString(key, text.value);
            else
                CStringWareHouse::Instance()->RemoveString(key);
        }
        // Resets the application folder, which RequestLogGoesToTheApplicationFolder points at the
        // temporary folder that is deleted next.
        KtsSetAppFolder("");
        CError::Instance()->SetError(0);
        fs::remove_all(dir);
    }
    // Changes a store entry for this test only (null text removes it).
    void Store(const std::wstring& key, const wchar_t* text) {
        // The previous text is captured before the change. A null pointer from LoadStringW is
        // recorded with has_value false, so TearDown removes the key instead of setting it to an
        // empty string.
        const wchar_t* old = CStringWareHouse::Instance()->LoadStringW(key.c_str());
        saved.push_back({key, {old != nullptr, old ? old : L""}});
        if (text)
            CStringWareHouse::Instance()->SetString(key, text);
        else
            CStringWareHouse::Instance()->RemoveString(key);
    }
    // Converts a path to the wide string that the image functions take.
    std::wstring W(const fs::path& p) const { return p.wstring(); }

    // One saved store entry: whether the key existed and, if so, its text.
    struct Saved {
        bool has_value;
        std::wstring value;
    };
    // Entries in the order Store was called; TearDown walks them front to back.
    std::vector<std::pair<std::wstring, Saved>> saved;
    fs::path dir;
};

// ------------------------------------------------------------------ header

TEST_F(DataImageTest, SpecificationKeyByModelNumber) {
    // Expected key per model for the save direction (second argument 0) and the upload direction
    // (1). Only model 4 differs between the two, giving HARBOR for save and MEADOW for upload.
    // Models 5, 7 and 10 share the BALTIC key, and the other listed numbers 0, 2, 3, 11 and 255
    // fall back to MEADOW.
    const struct {
        int model;
        const wchar_t* save;
        const wchar_t* upload;
    } cases[] = {
        {1, L"IDS_GARNET_FILE_SPECIFICATION", L"IDS_GARNET_FILE_SPECIFICATION"},
        {4, L"IDS_HARBOR_FILE_SPECIFICATION", L"IDS_MEADOW_FILE_SPECIFICATION"},
        {5, L"IDS_BALTIC_FILE_SPECIFICATION", L"IDS_BALTIC_FILE_SPECIFICATION"},
        {7, L"IDS_BALTIC_FILE_SPECIFICATION", L"IDS_BALTIC_FILE_SPECIFICATION"},
        {10, L"IDS_BALTIC_FILE_SPECIFICATION", L"IDS_BALTIC_FILE_SPECIFICATION"},
        {0, L"IDS_MEADOW_FILE_SPECIFICATION", L"IDS_MEADOW_FILE_SPECIFICATION"},
        {2, L"IDS_MEADOW_FILE_SPECIFICATION", L"IDS_MEADOW_FILE_SPECIFICATION"},
        {3, L"IDS_MEADOW_FILE_SPECIFICATION", L"IDS_MEADOW_FILE_SPECIFICATION"},
        {11, L"IDS_MEADOW_FILE_SPECIFICATION", L"IDS_MEADOW_FILE_SPECIFICATION"},
        {255, L"IDS_MEADOW_FILE_SPECIFICATION", L"IDS_MEADOW_FILE_SPECIFICATION"},
    };
    // The model number is streamed into each failure message so a mismatch names its row.
    for (const auto& c : cases) {
        EXPECT_STREQ(img::SpecificationKey(c.model, 0), c.save) << c.model;
        EXPECT_STREQ(img::SpecificationKey(c.model, 1), c.upload) << c.model;
    }
}

TEST_F(DataImageTest, WriteHeaderPerModelNumber) {
    // Texts of 21 characters check that only the first 16 reach the head; the MEADOW entry checks
    // the padding.
    Store(L"IDS_GARNET_FILE_SPECIFICATION", L"GARNET-SPEC-TEXT-0123");
    Store(L"IDS_HARBOR_FILE_SPECIFICATION", L"HARBOR-SPEC-TEXT-0123");
    Store(L"IDS_MEADOW_FILE_SPECIFICATION", L"MEADOW"); // shorter than 16: NUL padded
    Store(L"IDS_BALTIC_FILE_SPECIFICATION", L"BALTIC-SPEC-TEXT-0123");
    const struct {
        int model;
        int upload;
        const char* text; // the 16 bytes expected
    } cases[] = {
        {1, 0, "GARNET-SPEC-TEXT"},
        {4, 0, "HARBOR-SPEC-TEXT"},
        {4, 1, "MEADOW\0\0\0\0\0\0\0\0\0\0"},
        {6, 0, "BALTIC-SPEC-TEXT"},
        {12, 0, "MEADOW\0\0\0\0\0\0\0\0\0\0"},
    };
    for (const auto& c : cases) {
        // The two bytes past the 18-byte head are pre-filled with 0xAA, so a write beyond the
        // reported size would show at dest[18].
        uint8_t dest[20];
        std::memset(dest, 0xAA, sizeof dest);
        // The room passed is exactly 18, and the call returns the number of bytes written, 18 on
        // success.
        ASSERT_EQ(img::WriteHeader(dest, 18, c.model, 0x11, c.upload), 18) << c.model;
        EXPECT_EQ(std::memcmp(dest, c.text, 16), 0) << c.model;
        // Every row expects offset 16 to be 1 and offset 17 to carry the kind argument, here 0x11.
        EXPECT_EQ(dest[16], 1);
        EXPECT_EQ(dest[17], 0x11);
        EXPECT_EQ(dest[18], 0xAA) << "nothing beyond the header";
    }
}

TEST_F(DataImageTest, WriteHeaderRefusals) {
    uint8_t dest[18] = {};
    // Each refusal returns 0: a room of 17 is one byte short, the destination is null, or the kind
    // is 256 or -1, outside the 0 to 255 a single byte holds.
    EXPECT_EQ(img::WriteHeader(dest, 17, 6, 0, 0), 0) << "room below 18";
    EXPECT_EQ(img::WriteHeader(nullptr, 18, 6, 0, 0), 0);
    EXPECT_EQ(img::WriteHeader(dest, 18, 6, 256, 0), 0) << "a kind that is not a byte";
    EXPECT_EQ(img::WriteHeader(dest, 18, 6, -1, 0), 0);
    // Removing only the BALTIC text makes model 6 fail, while model 4, whose save key is HARBOR,
    // still writes a full head.
    Store(L"IDS_BALTIC_FILE_SPECIFICATION", nullptr);
    EXPECT_EQ(img::WriteHeader(dest, 18, 6, 0, 0), 0) << "no text for the model's key";
    EXPECT_EQ(img::WriteHeader(dest, 18, 4, 0, 0), 18) << "other keys still work";
}

TEST_F(DataImageTest, DataKindAcceptsEveryTextAndReadsByte17) {
    // Pairs each known key with the one listed model whose save key it is (1 GARNET, 4 HARBOR, 6
    // BALTIC, 11 MEADOW). For each pair, a head built from the stored text must be recognised and
    // its byte 17 returned.
    for (const wchar_t* key :
         {L"IDS_BALTIC_FILE_SPECIFICATION", L"IDS_HARBOR_FILE_SPECIFICATION",
          L"IDS_MEADOW_FILE_SPECIFICATION", L"IDS_GARNET_FILE_SPECIFICATION"}) {
        for (int model : {1, 4, 6, 11}) {
            uint8_t head[18];
            if (std::wstring(img::SpecificationKey(model, 0)) != key) continue;
            ASSERT_EQ(img::WriteHeader(head, 18, model, 3, 0), 18);
            EXPECT_EQ(img::GetDataKind(head, 18), 3) << model;
            // A recognised head must leave no error behind.
            EXPECT_EQ(CError::Instance()->IsError(), 0);
        }
    }
    // MEADOW text through the upload key of model 4 as well
    uint8_t head[18];
    // Model 4 with upload set writes the MEADOW text, so the kind 0 read back also covers
    // recognition through an upload key.
    ASSERT_EQ(img::WriteHeader(head, 18, 4, 0, 1), 18);
    EXPECT_EQ(img::GetDataKind(head, 18), 0);
}

TEST_F(DataImageTest, DataKindShortImageGivesMinusOneWithoutError) {
    uint8_t head[18];
    ASSERT_EQ(img::WriteHeader(head, 18, 6, 2, 0), 18);
    // Every size from 0 to 17 is too short to hold the head and gives -1. Unlike an unknown text,
    // this sets no error, so callers can tell a short image from a foreign one.
    for (int size = 0; size < 18; ++size) {
        EXPECT_EQ(img::GetDataKind(head, size), -1) << size;
        EXPECT_EQ(CError::Instance()->IsError(), 0) << size;
    }
    // A null image also gives -1, even with a size of 40.
    EXPECT_EQ(img::GetDataKind(nullptr, 40), -1);
}

TEST_F(DataImageTest, UnknownHeadIsReportedOnceAndLocked) {
    // A 30-byte image whose first 16 bytes match no stored specification text.
    Bytes image = Head("NOT A KNOWN SPEC", 1, 0);
    image.resize(30, 0);
    EXPECT_EQ(img::GetDataKind(image.data(), static_cast<int>(image.size())), -1);
    // The unknown text becomes the single error argument, and the error is locked.
    EXPECT_EQ(Key(), L"IDS_PKG_ARG_INVALID_FILE");
    ASSERT_EQ(CError::Instance()->GetErrorArgs().size(), 1u);
    EXPECT_EQ(CError::Instance()->GetErrorArgs()[0].s, L"NOT A KNOWN SPEC");
    EXPECT_EQ(CError::Instance()->IsLocked(), 1);
    // With the error locked, a later SetErrorI is expected to leave the first key in place.
    CError::Instance()->SetErrorI(L"IDS_PKG_INVALID_VERSION");
    EXPECT_EQ(Key(), L"IDS_PKG_ARG_INVALID_FILE") << "a later report does not replace it";
}

TEST_F(DataImageTest, UnknownHeadTextNeverReadsPastTheSpecificationField) {
    // No zero byte anywhere and unprintable bytes: the reported text is the
    // 16 bytes of the field, unprintable ones shown as '?'.
    Bytes image(18, 0xC3);
    // Only byte 0 is printable and the other 17 bytes are 0xC3, so a reader that looked for a
    // terminator would run on into bytes 16 and 17.
    image[0] = 'A';
    EXPECT_EQ(img::GetDataKind(image.data(), 18), -1);
    ASSERT_EQ(CError::Instance()->GetErrorArgs().size(), 1u);
    // Exactly 16 characters are reported: 'A' plus fifteen '?' for the 0xC3 bytes of the field,
    // with bytes 16 and 17 left out.
    EXPECT_EQ(CError::Instance()->GetErrorArgs()[0].s, L"A???????????????");
}

// ------------------------------------------------------------ check value

TEST_F(DataImageTest, CheckCrcCases) {
    // One data byte plus its four-byte check value, the smallest image the cases expect to pass;
    // fiveWrong flips a data bit so the stored value no longer matches.
    const Bytes five = WithCrc({0x42});
    Bytes fiveWrong = five;
    fiveWrong[0] ^= 1;
    // A 22-byte image made of an 18-byte head and its check value; the copy has bit 7 of byte 7
    // flipped.
    const Bytes longer = WithCrc(Head("BALTIC KTS DATA ", 1, 0));
    Bytes longerFlipped = longer;
    longerFlipped[7] ^= 0x80;
    // An 18-byte head followed by a stored value of 0xFFFFFFFF that is not computed from the data,
    // which the cases expect CheckCrc to accept. Setting the last byte to 0xFE gives 0xFEFFFFFF,
    // which is compared normally and fails.
    Bytes allOnes = Head("garbage garbage!", 9, 9);
    PutLE32(allOnes, 0xFFFFFFFFu);
    Bytes almostAllOnes = allOnes;
    almostAllOnes.back() = 0xFE;

    // Images of four bytes or fewer are refused with IDS_PKG_WRONG_CRC_SIZE, even when the four
    // bytes are a valid check value of nothing. A mismatch on a longer image reports
    // IDS_PKG_ARG_WRONG_CRC_SIZE, which carries the computed and stored values.
    const struct {
        const char* name;
        Bytes image;
        int result;
        const wchar_t* key;
    } cases[] = {
        {"empty", {}, 0, L"IDS_PKG_WRONG_CRC_SIZE"},
        {"1 byte", {1}, 0, L"IDS_PKG_WRONG_CRC_SIZE"},
        {"4 bytes of a valid crc of nothing", WithCrc({}), 0, L"IDS_PKG_WRONG_CRC_SIZE"},
        {"4 bytes all ones", {0xFF, 0xFF, 0xFF, 0xFF}, 0, L"IDS_PKG_WRONG_CRC_SIZE"},
        {"5 bytes valid", five, 1, L""},
        {"5 bytes wrong", fiveWrong, 0, L"IDS_PKG_ARG_WRONG_CRC_SIZE"},
        {"header valid", longer, 1, L""},
        {"header with a flipped bit", longerFlipped, 0, L"IDS_PKG_ARG_WRONG_CRC_SIZE"},
        {"all-ones check value", allOnes, 1, L""},
        {"one bit short of all ones", almostAllOnes, 0, L"IDS_PKG_ARG_WRONG_CRC_SIZE"},
    };
    for (const auto& c : cases) {
        // The error is cleared before each row so a key left by the previous row cannot satisfy
        // the expectation.
        CError::Instance()->SetError(0);
        EXPECT_EQ(img::CheckCrc(c.image.data(), static_cast<int>(c.image.size())), c.result)
            << c.name;
        EXPECT_EQ(Key(), c.key) << c.name;
    }
}

TEST_F(DataImageTest, CheckCrcMismatchReportsComputedThenStored) {
    // Five data bytes followed by a stored value, 0x01020304, that is unrelated to them.
    Bytes image = {1, 2, 3, 4, 5};
    PutLE32(image, 0x01020304u);
    EXPECT_EQ(img::CheckCrc(image.data(), static_cast<int>(image.size())), 0);
    // The arguments come as two integers: the computed value first, the stored value second.
    const auto& args = CError::Instance()->GetErrorArgs();
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(args[0].i, static_cast<long long>(CalcCrc32(image.data(), 5, nullptr)));
    EXPECT_EQ(args[1].i, 0x01020304LL);
}

TEST_F(DataImageTest, AppendCrcWritesBehindTheLengthAndNeverBeyond) {
    // Nine bytes hold five data bytes and room for the check value; byte 9, 0xEE, lies outside the
    // size passed and must survive.
    Bytes image = {9, 8, 7, 6, 5, 0, 0, 0, 0, 0xEE};
    // With size 9 and length 5, the check value of bytes 0 to 4 goes into bytes 5 to 8, and
    // CheckCrc over the same 9 bytes then passes.
    ASSERT_EQ(img::AppendCrc(image.data(), 9, 5), 1);
    EXPECT_EQ(LE32(image.data() + 5), CalcCrc32(image.data(), 5, nullptr));
    EXPECT_EQ(image[9], 0xEE);
    EXPECT_EQ(img::CheckCrc(image.data(), 9), 1);

    const struct {
        int size;
        int length;
    } refused[] = {{9, 4}, {9, 0}, {9, -3}, {8, 5}, {9, 6}, {9, 2000000000}};
    for (const auto& c : refused) {
        Bytes before = image;
        CError::Instance()->SetError(0);
        EXPECT_EQ(img::AppendCrc(image.data(), c.size, c.length), 0) << c.size << " " << c.length;
        EXPECT_EQ(Key(), L"IDS_PKG_WRONG_CRC_SIZE");
        // Comparing with a copy proves no byte was written before the refusal.
        EXPECT_EQ(image, before);
    }
}

// ------------------------------------------------------- session trailer

TEST_F(DataImageTest, TrailerSizeCountsRecordsWithData) {
    // A request with no session records and a null request both need no trailer bytes.
    CRequest none(18);
    EXPECT_EQ(img::SessionTrailerSize(&none), 0);
    EXPECT_EQ(img::SessionTrailerSize(nullptr), 0);

    CRequest empties(18);
    // A record with no data counts for nothing, so a request made only of such records still gives
    // 0.
    empties.AddSessionInfo(new CSessionInfo(1, nullptr, 0, 0, 0));
    EXPECT_EQ(img::SessionTrailerSize(&empties), 0) << "records without data are not written";

    CRequest two(18);
    const uint8_t a[3] = {1, 2, 3};
    const uint8_t b[1] = {9};
    two.AddSessionInfo(new CSessionInfo(7, a, 3, 0, 0));
    two.AddSessionInfo(new CSessionInfo(8, nullptr, 0, 0, 0));
    two.AddSessionInfo(new CSessionInfo(0x1234, b, 1, 0, 0));
    // Each record with data takes six bytes plus its data, and the trailer ends with a four-byte
    // length: (6 + 3) + (6 + 1) + 4 = 20. The empty record with id 8 adds nothing.
    EXPECT_EQ(img::SessionTrailerSize(&two), (6 + 3) + (6 + 1) + 4);
}

TEST_F(DataImageTest, TrailerWriteReadRoundTrip) {
    CRequest out(18);
    const uint8_t a[3] = {1, 2, 3};
    const uint8_t b[2] = {0xAB, 0xCD};
    out.AddSessionInfo(new CSessionInfo(7, a, 3, 0, 0));
    out.AddSessionInfo(new CSessionInfo(9, nullptr, 0, 0, 0));
    out.AddSessionInfo(new CSessionInfo(0xFFFF, b, 2, 0, 0));
    // Records of 3 and 2 bytes, with the empty one skipped, give (6 + 3) + (6 + 2) + 4 = 21 bytes.
    const int size = static_cast<int>(img::SessionTrailerSize(&out));

    // A 22-byte image with flag 0xFF at offset 16 and a valid check value; the trailer is written
    // behind it in the grown array.
    const Bytes data = WithCrc(Head("BALTIC KTS DATA ", 0xFF, 0));
    CByteArrayAdvance image(data.data(), static_cast<int>(data.size()));
    image.SetSize(image.GetSize() + size);
    // A room of one byte less than SessionTrailerSize must be refused with 0.
    EXPECT_EQ(img::WriteSessionTrailer(&out, image.GetData() + data.size(), size - 1), 0)
        << "no room, nothing written";
    ASSERT_EQ(img::WriteSessionTrailer(&out, image.GetData() + data.size(), size), size);
    // The last four bytes hold the trailer length without themselves: 21 - 4 = 17.
    EXPECT_EQ(LE32(image.GetData() + image.GetSize() - 4), static_cast<uint32_t>(size - 4));

    CRequest in(19);
    // Reading hands over the two records with data and cuts the trailer off, leaving the 22 bytes
    // of data.
    EXPECT_EQ(img::ReadSessionTrailer(image, &in), 2);
    EXPECT_EQ(image.Bytes(), data) << "the image ends with its check value again";
    ASSERT_EQ(in.GetSessionInfoCount(), 2);
    EXPECT_EQ(in.GetSessionInfo(0)->Id(), 7);
    EXPECT_EQ(in.GetSessionInfo(0)->Bytes(), Bytes(a, a + 3));
    // Records read back are expected to carry 1 in both parameters, though they were written with
    // 0.
    EXPECT_EQ(in.GetSessionInfo(0)->Param1(), 1);
    EXPECT_EQ(in.GetSessionInfo(0)->Param2(), 1);
    // The id 0xFFFF comes back unchanged, filling both bytes of the id field.
    EXPECT_EQ(in.GetSessionInfo(1)->Id(), 0xFFFF);
    EXPECT_EQ(in.GetSessionInfo(1)->Bytes(), Bytes(b, b + 2));
}

TEST_F(DataImageTest, TrailerLengthsAreCheckedAgainstTheImage) {
    const Bytes base = WithCrc(Head("BALTIC KTS DATA ", 0xFF, 0)); // 22 bytes
    // Copies base, replaces the flag at offset 16, appends the given record bytes and then m as
    // the four-byte trailer length.
    auto withTrailer = [&](uint8_t flag, const Bytes& records, uint32_t m) {
        Bytes b = base;
        b[16] = flag;
        b.insert(b.end(), records.begin(), records.end());
        PutLE32(b, m);
        return b;
    };
    // With one 8-byte record the image is 22 + 8 + 4 = 34 bytes long.
    const Bytes rec = {5, 0, 2, 0, 0, 0, 0x11, 0x22}; // id 5, two bytes
    Bytes overrun = {5, 0, 9, 0, 0, 0, 0x11, 0x22};   // claims nine bytes
    Bytes zeroRec = {6, 0, 0, 0, 0, 0};               // skipped
    Bytes tailShort = rec;
    tailShort.push_back(1); // one stray byte after the record

    // result is what ReadSessionTrailer returns and sizeAfter is the array size afterwards. A flag
    // other than 0xFF returns 0 whatever m says. An m of 0, or one where m + 4 is not below the
    // image length, returns -1 and leaves the image untouched.
    const struct {
        const char* name;
        Bytes image;
        int result; // records handed over; -1 for a missing or damaged trailer
        size_t sizeAfter;
    } cases[] = {
        {"flag 1: no trailer", withTrailer(1, rec, 8), 0, base.size() + 12},
        {"m = 0", withTrailer(0xFF, {}, 0), -1, base.size() + 4},
        {"m + 4 equals the length", withTrailer(0xFF, rec, 34 - 4), -1, base.size() + 12},
        {"m + 4 above the length", withTrailer(0xFF, rec, 1000), -1, base.size() + 12},
        {"m all ones", withTrailer(0xFF, rec, 0xFFFFFFFFu), -1, base.size() + 12},
        {"m = length - 5: area from byte 1, records run past it", withTrailer(0xFF, rec, 34 - 5),
         -1, 1},
        {"one record", withTrailer(0xFF, rec, 8), 1, base.size()},
        {"empty record skipped", withTrailer(0xFF, zeroRec, 6), 0, base.size()},
        {"record overruns the area", withTrailer(0xFF, overrun, 8), -1, base.size()},
        {"stray byte after the record", withTrailer(0xFF, tailShort, 9), -1, base.size()},
    };
    // For "m = length - 5" the image is 34 bytes and m is 29, so the area starts at 34 - 4 - 29 =
    // 1. Its record cannot be read there, so the call returns -1 and cuts the image back to that
    // start, 1 byte. With m of 8 the area starts at 22, so success and a damaged record inside it
    // both leave 22 bytes.
    for (const auto& c : cases) {
        CByteArrayAdvance image(c.image.data(), static_cast<int>(c.image.size()));
        CRequest request(19);
        EXPECT_EQ(img::ReadSessionTrailer(image, &request), c.result) << c.name;
        // Records should reach the request only when the call returns a positive count; a -1 must
        // add none.
        EXPECT_EQ(request.GetSessionInfoCount(), c.result > 0 ? c.result : 0) << c.name;
        EXPECT_EQ(static_cast<size_t>(image.GetSize()), c.sizeAfter) << c.name;
    }
    // Images shorter than the header are left alone whatever their end says.
    Bytes tiny = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 2, 0, 0, 0};
    // Only 17 of the 21 bytes are passed, below the 18-byte head. The trailer-like end is ignored,
    // the call returns 0 even with a null request, and the size stays 17.
    CByteArrayAdvance small(tiny.data(), 17);
    EXPECT_EQ(img::ReadSessionTrailer(small, nullptr), 0);
    EXPECT_EQ(small.GetSize(), 17);
}

// ------------------------------------------------------------------ files

TEST_F(DataImageTest, ReadFileWholeAndEmpty) {
    // 1500 bytes of a repeating pattern (i * 7 truncated to a byte), so any misplaced or missing
    // byte would show.
    Bytes content(1500);
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<uint8_t>(i * 7);
    WriteAll(dir / "a.dat", content);
    WriteAll(dir / "empty.dat", {});
    // The image starts with three bytes of other content to show that ReadFile replaces rather
    // than appends.
    CByteArrayAdvance image(reinterpret_cast<const uint8_t*>("old"), 3);
    int failed = 0;
    ASSERT_EQ(img::ReadFile(W(dir / "a.dat"), image, failed), 1);
    EXPECT_EQ(image.Bytes(), content);
    // An empty file is a success that leaves an empty image, and failed stays 0 throughout.
    ASSERT_EQ(img::ReadFile(W(dir / "empty.dat"), image, failed), 1);
    EXPECT_EQ(image.GetSize(), 0);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(CError::Instance()->IsError(), 0);
}

TEST_F(DataImageTest, ReadFileRefusals) {
    fs::create_directories(dir / "folder");
    // A sparse file one byte above the bound: refused before any allocation.
    {
        // One byte is written and the file is then extended without writing, so reaching
        // kMaxFileBytes + 1 needs no real data.
        std::ofstream(dir / "huge.dat").put('x');
        fs::resize_file(dir / "huge.dat", static_cast<uintmax_t>(img::kMaxFileBytes) + 1);
    }
    // failed is expected to be 1 when the file cannot be opened (missing file, missing folder, a
    // directory) and 0 when it opened but is too large. In every case the path is the first error
    // argument and the image is emptied.
    const struct {
        const char* name;
        fs::path path;
        const wchar_t* key;
        int failed;
    } cases[] = {
        {"missing", dir / "missing.dat", L"IDS_GEN_ARG_FILE_OPEN_FAILED", 1},
        {"missing folder", dir / "nofolder" / "a.dat", L"IDS_GEN_ARG_FILE_OPEN_FAILED", 1},
        {"a directory", dir / "folder", L"IDS_GEN_ARG_FILE_OPEN_FAILED", 1},
        {"too large", dir / "huge.dat", L"IDS_PKG_ARG_INVALID_FILE", 0},
    };
    for (const auto& c : cases) {
        CError::Instance()->SetError(0);
        CByteArrayAdvance image(reinterpret_cast<const uint8_t*>("old"), 3);
        int failed = 0;
        EXPECT_EQ(img::ReadFile(W(c.path), image, failed), 0) << c.name;
        EXPECT_EQ(Key(), c.key) << c.name;
        EXPECT_EQ(failed, c.failed) << c.name;
        EXPECT_EQ(image.GetSize(), 0) << c.name;
        ASSERT_FALSE(CError::Instance()->GetErrorArgs().empty());
        EXPECT_EQ(CError::Instance()->GetErrorArgs()[0].s, W(c.path)) << c.name;
    }
}

TEST_F(DataImageTest, ReadFileHeadReadsOnlyWhatIsAsked) {
    // 100 bytes of 0x5A with byte 45, the last of the 46 requested, set to 1, so a head cut one
    // byte short would not match.
    Bytes content(100, 0x5A);
    content[45] = 1;
    WriteAll(dir / "a.dat", content);
    CByteArrayAdvance image;
    long long length = 0;
    int failed = 0;
    // length reports the file's full size, 100, while the image gets only the first 46 bytes.
    ASSERT_EQ(img::ReadFileHead(W(dir / "a.dat"), 46, image, length, failed), 1);
    EXPECT_EQ(length, 100);
    EXPECT_EQ(image.Bytes(), Bytes(content.begin(), content.begin() + 46));
    WriteAll(dir / "short.dat", Bytes(20, 1));
    // A 20-byte file, shorter than the 46 bytes asked for, still returns 1 with length 20 and an
    // empty image.
    ASSERT_EQ(img::ReadFileHead(W(dir / "short.dat"), 46, image, length, failed), 1);
    EXPECT_EQ(length, 20);
    EXPECT_EQ(image.GetSize(), 0) << "short files are the caller's to judge";
    // Only a file that cannot be opened returns 0, setting failed and the open failure key.
    EXPECT_EQ(img::ReadFileHead(W(dir / "none.dat"), 46, image, length, failed), 0);
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(Key(), L"IDS_GEN_ARG_FILE_OPEN_FAILED");
}

// -------------------------------------------------------------- safe save

// Lets a number of pieces through, then fails in the way it was told.
class FaultyWriter : public img::CFileWriter {
  public:
    // Which step fails: a write with errno ENOSPC, a write that takes 0 bytes, writes that take
    // only half of each piece, or a flush, close or rename error.
    enum Fault { None, WriteError, WriteNothing, ShortWrites, FlushError, CloseError, RenameError };
    // goodPieces is how many Write calls succeed before WriteError or WriteNothing takes effect;
    // the other faults ignore it.
    FaultyWriter(Fault fault, int goodPieces) : m_fault(fault), m_good(goodPieces) {}

    ssize_t Write(int fd, const uint8_t* bytes, size_t n) override {
        // Counts every call, including the repeat calls that ShortWrites causes, and records the
        // largest piece asked for.
        ++pieces;
        largest = n > largest ? n : largest;
        if (m_fault == WriteError && pieces > m_good) {
            errno = ENOSPC;
            return -1;
        }
        // Returns 0 with errno untouched; the case expects SaveFile to fail on a write that takes
        // nothing.
        if (m_fault == WriteNothing && pieces > m_good) return 0;
        if (m_fault == ShortWrites && n > 1) n = n / 2; // the rest must be sent again
        return img::CFileWriter::Write(fd, bytes, n);
    }
    int Flush(int fd) override {
        if (m_fault == FlushError) {
            errno = EIO;
            return -1;
        }
        return img::CFileWriter::Flush(fd);
    }
    int Close(int fd) override {
        // The descriptor is closed for real before the failure is reported, so no descriptor stays
        // open.
        int r = img::CFileWriter::Close(fd);
        if (m_fault == CloseError) {
            errno = EIO;
            return -1;
        }
        return r;
    }
    int Rename(const std::string& from, const std::string& to) override {
        if (m_fault == RenameError) {
            // EXDEV is the errno rename gives across file systems; here the step fails without
            // touching either file.
            errno = EXDEV;
            return -1;
        }
        return img::CFileWriter::Rename(from, to);
    }

    // Public so the tests can read the counts after SaveFile returns.
    int pieces = 0;
    size_t largest = 0;

  private:
    Fault m_fault;
    int m_good;
};

TEST_F(DataImageTest, SaveWritesInPiecesAndReplacesTheOldFile) {
    // An existing 3-byte target with mode 0640, which the save must replace while keeping the
    // mode.
    const Bytes old = {1, 2, 3};
    WriteAll(dir / "db.dat", old);
    ::chmod((dir / "db.dat").c_str(), 0640);
    Bytes content(1300);
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<uint8_t>(i);
    // Both a normal writer and one that halves every write must produce the full 1300 bytes.
    // Pieces never exceed 512 bytes, so at least three are needed (512 + 512 + 276).
    for (auto fault : {FaultyWriter::None, FaultyWriter::ShortWrites}) {
        FaultyWriter writer(fault, 0);
        ASSERT_EQ(img::SaveFile(W(dir / "db.dat"), content.data(), content.size(), &writer), 1);
        EXPECT_EQ(ReadAll(dir / "db.dat"), content);
        EXPECT_LE(writer.largest, 512u);
        EXPECT_GE(writer.pieces, 3);
    }
    // After two replacements the mode bits are still 0640 and the folder holds only db.dat.
    struct stat st {};
    ASSERT_EQ(::stat((dir / "db.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the target keeps its permissions";
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1)
        << "no temporary file is left behind";

    // A new file and an empty image.
    ASSERT_EQ(img::SaveFile(W(dir / "new.dat"), nullptr, 0), 1);
    // With no writer argument, a null pointer and length 0 still create an empty file.
    EXPECT_TRUE(fs::exists(dir / "new.dat"));
    EXPECT_EQ(fs::file_size(dir / "new.dat"), 0u);
}

TEST_F(DataImageTest, FailedSaveLeavesTheOldFileAndReportsIt) {
    const Bytes old = {'o', 'l', 'd', ' ', 'd', 'a', 't', 'a'};
    // 2000 bytes in full 512-byte pieces take four pieces (512 * 3 + 464), so three good pieces
    // put the failure on the last one.
    Bytes content(2000, 0x77);
    const struct {
        const char* name;
        FaultyWriter::Fault fault;
        int goodPieces;
    } cases[] = {
        {"disk full at the first piece", FaultyWriter::WriteError, 0},
        {"disk full in the middle", FaultyWriter::WriteError, 2},
        {"disk full at the last piece", FaultyWriter::WriteError, 3},
        {"device takes nothing", FaultyWriter::WriteNothing, 1},
        {"flush fails", FaultyWriter::FlushError, 0},
        {"close fails", FaultyWriter::CloseError, 0},
        {"rename fails", FaultyWriter::RenameError, 0},
    };
    for (const auto& c : cases) {
        // Every row starts from the same 8-byte old file and a cleared error.
        WriteAll(dir / "db.dat", old);
        CError::Instance()->SetError(0);
        FaultyWriter writer(c.fault, c.goodPieces);
        EXPECT_EQ(img::SaveFile(W(dir / "db.dat"), content.data(), content.size(), &writer), 0)
            << c.name;
        // Every failure, whatever the step, reports the same write-failed key, with the target
        // path and a non-empty second argument.
        EXPECT_EQ(Key(), L"IDS_GEN_ARG_FILE_WRITE_FAILED") << c.name;
        ASSERT_EQ(CError::Instance()->GetErrorArgs().size(), 2u) << c.name;
        EXPECT_EQ(CError::Instance()->GetErrorArgs()[0].s, W(dir / "db.dat")) << c.name;
        EXPECT_FALSE(CError::Instance()->GetErrorArgs()[1].s.empty()) << c.name;
        // The old content must be intact and the temporary file gone, leaving only db.dat in the
        // folder.
        EXPECT_EQ(ReadAll(dir / "db.dat"), old) << c.name;
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1)
            << c.name << ": the temporary file is removed";
    }
}

TEST_F(DataImageTest, SaveThroughALinkReplacesTheFileItNames) {
    fs::create_directories(dir / "real");
    WriteAll(dir / "real" / "db.dat", {1});
    // link.dat names a file in another folder; saving through it must keep the link and put the
    // new bytes into the file it names.
    fs::create_symlink(dir / "real" / "db.dat", dir / "link.dat");
    const Bytes content = {7, 7, 7};
    ASSERT_EQ(img::SaveFile(W(dir / "link.dat"), content.data(), content.size()), 1);
    EXPECT_TRUE(fs::is_symlink(dir / "link.dat"));
    EXPECT_EQ(ReadAll(dir / "real" / "db.dat"), content);
}

TEST_F(DataImageTest, SaveIntoMissingFolderReportsOpenFailure) {
    const Bytes content = {1};
    // A missing folder fails at opening, and SaveFile creates no folders on the way.
    EXPECT_EQ(img::SaveFile(W(dir / "no" / "such" / "db.dat"), content.data(), 1), 0);
    EXPECT_EQ(Key(), L"IDS_GEN_ARG_FILE_OPEN_FAILED");
    EXPECT_FALSE(fs::exists(dir / "no"));
    CError::Instance()->SetError(0);
    // An empty path fails the same way.
    EXPECT_EQ(img::SaveFile(L"", content.data(), 1), 0);
    EXPECT_EQ(Key(), L"IDS_GEN_ARG_FILE_OPEN_FAILED");
}

// --------------------------------------------------------- request log

TEST_F(DataImageTest, RequestLogGoesToTheApplicationFolder) {
    // The folder is set with a trailing slash, and the log file is expected directly inside dir.
    KtsSetAppFolder(dir.string() + "/");
    // FormatLogPrefix puts the number in place of %d.
    EXPECT_EQ(img::FormatLogPrefix(L"RUDOUpload%d-", 18), L"RUDOUpload18-");
    EXPECT_EQ(img::FormatLogPrefix(L"RUDODownloadRequest%d-", 3), L"RUDODownloadRequest3-");
    Bytes content(1100, 0x3C);
    const std::wstring path =
        img::WriteRequestLog(L"RUDOUpload18-", content.data(), content.size());
    ASSERT_FALSE(path.empty());
    const fs::path written(path);
    EXPECT_EQ(written.parent_path(), dir);
    const std::string name = written.filename().string();
    // The name is the prefix, a time as hh_mm_ss, then .bin. With the 13-character prefix, the
    // underscores fall at positions 15 and 18 and the extension starts at 21.
    ASSERT_EQ(name.size(), std::string("RUDOUpload18-hh_mm_ss.bin").size()) << name;
    EXPECT_EQ(name.rfind("RUDOUpload18-", 0), 0u);
    EXPECT_EQ(name[15], '_');
    EXPECT_EQ(name[18], '_');
    EXPECT_EQ(name.substr(21), ".bin");
    EXPECT_EQ(ReadAll(written), content);

    // A folder that does not exist makes WriteRequestLog return an empty path and leave no error
    // set.
    KtsSetAppFolder((dir / "missing").string() + "/");
    EXPECT_EQ(img::WriteRequestLog(L"RUDOUpload1-", content.data(), content.size()), L"");
    EXPECT_EQ(CError::Instance()->IsError(), 0) << "a log failure is ignored";
}

} // namespace
