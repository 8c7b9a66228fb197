/*
 * Exercises the configuration tree, in which a CConfigData holds cabinets, cabinets hold slots and
 * slots hold ports, all built through the fixtures' AddCabinets, Assign, Card and TelPorts
 * helpers. The tests cover child bookkeeping, attribute parsing into numbered properties, capacity
 * queries, read-only slot marking, card records, copying between trees, byte packing in both
 * orders, cabinet resizing and CConvertInfo. Every test reads error results through the shared
 * CError singleton, so each starts and ends with that error cleared.
 */
#include "config/config_tree.h"

#include "config/convert_info.h"
#include "config_fixtures.h"
#include "platform/error.h"

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>
#include <vector>

using namespace kts_config_test;

namespace {

// Returns the text of the error last set on the process-wide CError instance; an empty string
// means no error key is set.
std::wstring ErrorKey() {
    return CError::Instance()->GetError();
}

// Each test clears the singleton error before and after it runs, so an error set by one test
// cannot satisfy another test's ErrorKey check.
class ConfigTreeTest : public ::testing::Test {
  protected:
    void SetUp() override { CError::Instance()->SetError(0); }
    void TearDown() override { CError::Instance()->SetError(0); }
};

// Cabinet c gets number c + 1, and each slot s gets number s + 1 with card type 0 and no ports.
// For example, the second cabinet of {3, 2} has index 1, number 2 and two empty slots.
TEST_F(ConfigTreeTest, CreatedChildrenStartNumberedAfterTheirIndexAndEmpty) {
    CConfigData config;
    AddCabinets(config, {3, 2});
    ASSERT_EQ(config.GetCabinetCount(), 2);
    for (int c = 0; c < 2; ++c) {
        const CCabinetInfo* cabinet = config.GetCabinet(c);
        EXPECT_EQ(cabinet->GetIndex(), c);
        EXPECT_EQ(cabinet->GetNumber(), c + 1);
        for (int s = 0; s < cabinet->GetCount(); ++s) {
            EXPECT_EQ(cabinet->GetSlot(s)->GetNumber(), s + 1);
            EXPECT_EQ(cabinet->GetSlot(s)->GetCardType(), 0);
            EXPECT_EQ(cabinet->GetSlot(s)->GetCount(), 0);
        }
    }
    // A plain composite makes no children; a port is a leaf.
    CConfigComposite plain;
    // A bare composite has no child type to create, so CreateChild returns null and CreateChildren
    // adds nothing.
    EXPECT_EQ(plain.CreateChild(0), nullptr);
    plain.CreateChildren(4);
    EXPECT_EQ(plain.GetCount(), 0);
    CPortInfo port;
    // GetComposite returns null for a leaf and the object itself for a composite.
    EXPECT_EQ(port.GetComposite(), nullptr);
    EXPECT_EQ(config.GetComposite(), &config);
}

// Indexes outside 0..count-1 return null from lookups and are ignored by Remove. Removing an entry
// shifts the later entries down by one.
TEST_F(ConfigTreeTest, ChildAccessOutsideTheListGivesNullAndRemovesNothing) {
    CConfigData config;
    AddCabinets(config, {2, 2, 2});
    for (int bad : {-1, 3, 100})
        EXPECT_EQ(config.GetChild(bad), nullptr) << bad;
    // Slots are numbered 0 and 1 here, so slot 2 of cabinet 0 does not exist.
    EXPECT_EQ(config.GetComponent(0, 2), nullptr);
    EXPECT_EQ(config.GetComponent(0, 1, 0), nullptr); // an empty slot has no port 0
    config.Remove(3);
    config.Remove(-1);
    EXPECT_EQ(config.GetCabinetCount(), 3);

    // Removing the middle cabinet closes the gap.
    CConfigComponent* last = config.GetChild(2);
    // After removing index 1, the former index 2 moves to index 1, which is why the pointer taken
    // before the removal is found there.
    config.Remove(1);
    ASSERT_EQ(config.GetCabinetCount(), 2);
    EXPECT_EQ(config.GetChild(1), last);

    // An existing index is not added again.
    EXPECT_EQ(config.AddChild(0), nullptr);
    EXPECT_EQ(config.AddChild(-1), nullptr);
    EXPECT_EQ(config.GetCabinetCount(), 2);
}

// SetAt stretches the list to index + 1 and fills the gap with nulls. Pack writes only the
// non-null entries.
TEST_F(ConfigTreeTest, SetAtGrowsWithEmptyEntriesThatPackingSkips) {
    CCabinetInfo cabinet(0);
    // Placing at index 3 in an empty cabinet gives a count of 4, with entries 0 to 2 null.
    ASSERT_EQ(cabinet.SetAt(3, new CSlotInfo(3)), 1);
    EXPECT_EQ(cabinet.GetCount(), 4);
    EXPECT_EQ(cabinet.GetChild(0), nullptr);
    // Packed: cabinet number, one slot (number 4, no card, no ports).
    std::vector<uint8_t> bytes(cabinet.GetPackedSize());
    ASSERT_EQ(bytes.size(), 5u);
    ASSERT_EQ(cabinet.Pack(bytes.data(), bytes.size()), 5);
    // The five bytes are cabinet number 1, a count of one packed slot, slot number 4, card type 0
    // and port count 0. The nulls are not counted.
    EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 1, 4, 0, 0}));
    // Out of range: refused (and the component released).
    EXPECT_EQ(cabinet.SetAt(-1, new CSlotInfo(0)), 0);
    EXPECT_EQ(cabinet.SetAt(kConfigMaxChildren, new CSlotInfo(0)), 0);
    EXPECT_EQ(cabinet.GetCount(), 4);
}

