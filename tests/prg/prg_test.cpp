/*
 * Unit tests for the PRG command classes, which map up to four key indexes (K1 to K4) onto bytes
 * of a memory block through element specs. Free tests build commands by hand from attribute
 * name/value pairs, while the PrgSchemaTest fixture parses schema text into a CSchema, finds
 * commands through a descriptor's dictionary and binds them to its blocks before addressing
 * values. The tests cover size calculation, key validation, spec choice, the plain, alias,
 * key-swap, modified-key, combination and encoding variants, raw reads and writes, copies between
 * models, and errors. Errors go to the process-wide CError singleton, so tests clear it before and
 * after the checks that read it.
 */
#include "prg/prg.h"

#include "codecs/codecs.h"
#include "memory/data_id.h"
#include "memory/mem_spec.h"
#include "platform/app_folder.h"
#include "platform/error.h"
#include "schema/dictionary.h"
#include "schema/factory.h"
#include "schema/schema.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include <string>
#include <utility>
#include <vector>

namespace {

using Attributes = std::vector<std::pair<const wchar_t*, const wchar_t*>>;

// Builds a command of type T on the heap, named `name` with element name "PRG", and feeds each
// attribute through Add in the given order, so a later duplicate overrides an earlier one. The
// caller owns the result and must delete it; T defaults to CPRG but also takes CPRGAlias or
// CPRGCombo.
template <class T = CPRG> T* MakePRG(const wchar_t* name, const Attributes& attributes) {
    T* prg = new T(L"PRG", name);
    for (const auto& [key, value] : attributes)
        prg->Add(key, value);
    return prg;
}

// Makes a heap TByte whose name is the spec key: the tests treat an empty name as key -1 ("any
// K3") and a digit string as that number. Ownership passes to the command it is added to.
CMemSpec* Spec(const wchar_t* key) {
    return new TByte(L"Byte", key);
}

// Checks that each recognised attribute name writes exactly one property slot and leaves the other
// 34 at their defaults. Slot 3 and slots 14 and 18 have no attribute in the table.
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
    // A fresh command holds 35 properties, all 0 except slots 4 to 7, the counts of K1 to K4,
    // which start at 1. As a result, a command without key attributes still has one record per key
    // level.
    CPRG defaults(L"PRG", L"10-29");
    EXPECT_EQ(defaults.GetName(), L"10-29");
    EXPECT_EQ(defaults.GetPropertyCount(), 35);
    for (int i = 0; i < 35; ++i)
        EXPECT_EQ(defaults.GetProperty(i), i >= 4 && i <= 7 ? 1 : 0) << i;

    // "77x" must parse as 77, so any trailing text after the leading digits is ignored. Each
    // attribute gets a new command so that earlier writes cannot leak into the comparison.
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

// CalculateSize fills property 1 from the key counts, strides and reserve. The specs that are
// added decide whether K3 takes part in the product.
TEST(PrgTest, SizeFromKeyLayout) {
    struct Case {
        Attributes attributes;
        std::vector<const wchar_t*> specKeys;
        int size;
    };
    // Worked cases: 10*4 = 40, with a reserve 40+3 = 43, and 4*3*2 = 24. An empty spec key keeps
    // 2*2*5*1 = 20. Specs keyed per K3 give 2*2*1 = 4 instead, and a single spec keyed "0" counts
    // as keyed too. For four keys the keyed result 24 equals 2*3*4, against 2*3*4*5 = 120 unkeyed.
    // With K1S 3 and K2S 7, only 2*3 = 6 is used. With no stride, only the reserve 2 is left.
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
        // Specs are added before CalculateSize because the keyed/unkeyed choice is read from them
        // at that point.
        prg->CalculateSize();
        EXPECT_EQ(prg->GetProperty(1), cases[i].size) << "case " << i;
        delete prg;
    }
}

// 100000*100000*1000 is far beyond an int. The calculation must detect this, leave Size at 0 and
// report IDS_GEN_INVALID_PARAMETER instead of wrapping.
TEST(PrgTest, OversizedLayoutIsRefused) {
    CError::Instance()->SetError(0);
    CPRG* prg = MakePRG(L"10-01", {{L"K1", L"100000"}, {L"K2", L"100000"}, {L"K2S", L"1000"}});
    prg->CalculateSize();
    EXPECT_EQ(prg->GetProperty(1), 0);
    EXPECT_EQ(std::wstring(CError::Instance()->GetError()), L"IDS_GEN_INVALID_PARAMETER");
    CError::Instance()->SetError(0);
    delete prg;
}

// A secondary block is created only when CalculateSize computes the size itself and LoginMode or
// BalticLink is set. Its size equals the computed size, 3*2 = 6. An explicit Size of 6 with
// LoginMode creates none.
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

// Specs are stored by the key taken from their name, so FindSpec(-1) finds the unnamed spec and
// FindSpec(2) finds the one named "2".
TEST(PrgTest, SpecsAreKeyedByTheirIdentity) {
    CPRG prg(L"PRG", L"10-01");
    CMemSpec* any = Spec(L"");
    CMemSpec* two = Spec(L"2");
    CMemSpec* again = Spec(L"2");
    prg.Add(any);
    prg.Add(two);
    prg.Add(again); // dropped: the first spec of a key stays
    // Add with a plain CXMLElement that is not a spec must not count as a spec, so the count stays
    // 2 (any and the first "2").
    prg.Add(new CXMLElement(L"Other", L""));
    EXPECT_EQ(prg.GetSpecCount(), 2);
    EXPECT_EQ(prg.FindSpec(-1), any);
    EXPECT_EQ(prg.FindSpec(2), two);
    EXPECT_EQ(prg.FindSpec(0), nullptr);
    // IsSpecPerK3 is true as soon as a numbered key is present. A lone spec keyed "0" also
    // qualifies, and a lone unnamed spec does not.
    EXPECT_TRUE(prg.IsSpecPerK3());

    CPRG single(L"PRG", L"10-02");
    single.Add(Spec(L"0"));
    EXPECT_TRUE(single.IsSpecPerK3());
    CPRG singleAny(L"PRG", L"10-03");
    singleAny.Add(Spec(L""));
    EXPECT_FALSE(singleAny.IsSpecPerK3());

    // SetIntelFormat on the command is passed down to every stored spec, as shown by spec property
    // 22 on both specs.
    prg.SetIntelFormat(0);
    EXPECT_EQ(any->GetProperty(22), 0);
    EXPECT_EQ(two->GetProperty(22), 0);
}

// Alias names are trimmed of surrounding whitespace. A blank name is skipped and a repeated name
// keeps its first index, so five Alias entries produce three indexes, 0 to 2, in first-seen order.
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
    // The K1 attribute after the aliases still reaches property 4, so Alias entries do not disturb
    // the normal attribute table.
    EXPECT_EQ(alias->GetProperty(4), 4);
    // FindSubPRG on an alias returns the alias itself and records the matched index in property
    // 14. A miss returns null and leaves the previous index (2) in place. A plain CPRG never
    // resolves sub-names.
    EXPECT_EQ(alias->FindSubPRG(L"15-03-03"), alias);
    EXPECT_EQ(alias->GetProperty(14), 2);
    EXPECT_EQ(alias->FindSubPRG(L"15-03-04"), nullptr);
    EXPECT_EQ(alias->GetProperty(14), 2);
    CPRG plain(L"PRG", L"15-03");
    EXPECT_EQ(plain.FindSubPRG(L"15-03-01"), nullptr);
    delete alias;
}

// A combination places its members one after another, starting from its own offset in property 3,
// and then computes its size from theirs.
TEST(PrgTest, ComboLaysOutItsMembersFromItsOwnOffset) {
    CPRGCombo* combo = MakePRG<CPRGCombo>(L"20-05", {{L"Size", L"1000"}, {L"ReserveSize", L"2"}});
    combo->Add(MakePRG(L"20-05-01", {{L"K1", L"3"}, {L"K1S", L"2"}}));
    combo->Add(MakePRG(L"20-05-02", {{L"Size", L"5"}}));
    CPRGAlias* inner = MakePRG<CPRGAlias>(L"20-05-03", {{L"Size", L"1"}});
    combo->Add(inner);
    TWord* word = new TWord(L"Word", L"");
    // Only commands become members. The TWord is neither a member nor a spec of the combination,
    // hence member count 3 and spec count 0.
    combo->Add(word); // not kept by a combination
    combo->SetProperty(3, 10);
    combo->CalculateSize();
    ASSERT_EQ(combo->GetMemberCount(), 3);
    EXPECT_EQ(combo->GetMember(0)->GetProperty(3), 10);
    // Offsets follow the member sizes. The first starts at 10 and takes 3*2 = 6 bytes, the second
    // starts at 16 and takes its Size of 5, and the third starts at 21.
    EXPECT_EQ(combo->GetMember(1)->GetProperty(3), 16);
    EXPECT_EQ(combo->GetMember(2)->GetProperty(3), 21);
    // The combination's own Size of 1000 is replaced by the sum of its members plus its reserve:
    // 6+5+1+2 = 14.
    EXPECT_EQ(combo->GetProperty(1), 6 + 5 + 1 + 2);
    EXPECT_EQ(combo->GetSpecCount(), 0);
    // FindSubPRG searches members by name, and the combination's own name does not match.
    // GetMember returns null outside 0 to count-1.
    EXPECT_EQ(combo->FindSubPRG(L"20-05-02"), combo->GetMember(1));
    EXPECT_EQ(combo->FindSubPRG(L"20-05"), nullptr);
    EXPECT_EQ(combo->GetMember(3), nullptr);
    EXPECT_EQ(combo->GetMember(-1), nullptr);
    delete combo;
}

// A CPRGComboEncoding creates a carrier CPRGEncoding under the same name. SetIntelFormat must
// reach both the members' specs and the carrier's specs.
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

