#include "prg/prg.h"

#include "codecs/codecs.h"
#include "memory/data_id.h"
#include "memory/mem_spec.h"
#include "platform/error.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Attributes = std::vector<std::pair<const wchar_t*, const wchar_t*>>;

template <class T = CPRG> T* MakePRG(const wchar_t* name, const Attributes& attributes) {
    T* prg = new T(L"PRG", name);
    for (const auto& [key, value] : attributes)
        prg->Add(key, value);
    return prg;
}

CMemSpec* Spec(const wchar_t* key) {
    return new TByte(L"Byte", key);
}

TEST(PrgTest, AttributeTableAndDefaults) {
    const std::pair<const wchar_t*, int> table[] = {
        {L"Id", 0},
        {L"Size", 1},
        {L"ReserveSize", 2},
        {L"K1", 4},
        {L"K2", 5},
        {L"K3", 6},
        {L"K4", 7},
        {L"K1S", 8},
        {L"K2S", 9},
        {L"K3S", 10},
        {L"K4S", 11},
        {L"K1BaseIndex", 12},
        {L"K1LesNoConvertIndex", 13},
        {L"K1Plus", 15},
        {L"K2Plus", 16},
        {L"K3Plus", 17},
        {L"SpecMod", 19},
        {L"ChangePadding", 20},
        {L"LoginMode", 21},
        {L"BalticLink", 22},
        {L"Kind", 23},
        {L"KeyDivision", 24},
        {L"K1Block", 26},
        {L"K3Block", 27},
        {L"K3Block2", 28},
        {L"K1Block2", 29},
        {L"K1K3Block", 30},
        {L"K1K3Block3", 31},
        {L"K1Minus", 32},
        {L"K3Minus", 33},
        {L"SipPorf", 34},
    };
    CPRG defaults(L"PRG", L"10-29");
    EXPECT_EQ(defaults.GetName(), L"10-29");
    EXPECT_EQ(defaults.GetPropertyCount(), 35);
    for (int i = 0; i < 35; ++i)
        EXPECT_EQ(defaults.GetProperty(i), i >= 4 && i <= 7 ? 1 : 0) << i;

    for (const auto& [name, property] : table) {
        CPRG prg(L"PRG", L"10-29");
        prg.Add(name, L"77x");
        for (int i = 0; i < 35; ++i) {
            const int expected = i == property ? 77 : defaults.GetProperty(i);
            EXPECT_EQ(prg.GetProperty(i), expected)
                << "attribute property " << property << " at " << i;
        }
    }
    // Names are case-sensitive and unknown names change nothing.
    CPRG prg(L"PRG", L"10-29");
    for (const wchar_t* name : {L"k1", L"SIZE", L"Alias", L"Unknown"})
        prg.Add(name, L"9");
    for (int i = 0; i < 35; ++i)
        EXPECT_EQ(prg.GetProperty(i), defaults.GetProperty(i)) << i;
}