// The array order is the property index order. Name matching ignores case, as "numslot" and
// "BEGINNUMSLOT1" show.
TEST_F(ConfigTreeTest, AttributesMapToTheirPropertiesWithoutRegardToCase) {
    const wchar_t* names[CConfigData::kPropertyCount] = {
        L"NumCabinet",         L"numslot",
        L"NumSlot1",           L"NumSlot2",
        L"NumSlot3",           L"BeginNumSlot",
        L"BEGINNUMSLOT1",      L"BeginNumSlot2",
        L"BeginNumSlot3",      L"OptSlotAddNum",
        L"NumSlotPerCab",      L"OptSlotMinCab0",
        L"OptSlotMinCab1",     L"OptSlotMinCab2",
        L"OptSlotMaxCab0",     L"OptSlotMaxCab1",
        L"OptSlotMaxCab2",     L"OptBeginSlotCab0",
        L"OptBeginSlotCab1",   L"OptBeginSlotCab2",
        L"OptEndSlotCab0",     L"OptEndSlotCab1",
        L"OptEndSlotCab2",     L"BasicBeginSlotCab0",
        L"BasicBeginSlotCab1", L"BasicBeginSlotCab2",
        L"BasicEndSlotCab0",   L"BasicEndSlotCab1",
        L"BasicEndSlotCab2",   L"LabelDelMinCab0",
        L"LabelDelMinCab1",    L"LabelDelMinCab2",
        L"LabelDelMaxCab0",    L"LabelDelMaxCab1",
        L"LabelDelMaxCab2",
    };
    CConfigData config;
    for (int i = 0; i < CConfigData::kPropertyCount; ++i) {
        // Values such as "100x" are read by their leading digits, so property i becomes 100 + i.
        const std::wstring value = std::to_wstring(100 + i) + L"x";
        config.OnAttribute(names[i], value.c_str());
    }
    for (int i = 0; i < CConfigData::kPropertyCount; ++i)
        EXPECT_EQ(config.GetProperty(i), 100 + i) << i;
    // An unknown name and a null name change nothing. A null value for a known name resets that
    // property, so NumSlot (index 1) drops from 101 to 0.
    config.OnAttribute(L"SomethingElse", L"5");
    config.OnAttribute(nullptr, L"5");
    config.OnAttribute(L"NumSlot", nullptr);
    EXPECT_EQ(config.GetProperty(1), 0);
}

