// Text codecs: nibble and byte strings, the table words, resource texts,
// byte arrays, ASCII texts, Nibble1516 and ByteArray9027.

#include "codecs/codec_test_util.h"

#include "api/package_api.h"
#include "platform/string_store.h"
#include "platform/utility.h"
#include "platform/xml.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>

namespace {

using namespace codec_test;

// Every test starts and ends with the shared error object cleared. TearDown also destroys the
// package API instance and undoes each string store change made through SetStoreText, so store
// texts set by one test do not reach later ones.
class CodecTextsTest : public ::testing::Test {
  protected:
    // The error object is process-wide, so a leftover error from an earlier test would make the
    // IsError checks fail.
    void SetUp() override { ClearError(); }
    void TearDown() override {
        CPackageAPI::Destroy();
        // A key that held a text before the test gets that text back. A key that did not exist is
        // removed rather than left set.
        for (const auto& [key, previous] : m_saved) {
            if (previous)
                CStringWareHouse::Instance()->SetString(key, *previous);
            else
                CStringWareHouse::Instance()->RemoveString(key);
        }
        ClearError();
    }
    // Sets a store entry for the test; the previous state comes back afterwards.
    void SetStoreText(const std::wstring& key, const std::wstring& text) {
        // Only the first change to a key records its state. Otherwise a second call would save the
        // test's own text as the "previous" one, and TearDown would restore that instead.
        if (!m_saved.count(key)) {
            // A null answer is taken as "no entry", which TearDown turns into a removal.
            const wchar_t* previous = CStringWareHouse::Instance()->LoadStringW(key.c_str());
            m_saved[key] = previous ? std::optional<std::wstring>(previous) : std::nullopt;
        }
        CStringWareHouse::Instance()->SetString(key, text);
    }