TEST(PrgTest, SizeFromKeyLayout) {
    struct Case {
        Attributes attributes;
        std::vector<const wchar_t*> specKeys;
        int size;
    };
    const std::vector<Case> cases = {
        {{{L"K1", L"10"}, {L"K1S", L"4"}}, {}, 40},
        {{{L"K1", L"10"}, {L"K1S", L"4"}, {L"ReserveSize", L"3"}}, {}, 43},
        {{{L"K1", L"4"}, {L"K2", L"3"}, {L"K2S", L"2"}}, {}, 24},
        {{{L"K1", L"2"}, {L"K2", L"2"}, {L"K3", L"5"}, {L"K3S", L"1"}}, {L""}, 20},
        {{{L"K1", L"2"}, {L"K2", L"2"}, {L"K3", L"5"}, {L"K3S", L"1"}}, {L"0", L"1"}, 4},
        {{{L"K1", L"2"}, {L"K2", L"2"}, {L"K3", L"5"}, {L"K3S", L"1"}}, {L"0"}, 4},
        {{{L"K1", L"2"}, {L"K2", L"3"}, {L"K3", L"4"}, {L"K4", L"5"}, {L"K4S", L"1"}}, {}, 120},
        {{{L"K1", L"2"}, {L"K2", L"3"}, {L"K3", L"4"}, {L"K4", L"5"}, {L"K4S", L"1"}},
         {L"0", L"1"},
         24},
        // The first positive stride decides.
        {{{L"K1", L"2"}, {L"K1S", L"3"}, {L"K2", L"5"}, {L"K2S", L"7"}}, {}, 6},
        {{{L"K1", L"9"}, {L"ReserveSize", L"2"}}, {}, 2},
        // A positive Size is kept.
        {{{L"Size", L"5"}, {L"K1", L"10"}, {L"K1S", L"4"}}, {}, 5},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        CPRG* prg = MakePRG(L"10-01", cases[i].attributes);
        for (const wchar_t* key : cases[i].specKeys)
            prg->Add(Spec(key));
        prg->CalculateSize();
        EXPECT_EQ(prg->GetProperty(1), cases[i].size) << "case " << i;
        delete prg;
    }
}

TEST(PrgTest, OversizedLayoutIsRefused) {
    CError::Instance()->SetError(0);
    CPRG* prg = MakePRG(L"10-01", {{L"K1", L"100000"}, {L"K2", L"100000"}, {L"K2S", L"1000"}});
    prg->CalculateSize();
    EXPECT_EQ(prg->GetProperty(1), 0);
    EXPECT_EQ(std::wstring(CError::Instance()->GetError()), L"IDS_GEN_INVALID_PARAMETER");
    CError::Instance()->SetError(0);
    delete prg;
}

TEST(PrgTest, SecondaryBufferOnlyForComputedSizesOfLinkedCommands) {
    struct Case {
        Attributes attributes;
        bool secondary;
    };
    const std::vector<Case> cases = {
        {{{L"K1", L"3"}, {L"K1S", L"2"}, {L"LoginMode", L"1"}}, true},
        {{{L"K1", L"3"}, {L"K1S", L"2"}, {L"BalticLink", L"1"}}, true},
        {{{L"K1", L"3"}, {L"K1S", L"2"}}, false},
        {{{L"Size", L"6"}, {L"LoginMode", L"1"}}, false},
    };
    for (const Case& c : cases) {
        CPRG* prg = MakePRG(L"10-01", c.attributes);
        prg->CalculateSize();
        ASSERT_EQ(prg->GetSecondaryBlock() != nullptr, c.secondary);
        if (c.secondary) {
            EXPECT_EQ(prg->GetSecondaryBlock()->GetSize(), 6);
        }
        delete prg;
    }
}

TEST(PrgTest, SpecsAreKeyedByTheirIdentity) {
    CPRG prg(L"PRG", L"10-01");
    CMemSpec* any = Spec(L"");
    CMemSpec* two = Spec(L"2");
    CMemSpec* again = Spec(L"2");
    prg.Add(any);
    prg.Add(two);
    prg.Add(again); // dropped: the first spec of a key stays
    prg.Add(new CXMLElement(L"Other", L""));
    EXPECT_EQ(prg.GetSpecCount(), 2);
    EXPECT_EQ(prg.FindSpec(-1), any);
    EXPECT_EQ(prg.FindSpec(2), two);
    EXPECT_EQ(prg.FindSpec(0), nullptr);
    EXPECT_TRUE(prg.IsSpecPerK3());

    CPRG single(L"PRG", L"10-02");
    single.Add(Spec(L"0"));
    EXPECT_TRUE(single.IsSpecPerK3());
    CPRG singleAny(L"PRG", L"10-03");
    singleAny.Add(Spec(L""));
    EXPECT_FALSE(singleAny.IsSpecPerK3());

    prg.SetIntelFormat(0);
    EXPECT_EQ(any->GetProperty(22), 0);
    EXPECT_EQ(two->GetProperty(22), 0);
}