// Each per-cabinet query reads property base + cabinet for cabinets 0 to 2 and returns -1 for
// other cabinets. For example, GetLabelDelMaxCab(1) reads property 33, which holds 1033 here.
TEST_F(ConfigTreeTest, CapacityQueriesAnswerFromTheProperties) {
    CConfigData config;
    for (int i = 0; i < CConfigData::kPropertyCount; ++i)
        config.SetProperty(i, 1000 + i);
    // A pointer to a const member query paired with the index of the property it reads for cabinet
    // 0.
    struct Query {
        int (CConfigData::*query)(int) const;
        int base;
    } queries[] = {
        {&CConfigData::GetCabMinOptSlot, 11},     {&CConfigData::GetCabMaxOptSlot, 14},
        {&CConfigData::GetBeginOptSlotCab, 17},   {&CConfigData::GetEndOptSlotCab, 20},
        {&CConfigData::GetBeginBasicSlotCab, 23}, {&CConfigData::GetEndBasicSlotCab, 26},
        {&CConfigData::GetLabelDelMinCab, 29},    {&CConfigData::GetLabelDelMaxCab, 32},
    };
    for (const Query& q : queries) {
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ((config.*q.query)(c), 1000 + q.base + c) << q.base << " " << c;
        EXPECT_EQ((config.*q.query)(3), -1) << q.base;
        EXPECT_EQ((config.*q.query)(-1), -1) << q.base;
    }
    // OptSlotAddNum is property 9 and NumSlotPerCab is property 10. GetBeginSlotNum(c) reads
    // BeginNumSlot..BeginNumSlot3, which are properties 5 to 8.
    EXPECT_EQ(config.GetOptSlotAddNum(), 1009);
    EXPECT_EQ(config.GetSlotCountPerCab(), 1010);
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(config.GetBeginSlotNum(c), 1005 + c);
}

// An explicit BeginNumSlotN value wins. Otherwise the start is NumSlot times the cabinet index.
TEST_F(ConfigTreeTest, BeginSlotNumberFallsBackToNumSlotTimesCabinet) {
    CConfigData config;
    config.OnAttribute(L"NumSlot", L"8");
    config.OnAttribute(L"BeginNumSlot1", L"5");
    // With NumSlot 8 and BeginNumSlot1 5: cabinet 1 gives 5, and cabinet 3 gives 8 * 3 = 24.
    // Cabinets 4 and 5 have no property of their own, so they also use the product.
    const int expected[] = {0, 5, 16, 24, 32, 40};
    for (int c = 0; c < 6; ++c)
        EXPECT_EQ(config.GetBeginSlotNum(c), expected[c]) << c;
    EXPECT_EQ(config.GetBeginSlotNum(-1), -1);
    // Without "NumSlot" only the first cabinet has a known start.
    CConfigData bare;
    EXPECT_EQ(bare.GetBeginSlotNum(0), 0);
    // NumSlot is 0, so only cabinet 0 has a start (0). Cabinet 2 returns -1.
    EXPECT_EQ(bare.GetBeginSlotNum(2), -1);
    // A product beyond the int range is not made up.
    bare.OnAttribute(L"NumSlot", L"2000000000");
    // 2000000000 * 5 exceeds INT_MAX, so the result is -1 rather than a wrapped value.
    EXPECT_EQ(bare.GetBeginSlotNum(5), -1);
}

TEST_F(ConfigTreeTest, SlotCountOfAMissingCabinetReportsNoComponent) {
    CConfigData config;
    AddCabinets(config, {4, 6});
    EXPECT_EQ(config.GetSlotCount(1), 6);
    EXPECT_EQ(ErrorKey(), L"");
    // An out-of-range cabinet returns -1 and sets the error key, while a successful call leaves
    // the key empty.
    EXPECT_EQ(config.GetSlotCount(2), -1);
    EXPECT_EQ(ErrorKey(), L"IDS_GEN_NO_COMPONENT");
}

// Only the exact lowercase string "no" gives byte order 0. Any other value, including the empty
// string, "No" and "no " with a trailing space, gives 1. The chosen order reaches slots and ports
// already in the tree.
TEST_F(ConfigTreeTest, IntelFormatNoAloneSelectsBigEndianForTheWholeTree) {
    const struct {
        const wchar_t* value;
        int order;
    } cases[] = {{L"no", 0}, {L"No", 1}, {L"NO", 1}, {L"yes", 1}, {L"", 1}, {L"no ", 1}};
    for (const auto& c : cases) {
        CConfigData config;
        AddCabinets(config, {2});
        ASSERT_TRUE(Assign(config, 0, 1, Card(40, TelPorts({1}))));
        config.OnAttribute(L"intelformat", c.value);
        EXPECT_EQ(config.GetByteOrder(), c.order);
        EXPECT_EQ(config.GetSlot(0, 1)->GetByteOrder(), c.order);
        EXPECT_EQ(config.GetSlot(0, 1)->GetPort(0)->GetByteOrder(), c.order);
    }
}