namespace {

// Parser callback routing into the schema: code 0 asks for the element factory, code 1 hands over
// a finished element to CSchema::OnElement, and any other code is ignored with a null result.
void* SchemaCallBack(void* context, int code, void* arg) {
    CSchema* schema = static_cast<CSchema*>(context);
    if (code == 0) return static_cast<CXMLFactory*>(schema->GetFactory());
    if (code == 1) schema->OnElement(static_cast<CXMLElement*>(arg));
    return nullptr;
}

// Returns the current error key, or an empty string when no error is set.
std::wstring ErrorKey() {
    return CError::Instance()->GetError();
}

// The integer arguments of the current error after the first (the name).
std::vector<long long> ErrorKeys() {
    std::vector<long long> keys;
    const auto& args = CError::Instance()->GetErrorArgs();
    for (size_t i = 1; i < args.size(); ++i)
        keys.push_back(args[i].i);
    return keys;
}

// Commands loaded from schema text into a schema, as a load does.
class PrgSchemaTest : public ::testing::Test {
  protected:
    // The error singleton outlives each test, so it is cleared on both sides to keep one test's
    // error from failing another.
    void SetUp() override { CError::Instance()->SetError(0); }
    void TearDown() override { CError::Instance()->SetError(0); }

    // Parses the schema text through the callback, so descriptors, dictionaries and blocks are
    // built as in a real load. The ASSERT only stops this helper, which is why callers see its
    // failure as a test failure but still continue.
    void Load(const std::string& text) {
        CAdvanceXMLImpl parser;
        parser.SetCallBackFunc(&m_schema, SchemaCallBack);
        ASSERT_EQ(parser.ParseBuffer(text.data(), text.size(), L"prg_test.xml"), 1)
            << KtsNarrow(CError::Instance()->GetLastError());
    }
    CDataID* Item(int id) { return m_schema.FindDataItem(id); }
    // The command of that name in the descriptor, bound to block `block`.
    CPRG* Prg(int id, const wchar_t* name, int block = 0) {
        CDataID* item = Item(id);
        if (!item || !item->GetDictionary()) return nullptr;
        CPRG* prg = item->GetDictionary()->FindPRG(name);
        if (prg) prg->SetBlock(item->GetBlock(block));
        return prg;
    }
    // Gives a reference to the descriptor's current image bytes, so tests can seed or inspect
    // block contents directly. The item must exist.
    std::vector<uint8_t>& Image(int id) { return Item(id)->GetImage().Bytes(); }
    // The offset of the first byte of the value of the keys from the start
    // of the block; -1 when the command gives no spec.
    static long long ValueOffset(CPRG* prg, int k1, int k2, int k3, CMemSpec** spec = nullptr) {
        CMemSpec* bound = prg->GetSpec(k1, k2, k3);
        // The spec is handed out before the null check, so callers also see a null spec.
        if (spec) *spec = bound;
        long long position = 0;
        if (!bound) return -1;
        if (!bound->GetPositionOffset(position)) return -2;
        return position + bound->GetProperty(3);
    }

    // One schema per test; each TEST_F gets a fresh fixture, so loaded descriptors do not carry
    // over.
    CSchema m_schema{L"Schema", L"Meadow"};
};

// Command layouts for the address tests: strides per key level, specs keyed by K3, a base index,
// explicit spec offsets and bit fields.
const char kAddressSchema[] = R"(<Schema>
  <DataID Name="1">
    <Dictionary Name="ADDR">
      <PRG Name="01-01" K1="10" K1S="4"><Byte/></PRG>
      <PRG Name="01-02" K1="4" K2="3" K2S="2"><Word/></PRG>
      <PRG Name="01-03" K1="3" K2="4" K1S="12" K2S="3"><Byte Ofs="2"/></PRG>
      <PRG Name="01-04" K1="2" K2="2" K3="5" K3S="1"><Byte/></PRG>
      <PRG Name="01-05" K1="2" K2="2" K3="2" K3S="1"><Byte Name="0"/><Byte Name="1"/></PRG>
      <PRG Name="01-06" K1="2" K2="3" K3="4" K4="5" K4S="1"><Byte/></PRG>
      <PRG Name="01-07" K1="2" K2="3" K3="2" K4="2" K4S="1"><Byte Name="0"/><Byte Name="1"/></PRG>
      <PRG Name="01-08" K1="12" Size="24"><Word KeyOffset="0" Size="2"/></PRG>
      <PRG Name="01-09" K1="3" K1S="18" ReserveSize="18" K1BaseIndex="1"><Byte Ofs="4"/></PRG>
      <PRG Name="01-10" K1="2" K2="3" K2S="4" K3="2"><Byte Name="0"/><Word Name="1" Ofs="2"/></PRG>
      <PRG Name="01-11" Size="3" K3="3">
        <Bit Name="0" Size="1" Shift="0"/><Bit Name="1" Size="1" Shift="1"/><Byte Name="2" Ofs="2"/>
      </PRG>
      <PRG Name="01-12" K3="4" Size="4"><Byte Ofs="0"/><Byte Name="2" Ofs="3"/></PRG>
    </Dictionary>
  </DataID>
</Schema>)";

