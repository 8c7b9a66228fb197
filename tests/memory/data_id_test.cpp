#include "memory/data_id.h"

#include "codecs/codecs.h"
#include "platform/error.h"
#include "prg/prg.h"
#include "schema/dictionary.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// A descriptor that counts its destructions.
class ProbeDataID : public CDataID {
  public:
    ProbeDataID(const wchar_t* identity, int& deleted)
        : CDataID(L"DataID", identity), m_deleted(deleted) {}
    ~ProbeDataID() override { ++m_deleted; }

  private:
    int& m_deleted;
};

void SetBlocks(CDataID& item, const wchar_t* size, const wchar_t* minBlock,
               const wchar_t* maxBlock) {
    item.Add(L"Size", size);
    item.Add(L"MinBlock", minBlock);
    item.Add(L"MaxBlock", maxBlock);
    item.CreateBlocks();
}

TEST(DataIdTest, DefaultsAndNumericAttributes) {
    CDataID item(L"DataID", L"17");
    EXPECT_EQ(item.GetId(), 17);
    const int defaults[8] = {17, 0, 0, 1, 0, 0, 0, 0};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(item.GetProperty(i), defaults[i]) << i;
    EXPECT_EQ(item.GetIntelFormat(), 1);

    const struct {
        const wchar_t* name;
        const wchar_t* value;
        int property;
        int expected;
    } cases[] = {
        {L"Size", L"12", 1, 12},     {L"Size", L"12abc", 1, 12},  {L"Size", L"abc", 1, 0},
        {L"MinBlock", L"3", 2, 3},   {L"MaxBlock", L"40", 3, 40}, {L"size", L"99", 1, 0},
        {L"MAXBLOCK", L"99", 3, 40},
    };
    for (const auto& c : cases) {
        item.Add(c.name, c.value);
        EXPECT_EQ(item.GetProperty(c.property), c.expected);
    }
    EXPECT_EQ(CDataID(L"DataID", L"").GetId(), -1);
}

TEST(DataIdTest, FlagsAreExactYesAndExactNo) {
    const wchar_t* const persistence[] = {L"Persistent", L"DefaultPersistent", L"UploadPersistent",
                                          L"VerifyPersistent"};
    const std::pair<const wchar_t*, int> yesCases[] = {
        {L"yes", 1}, {L"YES", 0}, {L"Yes", 0}, {L"no", 0}, {L"yes ", 0}, {L"", 0}, {L"1", 0}};
    for (int i = 0; i < 4; ++i) {
        for (const auto& [value, expected] : yesCases) {
            CDataID item(L"DataID", L"1");
            item.Add(persistence[i], value);
            EXPECT_EQ(item.GetProperty(4 + i), expected);
            for (int other = 4; other < 8; ++other) {
                if (other != 4 + i) {
                    EXPECT_EQ(item.GetProperty(other), 0);
                }
            }
        }
    }
    const std::pair<const wchar_t*, int> intelCases[] = {{L"no", 0},  {L"No", 1}, {L"NO", 1},
                                                         {L"yes", 1}, {L"", 1},   {L"0", 1}};
    for (const auto& [value, expected] : intelCases) {
        CDataID item(L"DataID", L"1");
        item.Add(L"IntelFormat", value);
        EXPECT_EQ(item.GetIntelFormat(), expected);
    }
}

TEST(DataIdTest, DependenciesAndLinks) {
    CDataID item(L"DataID", L"1");
    item.Add(L"DependMB", L"10-29");
    item.Add(L"DependMB", L"15-03-02");
    item.Add(L"DependID", L"4");
    item.Add(L"DependID", L"2");
    item.Add(L"LinkMB", L"18");
    item.Add(L"LinkMB", L"19");
    std::set<int> mbs{7};
    item.GetDependMBs(mbs);
    EXPECT_EQ(mbs, (std::set<int>{7, 1029, 150302}));
    EXPECT_EQ(item.GetDependMBMap().at(1029), L"10-29");
    EXPECT_EQ(item.GetDependIDs(), (std::vector<int>{4, 2}));
    std::vector<int> links{1};
    item.GetLinkMBs(links);
    EXPECT_EQ(links, (std::vector<int>{1, 18, 19}));
    std::vector<int> referenced;
    item.GetReferencedIds(referenced);
    EXPECT_TRUE(referenced.empty());
}