// ReadOnlySlot holds an overall slot position that is mapped onto (cabinet, slot) by counting
// through the cabinets in order. With cabinets of 4 and 6 slots, position 7 is 7 - 4 = 3 in
// cabinet 1.
TEST_F(ConfigTreeTest, ReadOnlySlotCountsOverTheExistingCabinets) {
    const struct {
        const wchar_t* numCabinet; // null: not stated
        const wchar_t* value;
        std::set<std::pair<int, int>> marked;
    } cases[] = {
        {L"2", L"7", {{1, 3}}}, {L"2", L"0", {{0, 0}}},    {L"2", L"3", {{0, 3}}},
        {L"2", L"4", {{1, 0}}}, {L"2", L"9", {{1, 5}}},    {L"2", L"10", {}},
        {L"1", L"7", {}},       {nullptr, L"7", {{1, 3}}}, {L"2", L"-1", {}},
    };
    // Position 10 and above falls past the 10 slots and marks nothing, and -1 also marks nothing.
    // With NumCabinet "1" only cabinet 0's four slots are counted, so position 7 is lost. When
    // NumCabinet is not stated, the existing cabinets are used.
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        CConfigData config;
        if (c.numCabinet) config.OnAttribute(L"NumCabinet", c.numCabinet);
        AddCabinets(config, {4, 6});
        config.OnAttribute(L"ReadOnlySlot", c.value);
        EXPECT_EQ(config.GetReadOnlySlots(), c.marked) << i;
    }
    // Before any cabinet exists the attribute marks nothing.
    CConfigData early;
    // Applied before any cabinet exists, the attribute is not kept for cabinets added later.
    early.OnAttribute(L"ReadOnlySlot", L"0");
    AddCabinets(early, {4});
    EXPECT_TRUE(early.GetReadOnlySlots().empty());
    EXPECT_EQ(early.IsReadOnlySlot(0, 0), 0);
}

// Assigning card type 0 discards every port, including the three given in the record and the two
// already in the slot.
TEST_F(ConfigTreeTest, SetInfoOfCardTypeZeroKeepsNoPorts) {
    CConfigData config;
    AddCabinets(config, {2});
    ASSERT_EQ(Assign(config, 0, 0, Card(40, TelPorts({5, 6}))), 1);
    ASSERT_EQ(config.GetSlot(0, 0)->GetCount(), 2);
    // Card type 0 is accepted (the result is 1), and the slot then reads back as just its type.
    ASSERT_EQ(Assign(config, 0, 0, Card(0, TelPorts({7, 8, 9}))), 1);
    EXPECT_EQ(CardOf(config, 0, 0), std::vector<int>{0});
}

// Card type and the four port properties survive a store and read. Both nUser fields are not
// stored and read back as 0.
TEST_F(ConfigTreeTest, CardRecordsRoundTripAndTheFrontEndValueIsLeftAlone) {
    CConfigData config;
    AddCabinets(config, {2});
    tagSlotInfo in = Card(42, {{3, 9, 17, 1}, {4, 0, 65535, 0}});
    in.nUser[0] = 77;
    in.ports[0].nUser = 55;
    ASSERT_EQ(config.AssignCard(0, 1, &in), 1);

    // ObtainCard appends the slot's two ports after the placeholder, which is why the size is 3
    // and the stored ports start at index 1.
    tagSlotInfo out;
    out.ports.push_back(tagPortRecord{}); // GetInfo appends to what the record holds
    ASSERT_EQ(config.ObtainCard(0, 1, &out), 1);
    EXPECT_EQ(out.nCardType, 42);
    EXPECT_EQ(out.nUser[0], 0);
    ASSERT_EQ(out.ports.size(), 3u);
    EXPECT_EQ(out.ports[1].nProperty[0], 3);
    EXPECT_EQ(out.ports[1].nProperty[1], 9);
    EXPECT_EQ(out.ports[1].nProperty[2], 17);
    EXPECT_EQ(out.ports[1].nProperty[3], 1);
    EXPECT_EQ(out.ports[1].nUser, 0);
    // 65535 round-trips, so a port property keeps at least its full 16 bits.
    EXPECT_EQ(out.ports[2].nProperty[2], 65535);
}