// For each case, the spec chosen for the keys must sit at the command's offset plus the layout
// offset, and its bounds must be exactly the whole block.
TEST_F(PrgSchemaTest, ValueAddressesFollowTheKeyLayout) {
    Load(kAddressSchema);
    struct Case {
        const wchar_t* name;
        int k1, k2, k3;
        long long offset; // from the command's data start
        int specKey;      // key of the spec chosen
    };
    // Traced offsets: 01-02 has a K1 record of 3*2 = 6, so (2,1) gives 12+2 = 14. 01-03 gives 2*12
    // + 3*3 + Ofs 2 = 35. 01-08 has no stride and takes its Word size, so K1 = 11 gives 22. 01-09
    // has base index 1, so K1 = 2 lands at (2+1)*18 + 4 = 58.
    const Case cases[] = {
        {L"01-01", 9, 0, 0, 36, -1},
        {L"01-01", 0, 0, 0, 0, -1},
        {L"01-02", 2, 1, 0, 14, -1},
        {L"01-03", 2, 3, 0, 24 + 9 + 2, -1},
        {L"01-04", 1, 1, 3, (2 * 1 + 1) * 5 + 3, -1},
        {L"01-05", 1, 1, 1, 2 * 1 + 1, 1},
        {L"01-05", 1, 0, 0, 2, 0},
        {L"01-06", 1, 2, 3, (3 * 1 + 2) * 4 + 5 * 3, -1},
        {L"01-07", 1, 2, 1, (3 * 1 + 2) * 2 + 1, 1},
        {L"01-07", 0, 1, 0, 2, 0},
        {L"01-08", 11, 0, 0, 22, -1},
        {L"01-08", 3, 0, 0, 6, -1},
        {L"01-09", 0, 0, 0, 18 + 4, -1},
        {L"01-09", 2, 0, 0, 54 + 4, -1},
        {L"01-10", 1, 2, 1, (3 * 1 + 2) * 4 + 2, 1},
        {L"01-10", 1, 2, 0, (3 * 1 + 2) * 4, 0},
        {L"01-11", 0, 0, 2, 2, 2},
        {L"01-11", 0, 0, 1, 0, 1},
        // A spec keyed 2 serves only K3 = 2; the others use the spec keyed -1.
        {L"01-12", 0, 0, 2, 3, 2},
        {L"01-12", 0, 0, 1, 0, -1},
        {L"01-12", 0, 0, 3, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(KtsNarrow(c.name) + " " + std::to_string(c.k1) + "," + std::to_string(c.k2) +
                     "," + std::to_string(c.k3));
        CPRG* prg = Prg(1, c.name);
        ASSERT_NE(prg, nullptr);
        CMemSpec* spec = nullptr;
        EXPECT_EQ(ValueOffset(prg, c.k1, c.k2, c.k3, &spec), prg->GetProperty(3) + c.offset);
        ASSERT_NE(spec, nullptr);
        EXPECT_EQ(spec, prg->FindSpec(c.specKey));
        // The spec may reach the whole block and nothing else.
        CBlock* block = Item(1)->GetBlock(0);
        EXPECT_EQ(spec->GetBoundsBegin(), block->GetStart());
        EXPECT_EQ(spec->GetBoundsEnd(), block->GetStart() + block->GetLength());
        // A successful address must leave no error behind.
        EXPECT_TRUE(CError::Instance()->GetError()[0] == 0);
    }
    // Sizes of the layouts above.
    const std::pair<const wchar_t*, int> sizes[] = {
        {L"01-01", 40},  {L"01-02", 24}, {L"01-03", 36}, {L"01-04", 20}, {L"01-05", 4},
        {L"01-06", 120}, {L"01-07", 12}, {L"01-08", 24}, {L"01-09", 72}, {L"01-10", 24}};
    for (const auto& [name, size] : sizes)
        EXPECT_EQ(Prg(1, name)->GetProperty(1), size) << KtsNarrow(name);
}

// GetLocation describes where a value lies relative to the command's data. The expected values
// come in two shapes: a byte offset with index and width 0, or offset 0 with an element index and
// its width.
TEST_F(PrgSchemaTest, LocationsAndElementIndexes) {
    Load(kAddressSchema);
    struct Case {
        const wchar_t* name;
        int k1, k2, k3;
        int offset, index, width;
    };
    // Element indexes: 01-04 (2*1+1)*5 + 3 = 18 bytes of width 1 and 01-08 K1 = 11 words of width
    // 2, while 01-01 and 01-09 keep byte offsets 36 and 54.
    const Case cases[] = {
        {L"01-01", 9, 0, 0, 36, 0, 0},  {L"01-02", 2, 1, 0, 14, 0, 0},
        {L"01-04", 1, 1, 3, 0, 18, 1},  {L"01-05", 1, 1, 1, 0, 3, 1},
        {L"01-06", 1, 2, 3, 0, 35, 1},  {L"01-07", 1, 2, 1, 0, 11, 1},
        {L"01-08", 11, 0, 0, 0, 11, 2}, {L"01-09", 2, 0, 0, 54, 0, 0},
    };
    for (const Case& c : cases) {
        CPRG* prg = Prg(1, c.name);
        tagPRGLocation location;
        CMemSpec* spec = prg->GetSpecForK3(c.k3);
        ASSERT_EQ(prg->GetLocation(spec, c.k1, c.k2, c.k3, location), 1) << KtsNarrow(c.name);
        EXPECT_EQ(location.offset, c.offset) << KtsNarrow(c.name);
        EXPECT_EQ(location.index, c.index) << KtsNarrow(c.name);
        EXPECT_EQ(location.width, c.width) << KtsNarrow(c.name);
    }
    tagPRGLocation location;
    // K1 = 10 equals the K1 count of 01-01, so the location fails with 0. A null spec alone is
    // accepted, as the combination test shows.
    EXPECT_EQ(Prg(1, L"01-01")->GetLocation(nullptr, 10, 0, 0, location), 0);
    // Key strides of one K1 and one K2 record.
    const struct {
        const wchar_t* name;
        int k1Record, k2Record;
    } strides[] = {{L"01-01", 4, 0}, {L"01-02", 6, 2}, {L"01-03", 12, 3}, {L"01-04", 10, 5},
                   {L"01-05", 2, 1}, {L"01-08", 0, 0}, {L"01-10", 12, 4}};
    for (const auto& c : strides) {
        // The argument is the property slot of a key count: 4 for K1 and 5 for K2. Slot 3 is not a
        // key and yields 0. 01-04 has K1 record 2*5*1 = 10 and K2 record 5. 01-08 has no strides,
        // so both are 0.
        EXPECT_EQ(Prg(1, c.name)->GetKeyStride(4), c.k1Record) << KtsNarrow(c.name);
        EXPECT_EQ(Prg(1, c.name)->GetKeyStride(5), c.k2Record) << KtsNarrow(c.name);
        EXPECT_EQ(Prg(1, c.name)->GetKeyStride(3), 0);
    }
}

// With counts 4, 3 and 2, ValidateKeys returns 1 only when every key lies in [0, count). Each key
// at or above its count is reduced by that count once, and a negative key is left as it is.
TEST(PrgTest, KeyValidationReducesKeysNotBelowTheirCount) {
    CPRG* prg = MakePRG(L"10-01", {{L"K1", L"4"}, {L"K2", L"3"}, {L"K3", L"2"}});
    struct Case {
        int k1, k2, k3;
        int valid;
        int r1, r2, r3;
    };
    // Traced: (9,7,5) becomes (9-4, 7-3, 5-2) = (5,4,3) and the result is 0. (5,1,1) becomes
    // (1,1,1), still 0 because the original K1 was out of range. (3,-2,5) becomes (3,-2,3).
    const Case cases[] = {
        {0, 0, 0, 1, 0, 0, 0},   {3, 2, 1, 1, 3, 2, 1},   {4, 0, 0, 0, 0, 0, 0},
        {0, 3, 0, 0, 0, 0, 0},   {0, 0, 2, 0, 0, 0, 0},   {9, 7, 5, 0, 5, 4, 3},
        {-1, 0, 0, 0, -1, 0, 0}, {3, -2, 5, 0, 3, -2, 3}, {5, 1, 1, 0, 1, 1, 1},
    };
    for (const Case& c : cases) {
        int k1 = c.k1, k2 = c.k2, k3 = c.k3;
        EXPECT_EQ(prg->ValidateKeys(k1, k2, k3), c.valid) << c.k1 << "," << c.k2 << "," << c.k3;
        EXPECT_EQ(k1, c.r1);
        EXPECT_EQ(k2, c.r2);
        EXPECT_EQ(k3, c.r3);
        int k3Only = c.k3;
        // ValidateK3 applies the same rule to K3 alone against the count 2.
        EXPECT_EQ(prg->ValidateK3(k3Only), c.k3 >= 0 && c.k3 < 2 ? 1 : 0);
        EXPECT_EQ(k3Only, c.r3);
    }
    delete prg;
}

// GetSpec reports one error per failure, with the command name as argument 0 and the keys as the
// remaining arguments, and binds nothing when it fails.
TEST_F(PrgSchemaTest, GetSpecReportsMissingBlockInvalidKeysAndOutOfBlock) {
    Load(R"(<Schema>
  <DataID Name="2">
    <Dictionary Name="SMALL">
      <PRG Name="02-03" K1="2" K1S="1" K1BaseIndex="-5"><Byte/></PRG>
      <PRG Name="02-04" K1="2" K1S="1"/>
      <PRG Name="02-01" K1="10" K1S="4" Size="4"><Byte/></PRG>
    </Dictionary>
  </DataID>
  <DataID Name="7">
    <Dictionary Name="WORD"><PRG Name="02-02" K1="2" K1S="2" Size="3"><Word/></PRG></Dictionary>
  </DataID>
</Schema>)");
    // Block lengths come from the command sizes: 2 (02-03) + 2 (02-04) + 4 (02-01, its explicit
    // Size) = 8, and 3 for descriptor 7.
    ASSERT_EQ(Item(2)->GetBlock(0)->GetLength(), 8);
    ASSERT_EQ(Item(7)->GetBlock(0)->GetLength(), 3);
    CPRG* prg = Prg(2, L"02-01");
    // Unbinding the block first makes the null-block error the one reported, and it carries the
    // unreduced keys 1,2,3.
    prg->SetBlock(nullptr);
    EXPECT_EQ(prg->GetSpec(1, 2, 3), nullptr);
    EXPECT_EQ(ErrorKey(), L"IDS_PKG_ARG_NULL_BLOCK");
    EXPECT_EQ(ErrorKeys(), (std::vector<long long>{1, 2, 3}));
    EXPECT_EQ(CError::Instance()->GetErrorArgs()[0].s, L"02-01");

    struct Case {
        int item;
        const wchar_t* name;
        int k1, k2, k3;
        const wchar_t* error;
        std::vector<long long> keys;
    };
    // 02-01 starts at offset 4 with stride 4, so K1 = 1 would start at byte 8, which is the
    // block's length. 02-02's word for K1 = 1 covers bytes 2 and 3 of a 3-byte block. A base index
    // of -5 puts K1 = 0 five bytes before the data.
    const Case cases[] = {
        // K1 count is reported reduced to 0.
        {2, L"02-01", 10, 0, 0, L"IDS_PKG_ARG_INVALID_KEYS", {0, 0, 0}},
        {2, L"02-01", 0, 1, 0, L"IDS_PKG_ARG_INVALID_KEYS", {0, 0, 0}},
        {2, L"02-01", -1, 0, 0, L"IDS_PKG_ARG_INVALID_KEYS", {-1, 0, 0}},
        // The layout reaches past the memory block: refused, never addressed.
        {2, L"02-01", 1, 0, 0, L"IDS_PKG_ARG_SPEC_OUT_OF_BLOCK", {1, 0, 0}},
        {2, L"02-01", 9, 0, 0, L"IDS_PKG_ARG_SPEC_OUT_OF_BLOCK", {9, 0, 0}},
        // A word whose second byte would follow the block's last byte.
        {7, L"02-02", 1, 0, 0, L"IDS_PKG_ARG_SPEC_OUT_OF_BLOCK", {1, 0, 0}},
        // A base index that moves the key in front of the data.
        {2, L"02-03", 0, 0, 0, L"IDS_PKG_ARG_SPEC_OUT_OF_BLOCK", {0, 0, 0}},
        // A command without specs has no spec and reports nothing.
        {2, L"02-04", 0, 0, 0, L"", {}},
    };
    for (const Case& c : cases) {
        CError::Instance()->SetError(0);
        // Prg rebinds the block each time, so the unbinding done for the null-block check does not
        // affect these cases.
        CMemSpec* spec = Prg(c.item, c.name)->GetSpec(c.k1, c.k2, c.k3);
        EXPECT_EQ(spec, nullptr) << KtsNarrow(c.name) << " " << c.k1;
        EXPECT_EQ(ErrorKey(), c.error) << KtsNarrow(c.name) << " " << c.k1;
        EXPECT_EQ(ErrorKeys(), c.keys) << KtsNarrow(c.name) << " " << c.k1;
    }
    CError::Instance()->SetError(0);
    // K1 = 0 of 02-02 covers bytes 0 and 1 and fits within the 3 bytes.
    EXPECT_NE(Prg(7, L"02-02")->GetSpec(0, 0, 0), nullptr);
    // A spec refused after it was bound elsewhere is unbound.
    CMemSpec* spec = Prg(2, L"02-01")->GetSpec(0, 0, 0);
    ASSERT_NE(spec, nullptr);
    EXPECT_TRUE(spec->IsBound());
    EXPECT_EQ(Prg(2, L"02-01")->GetSpec(5, 0, 0), nullptr);
    EXPECT_FALSE(spec->IsBound());
}

// GetSpecForK3 prefers the spec keyed exactly by K3, falls back to the unnamed spec, and returns
// null for K3 outside [0, count).
TEST(PrgTest, SpecForK3) {
    CPRG prg(L"PRG", L"10-01");
    prg.Add(L"K3", L"4");
    CMemSpec* any = Spec(L"");
    CMemSpec* two = Spec(L"2");
    prg.Add(any);
    prg.Add(two);
    const std::pair<int, CMemSpec*> cases[] = {{-1, nullptr}, {0, any}, {1, any},
                                               {2, two},      {3, any}, {4, nullptr}};
    for (const auto& [k3, expected] : cases)
        EXPECT_EQ(prg.GetSpecForK3(k3), expected) << k3;

    CPRG single(L"PRG", L"10-02");
    single.Add(L"K3", L"3");
    CMemSpec* zero = Spec(L"0");
    single.Add(zero);
    // A lone spec keyed 0 serves every valid K3 (here 2 of count 3). A lone spec keyed 5 serves
    // none.
    EXPECT_EQ(single.GetSpecForK3(2), zero);
    CPRG other(L"PRG", L"10-03");
    other.Add(L"K3", L"3");
    other.Add(Spec(L"5"));
    EXPECT_EQ(other.GetSpecForK3(1), nullptr);
    // LookupSpec also validates K1 and K2, so the same K3 fails when K1 reaches its default count
    // of 1.
    EXPECT_EQ(other.LookupSpec(0, 0, 1), nullptr);
    EXPECT_EQ(prg.LookupSpec(0, 0, 2), two);
    EXPECT_EQ(prg.LookupSpec(1, 0, 2), nullptr); // K1 count 1
}

// The change state moves 0 to 1 on event 1 and 1 to 3 on event 2. State 3 stays under further 1s
// and 2s. Event 2 from state 0 and event 1 from state 1 change nothing, and any other value (0, 5,
// -1) resets to 0.
TEST(PrgTest, ChangeStateTransitions) {
    struct Case {
        std::vector<int> events;
        int state;
    };
    const std::vector<Case> cases = {
        {{}, 0},        {{1}, 1},    {{2}, 0},       {{1, 2}, 3}, {{1, 2, 1}, 3},  {{1, 2, 2}, 3},
        {{1, 2, 0}, 0}, {{1, 5}, 0}, {{1, 1, 2}, 3}, {{2, 1}, 1}, {{1, 2, -1}, 0},
    };
    for (const Case& c : cases) {
        CPRG prg(L"PRG", L"10-01");
        for (int event : c.events)
            prg.SetChangeState(event);
        EXPECT_EQ(prg.GetChangeState(), c.state) << ::testing::PrintToString(c.events);
    }
}

// Each variant changes how caller keys map to stored keys or specs. 03-00 takes the first 5 bytes,
// so every variant starts at offset 5 or later.
TEST_F(PrgSchemaTest, VariantsChooseTheirSpecs) {
    Load(R"(<Schema>
  <DataID Name="3">
    <Dictionary Name="VAR">
      <PRG Name="03-00" Size="5"><Byte/></PRG>
      <PRGKey23Swap Name="12-02" K1="1" K2="4" K3="2" K2S="3">
        <Word Name="0" Ofs="0"/><Byte Name="1" Ofs="2"/>
      </PRGKey23Swap>
      <PRGModKey Name="14-11" K1="3" K1S="2" ReserveSize="2" K1Plus="1"><Word/></PRGModKey>
      <PRGAlias Name="15-03" Size="3" K3S="1">
        <Attr Alias="15-03-01"/><Attr Alias="15-03-02"/><Attr Alias="15-03-03"/>
        <Byte Name="0"/><Byte Name="1"/><Byte Name="2"/>
      </PRGAlias>
    </Dictionary>
  </DataID>
</Schema>)");
    // Key swap: the caller's K2 is checked against the K3 count.
    CPRG* swap = Prg(3, L"12-02");
    ASSERT_NE(swap, nullptr);
    // The swap command has K3 count 2, so the caller's K2 = 3 is out of range, and the error
    // reports stored keys, where the reduced value 3-2 = 1 appears as K3.
    EXPECT_EQ(swap->GetSpec(0, 3, 0), nullptr);
    EXPECT_EQ(ErrorKey(), L"IDS_PKG_ARG_INVALID_KEYS");
    // Reported in the stored order: the caller's K2 of 3 is the stored K3.
    EXPECT_EQ(ErrorKeys(), (std::vector<long long>{0, 0, 1}));
    CError::Instance()->SetError(0);
    CMemSpec* spec = nullptr;
    // Caller (0,1,3) is stored as K2 = 3 with stride 3 and K3 = 1, which picks spec 1 at Ofs 2: 5
    // + 9 + 2. Caller (0,0,2) picks spec 0 at 5 + 6.
    EXPECT_EQ(ValueOffset(swap, 0, 1, 3, &spec), 5 + 3 * 3 + 2);
    EXPECT_EQ(spec, swap->FindSpec(1));
    EXPECT_EQ(ValueOffset(swap, 0, 0, 2, &spec), 5 + 2 * 3);
    EXPECT_EQ(spec, swap->FindSpec(0));
    EXPECT_EQ(swap->LookupSpec(0, 1, 3), swap->FindSpec(1));
    int n1 = 0, n2 = 0, n3 = 0;
    // GetKeyRange reports the counts in caller order, so the stored K2 count 4 and K3 count 2 come
    // back swapped, as 1, 2, 4.
    swap->GetKeyRange(n1, n2, n3);
    EXPECT_EQ(std::vector<int>({n1, n2, n3}), std::vector<int>({1, 2, 4}));

    // Modified keys: validated first, then moved by K1Plus.
    CPRG* mod = Prg(3, L"14-11");
    const int modBase = mod->GetProperty(3);
    // Size is 3*2 + reserve 2 = 8. K1Plus shifts each valid K1 one record on: K1 = 0 lands at +2
    // and K1 = 2 at +6. K1 = 3 is rejected before the shift.
    EXPECT_EQ(mod->GetProperty(1), 8);
    EXPECT_EQ(ValueOffset(mod, 0, 0, 0), modBase + 2);
    EXPECT_EQ(ValueOffset(mod, 2, 0, 0), modBase + 6);
    EXPECT_EQ(ValueOffset(mod, 3, 0, 0), -1);
    EXPECT_EQ(ErrorKey(), L"IDS_PKG_ARG_INVALID_KEYS");
    CError::Instance()->SetError(0);

    // Alias: the dictionary's lookup of a sub-name selects the alias index,
    // which picks the spec and the element.
    CDictionary* dictionary = Item(3)->GetDictionary();
    const struct {
        const wchar_t* name;
        int index;
    } aliases[] = {{L"15-03-03", 2}, {L"15-03-01", 0}, {L"15-03-02", 1}};
    for (const auto& a : aliases) {
        // FindPRG with a sub-name returns the alias command with property 14 set to that name's
        // index. The index picks the spec of the same key and, with K3S 1, the byte at offset
        // index.
        CPRG* alias = dictionary->FindPRG(a.name);
        ASSERT_NE(alias, nullptr);
        alias->SetBlock(Item(3)->GetBlock(0));
        EXPECT_EQ(alias->GetProperty(14), a.index);
        EXPECT_EQ(ValueOffset(alias, 0, 0, 0, &spec), alias->GetProperty(3) + a.index);
        EXPECT_EQ(spec, alias->FindSpec(a.index));
    }
    // A sub-name that is not among the aliases finds no command.
    EXPECT_EQ(dictionary->FindPRG(L"15-03-04"), nullptr);
}

// 04-00 puts the combinations at offset 3 or later. 20-01 splits K3 between its members, 20-02
// splits K1 by K1Block2 and 20-03 is a login-mode combination.
const char kComboSchema[] = R"(<Schema>
  <DataID Name="4">
    <Dictionary Name="COMBO">
      <PRG Name="04-00" Size="3"><Byte/></PRG>
      <PRGCombo Name="20-01" K3="5">
        <PRG Name="20-01-01" K3="2" K3S="1"><Byte/></PRG>
        <PRG Name="20-01-02" K3="3" K3S="1"><Byte/></PRG>
      </PRGCombo>
      <PRGCombo Name="20-02" K1="16" K1Block2="8">
        <PRG Name="20-02-01" K1="8" K1S="1" K1Block2="8"><Byte/></PRG>
        <PRG Name="20-02-02" K1="8" K1S="1" K1Block2="8"><Byte/></PRG>
      </PRGCombo>
      <PRGCombo Name="20-03" K1="1" K2="3" K3="2" LoginMode="1">
        <PRG Name="20-03-01" K2="3" K2S="1"><Byte/></PRG>
        <PRG Name="20-03-02" K2="3" K2S="2"><Word/></PRG>
      </PRGCombo>
    </Dictionary>
  </DataID>
</Schema>)";

