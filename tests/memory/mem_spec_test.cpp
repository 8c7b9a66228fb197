/*
 * Unit tests for CMemSpec and its codec subclasses, covering how a spec finds its bytes and when
 * it refuses to. A spec gets bounds from SetBounds and a position from Bind (base + index ×
 * stride), and then adds its Ofs property; the two calls may come in either order. Every read or
 * write is checked against the bounds, and a failure is reported through the CError singleton,
 * which the fixture clears around each test. Later tests cover byte-order mirroring, key offsets,
 * kind compatibility, linked specs, cloning, visitor dispatch and multi-byte detection.
 */
#include "memory/mem_spec.h"

#include "codecs/codec_test_util.h"
#include "codecs/codecs.h"
#include "codecs/visitor.h"
#include "platform/error.h"
#include "platform/variant.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <vector>

namespace {

using codec_test::Bytes;
using codec_test::ClearError;
using codec_test::ErrorKey;
using codec_test::ExpectSpecError;

// Fixture whose only job is to reset the shared CError state, so that an error raised in one test
// cannot leak into the next.
class MemSpecTest : public ::testing::Test {
  protected:
    void SetUp() override { ClearError(); }
    void TearDown() override { ClearError(); }
};

// Counts which visit the spec dispatched to.
class CountingVisitor : public CVisitor {
  public:
    // Each visit returns the new count, which is never zero, so a successful dispatch can be told
    // apart from Accept's zero result.
    int VisitNumber(CMemSpec*) override { return ++numbers; }
    int VisitBytes(CMemSpec*) override { return ++bytes; }
    int VisitDateTime(CMemSpec*) override { return ++dates; }
    int numbers = 0;
    int bytes = 0;
    int dates = 0;
};

TEST_F(MemSpecTest, BindPlacesThePositionAtBasePlusIndexTimesStride) {
    Bytes block(64, 0);
    CMemSpec spec(L"Spec", L"", 2, 3);
    spec.SetBounds(block.data(), block.data() + block.size());
    // Position is 10 + 4 × 5 = 30 from the block start; Ofs 3 is not yet added.
    spec.Bind(block.data() + 10, 4, 5); // 10 + 20
    long long offset = -1;
    ASSERT_TRUE(spec.GetPositionOffset(offset));
    EXPECT_EQ(offset, 30);
    // GetPointer adds Ofs (30 + 3 = 33), while GetPointerAt adds its argument to the bare
    // position, so -30 lands exactly on the block start.
    EXPECT_EQ(spec.GetPointer(), block.data() + 33); // + Ofs
    EXPECT_EQ(spec.GetPointerAt(0), block.data() + 30);
    EXPECT_EQ(spec.GetPointerAt(-30), block.data());
    EXPECT_FALSE(CError::Instance()->IsError());

    // The command's sum: block start + command offset + extra + index x stride + Ofs.
    const int commandOffset = 8, extra = 6, index = 3, stride = 4;
    // Rebinding replaces the earlier position: 8 + 6 + 3 × 4 = 26, plus Ofs 3 gives 29.
    spec.Bind(block.data() + commandOffset + extra, index, stride);
    EXPECT_EQ(spec.GetPointer(), block.data() + commandOffset + extra + index * stride + 3);
}

TEST_F(MemSpecTest, BoundsAndBindMayComeInEitherOrder) {
    Bytes block(16, 0);
    CMemSpec spec(L"Spec", L"", 1, 0);
    spec.Bind(block.data() + 4, 1, 2);
    // A position alone does not make the spec bound; bounds are still missing.
    EXPECT_FALSE(spec.IsBound());
    spec.SetBounds(block.data(), block.data() + block.size());
    EXPECT_TRUE(spec.IsBound());
    // Binding kept from before the bounds: 4 + 1 × 2 = 6.
    EXPECT_EQ(spec.GetPointer(), block.data() + 6);
}

TEST_F(MemSpecTest, UnboundUseReportsNoBaseWithIdentityAndKey) {
    Bytes block(8, 0);
    TByte spec(L"Byte", L"2");
    // The identity text "2" shows up as property 0.
    EXPECT_EQ(spec.GetProperty(0), 2);
    // Neither bounds nor position.
    int value = 7;
    // On failure the getter returns 0 and also zeroes its output rather than leaving the 7.
    EXPECT_EQ(spec.GetNumber(value), 0);
    EXPECT_EQ(value, 0);
    ExpectSpecError(spec, L"IDS_PKG_ARG_NOBASE_SPEC");
    // A position without bounds is not bound either.
    ClearError();
    spec.Bind(block.data(), 0, 0);
    EXPECT_EQ(spec.SetNumber(5), 0);
    ExpectSpecError(spec, L"IDS_PKG_ARG_NOBASE_SPEC");
    // The refused write left the block untouched.
    EXPECT_EQ(block[0], 0);
    // Bounds with a null base (the block has no image).
    ClearError();
    spec.SetBounds(block.data(), block.data() + block.size());
    spec.Bind(nullptr, 0, 0);
    // With bounds but a null base, no pointer is produced at all.
    EXPECT_EQ(spec.GetPointer(), nullptr);
    ExpectSpecError(spec, L"IDS_PKG_ARG_NOBASE_SPEC");
    // Null bounds and end before begin remove the bounds.
    ClearError();
    spec.Bind(block.data(), 0, 0);
    // End before begin drops the bounds even though a position is still set.
    spec.SetBounds(block.data() + 4, block.data());
    EXPECT_FALSE(spec.IsBound());
    spec.SetBounds(block.data(), block.data() + 8);
    EXPECT_TRUE(spec.IsBound());
    spec.Unbind();
    EXPECT_FALSE(spec.IsBound());
}

TEST_F(MemSpecTest, AccessOutsideTheBlockIsRefused) {
    Bytes whole(32, 0x5A);
    // The block is bytes 8 .. 23 of a larger buffer; the rest must never change.
    const uint8_t* begin = whole.data() + 8;
    const uint8_t* end = whole.data() + 24;
    // Each case gives the base offset from the block start, index, stride and Ofs (property 3),
    // plus whether the byte at base + index × stride + Ofs lies in the 16-byte block.
    struct Case {
        int base, index, stride, ofs;
        bool inside;
    };
    // Examples: 0 + 3 × 5 = 15 is the last byte and allowed; 0 + 4 × 4 = 16 is one past the end; 4
    // + (-1) × 4 = 0 is allowed, but 4 + (-2) × 4 = -4 is not. The INT_MAX and INT_MIN rows
    // require the product and sum to be refused rather than wrapping into range.
    const Case cases[] = {
        {0, 0, 0, 0, true},
        {0, 0, 0, 15, true},
        {0, 0, 0, 16, false},
        {0, 0, 0, -1, false},
        {15, 0, 0, 0, true},
        {16, 0, 0, 0, false},
        {0, 3, 5, 0, true},
        {0, 4, 4, 0, false},
        {4, -1, 4, 0, true},
        {4, -2, 4, 0, false},
        {0, INT_MAX, INT_MAX, 0, false},
        {0, INT_MIN, INT_MAX, 0, false},
        {0, 0, 0, INT_MAX, false},
        {0, 0, 0, INT_MIN, false},
        {0, INT_MIN, INT_MIN, INT_MIN, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.base << " " << c.index << " " << c.stride << " " << c.ofs);
        ClearError();
        // A fresh spec per case so that no property or binding carries over from the previous row.
        TByte spec(L"Byte", L"");
        spec.SetProperty(3, c.ofs);
        spec.SetBounds(begin, end);
        spec.Bind(whole.data() + 8 + c.base, c.index, c.stride);
        const Bytes before = whole;
        EXPECT_EQ(spec.SetNumber(0x11), c.inside ? 1 : 0);
        int value = -1;
        EXPECT_EQ(spec.GetNumber(value), c.inside ? 1 : 0);
        if (c.inside) {
            EXPECT_EQ(value, 0x11);
            EXPECT_FALSE(CError::Instance()->IsError());
        } else {
            EXPECT_EQ(value, 0);
            EXPECT_EQ(whole, before);
            ExpectSpecError(spec, L"IDS_PKG_ARG_SPEC_OUT_OF_BLOCK");
            // After an out-of-block refusal GetPointer also yields null.
            EXPECT_EQ(spec.GetPointer(), nullptr);
        }
    }
    // Nothing outside the block was ever written.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(whole[i], 0x5A);
        EXPECT_EQ(whole[24 + i], 0x5A);
    }
}