  private:
    // Maps each key to its text before the test; nullopt means the key was absent.
    std::map<std::wstring, std::optional<std::wstring>> m_saved;
};

// One row: read the stored bytes as text; when write is given, writing it
// over `before` gives `after` (and the answer `written`).
struct TextCase {
    // Element name the schema factory turns into a codec.
    const wchar_t* element;
    Attributes attributes;
    // Byte order handed to BindTo. In these rows, stored bytes given with 0 are the reverse of
    // those given with 1, e.g. {0x34, 0x12} with 1 and {0x12, 0x34} with 0 both read "1234".
    int intel;
    Bytes stored;
    std::string text;
};

// Builds the codec, binds it to a copy of the stored bytes and reads into a 512-byte buffer. It
// then checks the text, that the read changed no byte, and that no error was raised.
void CheckRead(const TextCase& c) {
    // All rows run in one loop, so the trace names the failing row by its bytes and byte order.
    SCOPED_TRACE(testing::Message() << "stored " << Hex(c.stored) << " intel " << c.intel);
    auto spec = Make(c.element, c.attributes);
    ASSERT_NE(spec, nullptr);
    // Works on a copy so the later comparison with the row can catch a read that writes.
    Bytes block = c.stored;
    BindTo(*spec, block, c.intel);
    EXPECT_EQ(ReadText(*spec), c.text);
    EXPECT_EQ(block, c.stored);
    EXPECT_FALSE(CError::Instance()->IsError());
}

struct WriteCase {
    const wchar_t* element;
    Attributes attributes;
    int intel;
    Bytes before;
    std::string text;
    // SetBytes's answer: 1 where the write is taken, 0 where a read-only codec or a refused text
    // leaves the bytes alone.
    int answer;
    Bytes after;
};

void CheckWrite(const WriteCase& c) {
    SCOPED_TRACE(testing::Message()
                 << "write \"" << c.text << "\" over " << Hex(c.before) << " intel " << c.intel);
    auto spec = Make(c.element, c.attributes);
    ASSERT_NE(spec, nullptr);
    Bytes block = c.before;
    BindTo(*spec, block, c.intel);
    EXPECT_EQ(WriteText(*spec, c.text), c.answer);
    // Compares through Hex so a mismatch prints readable bytes.
    EXPECT_EQ(Hex(block), Hex(c.after));
    EXPECT_FALSE(CError::Instance()->IsError());
}

TEST_F(CodecTextsTest, NibbleAndByteStringsRead) {
    const TextCase cases[] = {
        {L"ByteNibbleString", {}, 1, {0x3A}, "310"},
        {L"ByteNibbleString", {{L"CharSeparator", L"."}}, 1, {0x3A}, "3.10"},
        {L"ByteNibbleString",
         {{L"FormatString", L"%X%s%X"}, {L"CharSeparator", L"-"}},
         1,
         {0x3A},
         "3-A"},
        {L"ByteNibbleString", {{L"FormatString", L"%s"}}, 1, {0x3A}, ""}, // does not fit
        {L"WordByteString", {}, 1, {0x0C, 0x22}, "3412"},
        {L"WordByteString", {{L"CharSeparator", L":"}}, 0, {0x22, 0x0C}, "34:12"},
        {L"WordNibbleString", {}, 1, {0x34, 0x12}, "1234"},
        {L"WordNibbleString", {}, 0, {0x12, 0x34}, "1234"},
        {L"WordNibbleString",
         {{L"CharSeparator_0", L"-"}, {L"CharSeparator_1", L"."}},
         1,
         {0x34, 0x12},
         "1-2.34"},
        {L"WordString9034", {}, 1, {0x34, 0x12}, "1234"},
        {L"WordString9034", {}, 1, {0x34, 0x02}, "0304"}, // A = 0: (0, C, 0, D)
        {L"WordString9034",
         {{L"CharSeparator_0", L"-"}, {L"CharSeparator_1", L"-"}, {L"CharSeparator_2", L"-"}},
         0,
         {0x05, 0x67},
         "0-6-0-7"},
        {L"DWordByteString", {}, 1, {0x04, 0x03, 0x02, 0x01}, "01020304"},
        {L"DWordByteString",
         {{L"CharSeparator_0", L"."}, {L"CharSeparator_1", L"."}, {L"CharSeparator_2", L"."}},
         0,
         {0x0A, 0x00, 0x00, 0x63},
         "10.00.00.99"},
        {L"WordWithHash", {}, 1, {0xFF, 0xFF}, "#"},
        {L"WordWithHash", {}, 1, {0x23, 0x01}, "291"},
        {L"WordWithHash", {}, 0, {0x01, 0x23}, "291"},
        {L"ResourceInfo", {}, 1, {0x03, 'Q'}, "PKG03"},
        {L"ResourceInfo", {}, 0, {'Q', 0x03}, "PKG03"},
        {L"ResourceInfo", {}, 1, {0x07, 'A'}, "ACD07"},
        {L"ResourceInfo", {}, 1, {0x00, 0x00}, "None"},
        {L"ResourceInfo", {}, 1, {0xFF, 0xFF}, "System"},
        {L"ResourceInfo", {}, 1, {0x07, 'B'}, "None"},
        {L"Nibble1516", {}, 1, {0xFF}, ""},
        {L"Nibble1516", {}, 1, {7}, "07"},
        {L"Nibble1516", {}, 1, {99}, "99"},
        {L"Nibble1516", {}, 1, {100}, ""},
    };
    for (const TextCase& c : cases)
        CheckRead(c);
}

// Formats given in the schema: the common conversions and every other
// conversion the formatter takes read the same; a format that does not fit
// its arguments reads as empty text.
TEST_F(CodecTextsTest, FormatStringsOfEveryKindRead) {
    // Builds the two-attribute list, so each row states only its format and separator.
    const auto nibbles = [](const wchar_t* format, const wchar_t* separator) {
        return Attributes{{L"FormatString", format}, {L"CharSeparator", separator}};
    };
    // The arguments come in the order high nibble, separator, low nibble. So "%3$d%2$s%1$d" swaps
    // the nibbles to "10-3", and "%#x%s%o" prints 3 as "0x3" and 10 in octal as "12". The
    // non-ASCII separator U+0394 comes out as '?' in the narrow text.
    const TextCase cases[] = {
        {L"ByteNibbleString", nibbles(L"%03d%s%x", L"-"), 1, {0x3A}, "003-a"},
        {L"ByteNibbleString", nibbles(L"%2d%s%2X", L"-"), 1, {0x3A}, " 3- A"},
        {L"ByteNibbleString", nibbles(L"%00u%s%i", L"-"), 1, {0x3A}, "3-10"},
        {L"ByteNibbleString", nibbles(L"%10d%s%d", L""), 1, {0x3A}, "         310"},
        {L"ByteNibbleString", nibbles(L"%d%%%s%d", L"/"), 1, {0x3A}, "3%/10"},
        {L"ByteNibbleString", nibbles(L"<%d%s%d>", L"\u0394"), 1, {0x3A}, "<3?10>"},
        // Conversions the common path leaves to the general formatter.
        {L"ByteNibbleString", nibbles(L"%-3d|%s|%+d", L"-"), 1, {0x3A}, "3  |-|+10"},
        {L"ByteNibbleString", nibbles(L"%d%3s%d", L"-"), 1, {0x3A}, "3  -10"},
        {L"ByteNibbleString", nibbles(L"%3$d%2$s%1$d", L"-"), 1, {0x3A}, "10-3"},
        {L"ByteNibbleString", nibbles(L"%#x%s%o", L"-"), 1, {0x3A}, "0x3-12"},
        {L"ByteNibbleString", nibbles(L"%ld%s%hd", L"-"), 1, {0x3A}, "3-10"},
        // Formats that do not fit their arguments.
        {L"ByteNibbleString", nibbles(L"%d%d%d", L"-"), 1, {0x3A}, ""},
        {L"ByteNibbleString", nibbles(L"%d%s%d%d", L"-"), 1, {0x3A}, ""},
        {L"ByteNibbleString", nibbles(L"%d%s%d%", L"-"), 1, {0x3A}, ""},
        {L"ByteNibbleString", nibbles(L"%d%s%05", L"-"), 1, {0x3A}, ""},
        {L"ByteNibbleString", nibbles(L"%s%s%d", L"-"), 1, {0x3A}, ""},
        {L"ByteNibbleString", nibbles(L"%d%s%f", L"-"), 1, {0x3A}, ""},
    };
    for (const TextCase& c : cases)
        CheckRead(c);
}

TEST_F(CodecTextsTest, NibbleAndByteStringsWrite) {
    // Separators in the text are skipped and digits are taken as hex: "3.A" stores 0x3A, and "123"
    // keeps only 0x23. An empty text stores zero for ByteNibbleString but 0xFF for Nibble1516,
    // which reads back as empty. WordWithHash stores 0xFFFF for "#12" as for "#". Nibble1516
    // refuses "123" and "a" with answer 0.
    const WriteCase cases[] = {
        {L"ByteNibbleString", {}, 1, {0x00}, "3.A", 1, {0x3A}},
        {L"ByteNibbleString", {}, 1, {0x00}, "1f", 1, {0x1F}},
        {L"ByteNibbleString", {}, 1, {0x00}, "123", 1, {0x23}}, // low 8 bits
        {L"ByteNibbleString", {}, 1, {0x55}, "", 1, {0x00}},
        {L"WordNibbleString", {}, 1, {0, 0}, "1.2.3.4", 1, {0x34, 0x12}},
        {L"WordNibbleString", {}, 0, {0, 0}, "1.2.3.4", 1, {0x12, 0x34}},
        {L"WordNibbleString9014", {}, 1, {0, 0}, "0A07", 1, {0x07, 0x0A}},
        {L"WordString9034", {}, 1, {0, 0}, "1234", 1, {0x34, 0x12}},
        {L"DWordByteString", {}, 1, {0, 0, 0, 0}, "01.02.03.04", 1, {0x04, 0x03, 0x02, 0x01}},
        {L"DWordByteString", {}, 0, {0, 0, 0, 0}, "01020304", 1, {0x01, 0x02, 0x03, 0x04}},
        {L"WordWithHash", {}, 1, {0, 0}, "#", 1, {0xFF, 0xFF}},
        {L"WordWithHash", {}, 1, {0, 0}, "#12", 1, {0xFF, 0xFF}},
        {L"WordWithHash", {}, 1, {0, 0}, "291", 1, {0x23, 0x01}},
        {L"WordWithHash", {}, 0, {0, 0}, "291", 1, {0x01, 0x23}},
        // Read-only codecs ignore writes.
        {L"WordByteString", {}, 1, {1, 2}, "0304", 0, {1, 2}},
        {L"ResourceInfo", {}, 1, {1, 2}, "None", 0, {1, 2}},
        {L"Nibble1516", {}, 1, {0x00}, "7", 1, {7}},
        {L"Nibble1516", {}, 1, {0x00}, "42", 1, {42}},
        {L"Nibble1516", {}, 1, {0x00}, "", 1, {0xFF}},
        {L"Nibble1516", {}, 1, {0x05}, "123", 0, {0x05}},
        {L"Nibble1516", {}, 1, {0x05}, "a", 0, {0x05}},
    };
    for (const WriteCase& c : cases)
        CheckWrite(c);
}

// Builds TWordWithHash directly, not through the factory, and binds with the default order 1. The
// "#" written as 0xFFFF must read back as "#".
TEST_F(CodecTextsTest, WordWithHashRoundTrip) {
    Bytes block = {0, 0};
    TWordWithHash hash(L"WordWithHash", L"");
    BindTo(hash, block);
    EXPECT_EQ(WriteText(hash, "#"), 1);
    EXPECT_EQ(block, (Bytes{0xFF, 0xFF}));
    EXPECT_EQ(ReadText(hash), "#");
}

// Master1507 reads 1000..1099 as "00".."99" (value minus 1000), 1100 upward as "#" plus two
// digits, and 2000..2033 as "*" plus two digits. 0 reads "00"; 2034 and 500 read empty. Master2039
// reads 2999 as "1999" and 3000..3099 as "#00".."#99". Master2040 reads 1999 as "999".
TEST_F(CodecTextsTest, MasterTables) {
    struct Case {
        const wchar_t* element;
        int stored;
        std::string text;
    };
    const Case reads[] = {
        {L"Master1507", 0, "00"},     {L"Master1507", 1000, "00"},   {L"Master1507", 1005, "05"},
        {L"Master1507", 1099, "99"},  {L"Master1507", 1100, "#00"},  {L"Master1507", 1105, "#05"},
        {L"Master1507", 2000, "*00"}, {L"Master1507", 2005, "*05"},  {L"Master1507", 2033, "*33"},
        {L"Master1507", 2034, ""},    {L"Master1507", 500, ""},      {L"Master2039", 0, "00"},
        {L"Master2039", 1007, "07"},  {L"Master2039", 2999, "1999"}, {L"Master2039", 3000, "#00"},
        {L"Master2039", 3099, "#99"}, {L"Master2039", 3100, ""},     {L"Master2039", 999, ""},
        {L"Master2040", 0, "00"},     {L"Master2040", 1999, "999"},  {L"Master2040", 2000, "*00"},
        {L"Master2040", 2099, "*99"}, {L"Master2040", 2100, ""},
    };
    // UINT16toBYTE stores the value in the same order the codec is bound with, so each text must
    // come out the same under both orders.
    for (int intel : {1, 0}) {
        for (const Case& c : reads) {
            SCOPED_TRACE(testing::Message() << c.stored << " intel " << intel);
            auto spec = Make(c.element);
            Bytes block(2);
            CUtility::Instance()->UINT16toBYTE(block.data(), static_cast<uint16_t>(c.stored),
                                               intel);
            BindTo(*spec, block, intel);
            EXPECT_EQ(ReadText(*spec), c.text);
        }
    }
    // Writes run the other way: in Master1507 "" stores 1000 and "12" stores 1012; in Master2039
    // "#" stores 3000 and "#5" stores 3005.
    const Case writes[] = {
        {L"Master1507", 1000, ""},    {L"Master1507", 1005, "5"},   {L"Master1507", 1012, "12"},
        {L"Master1507", 2005, "*05"}, {L"Master1507", 1107, "#07"}, {L"Master1507", 1100, "#00"},
        {L"Master2039", 1005, "5"},   {L"Master2039", 3005, "#5"},  {L"Master2039", 3000, "#"},
        {L"Master2039", 3012, "#12"}, {L"Master2039", 1000, ""},    {L"Master2040", 1005, "5"},
        {L"Master2040", 2005, "*5"},  {L"Master2040", 2012, "*12"},
    };
    for (int intel : {1, 0}) {
        for (const Case& c : writes) {
            SCOPED_TRACE(testing::Message() << "\"" << c.text << "\" intel " << intel);
            auto spec = Make(c.element);
            // The block starts as 0xEE 0xEE, so both bytes must be overwritten to give the
            // expected value.
            Bytes block = {0xEE, 0xEE};
            BindTo(*spec, block, intel);
            EXPECT_EQ(WriteText(*spec, c.text), 1);
            EXPECT_EQ(CUtility::Instance()->toUINT16(block.data(), intel), c.stored);
        }
    }
    // Texts a table does not store are ignored.
    const std::pair<const wchar_t*, std::string> ignored[] = {
        {L"Master1507", "*5x"}, {L"Master1507", "1234"}, {L"Master1507", "x05"},
        {L"Master2039", "123"}, {L"Master2039", "*12"},  {L"Master2039", "#1234"},
        {L"Master2040", "#12"}, {L"Master2040", "1234"},
    };
    // A refused text answers 0 and leaves both guard bytes as they were.
    for (const auto& [element, text] : ignored) {
        SCOPED_TRACE(text);
        auto spec = Make(element);
        Bytes block = {0xEE, 0xEE};
        BindTo(*spec, block);
        EXPECT_EQ(WriteText(*spec, text), 0);
        EXPECT_EQ(block, (Bytes{0xEE, 0xEE}));
    }
    // The worked examples.
    auto m1507 = Make(L"Master1507", {{L"EncodedData", L"1100"}, {L"EncodedData", L"2005"}});
    Bytes block = {0x4C, 0x04}; // 1100
    BindTo(*m1507, block);
    EXPECT_EQ(ReadText(*m1507), "#00");
    // With EncodedData 1100 and 2005, IsValid answers 1 only while the stored value is one of
    // them: 1100 and 2005 pass, while 1007 (written as "07") does not.
    EXPECT_EQ(m1507->IsValid(), 1);
    EXPECT_EQ(WriteText(*m1507, "*05"), 1);
    EXPECT_EQ(CUtility::Instance()->toUINT16(block.data(), 1), 2005);
    EXPECT_EQ(m1507->IsValid(), 1);
    EXPECT_EQ(WriteText(*m1507, "07"), 1);
    EXPECT_EQ(m1507->IsValid(), 0);
}

TEST_F(CodecTextsTest, ByteArrays) {
    // Bytes, not text: zero bytes included.
    auto array = Make(L"ByteArray", {{L"Size", L"4"}, {L"Ofs", L"1"}});
    Bytes block = {0xAA, 1, 2, 0, 4, 0xBB};
    BindTo(*array, block);
    uint8_t buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), 0xEE);
    int length = 8;
    // GetBytes copies Size bytes and sets length to 4. The rest of the 8-byte buffer, filled with
    // 0xEE, comes back as 0, so the buffer is zeroed up to the given length.
    EXPECT_EQ(array->GetBytes(buffer, length), 1);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(Bytes(buffer, buffer + 8), (Bytes{1, 2, 0, 4, 0, 0, 0, 0}));
    // A buffer shorter than Size gets nothing.
    length = 3;
    // With a length of 3 against a Size of 4, the answer is 0 and length is set to 0.
    EXPECT_EQ(array->GetBytes(buffer, length), 0);
    EXPECT_EQ(length, 0);
    // Writes zero-fill, cut to Size, and a null buffer clears.
    const uint8_t two[] = {9, 8};
    // Two bytes are written and the other two field bytes are zeroed.
    EXPECT_EQ(array->SetBytes(two, 2), 1);
    EXPECT_EQ(block, (Bytes{0xAA, 9, 8, 0, 0, 0xBB}));
    const uint8_t six[] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(array->SetBytes(six, 6), 1);
    EXPECT_EQ(block, (Bytes{0xAA, 1, 2, 3, 4, 0xBB}));
    EXPECT_EQ(array->SetBytes(nullptr, 6), 1);
    EXPECT_EQ(block, (Bytes{0xAA, 0, 0, 0, 0, 0xBB}));
}