// Each failing call returns 0, sets a specific error key and leaves the tree exactly as TreeOf
// recorded it beforehand.
TEST_F(ConfigTreeTest, CardOperationsOnMissingSlotsOrUnpackableCardsFail) {
    CConfigData config;
    AddCabinets(config, {2});
    ASSERT_EQ(Assign(config, 0, 0, Card(40, TelPorts({1}))), 1);
    const std::vector<int> before = TreeOf(config);

    // One port more than kConfigMaxChildren cannot be packed, so even a valid slot rejects the
    // record with IDS_GEN_INVALID_PARAMETER.
    tagSlotInfo tooMany = Card(40, {});
    tooMany.ports.resize(kConfigMaxChildren + 1);
    const struct {
        int cabinet;
        int slot;
        const tagSlotInfo* info;
        const wchar_t* key;
    } cases[] = {
        {1, 0, &tooMany, L"IDS_GEN_NO_COMPONENT"},      {0, 2, &tooMany, L"IDS_GEN_NO_COMPONENT"},
        {0, -1, &tooMany, L"IDS_GEN_NO_COMPONENT"},     {0, 0, nullptr, L"IDS_GEN_NO_COMPONENT"},
        {0, 0, &tooMany, L"IDS_GEN_INVALID_PARAMETER"},
    };
    // A missing cabinet or slot and a null record all report IDS_GEN_NO_COMPONENT. Only the
    // existing slot (0, 0) reaches the port-count check.
    for (const auto& c : cases) {
        CError::Instance()->SetError(0);
        EXPECT_EQ(config.AssignCard(c.cabinet, c.slot, c.info), 0);
        EXPECT_EQ(ErrorKey(), c.key);
    }
    // Card types outside 0..255 are refused. SampleTree shows that 255 is accepted.
    for (int type : {-1, 256}) {
        CError::Instance()->SetError(0);
        const tagSlotInfo bad = Card(type, TelPorts({1}));
        EXPECT_EQ(config.AssignCard(0, 0, &bad), 0) << type;
        EXPECT_EQ(ErrorKey(), L"IDS_GEN_INVALID_PARAMETER");
    }
    EXPECT_EQ(TreeOf(config), before);

    CError::Instance()->SetError(0);
    tagSlotInfo out;
    EXPECT_EQ(config.ObtainCard(3, 0, &out), 0);
    EXPECT_EQ(ErrorKey(), L"IDS_GEN_NO_COMPONENT");
    CError::Instance()->SetError(0);
    // A null output record reports the same key as a missing slot.
    EXPECT_EQ(config.ObtainCard(0, 0, nullptr), 0);
    EXPECT_EQ(ErrorKey(), L"IDS_GEN_NO_COMPONENT");
}

// Source: cabinets of 2 and 3 slots with cards in slots 0..4 (types 41..45).
// Target: cabinets of 4 and 4 slots, so positions 5 to 7 have no source.
TEST_F(ConfigTreeTest, CopyFromTakesCardsByOverallPositionIntoALargerTree) {
    // Overall positions 0..4 receive types 41..45 in cabinet-then-slot order.
    CConfigData source;
    AddCabinets(source, {2, 3});
    int type = 41;
    for (int c = 0; c < 2; ++c)
        for (int s = 0; s < source.GetSlotCount(c); ++s, ++type)
            ASSERT_EQ(Assign(source, c, s, Card(type, TelPorts({type}))), 1);

    CConfigData target;
    target.OnAttribute(L"NumCabinet", L"2");
    AddCabinets(target, {4, 4});
    // This marks overall position 1, which is cabinet 0, slot 1, as read-only in the target.
    target.OnAttribute(L"ReadOnlySlot", L"1");
    // Cards already in the target are replaced or dropped.
    for (int c = 0; c < 2; ++c)
        for (int s = 0; s < 4; ++s)
            ASSERT_EQ(Assign(target, c, s, Card(99, TelPorts({1}))), 1);
    CError::Instance()->SetErrorI(L"IDS_SOMETHING_EARLIER");

    // Success clears the error that was set before the call, as the empty key below shows.
    ASSERT_EQ(target.CopyFrom(&source), 1);
    EXPECT_EQ(ErrorKey(), L"");
    // Position 1 is read-only, so it is left empty instead of taking source card 42. Positions 5
    // to 7 have no source and are emptied, so none of the 99 cards survive.
    const std::vector<std::vector<int>> expected = {
        {41, 1, 0, 41, 0},
        {0},
        {43, 1, 0, 43, 0},
        {44, 1, 0, 44, 0},
        {45, 1, 0, 45, 0},
        {0},
        {0},
        {0},
    };
    // k / 4 and k % 4 turn the overall position back into cabinet and slot, because each target
    // cabinet has four slots.
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(CardOf(target, k / 4, k % 4), expected[k]) << k;
    // The source is not changed.
    EXPECT_EQ(CardOf(source, 0, 1), (std::vector<int>{42, 1, 0, 42, 0}));
}