TEST_F(MemSpecTest, BaseOutsideTheBoundsIsRefused) {
    Bytes block(8, 0);
    Bytes other(8, 0);
    TByte spec(L"Byte", L"");
    spec.SetBounds(block.data(), block.data() + block.size());
    // The base lies in a different buffer from the bounds, so even index 0 is out of block.
    spec.Bind(other.data(), 0, 0); // a pointer into another buffer
    EXPECT_EQ(spec.SetNumber(1), 0);
    ExpectSpecError(spec, L"IDS_PKG_ARG_SPEC_OUT_OF_BLOCK");
    EXPECT_EQ(other, Bytes(8, 0));
    EXPECT_EQ(block, Bytes(8, 0));
}

TEST_F(MemSpecTest, ByteOrderOffsetMirrorsInsideGroups) {
    CMemSpec spec(L"Spec", L"", 2, 0);
    // Little-endian: unchanged.
    for (int offset : {-3, 0, 1, 5})
        EXPECT_EQ(spec.ByteOrderOffset(offset), offset);
    // Once property 22 is 0, offsets are mirrored within groups whose width defaults to Size.
    spec.SetProperty(22, 0);
    // Group of Size (2): 0 <-> 1, 2 <-> 3.
    EXPECT_EQ(spec.ByteOrderOffset(0), 1);
    EXPECT_EQ(spec.ByteOrderOffset(1), 0);
    EXPECT_EQ(spec.ByteOrderOffset(2), 3);
    EXPECT_EQ(spec.ByteOrderOffset(3), 2);
    // EndianSize wins over Size: with 4, offset 5 becomes 6.
    spec.SetProperty(23, 4);
    // With groups of 4, offset i maps to 4 × (i / 4) + 3 − i % 4; for example 5 → 4 + 3 − 1 = 6.
    const int expected[] = {3, 2, 1, 0, 7, 6, 5, 4};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(spec.ByteOrderOffset(i), expected[i]) << i;
    // Groups of 1: unchanged.
    spec.SetProperty(23, 1);
    // Size is also set to 1 so that neither the group width nor Size gives a group wider than one
    // byte.
    spec.SetProperty(4, 1);
    EXPECT_EQ(spec.ByteOrderOffset(3), 3);
    // Negative offsets stay inside their own group; no overflow at the ends.
    spec.SetProperty(23, 2);
    // Group [-2, -1]: -1 is the second byte and maps to -2, and -2 maps to -1.
    EXPECT_EQ(spec.ByteOrderOffset(-1), -2);
    EXPECT_EQ(spec.ByteOrderOffset(-2), -1);
    // INT_MAX is odd, so its group is [INT_MAX − 1, INT_MAX] and it maps to the first byte without
    // overflowing.
    EXPECT_EQ(spec.ByteOrderOffset(INT_MAX), INT_MAX - 1);
    spec.SetProperty(23, INT_MAX);
    // A group as wide as INT_MAX must not push the mirrored offset negative.
    EXPECT_GE(spec.ByteOrderOffset(INT_MAX - 3), 0);
}