TEST_F(CodecTextsTest, AsciiTexts) {
    // Ascii drops trailing blanks and zero bytes but keeps inner blanks ("A B"). AsciiBlank stops
    // at the first zero byte, so {'A','B',0,'C',...} reads "AB".
    const TextCase reads[] = {
        {L"Ascii", {{L"Size", L"6"}}, 1, {'A', 'B', ' ', ' ', 0, 0}, "AB"},
        {L"Ascii", {{L"Size", L"6"}}, 1, {'A', ' ', 'B', ' ', ' ', ' '}, "A B"},
        {L"Ascii", {{L"Size", L"3"}}, 1, {'A', 'B', 'C'}, "ABC"},
        {L"AsciiBlank", {{L"Size", L"6"}}, 1, {'A', 'B', ' ', ' ', ' ', ' '}, "AB"},
        {L"AsciiBlank", {{L"Size", L"6"}}, 1, {'A', 'B', 0, 'C', ' ', ' '}, "AB"},
        {L"AsciiBlank", {{L"Size", L"4"}}, 1, {'W', 'X', 'Y', 'Z'}, "WXYZ"},
        {L"Master3003", {{L"Size", L"4"}}, 1, {'A', ' ', ' ', ' '}, "A"},
    };
    for (const TextCase& c : reads)
        CheckRead(c);
    // Ascii pads with zero bytes and AsciiBlank with blanks, and both cut at Size. AsciiBlank
    // keeps whole UTF-8 characters only: "A\xC3\xA9" fills three bytes exactly; in "AB\xC3\xA9"
    // only the lead byte 0xC3 would fit, so the third byte is a blank; the three-byte character in
    // two bytes becomes two blanks.
    const WriteCase writes[] = {
        {L"Ascii", {{L"Size", L"6"}}, 1, Bytes(6, 'x'), "ABC", 1, {'A', 'B', 'C', 0, 0, 0}},
        {L"Ascii", {{L"Size", L"4"}}, 1, Bytes(4, 'x'), "ABCDEFGH", 1, {'A', 'B', 'C', 'D'}},
        // The worked example: "AB" in six blank-padded bytes.
        {L"AsciiBlank", {{L"Size", L"6"}}, 1, Bytes(6, 0), "AB", 1, {'A', 'B', ' ', ' ', ' ', ' '}},
        {L"AsciiBlank", {{L"Size", L"3"}}, 1, Bytes(3, 0), "ABCDEF", 1, {'A', 'B', 'C'}},
        // A UTF-8 character cut by the field end becomes blanks.
        {L"AsciiBlank", {{L"Size", L"3"}}, 1, Bytes(3, 0), "A\xC3\xA9", 1, {'A', 0xC3, 0xA9}},
        {L"AsciiBlank", {{L"Size", L"3"}}, 1, Bytes(3, 0), "AB\xC3\xA9", 1, {'A', 'B', ' '}},
        {L"AsciiBlank", {{L"Size", L"2"}}, 1, Bytes(2, 0), "\xE2\x82\xAC", 1, {' ', ' '}},
        {L"Master3003", {{L"Size", L"4"}}, 1, Bytes(4, 0), "XY", 1, {'X', 'Y', ' ', ' '}},
    };
    for (const WriteCase& c : writes)
        CheckWrite(c);

    auto blank = Make(L"AsciiBlank", {{L"Size", L"6"}});
    Bytes block = {'A', 'B', 0, 0, 0, 0};
    BindTo(*blank, block);
    // Normalize turns the trailing zero bytes into blanks in place; the text still reads "AB".
    blank->Normalize();
    EXPECT_EQ(block, (Bytes{'A', 'B', ' ', ' ', ' ', ' '}));
    EXPECT_EQ(ReadText(*blank), "AB");
    // A short buffer cuts the text.
    EXPECT_EQ(ReadText(*blank, 1), "A");
    auto* lead = dynamic_cast<TAsciiBlank*>(blank.get());
    // Lead byte 0xC3 answers true, while ASCII 'A' and the continuation byte 0xA9 answer false.
    EXPECT_TRUE(lead->IsLeadByte(0xC3));
    EXPECT_FALSE(lead->IsLeadByte('A'));
    EXPECT_FALSE(lead->IsLeadByte(0xA9));
}

