/*
 * Exercises CVariant, which holds either nothing, a signed or unsigned 32-bit number, a byte
 * string that may be marked as text, or a time, date or date-time record. The tests cover its
 * serialised form (a type byte, a kind byte, then a payload), text parsing and printing, and
 * equality, plus CPositionVariant, which adds three positions to a value. Small builders make each
 * kind of value through the public setters. ReadExact rebuilds a value from serialised bytes held
 * in a heap block of exactly their length. Throughout, refused input must leave the variant in the
 * state each test names, and printed text must parse back to the same value.
 */
#include "platform/variant.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Builds a record with every field set. Cases pass zeros for the fields a kind does not keep, so
// the record compares equal to what the variant hands back.
tagTimeDateInfo Record(int hour, int minute, int second, int year, int month, int day,
                       int weekDay = 0) {
    tagTimeDateInfo r;
    r.nHour = hour;
    r.nMinute = minute;
    r.nSecond = second;
    r.nYear = year;
    r.nMonth = month;
    r.nDay = day;
    r.nWeekDay = weekDay;
    return r;
}

// Assigning an int gives type 1 (signed); the unsigned builder below gives type 2.
CVariant Signed(int v) {
    CVariant x;
    x = v;
    return x;
}

CVariant Unsigned(unsigned v) {
    CVariant x;
    x = v;
    return x;
}

CVariant Bytes(std::vector<uint8_t> b) {
    CVariant x;
    x = b;
    return x;
}

CVariant Text(const std::wstring& t) {
    CVariant x;
    x = t;
    return x;
}

CVariant DateTime(int kind, const tagTimeDateInfo& r) {
    CVariant x;
    x.SetDateTime(kind, r);
    return x;
}

// Copies the pData and nLength view into a vector so it can be kept and compared after the variant
// changes.
std::vector<uint8_t> SerialOf(const CVariant& v) {
    const tagBSTR s = v.GetSerialised();
    return std::vector<uint8_t>(s.pData, s.pData + s.nLength);
}

std::vector<uint8_t> PayloadOf(const CVariant& v) {
    const tagBSTR s = v.GetBytes();
    return std::vector<uint8_t>(s.pData, s.pData + s.nLength);
}

// Reads a serialised value from a heap block of exactly the given size, so
// that the address sanitizer reports any read past the end.
CVariant ReadExact(const std::vector<uint8_t>& bytes) {
    // Empty input is passed as nullptr with length 0 rather than as a pointer to a zero-size
    // block.
    auto block = std::make_unique<uint8_t[]>(bytes.size());
    if (!bytes.empty()) std::memcpy(block.get(), bytes.data(), bytes.size());
    return CVariant(bytes.empty() ? nullptr : block.get(), static_cast<int>(bytes.size()));
}

// The empty state: type 0 and kind 0, no payload, a serialised form of just the two header bytes 0
// 0, and empty text.
void ExpectEmpty(const CVariant& v) {
    EXPECT_TRUE(v.IsEmpty());
    EXPECT_EQ(v.GetType(), 0);
    EXPECT_EQ(v.GetRecordKind(), 0);
    EXPECT_EQ(v.GetBytes().nLength, 0);
    EXPECT_EQ(SerialOf(v), (std::vector<uint8_t>{0, 0}));
    EXPECT_EQ(v.ToString(), L"");
}

// One round-trip row: the value, the type and kind expected in the two header bytes, and the
// payload that follows them.
struct RoundTripCase {
    const char* name;
    CVariant value;
    int type;
    int kind;
    std::vector<uint8_t> payload;
};