TEST_F(MemSpecTest, BigEndianWordReadsItsLowByteFromOffsetOne) {
    Bytes block = {0x12, 0x34};
    TWord word(L"Word", L"");
    codec_test::BindTo(word, block, 0);
    // In this binding 0x12 is the high byte and 0x34, at offset one, is the low byte.
    EXPECT_EQ(codec_test::ReadNumber(word), 0x1234);
    codec_test::BindTo(word, block, 1);
    EXPECT_EQ(codec_test::ReadNumber(word), 0x3412);
}

TEST_F(MemSpecTest, KeyOffsetIsSetOnlyWhenZeroOrMore) {
    CMemSpec unset(L"Spec", L"");
    // With no KeyOffset given, property 14 stays negative, which marks it as unset.
    EXPECT_LT(unset.GetProperty(14), 0);
    CMemSpec zero(L"Spec", L"");
    zero.Add(L"KeyOffset", L"0");
    zero.Add(L"Size", L"2");
    EXPECT_EQ(zero.GetProperty(14), 0);
    // The command then steps by the spec's Size whatever its own stride:
    // base += KeyOffset, stride := Size.
    Bytes block(16, 0);
    zero.SetBounds(block.data(), block.data() + block.size());
    const int commandStride = 7;
    (void)commandStride;
    for (int index = 0; index < 4; ++index) {
        // Base moves by KeyOffset 0 and the stride is the spec's Size 2, so indexes 0..3 land at
        // 0, 2, 4, 6.
        zero.Bind(block.data() + zero.GetProperty(14), index, zero.GetProperty(4));
        EXPECT_EQ(zero.GetPointer(), block.data() + 2 * index);
    }
}