// IsValid compares the stored text with each EncodedData text, ignoring trailing blanks and zero
// bytes on either side, so "XY  " matches XY followed by four blanks. The match is case-sensitive:
// "abc" fails, and so does "ABCD".
TEST_F(CodecTextsTest, Master3003IsValidByItsTexts) {
    auto spec =
        Make(L"Master3003", {{L"Size", L"6"}, {L"EncodedData", L"ABC"}, {L"EncodedData", L"XY  "}});
    struct Case {
        Bytes stored;
        int valid;
    };
    const Case cases[] = {
        {{'A', 'B', 'C', ' ', ' ', ' '}, 1}, {{'A', 'B', 'C', 0, 0, 0}, 1},
        {{'X', 'Y', ' ', ' ', ' ', ' '}, 1}, {{'A', 'B', 'D', ' ', ' ', ' '}, 0},
        {{'a', 'b', 'c', ' ', ' ', ' '}, 0}, {{'A', 'B', 'C', 'D', ' ', ' '}, 0},
    };
    // The same codec is rebound to each block; binding only changes where it reads.
    for (const Case& c : cases) {
        Bytes block = c.stored;
        BindTo(*spec, block);
        EXPECT_EQ(spec->IsValid(), c.valid) << Hex(c.stored);
    }
}