TEST(VariantTest, SerialisedFormRoundTripsForEveryType) {
    // Numbers are stored little-endian, so Signed(0x12345678) serialises as 01 00 78 56 34 12.
    // Text is stored as UTF-8 under kind 1, plain bytes under kind 0. Record fields take two
    // little-endian bytes each, in the order hour, minute, second, year, month, day, weekday. Time
    // keeps the first three, date the next three and kind 4 all seven, and 2016 is E0 07.
    const std::vector<RoundTripCase> cases = {
        {"empty", CVariant(), 0, 0, {}},
        {"signed", Signed(0x12345678), 1, 0, {0x78, 0x56, 0x34, 0x12}},
        {"signed negative", Signed(-2), 1, 0, {0xFE, 0xFF, 0xFF, 0xFF}},
        {"unsigned max", Unsigned(0xFFFFFFFFu), 2, 0, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"unsigned", Unsigned(0x01020304u), 2, 0, {0x04, 0x03, 0x02, 0x01}},
        {"bytes", Bytes({0x00, 0x41, 0xFF, 0x00}), 3, 0, {0x00, 0x41, 0xFF, 0x00}},
        {"no bytes", Bytes({}), 3, 0, {}},
        {"text", Text(L"AB c"), 3, 1, {'A', 'B', ' ', 'c'}},
        {"text non-ascii", Text(L"\u00e9\u20ac"), 3, 1, {0xC3, 0xA9, 0xE2, 0x82, 0xAC}},
        {"empty text", Text(L""), 3, 1, {}},
        {"time", DateTime(2, Record(23, 59, 7, 0, 0, 0)), 4, 2, {23, 0, 59, 0, 7, 0}},
        {"date", DateTime(3, Record(0, 0, 0, 2016, 2, 29)), 4, 3, {0xE0, 0x07, 2, 0, 29, 0}},
        {"date and time",
         DateTime(4, Record(1, 2, 3, 2005, 12, 31, 6)),
         4,
         4,
         {1, 0, 2, 0, 3, 0, 0xD5, 0x07, 12, 0, 31, 0, 6, 0}},
    };
    // The expected serial is built from type, kind and payload. Reading that serial back must
    // match on every view, so a copy that compares equal but prints or converts differently still
    // fails.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.GetType(), c.type);
        EXPECT_EQ(c.value.GetRecordKind(), c.kind);
        EXPECT_EQ(PayloadOf(c.value), c.payload);
        std::vector<uint8_t> expected{static_cast<uint8_t>(c.type), static_cast<uint8_t>(c.kind)};
        expected.insert(expected.end(), c.payload.begin(), c.payload.end());
        const std::vector<uint8_t> serial = SerialOf(c.value);
        EXPECT_EQ(serial, expected);

        const CVariant back = ReadExact(serial);
        EXPECT_TRUE(back == c.value);
        EXPECT_EQ(back.GetType(), c.type);
        EXPECT_EQ(back.GetRecordKind(), c.kind);
        EXPECT_EQ(back.IsText(), c.value.IsText());
        EXPECT_EQ(back.ToString(), c.value.ToString());
        EXPECT_EQ(back.ToUInt(), c.value.ToUInt());
        EXPECT_TRUE(back.GetDateTime() == c.value.GetDateTime());
        EXPECT_EQ(SerialOf(back), serial);
    }
}