TEST_F(PrgSchemaTest, ComboMembersServeTheirKeys) {
    Load(kComboSchema);
    CPRGCombo* combo = dynamic_cast<CPRGCombo*>(Prg(4, L"20-01"));
    ASSERT_NE(combo, nullptr);
    // The combination starts after 04-00's 3 bytes. Its size is its members' 2+3 bytes.
    ASSERT_EQ(combo->GetProperty(3), 3);
    EXPECT_EQ(combo->GetProperty(1), 5);
    // K3 = 4 is the second member's K3 = 2.
    CMemSpec* spec = nullptr;
    // K3 = 4 is past the first member's 2 values, so it goes to the second member as 4-2 = 2, at 3
    // + 2 (first member) + 2.
    EXPECT_EQ(ValueOffset(combo, 0, 0, 4, &spec), 3 + 2 + 2);
    EXPECT_EQ(spec, combo->GetMember(1)->FindSpec(-1));
    EXPECT_EQ(ValueOffset(combo, 0, 0, 1, &spec), 3 + 1);
    EXPECT_EQ(spec, combo->GetMember(0)->FindSpec(-1));
    EXPECT_EQ(combo->GetSpecForK3(4), combo->GetMember(1)->FindSpec(-1));
    EXPECT_EQ(combo->GetSpecForK3(5), nullptr);
    // K3 = 5 matches no member, so the address fails as invalid keys.
    EXPECT_EQ(ValueOffset(combo, 0, 0, 5), -1);
    EXPECT_EQ(ErrorKey(), L"IDS_PKG_ARG_INVALID_KEYS");
    CError::Instance()->SetError(0);
    // Locations are relative to the combination's data.
    tagPRGLocation location;
    // The location is relative to the combination's data (offset 2, member 1 starts at 2) and is
    // given as an element index 2 of width 1.
    ASSERT_EQ(combo->GetLocation(nullptr, 0, 0, 4, location), 1);
    EXPECT_EQ(location.offset, 2);
    EXPECT_EQ(location.index, 2);
    EXPECT_EQ(location.width, 1);
    CMemSpec* located = combo->GetMember(1)->FindSpec(-1);
    // Locate binds the spec against the block from the location, giving block position 3 + 2 + 2 =
    // 7.
    ASSERT_EQ(combo->Locate(Item(4)->GetBlock(0), located, location), 1);
    long long position = 0;
    ASSERT_TRUE(located->GetPositionOffset(position));
    EXPECT_EQ(position, 3 + 2 + 2);

    // K1Block2: K1 = 10 is the first such member's K1 = 2; K1 = 3 lies below
    // the block and goes to the first member whose range holds it.
    CPRGCombo* blocks = dynamic_cast<CPRGCombo*>(Prg(4, L"20-02"));
    const int base = blocks->GetProperty(3);
    // Traced: K1 = 10 goes to the first member as 10-8 = 2, which is base + 2. K1 = 3 also goes to
    // the first member unshifted, which is base + 3.
    EXPECT_EQ(ValueOffset(blocks, 10, 0, 0), base + 2);
    EXPECT_EQ(ValueOffset(blocks, 3, 0, 0), base + 3);
}