// The ByteArray9027 comes from XML through the parser and factory, so its ResourceInfo child is
// attached as the linked spec. The store texts give the state words.
TEST_F(CodecTextsTest, ResourceStateWithLinkedChild) {
    SetStoreText(L"IDS_RESOURCE_9027_VALUE_STRING_0", L"None");
    SetStoreText(L"IDS_RESOURCE_9027_VALUE_STRING_1", L"Free");
    SetStoreText(L"IDS_RESOURCE_9027_VALUE_STRING_2", L"Remote");
    SetStoreText(L"IDS_RESOURCE_9027_VALUE_STRING_3", L"In use - ");
    const char* xml =
        "<Root><ByteArray9027 Size=\"4\"><ResourceInfo Ofs=\"4\"/></ByteArray9027></Root>";
    CSchemaFactory factory(nullptr);
    // Context gives the parser the factory (callback code 0) and takes ownership of each delivered
    // element (code 1), so every element is deleted when the test ends.
    struct Context {
        CSchemaFactory* factory;
        std::vector<std::unique_ptr<CXMLElement>> elements;
    } context{&factory, {}};
    CAdvanceXMLImpl parser;
    parser.SetCallBackFunc(&context, [](void* ctx, int code, void* arg) -> void* {
        auto* c = static_cast<Context*>(ctx);
        if (code == 0) return static_cast<CXMLFactory*>(c->factory);
        if (code == 1) c->elements.emplace_back(static_cast<CXMLElement*>(arg));
        return nullptr;
    });
    ASSERT_NE(parser.ParseBuffer(xml, std::strlen(xml), L"9027.xml"), 0);
    // Only the ByteArray9027 is delivered; its child comes through GetLinkedSpec.
    ASSERT_EQ(context.elements.size(), 1u);
    auto* spec = dynamic_cast<TByteArray9027*>(context.elements[0].get());
    ASSERT_NE(spec, nullptr);
    ASSERT_NE(dynamic_cast<TResourceInfo*>(spec->GetLinkedSpec()), nullptr);

    struct Case {
        Bytes stored;
        std::string text;
    };
    // In these rows, a first byte of 5 reads "None". Otherwise byte 2 AND 0x7F picks the state: 0
    // is "Free", and with a nonzero state '@' in byte 3 gives "Remote". Any other byte 3 gives "In
    // use - " followed by the child's text from offset 4.
    const Case cases[] = {
        {{6, 0, 0x00, 0, 3, 'Q'}, "Free"},
        {{6, 0, 0x80, 0, 3, 'Q'}, "Free"}, // byte 2 AND 0x7F = 0
        {{6, 0, 0x01, '@', 3, 'Q'}, "Remote"},
        {{6, 0, 0x01, 'x', 3, 'Q'}, "In use - PKG03"},
        {{6, 0, 0x05, 0, 7, 'A'}, "In use - ACD07"},
        {{6, 0, 0x05, 0, 0xFF, 0xFF}, "In use - System"},
        {{5, 0, 0x00, 0, 3, 'Q'}, "None"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Hex(c.stored));
        Bytes block = c.stored;
        BindTo(*spec, block);
        EXPECT_EQ(ReadText(*spec), c.text);
        EXPECT_EQ(WriteText(*spec, "Free"), 0); // read-only
        EXPECT_EQ(block, c.stored);
        EXPECT_FALSE(CError::Instance()->IsError());
    }
    // The child lying outside the block refuses the whole text.
    Bytes whole = {6, 0, 0x05, 0, 3, 'Q'};
    // The bounds end at byte 5, so the two-byte child at offset 4 reaches past them. The whole
    // read is refused, though the parent's own four bytes lie inside.
    spec->SetBounds(whole.data(), whole.data() + 5);
    spec->Bind(whole.data(), 0, 0);
    EXPECT_EQ(ReadText(*spec), "");
    EXPECT_EQ(ErrorKey(), L"IDS_PKG_ARG_SPEC_OUT_OF_BLOCK");
}

