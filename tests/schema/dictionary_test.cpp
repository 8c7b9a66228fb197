/*
 * Checks CDictionary through its public calls. Commands built by MakePRG are added in order and
 * checked for size (property 1), offset (property 3), position and total size. Further cases cover
 * name lookup through alias and combo sub-names, the static name formatting and parsing, id
 * collection, the Intel-format switch and PackageIterator. Each test builds its own dictionary, so
 * no state carries between tests. The Probe case shows that Add deletes a non-command child unless
 * deletion was switched off on it.
 */
#include "schema/dictionary.h"

#include "codecs/codecs.h"
#include "memory/mem_spec.h"
#include "platform/app_folder.h"
#include "prg/prg.h"
#include "schema/iterator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

using Attributes = std::vector<std::pair<const wchar_t*, const wchar_t*>>;

// Builds a command of type T with element name "PRG" and the given identity, then passes each
// attribute pair to Add in list order. A key listed twice, like the three Alias entries below, is
// therefore added twice.
template <class T = CPRG> T* MakePRG(const wchar_t* name, const Attributes& attributes) {
    T* prg = new T(L"PRG", name);
    for (const auto& [key, value] : attributes)
        prg->Add(key, value);
    return prg;
}

// An element that counts its destructions.
class Probe : public CXMLElement {
  public:
    // Holds a reference to the caller's counter, so the counter must outlive every Probe made with
    // it.
    explicit Probe(int& deleted) : CXMLElement(L"Probe", L""), m_deleted(deleted) {}
    // Counting destructions is how the test sees whether Add deleted the element it was given.
    ~Probe() override { ++m_deleted; }

  private:
    int& m_deleted;
};

TEST(DictionaryTest, CommandsLieBackToBackInAddOrder) {
    struct Case {
        const wchar_t* name;
        Attributes attributes;
        int size;
        int offset;
    };
    // Offsets accumulate in add order: 0, then 0+40=40, then 40+7=47, then 47+25=72. The command
    // with no attributes has size 0, so the last one also starts at 72, and 72+5 gives the total
    // of 77. Size 7 on the second command wins over its K1 and K1S.
    const std::vector<Case> cases = {
        {L"10-01", {{L"K1", L"10"}, {L"K1S", L"4"}}, 40, 0},
        {L"10-02", {{L"Size", L"7"}, {L"K1", L"10"}, {L"K1S", L"4"}}, 7, 40},
        {L"10-03", {{L"K1", L"4"}, {L"K2", L"3"}, {L"K2S", L"2"}, {L"ReserveSize", L"1"}}, 25, 47},
        {L"10-04", {}, 0, 72},
        {L"10-05", {{L"Size", L"5"}}, 5, 72},
    };
    CDictionary dictionary(L"Dictionary", L"D1");
    for (const Case& c : cases)
        dictionary.Add(MakePRG(c.name, c.attributes));
    // Each command is kept, so the count equals the number of cases, and index i is the i-th Add.
    ASSERT_EQ(dictionary.GetCount(), static_cast<int>(cases.size()));
    for (int i = 0; i < dictionary.GetCount(); ++i) {
        CPRG* prg = dictionary.GetItem(i);
        EXPECT_EQ(prg->GetName(), cases[i].name);
        EXPECT_EQ(prg->GetProperty(1), cases[i].size) << i;
        EXPECT_EQ(prg->GetProperty(3), cases[i].offset) << i;
        EXPECT_EQ(dictionary.GetPRGPosition(cases[i].name), i);
    }
    EXPECT_EQ(dictionary.GetTotalSize(), 77);
    EXPECT_EQ(dictionary.GetName(), L"D1");
    // Indexes outside 0..count-1 give nullptr rather than failing.
    EXPECT_EQ(dictionary.GetItem(-1), nullptr);
    EXPECT_EQ(dictionary.GetItem(dictionary.GetCount()), nullptr);
    // A name never added gives position -1.
    EXPECT_EQ(dictionary.GetPRGPosition(L"99-99"), -1);
}