TEST_F(MemSpecTest, CompatibilityByKindAndRecord) {
    TByte signedNumber(L"Byte", L"");
    TDWord unsignedNumber(L"DWord", L"");
    TAscii text(L"Ascii", L"");
    TDialData dial(L"DialData", L"");
    THourMin time(L"HourMin", L"");
    THourMinSec time2(L"HourMinSec", L"");
    TMonthDay date(L"MonthDay", L"");
    TDayHourMin dateTime(L"DayHourMin", L"");
    CMemSpec plain(L"Spec", L"");
    // Signed and unsigned numbers are compatible both ways.
    EXPECT_TRUE(signedNumber.IsCompatible(&unsignedNumber));
    EXPECT_TRUE(unsignedNumber.IsCompatible(&signedNumber));
    EXPECT_TRUE(text.IsCompatible(&dial));
    EXPECT_TRUE(time.IsCompatible(&time2));
    // Date, time and date-time kinds differ, so these pairs are incompatible even though they are
    // all date/time specs.
    EXPECT_FALSE(date.IsCompatible(&time));
    EXPECT_FALSE(date.IsCompatible(&dateTime));
    EXPECT_FALSE(signedNumber.IsCompatible(&text));
    EXPECT_FALSE(text.IsCompatible(&time));
    EXPECT_FALSE(signedNumber.IsCompatible(nullptr));
    // A plain spec has no kind, so it is not compatible even with itself.
    EXPECT_FALSE(plain.IsCompatible(&plain)); // no kind
}

TEST_F(MemSpecTest, LinkedSpecIsBoundAndBoundedWithItsParent) {
    Bytes block(16, 0);
    TByteArray parent(L"ByteArray", L"");
    parent.Add(L"Size", L"2");
    // Allocated with new and handed to the parent by Add; the test never deletes it.
    TByte* child = new TByte(L"Byte", L"");
    child->Add(L"Ofs", L"3");
    parent.Add(child);
    parent.SetBounds(block.data(), block.data() + block.size());
    // Parent position is 2 + 2 × 3 = 8; the child adds its own Ofs 3 to get 11.
    parent.Bind(block.data() + 2, 2, 3); // position 8
    EXPECT_EQ(child->GetBoundsBegin(), block.data());
    EXPECT_EQ(child->GetPointer(), block.data() + 11);
    parent.Bind(block.data(), 1, 1);
    // New parent position 0 + 1 × 1 = 1, so the child is at 1 + 3 = 4.
    EXPECT_EQ(child->GetPointer(), block.data() + 4);
    // A linked spec added after the bounds shares them.
    TByte* later = new TByte(L"Byte", L"");
    parent.Add(later);
    // The most recently added spec becomes the linked spec.
    EXPECT_EQ(parent.GetLinkedSpec(), later);
    EXPECT_EQ(later->GetBoundsBegin(), block.data());
    parent.Bind(block.data(), 0, 0);
    EXPECT_EQ(later->GetPointer(), block.data());
    parent.Unbind();
    // Unbinding the parent also unbinds its linked spec.
    EXPECT_FALSE(later->IsBound());
}

TEST_F(MemSpecTest, CloneKeepsCodecPropertiesAndLinkedSpecButNotTheBinding) {
    Bytes block(8, 0);
    TByteArray9027 original(L"ByteArray9027", L"1");
    original.Add(L"Size", L"4");
    original.Add(L"Ofs", L"2");
    original.SetProperty(22, 0);
    original.Add(new TResourceInfo(L"ResourceInfo", L""));
    original.SetBounds(block.data(), block.data() + block.size());
    original.Bind(block.data(), 0, 0);
    std::unique_ptr<CMemSpec> copy(original.Clone());
    // Clone keeps the dynamic type, not just the CMemSpec base.
    ASSERT_NE(dynamic_cast<TByteArray9027*>(copy.get()), nullptr);
    for (int i = 0; i < CMemSpec::kPropertyCount; ++i)
        EXPECT_EQ(copy->GetProperty(i), original.GetProperty(i)) << i;
    EXPECT_EQ(copy->GetElementName(), L"ByteArray9027");
    EXPECT_EQ(copy->GetIdentity(), L"1");
    ASSERT_NE(copy->GetLinkedSpec(), nullptr);
    // The linked spec is copied into a separate object of the same type, not shared.
    EXPECT_NE(copy->GetLinkedSpec(), original.GetLinkedSpec());
    EXPECT_NE(dynamic_cast<TResourceInfo*>(copy->GetLinkedSpec()), nullptr);
    // Neither the bounds nor the position carry over, so the copy must be bound again before use.
    EXPECT_FALSE(copy->IsBound());
    EXPECT_FALSE(copy->GetLinkedSpec()->IsBound());

    CMemSpec plain(L"Spec", L"", 3, 1);
    std::unique_ptr<CMemSpec> plainCopy(plain.Clone());
    // Constructor arguments go to Size (property 4) and Ofs (property 3), and the clone keeps
    // both.
    EXPECT_EQ(plainCopy->GetProperty(4), 3);
    EXPECT_EQ(plainCopy->GetProperty(3), 1);
}