TEST_F(CodecTextsTest, PhysicalSlotTextsKeepTheErrorObject) {
    // Without a schema the API finds no virtual slot: both numbers read 0.
    auto spec =
        Make(L"ByteNibbleString8301", {{L"FormatString", L"%d%s%d%s%d"}, {L"CharSeparator", L"-"}});
    Bytes block = {0x35};
    BindTo(*spec, block);
    // The earlier error is set and locked; the read must leave its key in place and keep the lock.
    CError::Instance()->SetErrorArg(L"IDS_EARLIER", 4);
    CError::Instance()->LockError(1);
    EXPECT_EQ(ReadText(*spec), "0-0-5");
    EXPECT_EQ(ErrorKey(), L"IDS_EARLIER");
    EXPECT_TRUE(CError::Instance()->IsLocked());
    // With no error set, the second read shows that failing to find a slot raises no error of its
    // own.
    CError::Instance()->SetError(0);
    EXPECT_EQ(ReadText(*spec), "0-0-5");
    EXPECT_FALSE(CError::Instance()->IsError());
    // Writing is that of the plain nibble string.
    EXPECT_EQ(WriteText(*spec, "4.7"), 1);
    EXPECT_EQ(block[0], 0x47);

    auto word =
        Make(L"WordNibbleString9014", {{L"CharSeparator_0", L"/"}, {L"CharSeparator_1", L"-"}});
    Bytes two = {0x07, 0x05};
    BindTo(*word, two);
    EXPECT_EQ(ReadText(*word), "00/00-7");
    EXPECT_FALSE(CError::Instance()->IsError());
}