// A null source returns 0 with IDS_GEN_INVALID_PARAMETER. Copying from itself returns 1 and leaves
// the tree unchanged.
TEST_F(ConfigTreeTest, CopyFromNullOrItselfChangesNothing) {
    CConfigData config;
    AddCabinets(config, {2});
    ASSERT_EQ(Assign(config, 0, 1, Card(40, TelPorts({1}))), 1);
    const std::vector<int> before = TreeOf(config);
    EXPECT_EQ(config.CopyFrom(nullptr), 0);
    EXPECT_EQ(ErrorKey(), L"IDS_GEN_INVALID_PARAMETER");
    CError::Instance()->SetError(0);
    EXPECT_EQ(config.CopyFrom(&config), 1);
    EXPECT_EQ(TreeOf(config), before);
}

// Builds a fixed tree of two cabinets (3 and 2 slots) with one two-port card and one single-port
// card, used by the pack tests.
void SampleTree(CConfigData& config, int byteOrder) {
    config.SetByteOrder(byteOrder);
    AddCabinets(config, {3, 2});
    // The third port value 0x0102 differs in its two bytes, so its packed bytes show which byte
    // order was used.
    Assign(config, 0, 0, Card(40, {{1, 2, 0x0102, 0}, {2, 0, 0xFFFE, 1}}));
    Assign(config, 1, 1, Card(255, {{7, 0xABCD, 3, 2}}));
}

// Each packed part has a fixed size: the config writes 1 byte, each cabinet 2, each slot 3 and
// each port 8. The unpacking copy is given the same byte order as the packer.
TEST_F(ConfigTreeTest, PackThenUnpackGivesTheSameTreeInBothByteOrders) {
    for (int order : {1, 0}) {
        SCOPED_TRACE(order);
        CConfigData config;
        SampleTree(config, order);
        std::vector<uint8_t> bytes(config.GetPackedSize());
        // 1 + (2 + 3+16 + 3 + 3) + (2 + 3 + 3+8)
        ASSERT_EQ(bytes.size(), 44u);
        ASSERT_EQ(config.Pack(bytes.data(), bytes.size()), 44);
        // The first port's index 0x0102 sits at bytes 10 and 11.
        EXPECT_EQ(bytes[10], order ? 0x02 : 0x01);
        EXPECT_EQ(bytes[11], order ? 0x01 : 0x02);

        CConfigData copy;
        copy.SetByteOrder(order);
        // Unpack returns the number of bytes it consumed, and packing the copy again must give
        // identical bytes.
        ASSERT_EQ(copy.Unpack(bytes.data(), bytes.size()), 44);
        EXPECT_EQ(TreeOf(copy), TreeOf(config));
        std::vector<uint8_t> again(copy.GetPackedSize());
        copy.Pack(again.data(), again.size());
        EXPECT_EQ(again, bytes);
    }
}