// ChooseMember returns the member that serves the keys and writes that member's own keys to m1 to
// m3. The -9 seeds make it visible when a key is not written.
TEST(PrgTest, ComboMemberChoiceRules) {
    struct Case {
        const char* what;
        Attributes own;
        std::vector<Attributes> members;
        int k1, k2, k3;
        int member; // -1 for none
        int m1, m2, m3;
    };
    const Attributes wide = {{L"K1", L"20"}, {L"K2", L"4"}, {L"K3", L"8"}};
    // Each case's attributes are the wide key counts plus the block attributes under test, so only
    // the block rules differ between cases.
    auto with = [&](Attributes extra) {
        Attributes all = wide;
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    };
    // Three members with different K1/K3 block splits, used by the K1K3Block cases.
    const std::vector<Attributes> plane = {
        with({{L"K3Block", L"3"}, {L"K3Block2", L"4"}, {L"K1K3Block", L"5"}}),
        with({{L"K1Block", L"5"}, {L"K1K3Block", L"3"}}),
        with({{L"K1Block", L"5"}, {L"K3Block", L"3"}, {L"K3Block2", L"4"}}),
    };
    // Traced examples: K1Block2 8 sends (10,1,2) to member 0 as (2,1,2). K1K3Block sends (6,0,4)
    // to member 2 as (6-5, 0, 4-3) = (1,0,1). K1Block sends (3,2,5) to member 1 as (0,2,5). The
    // ranges rule sends K3 = 4 past member 0's 2 values to member 1 as 2, and K3 = 6 beyond 2+3 to
    // none.
    const std::vector<Case> cases = {
        {"K1Block2",
         with({{L"K1Block2", L"8"}}),
         {with({{L"K1Block2", L"8"}}), with({{L"K1Block2", L"8"}})},
         10,
         1,
         2,
         0,
         2,
         1,
         2},
        {"K1K3Block b3", with({{L"K1K3Block", L"1"}}), plane, 2, 0, 3, 0, 2, 0, 0},
        {"K1K3Block b3b", with({{L"K1K3Block", L"1"}}), plane, 2, 0, 4, 0, 2, 0, 1},
        {"K1K3Block skip", with({{L"K1K3Block", L"1"}}), plane, 6, 0, 4, 2, 1, 0, 1},
        {"K1K3Block b1", with({{L"K1K3Block", L"1"}}), plane, 6, 1, 1, 1, 1, 1, 1},
        {"K1K3Block b1 b3", with({{L"K1K3Block", L"1"}}), plane, 6, 0, 3, 2, 1, 0, 0},
        {"K1Block",
         with({{L"K1Block", L"3"}}),
         {with({{L"K1Block", L"2"}}), with({{L"K1Block", L"3"}})},
         3,
         2,
         5,
         1,
         0,
         2,
         5},
        {"K3Block",
         with({{L"K3Block", L"2"}}),
         {with({}), with({{L"K3Block", L"2"}})},
         4,
         1,
         2,
         1,
         4,
         1,
         0},
        {"K3Block2",
         with({{L"K3Block2", L"6"}}),
         {with({}), with({{L"K3Block2", L"6"}})},
         4,
         1,
         6,
         1,
         4,
         1,
         0},
        {"K1K3Block3",
         with({{L"K1K3Block3", L"1"}}),
         {with({{L"K1Block", L"2"}, {L"K3Block", L"2"}}),
          with({{L"K1Block", L"4"}, {L"K3Block", L"4"}, {L"K1Minus", L"2"}, {L"K3Minus", L"2"}})},
         3,
         1,
         3,
         1,
         1,
         1,
         1},
        {"K1K3Block3 first",
         with({{L"K1K3Block3", L"1"}}),
         {with({{L"K1Block", L"2"}, {L"K3Block", L"2"}}),
          with({{L"K1Block", L"4"}, {L"K3Block", L"4"}, {L"K1Minus", L"2"}, {L"K3Minus", L"2"}})},
         1,
         0,
         1,
         0,
         1,
         0,
         1},
        {"ranges", wide, {{{L"K3", L"2"}}, {{L"K3", L"3"}}}, 0, 0, 4, 1, 0, 0, 2},
        {"ranges none", wide, {{{L"K3", L"2"}}, {{L"K3", L"3"}}}, 0, 0, 6, -1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        CPRGCombo* combo = MakePRG<CPRGCombo>(L"20-09", c.own);
        for (const Attributes& member : c.members)
            combo->Add(MakePRG(L"20-09-01", member));
        int m1 = -9, m2 = -9, m3 = -9;
        CPRG* chosen = combo->ChooseMember(c.k1, c.k2, c.k3, m1, m2, m3);
        EXPECT_EQ(chosen, c.member < 0 ? nullptr : combo->GetMember(c.member)) << c.what;
        if (chosen) {
            EXPECT_EQ(m1, c.m1) << c.what;
            EXPECT_EQ(m2, c.m2) << c.what;
            EXPECT_EQ(m3, c.m3) << c.what;
        }
        delete combo;
    }
}

// Raw byte access to a command's data: whole reads and writes, per-K1 records, copies between the
// saved and current images, and failures that must leave the image untouched.
TEST_F(PrgSchemaTest, RawDataOperations) {
    Load(R"(<Schema>
  <DataID Name="5" MaxBlock="2">
    <Dictionary Name="RAW">
      <PRG Name="05-00" Size="1"><Byte/></PRG>
      <PRG Name="05-01" K1="3" K1S="2"><Word/></PRG>
    </Dictionary>
  </DataID>
</Schema>)");
    std::vector<uint8_t>& image = Image(5);
    // MaxBlock 2 gives two blocks of 1 + 6 = 7 bytes each, 14 bytes in all. Each byte is seeded
    // with its own index, so the bytes read show where they came from.
    ASSERT_EQ(image.size(), 14u);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(i);
    CPRG* prg = Prg(5, L"05-01", 1);
    // Bound to block 1, the command's data starts at the block start 7 plus its offset 1, which is
    // byte 8.
    EXPECT_EQ(prg->GetData(), image.data() + 7 + 1);
    uint8_t data[6] = {};
    EXPECT_EQ(prg->ReadData(data), 6);
    EXPECT_EQ(std::vector<uint8_t>(data, data + 6), (std::vector<uint8_t>{8, 9, 10, 11, 12, 13}));
    uint8_t record[2] = {};
    // Record 2 of stride 2 lies at data + 4, which is image bytes 12 and 13.
    EXPECT_EQ(prg->ReadKeyRecord(2, record), 2);
    EXPECT_EQ(std::vector<uint8_t>(record, record + 2), (std::vector<uint8_t>{12, 13}));
    uint8_t write[2] = {0xAA, 0xBB};
    // Record 1 is written to data + 2, which is image bytes 10 and 11.
    EXPECT_EQ(prg->WriteKeyRecord(1, write), 2);
    EXPECT_EQ(image[10], 0xAA);
    EXPECT_EQ(image[11], 0xBB);
    uint8_t all[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(prg->WriteData(all), 6);
    EXPECT_EQ(std::vector<uint8_t>(image.begin() + 8, image.end()),
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(image[7], 7); // the command before is untouched

    // The K1 record copy between the saved and the current image, as the
    // reset of slot data does it.
    Item(5)->GetSavedImage().Bytes().assign(14, 0x55);
    // Image mode 1 makes GetData point into the saved image and mode 0 into the current one. Both
    // pointers are taken so that CopyKeyRecord can move a record between the images.
    Item(5)->SetImageMode(1);
    const uint8_t* saved = prg->GetData();
    Item(5)->SetImageMode(0);
    uint8_t* current = prg->GetData();
    ASSERT_NE(saved, current);
    // Only record 1, bytes 10 and 11, gets the saved 0x55 values. The rest of the current data
    // keeps what WriteData stored.
    EXPECT_EQ(prg->CopyKeyRecord(1, saved, current), 2);
    EXPECT_EQ(std::vector<uint8_t>(image.begin() + 8, image.end()),
              (std::vector<uint8_t>{1, 2, 0x55, 0x55, 5, 6}));

    // Failures.
    CPRG* unbound = Prg(5, L"05-00");
    unbound->SetBlock(nullptr);
    // A missing block is checked before null buffers. K1 equal to the count 3, or negative, fails
    // as invalid keys. A null source in CopyKeyRecord counts as an invalid parameter.
    const std::vector<std::pair<const char*, std::function<int()>>> calls = {
        {"read without block", [&] { return unbound->ReadData(data); }},
        {"write without block", [&] { return unbound->WriteData(data); }},
        {"record without block", [&] { return unbound->ReadKeyRecord(0, data); }},
        {"write record without block", [&] { return unbound->WriteKeyRecord(0, data); }},
        {"write null", [&] { return prg->WriteData(nullptr); }},
        {"write record null", [&] { return prg->WriteKeyRecord(0, nullptr); }},
        {"read null", [&] { return prg->ReadData(nullptr); }},
        {"record k1 = count", [&] { return prg->ReadKeyRecord(3, record); }},
        {"record k1 < 0", [&] { return prg->WriteKeyRecord(-1, record); }},
        {"copy record k1 = count", [&] { return prg->CopyKeyRecord(3, saved, current); }},
        {"copy record null", [&] { return prg->CopyKeyRecord(0, nullptr, current); }},
    };
    const wchar_t* const errors[] = {
        L"IDS_PKG_ARG_NULL_BLOCK",    L"IDS_PKG_ARG_NULL_BLOCK",    L"IDS_PKG_ARG_NULL_BLOCK",
        L"IDS_PKG_ARG_NULL_BLOCK",    L"IDS_GEN_INVALID_PARAMETER", L"IDS_GEN_INVALID_PARAMETER",
        L"IDS_GEN_INVALID_PARAMETER", L"IDS_PKG_ARG_INVALID_KEYS",  L"IDS_PKG_ARG_INVALID_KEYS",
        L"IDS_PKG_ARG_INVALID_KEYS",  L"IDS_GEN_INVALID_PARAMETER"};
    const std::vector<uint8_t> before = image;
    for (size_t i = 0; i < calls.size(); ++i) {
        CError::Instance()->SetError(0);
        EXPECT_EQ(calls[i].second(), 0) << calls[i].first;
        EXPECT_EQ(ErrorKey(), errors[i]) << calls[i].first;
    }
    // Every refused call must leave the image exactly as it was.
    EXPECT_EQ(image, before);
    CError::Instance()->SetError(0);
    EXPECT_EQ(unbound->ReadData(data), 0);
    // With no block, the error carries -1 for each key because ReadData has no keys of its own.
    EXPECT_EQ(ErrorKeys(), (std::vector<long long>{-1, -1, -1}));
    EXPECT_EQ(unbound->GetData(), nullptr);
}

// With property 18 set, writes go to the secondary buffer and specs bind to it, while reads still
// come from the block.
TEST_F(PrgSchemaTest, SecondaryBufferTakesWritesAndPositions) {
    Load(R"(<Schema>
  <DataID Name="6">
    <Dictionary Name="LINK">
      <PRG Name="06-00" Size="2"><Byte/></PRG>
      <PRG Name="51-01" K1="2" K1S="1" BalticLink="1"><Byte/></PRG>
    </Dictionary>
  </DataID>
</Schema>)");
    CPRG* prg = Prg(6, L"51-01");
    ASSERT_NE(prg->GetSecondaryData(), nullptr);
    std::vector<uint8_t>& image = Image(6);
    uint8_t bytes[2] = {7, 8};
    prg->SetProperty(18, 1);
    EXPECT_EQ(prg->WriteData(bytes), 2);
    // Four zero bytes: 06-00's 2 bytes and the command's 2, untouched by the redirected write.
    EXPECT_EQ(image, (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(prg->GetSecondaryData()[1], 8);
    // In the secondary buffer, K1 = 1 sits at position 1. After the flag is cleared, the same key
    // is back in the block at 2 + 1 = 3.
    CMemSpec* spec = prg->GetSpec(1, 0, 0);
    ASSERT_NE(spec, nullptr);
    EXPECT_EQ(spec->GetBoundsBegin(), prg->GetSecondaryData());
    long long position = 0;
    ASSERT_TRUE(spec->GetPositionOffset(position));
    EXPECT_EQ(position, 1);
    // Reading stays with the block.
    uint8_t read[2] = {9, 9};
    EXPECT_EQ(prg->ReadData(read), 2);
    EXPECT_EQ(read[0], 0);
    prg->SetProperty(18, 0);
    spec = prg->GetSpec(1, 0, 0);
    ASSERT_TRUE(spec->GetPositionOffset(position));
    EXPECT_EQ(spec->GetBoundsBegin(), Item(6)->GetBlock(0)->GetStart());
    EXPECT_EQ(position, 3);

    // Secondary copies: from the other's secondary buffer or its block.
    CPRG* other = MakePRG(L"51-01", {{L"K1", L"2"}, {L"K1S", L"1"}, {L"BalticLink", L"1"}});
    other->CalculateSize();
    // `other` has its own secondary buffer and, once bound at offset 2, reads its block data from
    // image byte 2.
    other->GetSecondaryData()[0] = 4;
    image[2] = 5;
    other->SetBlock(Item(6)->GetBlock(0));
    other->SetProperty(3, 2);
    // Flag 0 copies from the other command's secondary buffer, giving 4. Flag 1 copies from its
    // block data, giving 5.
    EXPECT_EQ(prg->CopySecondaryFrom(other, 0), 1);
    EXPECT_EQ(prg->GetSecondaryData()[0], 4);
    EXPECT_EQ(prg->CopySecondaryFrom(other, 1), 1);
    EXPECT_EQ(prg->GetSecondaryData()[0], 5);
    CPRG* plain = MakePRG(L"51-01", {{L"K1", L"2"}, {L"K1S", L"1"}});
    plain->CalculateSize();
    // A source without a secondary buffer, or no source at all, copies nothing and returns 0.
    EXPECT_EQ(prg->CopySecondaryFrom(plain, 0), 0);
    EXPECT_EQ(prg->CopySecondaryFrom(nullptr, 0), 0);
    delete other;
    delete plain;
}

// The same command names in three layouts: "NEW" uses bytes where "OLD" uses words, "OLD" is not
// in Intel format, and "SAME" matches "NEW" for 08-02. 08-03 holds a byte in NEW and text in OLD.
const char kCopySchema[] = R"(<Schema>
  <DataID Name="8">
    <Dictionary Name="NEW">
      <PRG Name="08-01" K1="3" K1S="1"><Byte/></PRG>
      <PRG Name="08-02" K1="3" K1S="2" K1LesNoConvertIndex="1"><Word/></PRG>
      <PRG Name="08-03" K1="2" K1S="1"><Byte/></PRG>
    </Dictionary>
  </DataID>
  <DataID Name="9" IntelFormat="no">
    <Dictionary Name="OLD">
      <PRG Name="08-01" K1="3" K1S="2"><Word/></PRG>
      <PRG Name="08-02" K1="3" K1S="2" K1LesNoConvertIndex="1"><Word/></PRG>
      <PRG Name="08-03" K1="2" K1S="2"><Ascii Size="2"/></PRG>
    </Dictionary>
  </DataID>
  <DataID Name="10">
    <Dictionary Name="SAME">
      <PRG Name="08-02" K1="3" K1S="2" K1LesNoConvertIndex="1"><Word/></PRG>
    </Dictionary>
  </DataID>
</Schema>)";

// CopyFrom chooses between a byte copy and a value-by-value conversion, depending on the layout
// and byte order of the two commands.
TEST_F(PrgSchemaTest, CopyFromConvertsValuesWhereBytesWouldNotFit) {
    Load(kCopySchema);
    // Item 8 (little-endian): 08-01 at 0..2, 08-02 at 3..8, 08-03 at 9..10.
    // Item 9 (big-endian):    08-01 at 0..5, 08-02 at 6..11, 08-03 at 12..15.
    Image(9) = {0, 5, 0, 6, 0, 7, 1, 2, 3, 4, 5, 6, 'a', 'b', 'c', 'd'};
    Image(10) = {1, 2, 3, 4, 5, 6};
    struct Case {
        const char* what;
        int from;
        const wchar_t* name;
        int flag;
        int result;
        std::vector<uint8_t> image; // item 8 afterwards
    };
    // Traced: the OLD words 0x0005, 0x0006 and 0x0007 become the bytes 5, 6 and 7. For the
    // byte-order case, records 1 and 2 of OLD 08-02 (3,4 and 5,6) are swapped into 4,3 and 6,5,
    // and record 0 below K1LesNoConvertIndex 1 stays 0.
    const std::vector<Case> cases = {
        // Bytes against words: value by value, through the codecs.
        {"layout differs", 9, L"08-01", 0, 1, {5, 6, 7, 0, 0, 0, 0, 0, 0, 0, 0}},
        // Same layout, other byte order: values, from K1LesNoConvertIndex on.
        {"byte order differs", 9, L"08-02", 0, 1, {0, 0, 0, 0, 0, 4, 3, 6, 5, 0, 0}},
        // Same layout and byte order: the bytes.
        {"compatible", 10, L"08-02", 0, 1, {0, 0, 0, 1, 2, 3, 4, 5, 6, 0, 0}},
        // A conversion between models keeps the K1 records below the index.
        {"compatible, conversion", 10, L"08-02", 1, 1, {0, 0, 0, 0, 0, 3, 4, 5, 6, 0, 0}},
        // A number cannot take a text: nothing, and no error left.
        {"kinds differ", 9, L"08-03", 0, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        Image(8).assign(11, 0);
        CPRG* target = Prg(8, c.name);
        CPRG* source = Prg(c.from, c.name);
        // Every case, the refused text-to-number one included, must leave no error.
        EXPECT_EQ(target->CopyFrom(source, c.flag), c.result) << c.what;
        EXPECT_EQ(Image(8), c.image) << c.what;
        EXPECT_EQ(ErrorKey(), L"") << c.what;
    }
    // Compatibility and the conversion test.
    EXPECT_EQ(Prg(8, L"08-02")->IsCompatible(Prg(10, L"08-02"), 0), 1);
    // With flag 1, word specs count as incompatible even between identical layouts, which is why
    // the flagged copy above leaves the K1 records below the index untouched.
    EXPECT_EQ(Prg(8, L"08-02")->IsCompatible(Prg(10, L"08-02"), 1), 0); // words need conversion
    EXPECT_EQ(Prg(8, L"08-01")->IsCompatible(Prg(9, L"08-01"), 0), 0);
    // Conversion needs only convertible values, so bytes from words pass. A number spec from an
    // Ascii spec does not, and a null source fails.
    EXPECT_EQ(Prg(8, L"08-01")->CanConvertFrom(Prg(9, L"08-01")), 1);
    EXPECT_EQ(Prg(8, L"08-03")->CanConvertFrom(Prg(9, L"08-03")), 0);
    EXPECT_EQ(Prg(8, L"08-03")->CanConvertFrom(nullptr), 0);
    EXPECT_EQ(Prg(8, L"08-01")->CopyFrom(nullptr, 0), 0);

    // Equality over the smaller Size.
    Image(8).assign(11, 0);
    Image(10) = {0, 0, 0, 0, 0, 0};
    CPRG* mine = Prg(8, L"08-02");
    CPRG* same = Prg(10, L"08-02");
    // IsEqual compares only the smaller Size of the two commands and works on bound data.
    // IsDifferent returns its opposite.
    EXPECT_EQ(mine->IsEqual(same), 1);
    EXPECT_EQ(mine->IsDifferent(same), 0);
    Image(10)[5] = 1;
    EXPECT_EQ(mine->IsEqual(same), 0);
    EXPECT_EQ(mine->IsDifferent(same), 1);
    // Setting mine's byte 5 (image 3 + 5) to 1 matches same's byte 5 again, so the commands
    // compare equal once more.
    Image(8)[3 + 5] = 1;
    EXPECT_EQ(mine->IsEqual(same), 1);
    // Against 08-01 (3 bytes) only the first 3 bytes of 08-02 count.
    EXPECT_EQ(mine->IsEqual(Prg(8, L"08-01")), 1);
    // Image byte 2 is the last byte of 08-01 and is compared against byte 2 of 08-02, which is
    // image byte 5.
    Image(8)[2] = 9;
    EXPECT_EQ(mine->IsEqual(Prg(8, L"08-01")), 0);
    same->SetBlock(nullptr);
    // A command without a block, or a null one, never compares equal.
    EXPECT_EQ(mine->IsEqual(same), 0);
    EXPECT_EQ(mine->IsEqual(nullptr), 0);
}

// IsCompatible with flag 0 compares only the layout. Changing Size, a key count or stride, or
// SpecMod breaks it. K4, K4S, Id, ReserveSize and K1BaseIndex do not. The result is the same in
// both directions.
TEST(PrgTest, CompatibilityComparesTheLayout) {
    const Attributes base = {{L"Size", L"12"}, {L"K1", L"3"},  {L"K2", L"2"}, {L"K3", L"1"},
                             {L"K1S", L"4"},   {L"K2S", L"2"}, {L"K3S", L"0"}};
    const std::pair<const wchar_t*, int> changes[] = {
        {L"Size", 0}, {L"K1", 0},          {L"K2", 0},          {L"K3", 0}, {L"K1S", 0},
        {L"K2S", 0},  {L"K3S", 0},         {L"SpecMod", 0},     {L"K4", 1}, {L"K4S", 1},
        {L"Id", 1},   {L"ReserveSize", 1}, {L"K1BaseIndex", 1},
    };
    CPRG* reference = MakePRG(L"10-01", base);
    for (const auto& [name, compatible] : changes) {
        CPRG* other = MakePRG(L"10-01", base);
        other->Add(name, L"7");
        EXPECT_EQ(reference->IsCompatible(other, 0), compatible) << KtsNarrow(name);
        EXPECT_EQ(other->IsCompatible(reference, 0), compatible) << KtsNarrow(name);
        delete other;
    }
    EXPECT_EQ(reference->IsCompatible(nullptr, 0), 0);
    reference->Add(new TByte(L"Byte", L""));
    CPRG* other = MakePRG(L"10-01", base);
    other->Add(new TWord(L"Word", L""));
    // With flag 1 the specs matter and the check is one-sided: a byte reference accepts a word
    // source, but not the other way round.
    EXPECT_EQ(reference->IsCompatible(other, 1), 1);
    EXPECT_EQ(other->IsCompatible(reference, 1), 0);
    delete other;
    delete reference;
}

// Login entries are copied by command number rather than by position, between combinations of
// different K2 counts.
TEST_F(PrgSchemaTest, LoginEntriesAreMatchedByCommandNumber) {
    Load(R"(<Schema>
  <DataID Name="12">
    <Dictionary Name="LOGIN-NEW">
      <PRGCombo Name="90-26" K1="1" K2="3" K3="2" LoginMode="1">
        <PRG Name="90-26-01" K2="3" K2S="1"><Byte/></PRG>
        <PRG Name="90-26-02" K2="3" K2S="2"><Word/></PRG>
      </PRGCombo>
    </Dictionary>
  </DataID>
  <DataID Name="13">
    <Dictionary Name="LOGIN-OLD">
      <PRGCombo Name="90-26" K1="1" K2="4" K3="2" LoginMode="1">
        <PRG Name="90-26-01" K2="4" K2S="1"><Byte/></PRG>
        <PRG Name="90-26-02" K2="4" K2S="2"><Word/></PRG>
      </PRGCombo>
    </Dictionary>
  </DataID>
</Schema>)");
    // This model: levels 0 0 0 for the commands 1001 1002 1003 (0x03E9 ...).
    // The other: levels 3 1 5 9 for the commands 1003 1001 9999 1002; only
    // its first three entries count (the smaller K2 count).
    Image(12) = {0, 0, 0, 0xE9, 0x03, 0xEA, 0x03, 0xEB, 0x03};
    Image(13) = {3, 1, 5, 9, 0xEB, 0x03, 0xE9, 0x03, 0x0F, 0x27, 0xEA, 0x03};
    CPRG* target = Prg(12, L"90-26");
    CPRG* source = Prg(13, L"90-26");
    // Source 1003 carries level 3 and 1001 carries level 1, so the target's 1001 gets 1 and its
    // 1003 gets 3. 1002 is the source's fourth entry, beyond the target's count of 3, so its level
    // 9 is not used and it stays 0. 9999 has no match.
    EXPECT_EQ(target->CopyLoginEntries(source), 1);
    EXPECT_EQ(Image(12), (std::vector<uint8_t>{1, 0, 3, 0xE9, 0x03, 0xEA, 0x03, 0xEB, 0x03}));
    EXPECT_EQ(ErrorKey(), L"");

    // The descriptor's conversion uses it for login tables.
    Image(12) = {0, 0, 0, 0xE9, 0x03, 0xEA, 0x03, 0xEB, 0x03};
    // ConvertFrom with flags 0 takes the login path for this table and gives the same bytes.
    Item(12)->ConvertFrom(Item(13), 0, 0, 0);
    EXPECT_EQ(Image(12), (std::vector<uint8_t>{1, 0, 3, 0xE9, 0x03, 0xEA, 0x03, 0xEB, 0x03}));

    // Only from a login table.
    source->SetProperty(21, 0);
    Image(12) = {0, 0, 0, 0xE9, 0x03, 0xEA, 0x03, 0xEB, 0x03};
    // With LoginMode (slot 21) cleared on the source, nothing is copied and the target's first
    // level stays 0.
    EXPECT_EQ(target->CopyLoginEntries(source), 0);
    EXPECT_EQ(Image(12)[0], 0);

    // The members' K1 records one after the other, and back at their places.
    CPRGCombo* combo = dynamic_cast<CPRGCombo*>(target);
    ASSERT_NE(combo, nullptr);
    // A combination's K1 record covers all its members' records for that K1: 3 level bytes + 3
    // words = 9. Reads and writes split the record back into each member's place.
    EXPECT_EQ(combo->GetKeyRecordSize(), 9);
    uint8_t record[9] = {};
    EXPECT_EQ(combo->ReadKeyRecord(0, record), 9);
    EXPECT_EQ(std::vector<uint8_t>(record, record + 9), Image(12));
    uint8_t next[9] = {7, 8, 9, 1, 2, 3, 4, 5, 6};
    EXPECT_EQ(combo->WriteKeyRecord(0, next), 9);
    EXPECT_EQ(Image(12), std::vector<uint8_t>(next, next + 9));
    std::vector<uint8_t> copy(9, 0);
    EXPECT_EQ(combo->CopyKeyRecord(0, Image(12).data(), copy.data()), 9);
    EXPECT_EQ(copy, Image(12));
    // The combination has K1 count 1, so record 1 is invalid.
    EXPECT_EQ(combo->ReadKeyRecord(1, record), 0);
    EXPECT_EQ(ErrorKey(), L"IDS_PKG_ARG_INVALID_KEYS");
}

// With ChangePadding, the bytes of each written record that follow its last non-zero byte become
// spaces. Records that were not written keep their zeros.
TEST_F(PrgSchemaTest, ChangePaddingRepadsTheWrittenRecords) {
    Load(R"(<Schema>
  <DataID Name="14">
    <Dictionary Name="NAMES">
      <PRG Name="15-02" K1="2" K1S="4" ChangePadding="1"><AsciiBlank Size="4"/></PRG>
      <PRG Name="15-12" K1="1" K1S="4"><AsciiBlank Size="4"/></PRG>
    </Dictionary>
  </DataID>
</Schema>)");
    std::vector<uint8_t>& image = Image(14);
    // Record 1 holds "CD" followed by zeros. It must survive the single-record write unchanged.
    image = {0, 0, 0, 0, 'C', 'D', 0, 0, 0, 0, 0, 0};
    CPRG* padded = Prg(14, L"15-02");
    uint8_t record[4] = {'X', 'Y', 0, 0};
    EXPECT_EQ(padded->WriteKeyRecord(0, record), 4);
    // Only the written K1 is re-padded.
    EXPECT_EQ(image, (std::vector<uint8_t>{'X', 'Y', ' ', ' ', 'C', 'D', 0, 0, 0, 0, 0, 0}));
    uint8_t both[8] = {'A', 0, 0, 0, 'E', 'F', 'G', 0};
    EXPECT_EQ(padded->WriteData(both), 8);
    // Both records are re-padded after a whole write: "A" and "EFG" get spaces.
    EXPECT_EQ(image, (std::vector<uint8_t>{'A', ' ', ' ', ' ', 'E', 'F', 'G', ' ', 0, 0, 0, 0}));
    // Without "ChangePadding" the bytes stay as written.
    uint8_t plain[4] = {'Q', 0, 0, 0};
    EXPECT_EQ(Prg(14, L"15-12")->WriteData(plain), 4);
    EXPECT_EQ(std::vector<uint8_t>(image.begin() + 8, image.end()),
              (std::vector<uint8_t>{'Q', 0, 0, 0}));
    EXPECT_EQ(ErrorKey(), L"");
}

// Encoding commands hand out encoded bytes on reads and decode on writes. The image keeps plain
// bytes throughout, and encoding starts at the first encoded value.
TEST_F(PrgSchemaTest, EncodingPassTransformsFromTheFirstEncodedValueOn) {
    Load(R"(<Schema>
  <DataID Name="15">
    <Dictionary Name="ENC">
      <PRGEncoding Name="10-05" K1="2" K1S="2"><DialData Size="2"/></PRGEncoding>
      <PRGEncoding Name="10-06" Size="4" K3="3">
        <Byte Name="0" Ofs="0"/><DialData Name="1" Ofs="1" Size="2"/><Byte Name="2" Ofs="3"/>
      </PRGEncoding>
      <PRGComboEncoding Name="90-02" K1="2" K3="3">
        <PRG Name="90-02-01" K1="2" K1S="2"><Ascii Size="2"/></PRG>
        <PRG Name="90-02-02" K1="2" K1S="1"><DialData Size="1"/></PRG>
        <PRG Name="90-02-03" K1="2" K1S="1"><Byte/></PRG>
      </PRGComboEncoding>
    </Dictionary>
  </DataID>
</Schema>)");
    std::vector<uint8_t>& image = Image(15);
    // 10-05 is 2*2 = 4 bytes, 10-06 has Size 4 and the combination's members take 2*2 + 2*1 + 2*1
    // = 8.
    ASSERT_EQ(image.size(), 4u + 4u + 8u);
    const std::vector<uint8_t> plain = {0x21, 0x0B, 0x43, 0x00, // 10-05
                                        1,    2,    3,    4,    // 10-06
                                        'A',  'B',  'C',  'D',  1, 2, 3, 4};
    // Each case starts from the same plain image, so each check is independent of the previous
    // one.
    image = plain;
    // Key bytes: 0x5A for the first byte of a value, 0x8F for the second.
    struct Case {
        const wchar_t* name;
        int offset;
        std::vector<uint8_t> encoded;
    };
    const Case cases[] = {
        {L"10-05", 0, {0x7B, 0x9A, 0x9D, 0x8F}},
        // Byte 0 comes before the first encoded value; byte 3 after it.
        {L"10-06", 4, {1, 0x5C, 0x92, 0x5E}},
        // Names are left alone; digits and the level after them are encoded.
        {L"90-02", 8, {'A', 'B', 'C', 'D', 0x5B, 0x5C, 0x5D, 0x5E}},
    };
    for (const Case& c : cases) {
        CPRG* prg = Prg(15, c.name);
        CBlock* block = prg->GetBlock();
        std::vector<uint8_t> buffer(c.encoded.size(), 0);
        // The read returns encoded bytes but must neither change the image nor leave the command
        // bound to another block.
        EXPECT_EQ(prg->ReadData(buffer.data()), static_cast<int>(buffer.size()));
        EXPECT_EQ(buffer, c.encoded) << KtsNarrow(c.name);
        EXPECT_EQ(image, plain) << KtsNarrow(c.name);
        EXPECT_EQ(prg->GetBlock(), block);
        // Writing decodes the caller's buffer in place and stores the plain bytes.
        image.assign(image.size(), 0);
        // The write decodes the caller's buffer in place, so the buffer and the stored bytes both
        // equal the plain slice afterwards.
        EXPECT_EQ(prg->WriteData(buffer.data()), static_cast<int>(buffer.size()));
        const std::vector<uint8_t> expected(plain.begin() + c.offset,
                                            plain.begin() + c.offset + buffer.size());
        EXPECT_EQ(buffer, expected) << KtsNarrow(c.name);
        EXPECT_EQ(std::vector<uint8_t>(image.begin() + c.offset,
                                       image.begin() + c.offset + buffer.size()),
                  expected)
            << KtsNarrow(c.name);
        image = plain;
        // Values are read plainly through the specs afterwards.
        CMemSpec* spec = prg->GetSpec(0, 0, 0);
        ASSERT_NE(spec, nullptr);
        long long position = 0;
        ASSERT_TRUE(spec->GetPositionOffset(position));
        // After an encoded read and write, GetSpec still addresses the plain value in the block at
        // the command's own offset.
        EXPECT_EQ(position, c.offset);
        EXPECT_EQ(spec->GetBoundsBegin(), Item(15)->GetBlock(0)->GetStart());
    }
    EXPECT_EQ(ErrorKey(), L"");
}

// A key product of 100000*100000*2000 is refused with IDS_GEN_INVALID_PARAMETER before
// CanConvertFrom or CopyFrom would visit each key.
TEST(PrgTest, HugeKeyRangesAreNotWalked) {
    CPRG* huge = MakePRG(
        L"10-01", {{L"K1", L"100000"}, {L"K2", L"100000"}, {L"K3", L"2000"}, {L"Size", L"1"}});
    huge->Add(Spec(L""));
    CPRG* other = MakePRG(L"10-01", {{L"Size", L"2"}});
    other->Add(new TAscii(L"Ascii", L""));
    CError::Instance()->SetError(0);
    EXPECT_EQ(huge->CanConvertFrom(other), 0);
    EXPECT_EQ(ErrorKey(), L"IDS_GEN_INVALID_PARAMETER");
    CError::Instance()->SetError(0);
    EXPECT_EQ(huge->CopyFrom(other, 0), 0);
    EXPECT_EQ(ErrorKey(), L"IDS_GEN_INVALID_PARAMETER");
    CError::Instance()->SetError(0);
    delete huge;
    delete other;
}

// An alias accepts conversion from any source, even text into a byte spec. A plain command with
// the same spec does not.
TEST(PrgTest, AliasConvertsFromAnything) {
    CPRGAlias alias(L"PRGAlias", L"15-03");
    alias.Add(Spec(L""));
    CPRG other(L"PRG", L"15-03");
    other.Add(new TAscii(L"Ascii", L""));
    EXPECT_EQ(alias.CanConvertFrom(&other), 1);
    CPRG plain(L"PRG", L"15-03");
    plain.Add(Spec(L""));
    EXPECT_EQ(plain.CanConvertFrom(&other), 0);
}

// A command added after the blocks were made lies past the end of its block. It must be refused
// until RefreshSize grows the block and the command is bound again.
TEST(PrgTest, CommandsBeyondAStaleBlockAreRefusedUntilTheSizeIsRefreshed) {
    CError::Instance()->SetError(0);
    CDictionary dictionary(L"Dictionary", L"LATE");
    // The dictionary is a stack object handed to the item by address, and EnableDelete(0) is set
    // on it first.
    dictionary.EnableDelete(0);
    CPRG* first = MakePRG(L"10-01", {{L"Size", L"2"}});
    first->Add(Spec(L""));
    dictionary.Add(first);
    CDataID item(L"DataID", L"1");
    item.Add(&dictionary);
    // The blocks are sized from the first command only, so the block is 2 bytes long.
    item.CreateBlocks();
    // A later schema file appends to the same dictionary.
    CPRG* late = MakePRG(L"10-02", {{L"K1", L"2"}, {L"K1S", L"1"}});
    late->Add(Spec(L""));
    dictionary.Add(late);
    late->SetBlock(item.GetBlock(0));
    // The late command starts at offset 2, which is the block's length, so addressing, GetData and
    // WriteData all refuse with IDS_PKG_ARG_SPEC_OUT_OF_BLOCK.
    EXPECT_EQ(late->GetSpec(0, 0, 0), nullptr);
    EXPECT_EQ(ErrorKey(), L"IDS_PKG_ARG_SPEC_OUT_OF_BLOCK");
    EXPECT_EQ(late->GetData(), nullptr);
    uint8_t bytes[2] = {1, 2};
    CError::Instance()->SetError(0);
    EXPECT_EQ(late->WriteData(bytes), 0);
    EXPECT_EQ(ErrorKey(), L"IDS_PKG_ARG_SPEC_OUT_OF_BLOCK");
    CError::Instance()->SetError(0);

    // RefreshSize recomputes the block from both commands, 2 + 2*1 = 4 bytes. The command is bound
    // again so that it sees the new block.
    item.RefreshSize();
    late->SetBlock(item.GetBlock(0));
    CMemSpec* spec = late->GetSpec(1, 0, 0);
    ASSERT_NE(spec, nullptr);
    long long position = 0;
    ASSERT_TRUE(spec->GetPositionOffset(position));
    // K1 = 1 lies at 2 + 1 = 3, and the write fills image bytes 2 and 3.
    EXPECT_EQ(position, 3);
    EXPECT_EQ(late->WriteData(bytes), 2);
    EXPECT_EQ(item.GetImage().Bytes(), (std::vector<uint8_t>{0, 0, 1, 2}));
    EXPECT_EQ(ErrorKey(), L"");
}

} // namespace