TEST(DataIdTest, CreateBlocksCutsTheImage) {
    CDataID item(L"DataID", L"1");
    SetBlocks(item, L"5", L"1", L"4");
    ASSERT_EQ(item.GetBlockCount(), 3);
    EXPECT_EQ(item.GetImage().GetSize(), 15);
    EXPECT_EQ(item.GetSavedImage().GetSize(), 15);
    for (int i = 0; i < 3; ++i) {
        CBlock* block = item.GetBlock(i);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(block->GetIndex(), i);
        EXPECT_EQ(block->GetOffset(), 5 * i);
        EXPECT_EQ(block->GetSize(), 5);
        EXPECT_EQ(block->GetPointer(0), item.GetImageData() + 5 * i);
        EXPECT_EQ(block->GetPointer(4), item.GetImageData() + 5 * i + 4);
        EXPECT_EQ(block->GetPointer(5), nullptr);
        EXPECT_EQ(block->GetPointer(-1), nullptr);
        EXPECT_EQ(block->GetBase(), item.GetImageData());
    }
    EXPECT_EQ(item.GetBlock(-1), nullptr);
    EXPECT_EQ(item.GetBlock(3), nullptr);
    // The plain descriptor always answers block 0 and leaves the key alone.
    int key = 2;
    EXPECT_EQ(item.FindBlock(2, &key), item.GetBlock(0));
    EXPECT_EQ(key, 2);

    const uint8_t bytes[5] = {1, 2, 3, 4, 5};
    item.GetBlock(1)->Write(bytes);
    const std::vector<uint8_t> expected = {0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 0, 0, 0, 0, 0};
    EXPECT_EQ(item.GetImage().Bytes(), expected);

    item.DeleteBlocks();
    EXPECT_EQ(item.GetBlockCount(), 0);
}

TEST(DataIdTest, EmptyOrRefusedRangesMakeNoBlocks) {
    const struct {
        const wchar_t* size;
        const wchar_t* minBlock;
        const wchar_t* maxBlock;
    } cases[] = {{L"8", L"4", L"4"}, {L"8", L"5", L"4"}, {L"0", L"0", L"0"}};
    for (const auto& c : cases) {
        CDataID item(L"DataID", L"1");
        SetBlocks(item, c.size, c.minBlock, c.maxBlock);
        EXPECT_EQ(item.GetBlockCount(), 0);
        EXPECT_EQ(item.GetImage().GetSize(), 0);
        EXPECT_EQ(item.GetImageData(), nullptr);
        EXPECT_EQ(item.FindBlock(0, nullptr), nullptr);
    }
    CError::Instance()->SetError(0);
    CDataID huge(L"DataID", L"1");
    SetBlocks(huge, L"2000000000", L"0", L"2000000");
    EXPECT_EQ(huge.GetBlockCount(), 0);
    EXPECT_EQ(std::wstring(CError::Instance()->GetError()), L"IDS_GEN_OUT_OF_MEMORY");
    CError::Instance()->SetError(0);
}