// Bounds are bytes 1..4 of a six-byte array, and each field reaches one byte beyond them
// (Master3003 with Ofs -1 starts one byte before). Both the read and the write must be refused
// with the spec's own error, and the bytes outside the bounds must stay unchanged.
TEST_F(CodecTextsTest, TextsOutsideTheBlockAreRefused) {
    struct Case {
        const wchar_t* element;
        Attributes attributes;
    };
    // Each field reaches one byte past a block of 4.
    const Case cases[] = {
        {L"ByteNibbleString", {{L"Ofs", L"4"}}},
        {L"WordWithHash", {{L"Ofs", L"3"}}},
        {L"WordNibbleString", {{L"Ofs", L"3"}}},
        {L"Master1507", {{L"Ofs", L"3"}}},
        {L"Master2039", {{L"Ofs", L"3"}}},
        {L"Master2040", {{L"Ofs", L"3"}}},
        {L"DWordByteString", {{L"Ofs", L"1"}}},
        {L"ByteArray", {{L"Size", L"5"}}},
        {L"Ascii", {{L"Size", L"3"}, {L"Ofs", L"2"}}},
        {L"AsciiBlank", {{L"Size", L"5"}}},
        {L"Master3003", {{L"Size", L"1"}, {L"Ofs", L"-1"}}},
        {L"Nibble1516", {{L"Ofs", L"4"}}},
    };
    for (const Case& c : cases) {
        ClearError();
        auto spec = Make(c.element, c.attributes);
        Bytes whole = {'1', '2', '3', '4', '5', '6'};
        spec->SetBounds(whole.data() + 1, whole.data() + 5);
        spec->Bind(whole.data() + 1, 0, 0);
        EXPECT_EQ(ReadText(*spec), "");
        ExpectSpecError(*spec, L"IDS_PKG_ARG_SPEC_OUT_OF_BLOCK");
        ClearError();
        EXPECT_EQ(WriteText(*spec, "12"), 0);
        ExpectSpecError(*spec, L"IDS_PKG_ARG_SPEC_OUT_OF_BLOCK");
        EXPECT_EQ(whole, (Bytes{'1', '2', '3', '4', '5', '6'}));
    }
    // A huge Size never allocates or reads past the block.
    auto huge = Make(L"AsciiBlank", {{L"Size", L"2147483647"}});
    Bytes block(4, 'a');
    BindTo(*huge, block);
    // A Size of 2147483647 (the largest int) is refused for both the write and the read, and the
    // four bytes stay 'a'.
    EXPECT_EQ(WriteText(*huge, "x"), 0);
    EXPECT_EQ(ReadText(*huge), "");
    EXPECT_EQ(block, Bytes(4, 'a'));
}

} // namespace