// The layout is not restarted between batches of Add calls. 20-03 starts at 10, after 4+6, and has
// size 6. The repeated 20-01 starts at 10+6=16 with size 1, giving a total of 17.
TEST(DictionaryTest, SecondRunOfAddsContinuesTheLayout) {
    CDictionary dictionary(L"Dictionary", L"D2");
    dictionary.Add(MakePRG(L"20-01", {{L"Size", L"4"}}));
    dictionary.Add(MakePRG(L"20-02", {{L"Size", L"6"}}));
    ASSERT_EQ(dictionary.GetTotalSize(), 10);
    // A later file adds to the same dictionary.
    dictionary.Add(MakePRG(L"20-03", {{L"K1", L"3"}, {L"K1S", L"2"}}));
    dictionary.Add(MakePRG(L"20-01", {{L"Size", L"1"}}));
    EXPECT_EQ(dictionary.GetItem(2)->GetProperty(3), 10);
    EXPECT_EQ(dictionary.GetItem(3)->GetProperty(3), 16);
    EXPECT_EQ(dictionary.GetTotalSize(), 17);
    // A name given again is laid out but keeps its first position.
    EXPECT_EQ(dictionary.GetCount(), 4);
    EXPECT_EQ(dictionary.GetPRGPosition(L"20-01"), 0);
    // Lookup by name returns the first command with that name, not the later duplicate.
    EXPECT_EQ(dictionary.FindPRG(L"20-01"), dictionary.GetItem(0));
}

// A heap Probe is deleted inside Add, so the count reaches 1 at once. The stack Probe has deletion
// disabled with EnableDelete(0), so Add leaves it alone. Neither kind is counted as a command, and
// a null child is accepted without effect.
TEST(DictionaryTest, OtherChildrenAreNotKept) {
    int deleted = 0;
    CDictionary dictionary(L"Dictionary", L"D3");
    dictionary.Add(new Probe(deleted));
    EXPECT_EQ(deleted, 1);
    Probe kept(deleted);
    kept.EnableDelete(0);
    dictionary.Add(&kept);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(dictionary.GetCount(), 0);
    dictionary.Add(static_cast<CXMLElement*>(nullptr));
    EXPECT_EQ(dictionary.GetCount(), 0);
}

// FindPRG resolves a full name, an alias name (surrounding spaces in the alias are ignored, since
// " 15-03-02 " matches "15-03-02") or a combo member's name. Finding an alias also stores the
// alias index in property 14 of the alias command. An unknown alias leaves that property as it
// was.
TEST(DictionaryTest, FindPRGResolvesAliasAndComboSubNames) {
    CDictionary dictionary(L"Dictionary", L"D4");
    CPRGAlias* alias = MakePRG<CPRGAlias>(
        L"15-03", {{L"Alias", L"15-03-01"}, {L"Alias", L" 15-03-02 "}, {L"Alias", L"15-03-03"}});
    dictionary.Add(alias);
    CPRGCombo* combo = MakePRG<CPRGCombo>(L"20-05", {});
    combo->Add(MakePRG(L"20-05-01", {{L"Size", L"2"}}));
    combo->Add(MakePRG(L"20-05-02", {{L"Size", L"3"}}));
    dictionary.Add(combo);
    CPRG* plain = MakePRG(L"10-29", {{L"Size", L"1"}});
    dictionary.Add(plain);

    struct Case {
        const wchar_t* name;
        CPRG* expected;
        int aliasIndex; // property 14 of the alias command afterwards
    };
    // Cases run in order and property 14 carries over from one case to the next, so reordering
    // them changes the expected aliasIndex values.
    const Case cases[] = {
        {L"15-03", alias, 0},
        {L"15-03-02", alias, 1},
        {L"15-03-03", alias, 2},
        {L"15-03-09", nullptr, 2}, // unknown alias: no selection change
        {L"15-03-01", alias, 0},
        {L"15-04-01", nullptr, 0}, // base command absent
        {L"20-05-02", combo->GetMember(1), 0},
        {L"20-05-01", combo->GetMember(0), 0},
        {L"20-05-07", nullptr, 0},
        {L"10-29-01", nullptr, 0}, // a plain command has no sub-commands
        {L"10", nullptr, 0},
        {L"", nullptr, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dictionary.FindPRG(c.name), c.expected) << KtsNarrow(c.name);
        EXPECT_EQ(alias->GetProperty(14), c.aliasIndex) << KtsNarrow(c.name);
    }
    EXPECT_EQ(dictionary.FindPRG(static_cast<const wchar_t*>(nullptr)), nullptr);
    // Lookup by id goes through the formatted name: 150302 becomes "15-03-02", which also sets the
    // alias selection to 1, as the following check shows.
    EXPECT_EQ(dictionary.FindPRGById(1029), plain);
    EXPECT_EQ(dictionary.FindPRGById(150302), alias);
    EXPECT_EQ(alias->GetProperty(14), 1);
}