TEST(DataIdTest, SaveRestoreAndClearImage) {
    CDataID item(L"DataID", L"1");
    SetBlocks(item, L"2", L"0", L"2");
    const uint8_t first[2] = {7, 8};
    item.GetBlock(0)->Write(first);
    item.SaveImage();
    const uint8_t second[2] = {9, 9};
    item.GetBlock(0)->Write(second);
    EXPECT_EQ(item.GetSavedImage().Bytes(), (std::vector<uint8_t>{7, 8, 0, 0}));
    item.RestoreImage();
    EXPECT_EQ(item.GetImage().Bytes(), (std::vector<uint8_t>{7, 8, 0, 0}));
    item.ClearImage();
    EXPECT_EQ(item.GetImage().Bytes(), (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(item.GetSavedImage().Bytes(), (std::vector<uint8_t>{7, 8, 0, 0}));
}

TEST(DataIdTest, PortAndUserKeysSelectBlocks) {
    struct Case {
        int key;
        int block; // expected block index, -1 for none
        int keyAfter;
    };
    const Case portCases[] = {
        {9, -1, 0}, {3, 2, 0}, {0, 0, 0}, {1, 0, 0}, {8, 7, 0}, {12, -1, 3}, {-1, -1, -1},
    };
    const Case userCases[] = {
        {9, -1, 0}, {3, 3, 0}, {0, 0, 0}, {8, -1, 8}, {7, 7, 0}, {12, -1, 3},
    };
    CPortID ports(L"PortID", L"4");
    SetBlocks(ports, L"2", L"1", L"9");
    ASSERT_EQ(ports.GetBlockCount(), 8);
    CUserID users(L"UserID", L"5");
    SetBlocks(users, L"2", L"1", L"9");
    for (const Case& c : portCases) {
        int key = c.key;
        CBlock* block = ports.FindBlock(c.key, &key);
        EXPECT_EQ(block, c.block < 0 ? nullptr : ports.GetBlock(c.block)) << "port " << c.key;
        EXPECT_EQ(key, c.keyAfter) << "port " << c.key;
    }
    for (const Case& c : userCases) {
        int key = c.key;
        CBlock* block = users.FindBlock(c.key, &key);
        EXPECT_EQ(block, c.block < 0 ? nullptr : users.GetBlock(c.block)) << "user " << c.key;
        EXPECT_EQ(key, c.keyAfter) << "user " << c.key;
    }
    // Without a key to adjust the plain key is used.
    EXPECT_EQ(ports.FindBlock(3, nullptr), ports.GetBlock(2));
}

TEST(DataIdTest, MaintenanceKindsMakeBlocksOnlyByUnpacking) {
    CMaintenanceID maintenance(L"MaintenanceID", L"9");
    SetBlocks(maintenance, L"4", L"0", L"3");
    EXPECT_EQ(maintenance.GetBlockCount(), 0);
    int key = 0;
    EXPECT_EQ(maintenance.FindBlock(0, &key), nullptr);

    CBalticMaintenanceID baltic(L"BalticMaintenanceID", L"10");
    baltic.MapBlockNumber(5, 0);
    SetBlocks(baltic, L"4", L"0", L"3");
    EXPECT_EQ(baltic.GetBlockCount(), 0);
    key = 5;
    EXPECT_EQ(baltic.FindBlock(5, &key), nullptr);
    EXPECT_EQ(key, 5);
}

TEST(DataIdTest, SpecialAndSimpleBlocks) {
    CSpecialBlock special(8);
    ASSERT_NE(special.GetPointer(0), nullptr);
    EXPECT_EQ(special.GetPointer(5), special.GetPointer(0));
    EXPECT_EQ(special.GetPointer(1000), special.GetPointer(0));
    EXPECT_EQ(special.GetBase(), special.GetPointer(0));
    EXPECT_EQ(special.GetSize(), 8);
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    special.Write(bytes);
    EXPECT_EQ(std::memcmp(special.GetPointer(3), bytes, 8), 0);
    EXPECT_EQ(CSpecialBlock(0).GetPointer(0), nullptr);

    uint8_t buffer[4] = {10, 11, 12, 13};
    CSimpleBlock simple(buffer, 100);
    EXPECT_EQ(simple.GetPointer(100), buffer);
    EXPECT_EQ(simple.GetPointer(103), buffer + 3);
    EXPECT_EQ(simple.GetPointer(99), nullptr);
    EXPECT_EQ(CSimpleBlock(nullptr, 0).GetPointer(0), nullptr);
}

TEST(DataIdTest, FirstDictionaryIsTakenWithItsSizeAndByteOrder) {
    CDictionary first(L"Dictionary", L"D1");
    CPRG* prg = new CPRG(L"PRG", L"10-01");
    prg->Add(L"Size", L"6");
    TWord* word = new TWord(L"Word", L"");
    prg->Add(word);
    first.Add(prg);
    first.EnableDelete(0);
    CDictionary second(L"Dictionary", L"D2");
    second.EnableDelete(0);

    CDataID item(L"DataID", L"3");
    item.Add(L"IntelFormat", L"no");
    item.Add(L"Size", L"99");
    item.Add(&first);
    item.Add(&second);
    EXPECT_EQ(item.GetDictionary(), &first);
    EXPECT_EQ(item.GetProperty(1), 6);
    EXPECT_EQ(word->GetProperty(22), 0);
}

TEST(DataIdTest, DescriptorsHandedOverAfterCompletionAreNotOwned) {
    int deleted = 0;
    {
        CDataID item(L"DataID", L"1");
        item.PostProcess();
        ProbeDataID other(L"2", deleted);
        item.Add(&other);
        EXPECT_EQ(deleted, 0);
    }
    EXPECT_EQ(deleted, 1); // only by its own scope
    // Nested in the element (before completion) a plain descriptor's child is released.
    deleted = 0;
    CDataID parent(L"DataID", L"1");
    parent.Add(new ProbeDataID(L"2", deleted));
    EXPECT_EQ(deleted, 1);
}

TEST(DataIdTest, SystemKeyDescriptorViewsTheAttachedDescriptor) {
    CDictionary dictionary(L"Dictionary", L"K");
    dictionary.EnableDelete(0);
    CPRG* prg = new CPRG(L"PRG", L"30-01");
    prg->Add(L"Size", L"4");
    dictionary.Add(prg);

    int deleted = 0;
    {
        // Linked by the schema: not owned.
        ProbeDataID target(L"31", deleted);
        target.Add(&dictionary);
        target.Add(L"MaxBlock", L"2");
        target.CreateBlocks();
        CSystemKeyID keyed(L"SystemKeyID", L"30");
        keyed.Add(L"DependID", L"31");
        std::vector<int> referenced;
        keyed.GetReferencedIds(referenced);
        EXPECT_EQ(referenced, (std::vector<int>{31}));
        keyed.PostProcess();
        keyed.CreateBlocks(); // makes nothing of its own
        EXPECT_EQ(keyed.GetBlockCount(), 0);
        keyed.Add(&target);
        ASSERT_EQ(keyed.GetBlockCount(), 2);
        EXPECT_EQ(keyed.GetKeyData(), &target);
        EXPECT_EQ(keyed.GetDictionary(), &dictionary);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(keyed.GetBlock(i)->GetOwner(), &target);
            EXPECT_EQ(keyed.GetBlock(i)->GetPointer(0), target.GetBlock(i)->GetPointer(0));
        }
        EXPECT_EQ(keyed.FindBlock(1, nullptr), keyed.GetBlock(0));
    }
    EXPECT_EQ(deleted, 1);

    deleted = 0;
    {
        // Nested in the element: owned, and its blocks are made on attaching.
        CSystemKeyID keyed(L"SystemKeyID", L"30");
        ProbeDataID* nested = new ProbeDataID(L"31", deleted);
        nested->Add(L"Size", L"3");
        keyed.Add(nested);
        EXPECT_EQ(keyed.GetBlockCount(), 1);
        EXPECT_EQ(keyed.GetBlock(0)->GetSize(), 3);
        keyed.Add(new ProbeDataID(L"32", deleted)); // a second one is released
        EXPECT_EQ(deleted, 1);
    }
    EXPECT_EQ(deleted, 2);
}

} // namespace