// For every length shorter than 44, Unpack of that prefix and Pack into a buffer of that size both
// return -1.
TEST_F(ConfigTreeTest, UnpackOfTruncatedBytesFailsAtEveryLength) {
    CConfigData config;
    SampleTree(config, 1);
    std::vector<uint8_t> bytes(config.GetPackedSize());
    config.Pack(bytes.data(), bytes.size());
    for (size_t length = 0; length < bytes.size(); ++length) {
        // A buffer of exactly length bytes, so a read beyond it is caught.
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(length));
        CConfigData copy;
        EXPECT_EQ(copy.Unpack(cut.data(), cut.size()), -1) << length;
        std::vector<uint8_t> small(length);
        // Pack checks the buffer size before writing, so a buffer one byte short is refused rather
        // than partly filled.
        EXPECT_EQ(config.Pack(small.data(), small.size()), -1) << length;
    }
}

// A port packs its four properties as 16-bit values, 8 bytes in all, with the high byte first
// under order 0. nUser is not written.
TEST_F(ConfigTreeTest, LeavesPackTheirFixedForms) {
    CPortInfo port;
    port.SetByteOrder(0);
    const tagPortRecord record{{0x1234, 5, 6, 1}, 9};
    port.SetInfo(&record);
    uint8_t bytes[8] = {};
    ASSERT_EQ(port.Pack(bytes, sizeof bytes), 8);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 8),
              (std::vector<uint8_t>{0x12, 0x34, 0, 5, 0, 6, 0, 1}));

    // A virtual slot packs to 5 bytes. Its nCabinet and nSlot fields are kept in memory but are
    // not part of the packed form.
    CVirtualSlotInfo slot(3);
    const tagVirtualSlotInfo in{4, 0x0203, 17, 7, 2, 5};
    slot.SetInfo(&in);
    tagVirtualSlotInfo out;
    slot.GetInfo(&out);
    EXPECT_EQ(out.nSystemId, 4);
    EXPECT_EQ(out.nVirtualSlot, 0x0203);
    EXPECT_EQ(out.nCabinet, 2);
    EXPECT_EQ(out.nSlot, 5);
    uint8_t packed[5] = {};
    ASSERT_EQ(slot.Pack(packed, sizeof packed), 5);
    // Unpack needs all 5 bytes and returns -1 when given 4.
    EXPECT_EQ(std::vector<uint8_t>(packed, packed + 5), (std::vector<uint8_t>{3, 2, 4, 17, 7}));
    CVirtualSlotInfo read;
    ASSERT_EQ(read.Unpack(packed, sizeof packed), 5);
    read.GetInfo(&out);
    EXPECT_EQ(out.nVirtualSlot, 0x0203);
    EXPECT_EQ(out.nPhysicalSlot, 17);
    EXPECT_EQ(out.nFourth, 7);
    EXPECT_EQ(out.nCabinet, -1); // not stored
    EXPECT_EQ(read.Unpack(packed, 4), -1);
}

// ResetCabCount grows or shrinks the cabinet list to NumCabinet. Existing cabinets stay as they
// are, and new ones take NumSlotN, falling back to NumSlotPerCab.
TEST_F(ConfigTreeTest, ResetCabCountBringsTheTreeToTheModelsCabinets) {
    CConfigData config;
    config.OnAttribute(L"NumCabinet", L"3");
    config.OnAttribute(L"NumSlot", L"4");
    config.OnAttribute(L"NumSlot1", L"6");
    config.OnAttribute(L"NumSlotPerCab", L"5");
    AddCabinets(config, {2});
    ASSERT_EQ(Assign(config, 0, 1, Card(40, TelPorts({1}))), 1);
    ASSERT_EQ(config.ResetCabCount(), 1);
    ASSERT_EQ(config.GetCabinetCount(), 3);
    // Cabinet 0 already existed, so it keeps its 2 slots and card, and NumSlot (4) is not applied
    // to it.
    EXPECT_EQ(config.GetSlotCount(0), 2); // kept as it was, with its card
    EXPECT_EQ(CardOf(config, 0, 1), (std::vector<int>{40, 1, 0, 1, 0}));
    EXPECT_EQ(config.GetSlotCount(1), 6);
    // NumSlot2 is unset, so cabinet 2 takes NumSlotPerCab, which is 5.
    EXPECT_EQ(config.GetSlotCount(2), 5);
    EXPECT_EQ(config.GetCabinet(2)->GetNumber(), 3);

    config.OnAttribute(L"NumCabinet", L"1");
    ASSERT_EQ(config.ResetCabCount(), 1);
    EXPECT_EQ(config.GetCabinetCount(), 1);

    // Cabinet and slot counts are capped at kConfigMaxChildren rather than rejected.
    config.OnAttribute(L"NumCabinet", L"1000000");
    config.OnAttribute(L"NumSlot1", L"1000000");
    ASSERT_EQ(config.ResetCabCount(), 1);
    EXPECT_EQ(config.GetCabinetCount(), kConfigMaxChildren);
    EXPECT_EQ(config.GetSlotCount(1), kConfigMaxChildren);

    // With no NumCabinet set, the call returns 0 and reports IDS_GEN_NO_COMPONENT.
    CConfigData bare;
    EXPECT_EQ(bare.ResetCabCount(), 0);
    EXPECT_EQ(ErrorKey(), L"IDS_GEN_NO_COMPONENT");
}

