/*
 * Exercises the list elements on their own, without a parser. It covers conversion tables that map
 * values both ways, range and text holders that read their own first/second attributes or a child,
 * and default items with key range lists and byte values. It also covers default configurations
 * with their port lists, default combinations filtered by model, and the numbered properties of a
 * conversion record. Elements are filled through Add with attribute pairs or child elements, and
 * several results appear only after BuildList has been called.
 */
#include "config/convert_info.h"
#include "lists/defaults.h"
#include "lists/mb_lists.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Builds a child pair with numeric first and second attributes; every caller hands the returned
// pointer straight to Add and never deletes it.
CXmlPair* Pair(int first, int second) {
    CXmlPair* pair = new CXmlPair(L"XmlPair", L"");
    pair->Add(L"first", std::to_wstring(first).c_str());
    pair->Add(L"second", std::to_wstring(second).c_str());
    return pair;
}

TEST(ListElementsTest, ConversionMapsForwardAndBackward) {
    CConvMb conv(L"ConvMb", L"Slots");
    COptSlot opt(L"OptSlot", L"Opt");
    for (CXMLElement* table : {static_cast<CXMLElement*>(&conv), static_cast<CXMLElement*>(&opt)}) {
        table->Add(Pair(1, 5));
        table->Add(Pair(2, 6));
        table->Add(Pair(2, 9)); // the first pair of a first wins
        table->Add(Pair(4, 5));
    }
    // Forward maps a first to its second and backward a second to its first, and a value with no
    // pair comes back unchanged. 5 goes back to 1 rather than 4, since (1, 5) came first. The
    // later (2, 9) is dropped for both directions: 9 maps back to 9, not to 2.
    const struct {
        int value;
        int forward;
        int backward;
    } cases[] = {{2, 6, 2}, {3, 3, 3}, {5, 5, 1}, {7, 7, 7}, {6, 6, 2}, {9, 9, 9}};
    for (const auto& c : cases) {
        EXPECT_EQ(conv.MapForward(c.value), c.forward) << c.value;
        EXPECT_EQ(conv.MapBackward(c.value), c.backward) << c.value;
        EXPECT_EQ(opt.MapForward(c.value), c.forward) << c.value;
        EXPECT_EQ(opt.MapBackward(c.value), c.backward) << c.value;
    }
    // GetName gives the identity passed as the second constructor argument, not the element name.
    EXPECT_EQ(conv.GetName(), L"Slots");

    CVSlotMb vslot(L"VSlotMb", L"V");
    vslot.Add(Pair(3, 30));
    EXPECT_EQ(vslot.Lookup(3), 30);
    // Unlike the conversion tables, a missing value gives 0 here rather than the value itself.
    EXPECT_EQ(vslot.Lookup(4), 0);
}

TEST(ListElementsTest, RangesFromOwnPairOrLastChild) {
    CCommitPRG9026 commit(L"CommitPRG9026", L"C");
    commit.Add(L"first", L"3");
    commit.Add(L"second", L"9");
    int start = -1, end = -1;
    // Before BuildList the attributes given through Add are not yet a range, so (0, 0) comes back.
    commit.GetRange(start, end);
    EXPECT_EQ(std::make_pair(start, end), std::make_pair(0, 0));
    commit.BuildList();
    commit.GetRange(start, end);
    EXPECT_EQ(std::make_pair(start, end), std::make_pair(3, 9));

    // Here the range comes from child elements of the same class, and GetRange gives it without
    // BuildList: the last child, (20, 25), wins over (10, 15).
    CNonMemDbMb range(L"NonMemDbMb", L"N");
    for (int i = 1; i <= 2; ++i) {
        CNonMemDbMb* child = new CNonMemDbMb(L"NonMemDbMb", L"");
        child->Add(L"first", std::to_wstring(10 * i).c_str());
        child->Add(L"second", std::to_wstring(10 * i + 5).c_str());
        range.Add(child);
    }
    range.Add(Pair(1, 2)); // a plain pair is not a range
    range.GetRange(start, end);
    EXPECT_EQ(std::make_pair(start, end), std::make_pair(20, 25));
    // Handed to itself after its children, it keeps the children's range.
    range.BuildList();
    range.GetRange(start, end);
    EXPECT_EQ(std::make_pair(start, end), std::make_pair(20, 25));

    CPackageConvMbList texts(L"PackageConvMbList", L"P");
    texts.Add(L"first", L"12-01");
    texts.Add(L"second", L"13-02");
    // Like the commit range above, the texts stay empty until BuildList takes the attributes.
    EXPECT_EQ(texts.GetFirst(), L"");
    texts.BuildList();
    EXPECT_EQ(texts.GetFirst(), L"12-01");
    EXPECT_EQ(texts.GetSecond(), L"13-02");

    // The child's own BuildList is never called, yet its texts reach the parent.
    CPackageConvMbList nested(L"PackageConvMbList", L"Q");
    CPackageConvMbList* child = new CPackageConvMbList(L"PackageConvMbList", L"");
    child->Add(L"first", L"10-28");
    child->Add(L"second", L"10-36");
    nested.Add(child);
    nested.BuildList(); // no own texts: the child's stay
    EXPECT_EQ(nested.GetFirst(), L"10-28");
    EXPECT_EQ(nested.GetSecond(), L"10-36");
}