TEST(PrgTest, AliasNamesGetIndexesInOrder) {
    CPRGAlias* alias = MakePRG<CPRGAlias>(L"15-03", {{L"Alias", L"15-03-01"},
                                                     {L"Alias", L"  "},
                                                     {L"Alias", L"\t15-03-02 "},
                                                     {L"Alias", L"15-03-01"},
                                                     {L"Alias", L"15-03-03"},
                                                     {L"K1", L"4"}});
    EXPECT_EQ(alias->GetAliasCount(), 3);
    EXPECT_EQ(alias->GetAliasIndex(L"15-03-01"), 0);
    EXPECT_EQ(alias->GetAliasIndex(L"15-03-02"), 1);
    EXPECT_EQ(alias->GetAliasIndex(L"15-03-03"), 2);
    EXPECT_EQ(alias->GetAliasIndex(L"15-03-04"), -1);
    EXPECT_EQ(alias->GetProperty(4), 4);
    EXPECT_EQ(alias->FindSubPRG(L"15-03-03"), alias);
    EXPECT_EQ(alias->GetProperty(14), 2);
    EXPECT_EQ(alias->FindSubPRG(L"15-03-04"), nullptr);
    EXPECT_EQ(alias->GetProperty(14), 2);
    CPRG plain(L"PRG", L"15-03");
    EXPECT_EQ(plain.FindSubPRG(L"15-03-01"), nullptr);
    delete alias;
}

TEST(PrgTest, ComboLaysOutItsMembersFromItsOwnOffset) {
    CPRGCombo* combo = MakePRG<CPRGCombo>(L"20-05", {{L"Size", L"1000"}, {L"ReserveSize", L"2"}});
    combo->Add(MakePRG(L"20-05-01", {{L"K1", L"3"}, {L"K1S", L"2"}}));
    combo->Add(MakePRG(L"20-05-02", {{L"Size", L"5"}}));
    CPRGAlias* inner = MakePRG<CPRGAlias>(L"20-05-03", {{L"Size", L"1"}});
    combo->Add(inner);
    TWord* word = new TWord(L"Word", L"");
    combo->Add(word); // not kept by a combination
    combo->SetProperty(3, 10);
    combo->CalculateSize();
    ASSERT_EQ(combo->GetMemberCount(), 3);
    EXPECT_EQ(combo->GetMember(0)->GetProperty(3), 10);
    EXPECT_EQ(combo->GetMember(1)->GetProperty(3), 16);
    EXPECT_EQ(combo->GetMember(2)->GetProperty(3), 21);
    EXPECT_EQ(combo->GetProperty(1), 6 + 5 + 1 + 2);
    EXPECT_EQ(combo->GetSpecCount(), 0);
    EXPECT_EQ(combo->FindSubPRG(L"20-05-02"), combo->GetMember(1));
    EXPECT_EQ(combo->FindSubPRG(L"20-05"), nullptr);
    EXPECT_EQ(combo->GetMember(3), nullptr);
    EXPECT_EQ(combo->GetMember(-1), nullptr);
    delete combo;
}

TEST(PrgTest, ComboEncodingPassesByteOrderToMembersAndCarrier) {
    CPRGComboEncoding combo(L"PRGComboEncoding", L"30-01");
    ASSERT_NE(combo.GetEncoding(), nullptr);
    EXPECT_EQ(combo.GetEncoding()->GetName(), L"30-01");
    EXPECT_EQ(combo.GetEncoding()->GetElementName(), L"PRGEncoding");
    CPRG* member = new CPRG(L"PRG", L"30-01-01");
    TWord* memberSpec = new TWord(L"Word", L"");
    member->Add(memberSpec);
    combo.Add(member);
    TWord* carrierSpec = new TWord(L"Word", L"");
    combo.GetEncoding()->Add(carrierSpec);
    combo.SetIntelFormat(0);
    EXPECT_EQ(memberSpec->GetProperty(22), 0);
    EXPECT_EQ(carrierSpec->GetProperty(22), 0);
}

} // namespace