// After removing index 1 of {1, 2, 3}, the three-slot cabinet sits at index 1 and index 2 no
// longer exists.
TEST_F(ConfigTreeTest, RemoveCabinetDropsItOrReportsNoComponent) {
    CConfigData config;
    AddCabinets(config, {1, 2, 3});
    ASSERT_EQ(config.RemoveCabinet(1), 1);
    EXPECT_EQ(config.GetCabinetCount(), 2);
    EXPECT_EQ(config.GetSlotCount(1), 3);
    EXPECT_EQ(config.RemoveCabinet(2), 0);
    EXPECT_EQ(ErrorKey(), L"IDS_GEN_NO_COMPONENT");
}

// The key is the second constructor argument read as a number, or -1 if it is not numeric.
// FormSlotRecord sets the card type from toId and pads the ports up to toCount.
TEST_F(ConfigTreeTest, ConvertInfoFormsTheConvertedSlotRecord) {
    const struct {
        const wchar_t* toId;
        const wchar_t* toCount;
        size_t portsBefore;
        int type;
        size_t portsAfter;
    } cases[] = {
        {L"40", L"8", 3, 40, 8},
        {L"-5", L"2", 3, 0, 3},
        {L"49", L"0", 0, 49, 0},
        {L"41", L"99999", 0, 41, static_cast<size_t>(CConvertInfo::kMaxPorts)},
    };
    for (const auto& c : cases) {
        // Each case forms a record starting from card type 43 with portsBefore ports.
        CConvertInfo info(L"ConvertInfo", L"43");
        info.Add(L"toId", c.toId);
        info.Add(L"toCount", c.toCount);
        EXPECT_EQ(info.GetKey(), 43);
        tagSlotInfo record = Card(43, TelPorts(std::vector<int>(c.portsBefore, 9)));
        // A negative toId gives type 0. A toCount below the current port count removes nothing,
        // and a toCount above kMaxPorts is capped at kMaxPorts.
        ASSERT_EQ(info.FormSlotRecord(&record), 1);
        EXPECT_EQ(record.nCardType, c.type);
        ASSERT_EQ(record.ports.size(), c.portsAfter);
        // Each added port k gets property 0 equal to k + 1, property 1 equal to 0 and property 3
        // equal to 3.
        for (size_t k = c.portsBefore; k < record.ports.size(); ++k) {
            EXPECT_EQ(record.ports[k].nProperty[0], static_cast<int>(k) + 1);
            EXPECT_EQ(record.ports[k].nProperty[1], 0);
            EXPECT_EQ(record.ports[k].nProperty[3], 3);
        }
    }
    // A non-numeric key gives -1, and a null record is refused with 0.
    CConvertInfo info(L"ConvertInfo", L"x");
    EXPECT_EQ(info.GetKey(), -1);
    EXPECT_EQ(info.FormSlotRecord(nullptr), 0);
    info.Add(L"prg", L"1104");
    // Attribute names in CConvertInfo must match exactly, so "PRG" does not overwrite "prg".
    info.Add(L"PRG", L"7"); // names are exact
    info.Add(L"prgIndex", L"16");
    info.Add(L"count", L"4");
    EXPECT_EQ(info.GetPrg(), 1104);
    EXPECT_EQ(info.GetPrgIndex(), 16);
    EXPECT_EQ(info.GetCount(), 4);
}

} // namespace