TEST(ListElementsTest, DefaultRangesAndByteValue) {
    // A single number n becomes the range (n, n), so "-1" is one value and not a range. Spaces are
    // trimmed, a trailing comma adds nothing and empty text gives no ranges.
    const std::pair<const wchar_t*, std::vector<CDefault::Range>> cases[] = {
        {L"-1", {{-1, -1}}},
        {L"0-1", {{0, 1}}},
        {L"2,5-6", {{2, 2}, {5, 6}}},
        {L" 3 , 7-8,", {{3, 3}, {7, 8}}},
        {L"", {}},
    };
    for (const auto& [text, ranges] : cases)
        EXPECT_EQ(CDefault::ParseRanges(text), ranges);

    // The identity is the value text; K1 and K2 fill the range lists at indexes 0 and 1.
    CDefault item(L"Default", L"42");
    item.Add(L"K1", L"-1");
    item.Add(L"K2", L"0-1");
    item.Add(L"K1", L"5"); // a key given twice keeps its first list
    ASSERT_NE(item.GetRanges(0), nullptr);
    EXPECT_EQ(*item.GetRanges(0), (std::vector<CDefault::Range>{{-1, -1}}));
    EXPECT_EQ(*item.GetRanges(1), (std::vector<CDefault::Range>{{0, 1}}));
    // K3 was never given, so index 2 has no list.
    EXPECT_EQ(item.GetRanges(2), nullptr);
    EXPECT_EQ(item.GetValueText(), L"42");

    CDefault ip(L"Default", L"192.168.0.10");
    // An IP attribute, even with an empty value, makes the identity a dotted address read as four
    // bytes, and no value text is given.
    ip.Add(L"IP", L"");
    EXPECT_EQ(ip.GetByteValue(), (std::vector<uint8_t>{192, 168, 0, 10}));
    EXPECT_EQ(ip.GetValueText(), L"");
}

TEST(ListElementsTest, DefaultConfigPortsAndComboModel) {
    CDefaultConfig config(L"DefaultConfig", L"");
    config.Add(L"Cabinet", L"1");
    config.Add(L"Slot", L"4");
    config.Add(L"Id", L"7");
    config.Add(L"PortInfo", L"Trunk:3-5");
    config.Add(L"PortInfo", L"Tel:9");
    config.Add(L"PortInfo", L"Other:1-1");
    config.Add(L"K1", L"2");
    EXPECT_EQ(config.GetProperty(4), 1);
    EXPECT_EQ(config.GetProperty(5), 4);
    EXPECT_EQ(config.GetId(), 7);
    ASSERT_NE(config.GetRanges(0), nullptr);
    // Each PortInfo entry expands its port range, with positions counted from 1 again for each
    // entry. Trunk:3-5 gives ports 3, 4 and 5 at positions 1 to 3, each with portMinus1 one less.
    // The expected kinds are 1, 0 and 3 for the Trunk, Tel and Other entries.
    const int expected[][4] = {
        {1, 3, 2, 1}, {2, 4, 3, 1}, {3, 5, 4, 1}, {1, 9, 8, 0}, {1, 1, 0, 3}};
    ASSERT_EQ(config.GetPorts().size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        const CDefaultConfig::PortEntry& port = config.GetPorts()[i];
        EXPECT_EQ(port.position, expected[i][0]);
        EXPECT_EQ(port.port, expected[i][1]);
        EXPECT_EQ(port.portMinus1, expected[i][2]);
        EXPECT_EQ(port.kind, expected[i][3]);
    }
    // A range this large adds no entries at all, not a shortened list.
    config.Add(L"PortInfo", L"Tel:0-2000000000");
    EXPECT_EQ(config.GetPorts().size(), 5u);

    // A combination without a MODEL attribute matches any model code.
    CDefaultCombo any(L"DefaultCombo", L"10-29");
    EXPECT_EQ(any.GetKey(), L"10-29");
    EXPECT_TRUE(any.Matches(5));
    CDefaultCombo four(L"DefaultCombo", L"10-29");
    four.Add(L"MODEL", L"4");
    EXPECT_TRUE(four.Matches(4));
    EXPECT_FALSE(four.Matches(5));
    four.Add(new CDefault(L"Default", L"1"));
    four.Add(new CDefaultConfig(L"DefaultConfig", L""));
    four.Add(new CXmlPair(L"XmlPair", L""));
    EXPECT_EQ(four.GetDefaults().size(), 2u);
}

TEST(ListElementsTest, ConvertInfoProperties) {
    CConvertInfo info(L"ConvertInfo", L"12");
    EXPECT_EQ(info.GetKey(), 12);
    const wchar_t* const names[] = {L"toId", L"count", L"toCount", L"prg", L"prgIndex"};
    // Properties 1 to 5 read -1 until their attribute is given; toId, count, toCount, prg and
    // prgIndex fill them in that order.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(info.GetProperty(i + 1), -1);
    for (int i = 0; i < 5; ++i)
        info.Add(names[i], std::to_wstring(20 + i).c_str());
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(info.GetProperty(i + 1), 20 + i);
    // Attribute names are case-sensitive here: TOID is ignored and property 1 keeps 20.
    info.Add(L"TOID", L"99");
    EXPECT_EQ(info.GetProperty(1), 20);
}

} // namespace
