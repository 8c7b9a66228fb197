// Date and time codecs.

#include "codecs/codec_test_util.h"

#include <gtest/gtest.h>

namespace {

using namespace codec_test;

// Tests the date and time codecs. Each element name is built with Make, bound to a byte vector and
// read with GetDateTime into a tagTimeDateInfo, then written with SetDateTime over zeroed bytes,
// expecting the stored bytes back. Record builds expected records, and Describe prints them for
// readable failures. Further tests cover byte truncation, the visitor interface with CVariant
// record kinds, and refusal of records that do not fit the bounds. The fixture clears CError
// around every test.
class CodecDatesTest : public ::testing::Test {
  protected:
    void SetUp() override { ClearError(); }
    void TearDown() override { ClearError(); }
};

// Fields the caller leaves out stay 0; the seventh argument fills nWeekDay.
tagTimeDateInfo Record(int hour, int minute, int second, int year, int month, int day,
                       int seventh = 0) {
    tagTimeDateInfo r;
    r.nHour = hour;
    r.nMinute = minute;
    r.nSecond = second;
    r.nYear = year;
    r.nMonth = month;
    r.nDay = day;
    r.nWeekDay = seventh;
    return r;
}

struct DateCase {
    const wchar_t* element;
    int intel;
    int kind; // record kind the codec answers with
    Bytes stored;
    tagTimeDateInfo record; // read from stored; writing it stores stored
};

// Lists the seven fields in a fixed order, so a failed string comparison shows every field.
std::string Describe(const tagTimeDateInfo& r) {
    return testing::PrintToString(
        std::vector<int>{r.nHour, r.nMinute, r.nSecond, r.nYear, r.nMonth, r.nDay, r.nWeekDay});
}

// Reading starts from a record full of 9s, so the expected zeros show the codec clears the fields
// it does not carry. YearMonthDay stores the year 0x07E8 = 2024 in two bytes ordered by intel,
// with the month one lower (byte 2 is March). TimeDateInfo puts the year after byte 3 and the week
// day last, and ByteYearMonthDay keeps the year as the stored 24.
TEST_F(CodecDatesTest, Table) {
    const DateCase cases[] = {
        {L"HourMin", 1, 2, {13, 45}, Record(13, 45, 0, 0, 0, 0)},
        {L"MinHour", 1, 2, {45, 13}, Record(13, 45, 0, 0, 0, 0)},
        {L"HourMinSec", 1, 2, {1, 2, 3}, Record(1, 2, 3, 0, 0, 0)},
        {L"DayHourMin", 1, 4, {5, 13, 45}, Record(13, 45, 0, 0, 0, 5)},
        {L"MonthDay", 1, 3, {12, 31}, Record(0, 0, 0, 0, 12, 31)},
        {L"DayMonth", 1, 3, {31, 12}, Record(0, 0, 0, 0, 12, 31)},
        // 16-bit year in the spec's byte order; the month is stored 0-based.
        {L"YearMonthDay", 1, 3, {0xE8, 0x07, 0x02, 29}, Record(0, 0, 0, 2024, 3, 29)},
        {L"YearMonthDay", 0, 3, {0x07, 0xE8, 0x02, 29}, Record(0, 0, 0, 2024, 3, 29)},
        {L"YearMonthDay", 1, 3, {0xE8, 0x07, 0x00, 1}, Record(0, 0, 0, 2024, 1, 1)},
        {L"YearMonthDay", 1, 3, {0xE8, 0x07, 0x0B, 31}, Record(0, 0, 0, 2024, 12, 31)},
        {L"ByteYearMonthDay", 1, 3, {24, 3, 29}, Record(0, 0, 0, 24, 3, 29)},
        {L"ByteYearMonthDayHourMinSec",
         1,
         4,
         {24, 3, 29, 13, 45, 59},
         Record(13, 45, 59, 24, 3, 29)},
        {L"DateTimeInfo", 1, 4, {24, 3, 29, 5, 13, 45, 59}, Record(13, 45, 59, 24, 3, 29, 5)},
        {L"TimeDateInfo",
         1,
         4,
         {13, 45, 59, 0x00, 0xE8, 0x07, 3, 29, 5},
         Record(13, 45, 59, 2024, 3, 29, 5)},
        {L"TimeDateInfo",
         0,
         4,
         {13, 45, 59, 0x00, 0x07, 0xE8, 3, 29, 5},
         Record(13, 45, 59, 2024, 3, 29, 5)},
    };
    for (const DateCase& c : cases) {
        SCOPED_TRACE(testing::Message() << Hex(c.stored) << " intel " << c.intel);
        auto spec = Make(c.element);
        ASSERT_NE(spec, nullptr);
        // Property 2 must equal the record kind listed for the row.
        EXPECT_EQ(spec->GetProperty(2), c.kind);
        Bytes block = c.stored;
        BindTo(*spec, block, c.intel);
        tagTimeDateInfo record = Record(9, 9, 9, 9, 9, 9, 9);
        EXPECT_EQ(spec->GetDateTime(record), 1);
        EXPECT_EQ(Describe(record), Describe(c.record));
        Bytes written(c.stored.size(), 0);
        BindTo(*spec, written, c.intel);
        EXPECT_EQ(spec->SetDateTime(c.record), 1);
        EXPECT_EQ(Hex(written), Hex(c.stored));
        EXPECT_FALSE(CError::Instance()->IsError());
    }
}

TEST_F(CodecDatesTest, ByteFieldsKeepTheLowEightBitsAndUnusedBytesStay) {
    Bytes block(9, 0xAA);
    TTimeDateInfo info(L"TimeDateInfo", L"");
    BindTo(info, block);
    // Only the low eight bits of each byte field and the low 16 of the year are kept: year 0x10203
    // is stored as 0x03, 0x02, and month 0x104 as 0x04.
    EXPECT_EQ(info.SetDateTime(Record(1, 2, 3, 0x10203, 0x104, 5, 6)), 1);
    // Byte 3 is not part of the record.
    EXPECT_EQ(Hex(block), Hex({1, 2, 3, 0xAA, 0x03, 0x02, 0x04, 5, 6}));
    // A month of 0 in the 0-based month byte.
    Bytes ymd(4, 0);
    TYearMonthDay date(L"YearMonthDay", L"");
    BindTo(date, ymd);
    EXPECT_EQ(date.SetDateTime(Record(0, 0, 0, 2000, 0, 1)), 1);
    // 0 - 1 kept to eight bits gives 0xFF.
    EXPECT_EQ(ymd[2], 0xFF);
}

// CUnpackVisitor fills a CVariant with the codec's record and kind, and CPackVisitor writes one
// back only when its kind matches the codec. A time record goes into HourMinSec, while a date
// record or a plain number is refused with the bytes unchanged. The same unpack visitor is reused
// for the later codecs, each time replacing its variant's contents.
TEST_F(CodecDatesTest, VisitorsCarryRecordsOfTheSameKind) {
    Bytes block = {13, 45, 7};
    THourMinSec time(L"HourMinSec", L"");
    BindTo(time, block);
    CVariant value;
    CUnpackVisitor unpack(&value);
    EXPECT_EQ(time.Accept(&unpack), 1);
    EXPECT_EQ(value.GetType(), CVariant::kTypeDateTime);
    EXPECT_EQ(value.GetRecordKind(), CVariant::kKindTime);
    EXPECT_EQ(value.ToString(), L"13:45:07");

    CVariant newTime;
    newTime.SetDateTime(CVariant::kKindTime, Record(8, 30, 0, 0, 0, 0));
    CPackVisitor pack(&newTime);
    EXPECT_EQ(time.Accept(&pack), 1);
    EXPECT_EQ(block, (Bytes{8, 30, 0}));

    // A date record does not fit a time codec, nor a number.
    CVariant date;
    date.SetDateTime(CVariant::kKindDate, Record(0, 0, 0, 2024, 3, 29));
    CPackVisitor packDate(&date);
    EXPECT_EQ(time.Accept(&packDate), 0);
    CVariant number(5);
    CPackVisitor packNumber(&number);
    EXPECT_EQ(time.Accept(&packNumber), 0);
    EXPECT_EQ(block, (Bytes{8, 30, 0}));

    // Date and date-and-time codecs answer their own record kinds.
    Bytes ymd = {0xE8, 0x07, 0x02, 29};
    TYearMonthDay yearMonthDay(L"YearMonthDay", L"");
    BindTo(yearMonthDay, ymd);
    EXPECT_EQ(yearMonthDay.Accept(&unpack), 1);
    EXPECT_EQ(value.GetRecordKind(), CVariant::kKindDate);
    EXPECT_EQ(value.ToString(), L"2024-03-29");
    Bytes full = {24, 3, 29, 13, 45, 59};
    TByteYearMonthDayHourMinSec stamp(L"ByteYearMonthDayHourMinSec", L"");
    BindTo(stamp, full);
    EXPECT_EQ(stamp.Accept(&unpack), 1);
    EXPECT_EQ(value.GetRecordKind(), CVariant::kKindDateTime);
    // The byte year stays 24; it is not widened to a full year.
    EXPECT_EQ(value.GetDateTime().nYear, 24);
    EXPECT_EQ(value.GetDateTime().nSecond, 59);
}

// Bounds run from whole + 1 for property 4 minus one bytes, one byte short of the record, with
// 0x66 bytes around them. The read must be refused and return a value-initialized record, and the
// refused write must leave every byte.
TEST_F(CodecDatesTest, DatesOutsideTheBlockAreRefused) {
    const wchar_t* const elements[] = {
        L"HourMin",      L"MinHour",          L"HourMinSec",
        L"DayHourMin",   L"MonthDay",         L"DayMonth",
        L"YearMonthDay", L"ByteYearMonthDay", L"ByteYearMonthDayHourMinSec",
        L"DateTimeInfo", L"TimeDateInfo",
    };
    for (const wchar_t* element : elements) {
        ClearError();
        auto spec = Make(element);
        const int width = spec->GetProperty(4);
        Bytes whole(static_cast<size_t>(width) + 2, 0x66);
        // One byte short of the record.
        spec->SetBounds(whole.data() + 1, whole.data() + width);
        spec->Bind(whole.data() + 1, 0, 0);
        tagTimeDateInfo record = Record(1, 1, 1, 1, 1, 1, 1);
        EXPECT_EQ(spec->GetDateTime(record), 0);
        EXPECT_EQ(record, tagTimeDateInfo());
        ExpectSpecError(*spec, L"IDS_PKG_ARG_SPEC_OUT_OF_BLOCK");
        ClearError();
        EXPECT_EQ(spec->SetDateTime(Record(2, 2, 2, 2, 2, 2, 2)), 0);
        ExpectSpecError(*spec, L"IDS_PKG_ARG_SPEC_OUT_OF_BLOCK");
        EXPECT_EQ(whole, Bytes(whole.size(), 0x66));
    }
}

} // namespace