// FormatPRGName writes the id mod 1000000 as two-digit groups joined by "-", padding the first
// group with a zero and dropping leading zero groups. For example 100 becomes "01-00", 10000
// becomes "01-00-00", 1000029 becomes "29" and 0 becomes "00". The output string is overwritten,
// not appended to.
TEST(DictionaryTest, FormatAndParsePRGNames) {
    const std::pair<int, const wchar_t*> cases[] = {
        {1234567, L"23-45-67"},
        {7, L"07"},
        {0, L"00"},
        {99, L"99"},
        {100, L"01-00"},
        {1029, L"10-29"},
        {9999, L"99-99"},
        {10000, L"01-00-00"},
        {150302, L"15-03-02"},
        {999999, L"99-99-99"},
        {1000029, L"29"},
    };
    for (const auto& [id, name] : cases) {
        std::wstring out = L"old";
        CDictionary::FormatPRGName(id, out);
        EXPECT_EQ(out, name) << id;
        // Parsing gives the id modulo 1000000 back.
        EXPECT_EQ(CDictionary::ParsePRGName(name), id % 1000000) << id;
    }
    // ParsePRGName multiplies the running value by 100 per dash-separated part and adds that
    // part's leading digits, or 0 when there are none. So "10--5" is (10·100+0)·100+5 = 100005,
    // "1-2-3-4" is 1020304 and "10-2x" is 1002.
    const std::pair<const wchar_t*, int> parsed[] = {
        {L"10-29", 1029},   {L"15-03-02", 150302}, {L"", 0},         {L"a-b", 0},
        {L"10--5", 100005}, {L"1-2-3-4", 1020304}, {L"10-2x", 1002},
    };
    for (const auto& [text, id] : parsed)
        EXPECT_EQ(CDictionary::ParsePRGName(text), id);
    EXPECT_EQ(CDictionary::ParsePRGName(nullptr), 0);
    // Very many parts saturate instead of overflowing.
    EXPECT_EQ(CDictionary::ParsePRGName(L"99-99-99-99-99-99-99"), 2147483647);
}

// GetPRGIds writes one id per command, in add order, into the caller's buffer and writes nothing
// past GetCount(). ids[3] keeps its -5, so the buffer must hold at least that many entries.
// SetIntelFormat reaches the memory spec nested inside a command: the Word's property 22 goes from
// 1 to 0.
TEST(DictionaryTest, IdsIntelFormatAndIteration) {
    CDictionary dictionary(L"Dictionary", L"D5");
    CPRG* first = MakePRG(L"10-01", {{L"Id", L"1001"}, {L"Size", L"2"}});
    TWord* word = new TWord(L"Word", L"");
    first->Add(word);
    dictionary.Add(first);
    dictionary.Add(MakePRG(L"10-02", {{L"Id", L"1002"}, {L"Size", L"2"}}));
    dictionary.Add(MakePRG(L"90-26", {{L"Id", L"9026"}, {L"Size", L"2"}}));

    int32_t ids[4] = {-5, -5, -5, -5};
    dictionary.GetPRGIds(ids);
    EXPECT_EQ(ids[0], 1001);
    EXPECT_EQ(ids[1], 1002);
    EXPECT_EQ(ids[2], 9026);
    EXPECT_EQ(ids[3], -5);

    EXPECT_EQ(word->GetProperty(22), 1);
    dictionary.SetIntelFormat(0);
    EXPECT_EQ(word->GetProperty(22), 0);

    std::vector<CXMLElement*> seen;
    // The iterator visits the dictionary's commands in index order. After the last one,
    // CurrentItem returns nullptr.
    PackageIterator<CDictionary, CXMLElement> it(&dictionary);
    for (it.First(); !it.IsDone(); it.Next())
        seen.push_back(it.CurrentItem());
    ASSERT_EQ(seen.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(seen[i], dictionary.GetItem(i));
    EXPECT_EQ(it.CurrentItem(), nullptr);

    // An iterator over a null package is done as soon as First is called.
    PackageIterator<CDictionary, CXMLElement> none(nullptr);
    none.First();
    EXPECT_TRUE(none.IsDone());
    EXPECT_EQ(none.CurrentItem(), nullptr);
}

} // namespace