TEST(VariantTest, MalformedSerialisedValuesLeaveTheVariantEmpty) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // Refused here: unknown type codes, a kind byte on types that take none, and payload lengths
    // other than the fixed size of the type. Those sizes are 4 for numbers and 6, 6 and 14 for the
    // record kinds 2, 3 and 4. Also refused are kinds a type does not use and text bytes that are
    // not valid UTF-8.
    const std::vector<Case> cases = {
        {"no bytes", {}},
        {"one byte", {1}},
        {"unknown type 5", {5, 0, 1, 2, 3, 4}},
        {"unknown type 0xFF", {0xFF, 0}},
        {"empty with a kind", {0, 1}},
        {"empty with a payload", {0, 0, 7}},
        {"signed with a kind", {1, 2, 1, 0, 0, 0}},
        {"signed truncated", {1, 0, 1, 0, 0}},
        {"signed too long", {1, 0, 1, 0, 0, 0, 0}},
        {"unsigned without payload", {2, 0}},
        {"bytes with kind 2", {3, 2, 'a'}},
        {"text not utf-8", {3, 1, 0xC3}},
        {"text with a stray continuation byte", {3, 1, 'a', 0x80}},
        {"text with an encoded surrogate", {3, 1, 0xED, 0xA0, 0x80}},
        {"record kind 0", {4, 0, 1, 0, 2, 0, 3, 0}},
        {"record kind 1", {4, 1, 1, 0, 2, 0, 3, 0}},
        {"record kind 5", {4, 5, 1, 0, 2, 0, 3, 0}},
        {"time truncated", {4, 2, 1, 0, 2, 0, 3}},
        {"date too long", {4, 3, 1, 0, 2, 0, 3, 0, 0}},
        {"date and time truncated", {4, 4, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6}},
        {"date and time with date length", {4, 4, 1, 0, 2, 0, 3, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectEmpty(ReadExact(c.bytes));

        // A variant that held a value is emptied by a refused value as well.
        CVariant v = Signed(99);
        // For the empty case data() may be null, so a null pointer with length 0 goes through the
        // same refusal path as the other cases.
        EXPECT_EQ(v.SetSerialised(c.bytes.data(), static_cast<int>(c.bytes.size())), 0);
        ExpectEmpty(v);
    }
}

TEST(VariantTest, EveryShortPrefixOfAFixedSizeValueIsRefused) {
    const std::vector<CVariant> values = {
        Signed(-5), Unsigned(7), DateTime(2, Record(1, 2, 3, 0, 0, 0)),
        DateTime(3, Record(0, 0, 0, 1999, 1, 2)), DateTime(4, Record(1, 2, 3, 1999, 1, 2, 5))};
    for (const auto& value : values) {
        const std::vector<uint8_t> serial = SerialOf(value);
        // Cuts each fixed-size serial at every shorter length, from no bytes up to one byte short.
        // A reader that checked only the header, or only a minimum length, would accept one of
        // these.
        for (size_t n = 0; n < serial.size(); ++n) {
            SCOPED_TRACE(testing::Message() << "type " << value.GetType() << " kind "
                                            << value.GetRecordKind() << " length " << n);
            ExpectEmpty(ReadExact(std::vector<uint8_t>(serial.begin(), serial.begin() + n)));
        }
        EXPECT_TRUE(ReadExact(serial) == value);
    }
}

TEST(VariantTest, NullOrNegativeLengthsGiveNothing) {
    const uint8_t bytes[] = {1, 0, 1, 0, 0, 0};
    // A null pointer or a negative length counts as no input. The serialised constructor then
    // gives the empty value, while the byte-string code and tagBSTR assignment give a type-3 value
    // of length 0.
    ExpectEmpty(CVariant(nullptr, 6));
    ExpectEmpty(CVariant(bytes, -6));

    CVariant raw(nullptr, 5, CVariant::kCodeByteString);
    EXPECT_EQ(raw.GetType(), 3);
    EXPECT_EQ(raw.GetBytes().nLength, 0);

    CVariant v;
    v = tagBSTR{bytes, -1};
    EXPECT_EQ(v.GetType(), 3);
    EXPECT_EQ(v.GetBytes().nLength, 0);
    v = tagBSTR{nullptr, 4};
    EXPECT_EQ(v.GetBytes().nLength, 0);
    // Even with length 0, GetBytes returns a non-null pointer.
    EXPECT_NE(v.GetBytes().pData, nullptr);
}

// The constructor's third argument chooses how the bytes are taken. kCodeByteString keeps all six
// bytes as a type-3 payload. Any other code, 3 here, reads them as a serialised value, which for
// these bytes is signed 42 (payload 2A 00 00 00).
TEST(VariantTest, ByteStringCodeKeepsTheBytesUnread) {
    const uint8_t bytes[] = {1, 0, 0x2A, 0, 0, 0};
    const CVariant asSerialised(bytes, 6);
    EXPECT_EQ(asSerialised.GetType(), 1);
    EXPECT_EQ(asSerialised.ToInt(), 42);

    const CVariant asBytes(bytes, 6, CVariant::kCodeByteString);
    EXPECT_EQ(asBytes.GetType(), 3);
    EXPECT_FALSE(asBytes.IsText());
    EXPECT_EQ(PayloadOf(asBytes), std::vector<uint8_t>(bytes, bytes + 6));

    const CVariant otherCode(bytes, 6, 3);
    EXPECT_TRUE(otherCode == asSerialised);
}

// One parse case: the type and kind set first, the input text, whether StringToVariant should
// accept it, and what ToString prints afterwards.
struct ParseCase {
    int type;
    int kind;
    const wchar_t* text;
    bool ok;
    const wchar_t* shown; // ToString() after a successful parse
};

TEST(VariantTest, StringToVariantFollowsTheCurrentType) {
    // Signed values accept the full int32 range, a leading +, surrounding whitespace, and hex up
    // to 32 bits, so 0xFFFFFFFF reads as -1. Unsigned values refuse a minus sign and anything
    // above 4294967295. A time needs at least H:MM, and missing seconds become 0; an hour of 70000
    // is refused. A date needs dash-separated Y-M-D. A date-time needs a date, whitespace, then a
    // time. An empty variant parses nothing.
    const std::vector<ParseCase> cases = {
        {1, 0, L"42", true, L"42"},
        {1, 0, L"-2147483648", true, L"-2147483648"},
        {1, 0, L"2147483647", true, L"2147483647"},
        {1, 0, L"2147483648", false, nullptr},
        {1, 0, L"-2147483649", false, nullptr},
        {1, 0, L"+7", true, L"7"},
        {1, 0, L"  12\t", true, L"12"},
        {1, 0, L"0x1F", true, L"31"},
        {1, 0, L"0XfF", true, L"255"},
        {1, 0, L"0xFFFFFFFF", true, L"-1"},
        {1, 0, L"0x100000000", false, nullptr},
        {1, 0, L"0x", false, nullptr},
        {1, 0, L"0x1G", false, nullptr},
        {1, 0, L"", false, nullptr},
        {1, 0, L"-", false, nullptr},
        {1, 0, L"12a", false, nullptr},
        {1, 0, L"1 2", false, nullptr},
        {2, 0, L"4294967295", true, L"4294967295"},
        {2, 0, L"4294967296", false, nullptr},
        {2, 0, L"99999999999999999999", false, nullptr},
        {2, 0, L"-1", false, nullptr},
        {2, 0, L"0x80000000", true, L"2147483648"},
        {3, 0, L"hello", true, L"hello"},
        {3, 1, L"", true, L""},
        {4, 2, L"12:34:56", true, L"12:34:56"},
        {4, 2, L"7:05", true, L"07:05:00"},
        {4, 2, L"12:34:5x", false, nullptr},
        {4, 2, L"12:34:", false, nullptr},
        {4, 2, L"12", false, nullptr},
        {4, 2, L"70000:00:00", false, nullptr},
        {4, 3, L"2016-02-29", true, L"2016-02-29"},
        {4, 3, L" 0099-1-2 ", true, L"0099-01-02"},
        {4, 3, L"2016/02/29", false, nullptr},
        {4, 3, L"2016-02", false, nullptr},
        {4, 3, L"2016-02-29 10:00:00", false, nullptr},
        {4, 4, L"2016-02-29 23:59:01", true, L"2016-02-29 23:59:01"},
        {4, 4, L"2016-02-29  8:05", true, L"2016-02-29 08:05:00"},
        {4, 4, L"2016-02-29", false, nullptr},
        {4, 4, L"2016-02-2923:59:01", false, nullptr},
        {0, 0, L"1", false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " kind " << c.kind << " text "
                                        << testing::PrintToString(std::wstring(c.text)));
        CVariant v;
        // Each type and kind in the table must be accepted, so every parse starts from a zero
        // value of that type. before holds that value to show a refused parse changed nothing.
        ASSERT_EQ(v.SetType(c.type, c.kind), 1);
        const CVariant before = v;
        const int result = v.StringToVariant(c.text);
        EXPECT_EQ(result != 0, c.ok);
        EXPECT_EQ(v.GetType(), c.type);
        if (c.ok) {
            EXPECT_EQ(v.ToString(), c.shown);
            // What ToString writes reads back to the same value.
            CVariant again;
            // again starts from the same type, so the printed form is parsed under the same rules;
            // for example 7:05 prints as 07:05:00 and reads back equal.
            again.SetType(c.type, c.kind);
            EXPECT_NE(again.StringToVariant(v.ToString()), 0);
            EXPECT_TRUE(again == v);
        } else {
            EXPECT_TRUE(v == before);
        }
    }
}

TEST(VariantTest, FailedParseKeepsThePreviousValue) {
    // A refused parse leaves a number, and likewise a date, exactly as it was rather than zeroing
    // it.
    CVariant n = Signed(17);
    EXPECT_EQ(n.StringToVariant(L"x"), 0);
    EXPECT_EQ(n.ToInt(), 17);

    CVariant d = DateTime(3, Record(0, 0, 0, 2001, 9, 9));
    EXPECT_EQ(d.StringToVariant(L"2001-09"), 0);
    EXPECT_EQ(d.ToString(), L"2001-09-09");
}

TEST(VariantTest, SetTypeGivesAZeroValueOfThatType) {
    struct Case {
        int type;
        int kind;
        int result;
        int typeAfter;
        int kindAfter;
        const wchar_t* shown;
    };
    // SetType resets to a zero value of the type. Kinds are dropped by types that take none, so
    // signed with 3 and bytes with 4 both end at kind 0. Bytes with kind 1 become empty text, and
    // records print zero-padded zeros. Type 4 with kind 1 or 5, and the codes 5 and -1, return 0.
    const std::vector<Case> cases = {
        {0, 0, 1, 0, 0, L""},
        {1, 3, 1, 1, 0, L"0"},
        {2, 0, 1, 2, 0, L"0"},
        {3, 0, 1, 3, 0, L""},
        {3, 1, 1, 3, 1, L""},
        {3, 4, 1, 3, 0, L""},
        {4, 2, 1, 4, 2, L"00:00:00"},
        {4, 3, 1, 4, 3, L"0000-00-00"},
        {4, 4, 1, 4, 4, L"0000-00-00 00:00:00"},
        // Refused: the earlier value (a signed 5) stays.
        {4, 1, 0, 1, 0, L"5"},
        {4, 5, 0, 1, 0, L"5"},
        {5, 0, 0, 1, 0, L"5"},
        {-1, 0, 0, 1, 0, L"5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "SetType(" << c.type << ", " << c.kind << ")");
        CVariant v = Signed(5);
        EXPECT_EQ(v.SetType(c.type, c.kind), c.result);
        EXPECT_EQ(v.GetType(), c.typeAfter);
        EXPECT_EQ(v.GetRecordKind(), c.kindAfter);
        EXPECT_EQ(v.ToString(), c.shown);
    }
}

TEST(VariantTest, NumberAssignmentsPickSignedOrUnsigned) {
    // Assignment picks the type from the C++ type: int and long give signed, unsigned and unsigned
    // long give unsigned. ToInt and ToUInt reinterpret the same 32 bits, so -1 reads as
    // 0xFFFFFFFF.
    CVariant v;
    v = -1;
    EXPECT_EQ(v.GetType(), 1);
    EXPECT_EQ(v.ToInt(), -1);
    EXPECT_EQ(v.ToUInt(), 0xFFFFFFFFu);
    EXPECT_EQ(v.ToString(), L"-1");

    v = 4000000000u;
    EXPECT_EQ(v.GetType(), 2);
    EXPECT_EQ(v.ToUInt(), 4000000000u);
    EXPECT_EQ(v.ToInt(), static_cast<int32_t>(4000000000u));
    EXPECT_EQ(v.ToString(), L"4000000000");

    v = -3L;
    EXPECT_EQ(v.GetType(), 1);
    EXPECT_EQ(v.ToInt(), -3);

    v = 0x1234567890UL; // wider than 32 bits: the low 32 bits stay
    EXPECT_EQ(v.GetType(), 2);
    EXPECT_EQ(v.ToUInt(), 0x34567890u);

    // A signed and an unsigned value of the same bits are different values.
    EXPECT_FALSE(Signed(7) == Unsigned(7u));
    EXPECT_TRUE(Signed(7) == Signed(7));
    EXPECT_FALSE(Signed(7) == Signed(8));
}

TEST(VariantTest, TextAndBytesReadAsEachOther) {
    struct Case {
        const char* name;
        CVariant value;
        std::wstring text;
        std::vector<uint8_t> bytes;
        int32_t number;
    };
    // Text and bytes share one UTF-8 byte form: text is encoded on the way in, and bytes are
    // decoded for ToString up to the first zero byte. ToInt reads that text as a number, taking
    // hex and surrounding spaces, wrapping 4294967295 to -1, and giving 0 for text that is not a
    // number.
    const std::vector<Case> cases = {
        {"text", Text(L"Hi!"), L"Hi!", {'H', 'i', '!'}, 0},
        {"numeric text", Text(L" 0x10 "), L" 0x10 ", {' ', '0', 'x', '1', '0', ' '}, 16},
        {"bytes stop at the first zero", Bytes({'4', '2', 0, '9'}), L"42", {'4', '2', 0, '9'}, 42},
        {"utf-8 bytes", Bytes({0xC3, 0xA9}), L"\u00e9", {0xC3, 0xA9}, 0},
        {"text wider than a byte", Text(L"\u00e9"), L"\u00e9", {0xC3, 0xA9}, 0},
        {"large unsigned text",
         Text(L"4294967295"),
         L"4294967295",
         {'4', '2', '9', '4', '9', '6', '7', '2', '9', '5'},
         -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.ToString(), c.text);
        EXPECT_EQ(PayloadOf(c.value), c.bytes);
        EXPECT_EQ(c.value.ToInt(), c.number);
    }
    // Equal byte forms are equal values, whether held as text or as bytes.
    EXPECT_TRUE(Text(L"AB") == Bytes({'A', 'B'}));
    // The extra zero byte makes the payloads differ. Equality compares the whole payload, not the
    // text up to the first zero.
    EXPECT_FALSE(Text(L"AB") == Bytes({'A', 'B', 0}));
    EXPECT_FALSE(Text(L"AB") == Text(L"AC"));

    CVariant fromPointer;
    // A null wide pointer still makes a text value, one that holds empty text.
    fromPointer = static_cast<const wchar_t*>(nullptr);
    EXPECT_TRUE(fromPointer.IsText());
    EXPECT_EQ(fromPointer.ToString(), L"");
}

TEST(VariantTest, RecordsKeepOnlyTheFieldsOfTheirKind) {
    const tagTimeDateInfo full = Record(10, 20, 30, 2020, 6, 15, 3);
    struct Case {
        int kind;
        tagTimeDateInfo kept;
        const wchar_t* shown;
    };
    // SetDateTime keeps only the fields its kind serialises and zeroes the rest. A time therefore
    // reads back with year, month, day and weekday 0, and ToInt of any record is 0.
    const std::vector<Case> cases = {
        {2, Record(10, 20, 30, 0, 0, 0), L"10:20:30"},
        {3, Record(0, 0, 0, 2020, 6, 15), L"2020-06-15"},
        {4, full, L"2020-06-15 10:20:30"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        CVariant v;
        ASSERT_EQ(v.SetDateTime(c.kind, full), 1);
        EXPECT_EQ(v.GetType(), 4);
        EXPECT_EQ(v.GetRecordKind(), c.kind);
        EXPECT_TRUE(v.GetDateTime() == c.kept);
        EXPECT_EQ(v.ToString(), c.shown);
        EXPECT_EQ(v.ToInt(), 0);
    }
    CVariant v = Signed(1);
    // Kind 5 is refused and the earlier signed value stays, while assigning a record directly
    // gives kind 4 with all seven fields.
    EXPECT_EQ(v.SetDateTime(5, full), 0);
    EXPECT_EQ(v.GetType(), 1);

    CVariant assigned;
    assigned = full;
    EXPECT_EQ(assigned.GetRecordKind(), 4);
    EXPECT_TRUE(assigned.GetDateTime() == full);

    // Same fields, different kinds: different values.
    EXPECT_FALSE(DateTime(2, Record(0, 0, 0, 0, 0, 0)) == DateTime(3, Record(0, 0, 0, 0, 0, 0)));
    // The seventh member counts.
    EXPECT_FALSE(DateTime(4, Record(1, 1, 1, 1, 1, 1, 1)) ==
                 DateTime(4, Record(1, 1, 1, 1, 1, 1, 2)));
}

TEST(VariantTest, RecordFieldsBeyond16BitsKeepTheirLowBitsWhenSerialised) {
    // Record fields are serialised in 16 bits, so year 70000 reads back as 70000 - 65536 = 4464.
    const CVariant v = DateTime(3, Record(0, 0, 0, 70000, 1, 1));
    const CVariant back = ReadExact(SerialOf(v));
    EXPECT_EQ(back.GetDateTime().nYear, 70000 - 65536);
}

TEST(VariantTest, SelfAssignmentsKeepTheValue) {
    CVariant text = Text(L"same");
    // Each setter below is given a view of the variant's own contents: its text, its bytes or its
    // serial. The value must survive, so the input has to be read before the old contents are
    // replaced.
    text.SetText(text.ToString());
    EXPECT_EQ(text.ToString(), L"same");

    CVariant bytes = Bytes({1, 2, 3});
    const tagBSTR own = bytes.GetBytes();
    bytes.SetBytes(own.pData, own.nLength);
    EXPECT_EQ(PayloadOf(bytes), (std::vector<uint8_t>{1, 2, 3}));

    CVariant serial = Signed(9);
    const tagBSTR s = serial.GetSerialised();
    EXPECT_EQ(serial.SetSerialised(s.pData, s.nLength), 1);
    EXPECT_EQ(serial.ToInt(), 9);
}

TEST(VariantTest, PositionVariantKeepsThreePositions) {
    // Positions are indexed 0 to 2. Reads outside that range give 0, and writes outside it are
    // ignored.
    CPositionVariant p(1040, 3, 7);
    EXPECT_EQ(p.Pos(0), 1040);
    EXPECT_EQ(p.Pos(1), 3);
    EXPECT_EQ(p.Pos(2), 7);
    EXPECT_EQ(p.Pos(3), 0);
    EXPECT_EQ(p.Pos(-1), 0);

    p.SetPos(1, 9);
    p.SetPos(5, 99); // ignored
    EXPECT_EQ(p.Pos(1), 9);

    // Assigning a value keeps the positions.
    p = 12;
    EXPECT_EQ(p.ToInt(), 12);
    p = Text(L"x");
    EXPECT_EQ(p.ToString(), L"x");
    EXPECT_EQ(p.Pos(0), 1040);
    EXPECT_EQ(p.Pos(1), 9);
    EXPECT_EQ(p.Pos(2), 7);

    CPositionVariant q = p;
    // Equality compares the positions as well as the value.
    EXPECT_TRUE(q == p);
    q.SetPos(2, 8);
    EXPECT_FALSE(q == p);

    // The four-argument constructor takes the value followed by the three positions.
    const CPositionVariant made(Signed(4), 1, 2, 3);
    EXPECT_EQ(made.ToInt(), 4);
    EXPECT_EQ(made.Pos(2), 3);
}

} // namespace