TEST_F(MemSpecTest, AcceptDispatchesOnTheKind) {
    CountingVisitor visitor;
    CMemSpec spec(L"Spec", L"");
    // Kind is property 1; of these seven values, two reach VisitNumber, one VisitBytes and one
    // VisitDateTime, and three reach no visit.
    const int kinds[] = {1, 2, 3, 4, 0, 5, -1};
    for (int kind : kinds) {
        spec.SetProperty(1, kind);
        spec.Accept(&visitor);
    }
    EXPECT_EQ(visitor.numbers, 2);
    EXPECT_EQ(visitor.bytes, 1);
    EXPECT_EQ(visitor.dates, 1);
    // A null visitor, or a visit of a null spec, yields 0 instead of dispatching.
    EXPECT_EQ(spec.Accept(nullptr), 0);
    EXPECT_EQ(visitor.Visit(nullptr), 0);
}

// The base class has no codec, so every value operation fails with 0 and clears its outputs, even
// though the spec is properly bound.
TEST_F(MemSpecTest, PlainSpecValueOperationsDoNothing) {
    Bytes block(8, 0x33);
    CMemSpec spec(L"Spec", L"", 2, 0);
    spec.SetBounds(block.data(), block.data() + block.size());
    spec.Bind(block.data(), 0, 0);
    int number = 5;
    EXPECT_EQ(spec.GetNumber(number), 0);
    EXPECT_EQ(number, 0);
    EXPECT_EQ(spec.SetNumber(1), 0);
    uint8_t buffer[4] = {1, 2, 3, 4};
    int length = 4;
    EXPECT_EQ(spec.GetBytes(buffer, length), 0);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(spec.SetBytes(buffer, 4), 0);
    tagTimeDateInfo record;
    EXPECT_EQ(spec.GetDateTime(record), 0);
    EXPECT_EQ(spec.SetDateTime(record), 0);
    spec.Hook();
    spec.Normalize();
    EXPECT_EQ(spec.ConvertDigits(1), 0);
    EXPECT_EQ(spec.IsValid(), 0);
    EXPECT_EQ(spec.IsMultiByte(), 0);
    spec.Prepare();
    // Prepare still marks the spec as prepared even though the base class does nothing else.
    EXPECT_TRUE(spec.IsPrepared());
    // Nothing in the block was written.
    EXPECT_EQ(block, Bytes(8, 0x33));
}

TEST_F(MemSpecTest, MultiByteCodecs) {
    EXPECT_EQ(TWord(L"Word", L"").IsMultiByte(), 1);
    EXPECT_EQ(TMaster1507(L"Master1507", L"").IsMultiByte(), 1);
    EXPECT_EQ(TDWord(L"DWord", L"").IsMultiByte(), 1);
    EXPECT_EQ(TDWordByteString(L"DWordByteString", L"").IsMultiByte(), 1);
    EXPECT_EQ(TYearMonthDay(L"YearMonthDay", L"").IsMultiByte(), 1);
    EXPECT_EQ(TByte(L"Byte", L"").IsMultiByte(), 0);
    EXPECT_EQ(TAscii(L"Ascii", L"").IsMultiByte(), 0);
    // These three codecs take their width from Size, so they count as multi-byte only when Size is
    // greater than 1.
    for (int size : {1, 2}) {
        TBitArray array(L"BitArray", L"");
        TBitPattern pattern(L"BitPattern", L"");
        TDialData4315 dial(L"DialData4315", L"");
        for (CMemSpec* spec : {static_cast<CMemSpec*>(&array), static_cast<CMemSpec*>(&pattern),
                               static_cast<CMemSpec*>(&dial)}) {
            // Property 4 is Size.
            spec->SetProperty(4, size);
            EXPECT_EQ(spec->IsMultiByte(), size > 1 ? 1 : 0);
        }
    }
}

} // namespace
