/*
 * Tests the memory descriptor family on its own: how CDataID reads attributes and flags and cuts
 * its current and saved images into blocks. It also checks how the port, user, maintenance and
 * system-key kinds change block lookup and ownership. Later groups cover dictionaries that set the
 * size and byte order, image modes, and conversion from another descriptor command by command. The
 * loaded and filter sets and one byte allowance shared by every descriptor are covered too. The
 * allowance counter and the CError singleton are process-wide, so tests read a starting value or
 * reset the error key instead of assuming a clean state.
 */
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
    // deleted is held by reference and must outlive the probe; each destruction adds one to it.
    ProbeDataID(const wchar_t* identity, int& deleted)
        : CDataID(L"DataID", identity), m_deleted(deleted) {}
    ~ProbeDataID() override { ++m_deleted; }

  private:
    int& m_deleted;
};

// The three attributes must be in place before CreateBlocks, which builds the blocks from them.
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
    // Property 0 is the id, 1 to 3 are Size, MinBlock and MaxBlock, and 4 to 7 are the persistence
    // flags. MaxBlock starts at 1, so a bare descriptor declares one block.
    const int defaults[8] = {17, 0, 0, 1, 0, 0, 0, 0};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(item.GetProperty(i), defaults[i]) << i;
    EXPECT_EQ(item.GetIntelFormat(), 1);

    // The cases run in order on one item, so each expects the value left by the ones before it.
    // Leading digits are taken: 12abc gives 12 and abc gives 0. Names are case-sensitive, so size
    // and MAXBLOCK leave properties 1 and 3 as they were.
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
    // An empty identity gives id -1.
    EXPECT_EQ(CDataID(L"DataID", L"").GetId(), -1);
}

TEST(DataIdTest, FlagsAreExactYesAndExactNo) {
    const wchar_t* const persistence[] = {L"Persistent", L"DefaultPersistent", L"UploadPersistent",
                                          L"VerifyPersistent"};
    // Only the exact lower-case yes sets a persistence flag, and each attribute sets only its own
    // property.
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
    // IntelFormat works the other way round: it is off only for the exact text no and on for
    // anything else, empty included.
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
    // Both getters add to what the caller passes in. DependMB texts lose their dashes, so 10-29
    // becomes 1029 and 15-03-02 becomes 150302, and the map keeps the original text under the
    // number.
    std::set<int> mbs{7};
    item.GetDependMBs(mbs);
    EXPECT_EQ(mbs, (std::set<int>{7, 1029, 150302}));
    EXPECT_EQ(item.GetDependMBMap().at(1029), L"10-29");
    // DependID values keep the order given; they are not sorted.
    EXPECT_EQ(item.GetDependIDs(), (std::vector<int>{4, 2}));
    std::vector<int> links{1};
    item.GetLinkMBs(links);
    EXPECT_EQ(links, (std::vector<int>{1, 18, 19}));
    std::vector<int> referenced;
    // A plain descriptor reports no referenced ids even with DependID given; the system-key kind
    // below does.
    item.GetReferencedIds(referenced);
    EXPECT_TRUE(referenced.empty());
}

TEST(DataIdTest, CreateBlocksCutsTheImage) {
    CDataID item(L"DataID", L"1");
    // MaxBlock minus MinBlock gives 4 - 1 = 3 blocks of Size 5, so both images are 15 bytes.
    // Blocks are indexed from 0, not from MinBlock.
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
        // Pointers are given for offsets 0 to Size - 1 inside the block and point into the shared
        // image.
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

    // Write copies one block's worth of bytes at its offset, bytes 5 to 9 here.
    const uint8_t bytes[5] = {1, 2, 3, 4, 5};
    item.GetBlock(1)->Write(bytes);
    const std::vector<uint8_t> expected = {0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 0, 0, 0, 0, 0};
    EXPECT_EQ(item.GetImage().Bytes(), expected);

    item.DeleteBlocks();
    EXPECT_EQ(item.GetBlockCount(), 0);
}

TEST(DataIdTest, EmptyOrRefusedRangesMakeNoBlocks) {
    // Equal bounds, reversed bounds and a zero size all give no blocks and no image.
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
    // A size of 2,000,000,000 over 2,000,000 blocks is refused, giving no blocks and the
    // out-of-memory key.
    SetBlocks(huge, L"2000000000", L"0", L"2000000");
    EXPECT_EQ(huge.GetBlockCount(), 0);
    EXPECT_EQ(std::wstring(CError::Instance()->GetError()), L"IDS_GEN_OUT_OF_MEMORY");
    // The error key is process-wide, so it is reset for the tests that follow.
    CError::Instance()->SetError(0);
}

TEST(DataIdTest, SaveRestoreAndClearImage) {
    CDataID item(L"DataID", L"1");
    // Two blocks of 2 bytes, so each image holds 4.
    SetBlocks(item, L"2", L"0", L"2");
    const uint8_t first[2] = {7, 8};
    item.GetBlock(0)->Write(first);
    // SaveImage copies the current image into the saved one; later writes do not reach the saved
    // copy.
    item.SaveImage();
    const uint8_t second[2] = {9, 9};
    item.GetBlock(0)->Write(second);
    EXPECT_EQ(item.GetSavedImage().Bytes(), (std::vector<uint8_t>{7, 8, 0, 0}));
    item.RestoreImage();
    EXPECT_EQ(item.GetImage().Bytes(), (std::vector<uint8_t>{7, 8, 0, 0}));
    // ClearImage zeroes only the current image; the saved one keeps 7, 8.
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
    // Eight blocks of 2 bytes, from MinBlock 1 and MaxBlock 9. A port key k from 1 to 8 selects
    // block k - 1, 0 also selects block 0, and a found block sets the key to 0. Keys past the
    // blocks find none: 9 leaves 0 and 12 leaves 3 in the key, and -1 is left alone.
    const Case portCases[] = {
        {9, -1, 0}, {3, 2, 0}, {0, 0, 0}, {1, 0, 0}, {8, 7, 0}, {12, -1, 3}, {-1, -1, -1},
    };
    // A user key selects its own index, so 3 is block 3. 8 is one past the last block, finds none
    // and keeps its key. 9 and 12 leave 0 and 3, as they do for ports.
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
    // CreateBlocks makes no blocks for this kind whatever the sizes, so a lookup finds nothing.
    EXPECT_EQ(maintenance.GetBlockCount(), 0);
    int key = 0;
    EXPECT_EQ(maintenance.FindBlock(0, &key), nullptr);

    CBalticMaintenanceID baltic(L"BalticMaintenanceID", L"10");
    // A block number mapped before CreateBlocks still finds nothing, and the key is not changed.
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
    // A special block has one buffer of its own and gives its start for every offset, even one far
    // past its size.
    EXPECT_EQ(special.GetPointer(5), special.GetPointer(0));
    EXPECT_EQ(special.GetPointer(1000), special.GetPointer(0));
    EXPECT_EQ(special.GetBase(), special.GetPointer(0));
    EXPECT_EQ(special.GetSize(), 8);
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    special.Write(bytes);
    EXPECT_EQ(std::memcmp(special.GetPointer(3), bytes, 8), 0);
    // A size of 0 gives no buffer.
    EXPECT_EQ(CSpecialBlock(0).GetPointer(0), nullptr);

    uint8_t buffer[4] = {10, 11, 12, 13};
    // A simple block views a caller's buffer as positions 100 to 103. GetSpan counts the bytes
    // from a position to the end, so 101 gives 3.
    CSimpleBlock simple(buffer, 100, 4);
    EXPECT_EQ(simple.GetPointer(100), buffer);
    EXPECT_EQ(simple.GetPointer(103), buffer + 3);
    EXPECT_EQ(simple.GetSpan(101), 3);
    EXPECT_EQ(simple.GetPointer(99), nullptr);
    // Positions past the caller's buffer are refused.
    EXPECT_EQ(simple.GetPointer(104), nullptr);
    EXPECT_EQ(simple.GetSpan(104), 0);
    EXPECT_EQ(simple.GetStart(), buffer);
    EXPECT_EQ(simple.GetLength(), 4);
    // A null buffer or a negative length makes every position refused.
    EXPECT_EQ(CSimpleBlock(nullptr, 0, 4).GetPointer(0), nullptr);
    EXPECT_EQ(CSimpleBlock(buffer, 0, -1).GetPointer(0), nullptr);
}

TEST(DataIdTest, FirstDictionaryIsTakenWithItsSizeAndByteOrder) {
    CDictionary first(L"Dictionary", L"D1");
    CPRG* prg = new CPRG(L"PRG", L"10-01");
    prg->Add(L"Size", L"6");
    TWord* word = new TWord(L"Word", L"");
    prg->Add(word);
    first.Add(prg);
    // Both dictionaries live on the stack, and EnableDelete(0) is set on each before the
    // descriptor gets them.
    first.EnableDelete(0);
    CDictionary second(L"Dictionary", L"D2");
    second.EnableDelete(0);

    CDataID item(L"DataID", L"3");
    item.Add(L"IntelFormat", L"no");
    item.Add(L"Size", L"99");
    item.Add(&first);
    item.Add(&second);
    // Only the first dictionary added is kept.
    EXPECT_EQ(item.GetDictionary(), &first);
    // The declared Size of 99 gives way to the 6 bytes of the dictionary's command.
    EXPECT_EQ(item.GetProperty(1), 6);
    // With IntelFormat no, the dictionary's word gets 0 in property 22.
    EXPECT_EQ(word->GetProperty(22), 0);
}

TEST(DataIdTest, DescriptorsHandedOverAfterCompletionAreNotOwned) {
    int deleted = 0;
    {
        CDataID item(L"DataID", L"1");
        // PostProcess completes the element; a descriptor added after it is linked, not owned.
        item.PostProcess();
        ProbeDataID other(L"2", deleted);
        item.Add(&other);
        EXPECT_EQ(deleted, 0);
    }
    EXPECT_EQ(deleted, 1); // only by its own scope
    // Nested in the element (before completion) a plain descriptor's child is released.
    deleted = 0;
    CDataID parent(L"DataID", L"1");
    // Before completion a plain descriptor deletes a nested descriptor at once, so deleted is 1
    // right after Add.
    parent.Add(new ProbeDataID(L"2", deleted));
    EXPECT_EQ(deleted, 1);
}

TEST(DataIdTest, SystemKeyDescriptorViewsTheAttachedDescriptor) {
    CDictionary dictionary(L"Dictionary", L"K");
    // The dictionary is on the stack, so deletion is off; the target and the keyed descriptor
    // share it.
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
        // DependID 31 is reported as a referenced id, which a plain descriptor does not do.
        CSystemKeyID keyed(L"SystemKeyID", L"30");
        keyed.Add(L"DependID", L"31");
        std::vector<int> referenced;
        keyed.GetReferencedIds(referenced);
        EXPECT_EQ(referenced, (std::vector<int>{31}));
        keyed.PostProcess();
        keyed.CreateBlocks(); // makes nothing of its own
        EXPECT_EQ(keyed.GetBlockCount(), 0);
        // Attached after completion, the keyed descriptor takes views of the target's 2 blocks and
        // its dictionary but not ownership, so the probe is destroyed once, by its own scope.
        keyed.Add(&target);
        ASSERT_EQ(keyed.GetBlockCount(), 2);
        EXPECT_EQ(keyed.GetKeyData(), &target);
        EXPECT_EQ(keyed.GetDictionary(), &dictionary);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(keyed.GetBlock(i)->GetOwner(), &target);
            EXPECT_EQ(keyed.GetBlock(i)->GetPointer(0), target.GetBlock(i)->GetPointer(0));
        }
        // The keyed kind answers block 0 for key 1, as the plain descriptor does.
        EXPECT_EQ(keyed.FindBlock(1, nullptr), keyed.GetBlock(0));
    }
    EXPECT_EQ(deleted, 1);

    deleted = 0;
    {
        // Nested in the element: owned, and its blocks are made on attaching.
        CSystemKeyID keyed(L"SystemKeyID", L"30");
        ProbeDataID* nested = new ProbeDataID(L"31", deleted);
        nested->Add(L"Size", L"3");
        // A descriptor nested before completion is owned, and its blocks are made as it is
        // attached: Size 3 with the default single block.
        keyed.Add(nested);
        EXPECT_EQ(keyed.GetBlockCount(), 1);
        EXPECT_EQ(keyed.GetBlock(0)->GetSize(), 3);
        // Only the first nested descriptor is kept. The kept one is deleted with the keyed
        // descriptor at the end of the scope, bringing the count to 2.
        keyed.Add(new ProbeDataID(L"32", deleted)); // a second one is released
        EXPECT_EQ(deleted, 1);
    }
    EXPECT_EQ(deleted, 2);
}

} // namespace

namespace {

// A descriptor of id `id` with one dictionary of commands, each `size` bytes
// (one byte per K1 value), and blocks MinBlock .. MaxBlock - 1.
struct Fixture {
    // Declared before item, so it is destroyed only after the destructor body has deleted the
    // descriptor that uses it.
    CDictionary dictionary;
    CDataID* item;

    Fixture(CDataID* descriptor, const wchar_t* dictionaryName,
            const std::vector<std::pair<const wchar_t*, int>>& commands, int minBlock, int maxBlock)
        : dictionary(L"Dictionary", dictionaryName), item(descriptor) {
        // The dictionary is a member, so deletion is turned off for it.
        dictionary.EnableDelete(0);
        for (const auto& [name, id] : commands) {
            CPRG* prg = new CPRG(L"PRG", name);
            prg->Add(L"Id", std::to_wstring(id).c_str());
            // K1 2 with K1S 1 and one byte element gives 2 bytes per command, so a block holds 2
            // bytes per command in the list.
            prg->Add(L"K1", L"2");
            prg->Add(L"K1S", L"1");
            prg->Add(new TByte(L"Byte", L""));
            dictionary.Add(prg);
        }
        // Attributes and dictionary must be in place before CreateBlocks sizes the image from
        // them.
        item->Add(L"MinBlock", std::to_wstring(minBlock).c_str());
        item->Add(L"MaxBlock", std::to_wstring(maxBlock).c_str());
        item->Add(&dictionary);
        item->CreateBlocks();
    }
    // The fixture owns the descriptor passed to it.
    ~Fixture() { delete item; }

    // Fills the current image with first, first + 1 and so on, so every copied byte can be traced
    // back to its source offset.
    void Fill(uint8_t first) {
        std::vector<uint8_t>& bytes = item->GetImage().Bytes();
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>(first + i);
    }
    const std::vector<uint8_t>& Bytes() const { return item->GetImage().Bytes(); }
};

TEST(DataIdTest, ImageModeSelectsTheImageTheBlocksView) {
    CDataID item(L"DataID", L"1");
    SetBlocks(item, L"2", L"0", L"2");
    item.GetImage().Bytes() = {1, 2, 3, 4};
    item.GetSavedImage().Bytes() = {5, 6, 7, 8};
    CBlock* block = item.GetBlock(1);
    EXPECT_EQ(*block->GetPointer(0), 3);
    // Mode 1 makes the blocks view the saved image, and writes through them land there, leaving
    // the current image alone.
    item.SetImageMode(1);
    EXPECT_EQ(item.GetImageMode(), 1);
    EXPECT_EQ(*block->GetPointer(0), 7);
    EXPECT_EQ(block->GetBase(), item.GetSavedImage().GetData());
    const uint8_t bytes[2] = {9, 9};
    block->Write(bytes);
    EXPECT_EQ(item.GetSavedImage().Bytes(), (std::vector<uint8_t>{5, 6, 9, 9}));
    EXPECT_EQ(item.GetImage().Bytes(), (std::vector<uint8_t>{1, 2, 3, 4}));
    // Any other mode is the current image.
    item.SetImageMode(7);
    // 7 is no known mode and reads back as 0.
    EXPECT_EQ(item.GetImageMode(), 0);
    EXPECT_EQ(*block->GetPointer(0), 3);

    // A saved image that is shorter than the current one (a restore from an
    // image of another size) leaves the blocks that lie beyond it empty.
    item.GetSavedImage().SetSize(3);
    // Block 1 starts at offset 2 and is 2 bytes long, but only 3 - 2 = 1 byte of it lies in the
    // shorter image.
    item.SetImageMode(1);
    EXPECT_EQ(block->GetLength(), 1);
    EXPECT_EQ(block->GetPointer(1), nullptr);
    EXPECT_EQ(block->GetSpan(0), 1);
    // RestoreImage copies the 3-byte saved image {5, 6, 9}, so the current image shrinks to 3
    // bytes as well.
    item.RestoreImage();
    item.SetImageMode(0);
    EXPECT_EQ(block->GetLength(), 1);
    block->Write(bytes); // refused: the block does not fit the image
    EXPECT_EQ(item.GetImage().Bytes(), (std::vector<uint8_t>{5, 6, 9}));
}

TEST(DataIdTest, CopyImageFromTakesTheOthersCurrentImage) {
    CDataID item(L"DataID", L"1");
    SetBlocks(item, L"3", L"0", L"1");
    CDataID other(L"DataID", L"1");
    SetBlocks(other, L"3", L"0", L"1");
    other.GetImage().Bytes() = {4, 5, 6};
    other.GetSavedImage().Bytes() = {7, 7, 7};
    // Only the other's current image is copied; its saved image, and this one's, are left as they
    // were.
    item.CopyImageFrom(&other);
    EXPECT_EQ(item.GetImage().Bytes(), (std::vector<uint8_t>{4, 5, 6}));
    EXPECT_EQ(item.GetSavedImage().Bytes(), (std::vector<uint8_t>{0, 0, 0}));
    // A null or self source changes nothing.
    item.CopyImageFrom(nullptr);
    item.CopyImageFrom(&item);
    EXPECT_EQ(item.GetImage().Bytes(), (std::vector<uint8_t>{4, 5, 6}));
}

TEST(DataIdTest, LoadedSetsFilterAndTag) {
    CDataID item(L"DataID", L"1");
    // SetTag returns the tag it stored.
    EXPECT_EQ(item.SetTag(18), 18);
    EXPECT_EQ(item.GetTag(), 18);
    // Empty sets answer 0 for anything.
    EXPECT_EQ(item.WasLoaded(0, 0), 0);
    EXPECT_EQ(item.WasLoaded(0, 1), 0);
    // MarkLoaded with 0 records an item id and with 1 a block index. The two sets are separate,
    // and WasLoaded reads any nonzero second argument, 7 included, as a block query.
    item.MarkLoaded(1029, 0);
    item.MarkLoaded(3, 1);
    const struct {
        int value;
        int isBlock;
        int expected;
    } cases[] = {{1029, 0, 1}, {1029, 1, 0}, {3, 1, 1}, {3, 0, 0}, {4, 1, 0}, {3, 7, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(item.WasLoaded(c.value, c.isBlock), c.expected) << c.value << " " << c.isBlock;
    item.ClearLoaded();
    EXPECT_EQ(item.WasLoaded(1029, 0), 0);
    EXPECT_EQ(item.WasLoaded(3, 1), 0);

    // With no filter set, every item and block is accepted.
    EXPECT_TRUE(item.FilterAcceptsItem(5));
    EXPECT_TRUE(item.FilterAcceptsBlock(5));
    const int ids[] = {1001, 1002};
    const int blocks[] = {0, 4, 2};
    // The arrays are copied in the order given; afterwards only the listed ids and block indexes
    // pass.
    item.SetFilter(ids, 2, blocks, 3);
    EXPECT_EQ(item.GetFilterIds(), (std::vector<int>{1001, 1002}));
    EXPECT_EQ(item.GetFilterBlocks(), (std::vector<int>{0, 4, 2}));
    EXPECT_TRUE(item.FilterAcceptsItem(1002));
    EXPECT_FALSE(item.FilterAcceptsItem(1003));
    EXPECT_TRUE(item.FilterAcceptsBlock(4));
    EXPECT_FALSE(item.FilterAcceptsBlock(1));
    // A null list or a count below 1 is an empty list.
    item.SetFilter(nullptr, 5, blocks, -2);
    EXPECT_TRUE(item.GetFilterIds().empty());
    EXPECT_TRUE(item.GetFilterBlocks().empty());
    // Both lists are filled so that ClearFilter has something to empty.
    item.SetFilter(ids, 1, blocks, 1);
    item.ClearFilter();
    EXPECT_TRUE(item.GetFilterIds().empty());
    EXPECT_TRUE(item.GetFilterBlocks().empty());
}

TEST(DataIdTest, HooksGiveTheirDefaultAnswers) {
    CDataID item(L"DataID", L"1");
    // The plain hooks report no systems and no configuration and leave the id list untouched.
    // HasSystem gives 1, warnings 0, CheckSystemDatabase -1 and RenameSystem 1. The void hooks
    // change nothing visible, and OnConvertBlock marks nothing loaded.
    EXPECT_EQ(item.GetFirstSystemId(), 0);
    EXPECT_EQ(item.GetSystemConfig(1), nullptr);
    std::vector<int> ids{9};
    item.GetSystemIds(ids);
    EXPECT_EQ(ids, (std::vector<int>{9}));
    item.AddSystem(2);
    item.RemoveSystem(2);
    item.CheckVirtualSlots(&item);
    item.RemoveInvalidCards();
    item.ResetConfigWarnings();
    EXPECT_EQ(item.HasSystem(3), 1);
    EXPECT_EQ(item.GetWarningCount(3), 0);
    EXPECT_EQ(item.CheckSystemDatabase(3), -1);
    EXPECT_EQ(item.RenameSystem(3, 4), 1);
    item.OnConvertBlock(2);
    EXPECT_EQ(item.WasLoaded(2, 1), 0);

    // Hook 37 of the user kind records converted blocks above 0 as loaded.
    CUserID users(L"UserID", L"5");
    // Indexes 0 and -1 are passed over, so only 2 and 3 are recorded.
    for (int index : {0, 2, -1, 3})
        users.OnConvertBlock(index);
    EXPECT_EQ(users.GetLoadedBlocks(), (std::set<int>{2, 3}));
}

TEST(DataIdTest, RefreshSizeFollowsADictionaryThatGrew) {
    CDictionary dictionary(L"Dictionary", L"GROW");
    dictionary.EnableDelete(0);
    CPRG* first = new CPRG(L"PRG", L"10-01");
    first->Add(L"Size", L"3");
    dictionary.Add(first);
    CDataID item(L"DataID", L"7");
    item.Add(L"IntelFormat", L"no");
    item.Add(L"MaxBlock", L"2");
    item.Add(&dictionary);
    // MaxBlock 2 with the default MinBlock of 0 gives two blocks of the dictionary's 3 bytes, so 6
    // bytes.
    item.CreateBlocks();
    ASSERT_EQ(item.GetImage().GetSize(), 6);

    // Unchanged size: blocks and bytes stay.
    item.GetImage().Bytes()[0] = 42;
    CBlock* kept = item.GetBlock(0);
    // With no change in size, the same block objects and image bytes remain.
    item.RefreshSize();
    EXPECT_EQ(item.GetBlock(0), kept);
    EXPECT_EQ(item.GetImage().Bytes()[0], 42);

    // A later file appends a command to the same dictionary.
    CPRG* second = new CPRG(L"PRG", L"10-02");
    second->Add(L"Size", L"2");
    TWord* word = new TWord(L"Word", L"");
    second->Add(word);
    dictionary.Add(second);
    // The word was added after the descriptor took the dictionary and still has 1 in property 22
    // before the refresh.
    EXPECT_EQ(word->GetProperty(22), 1);
    item.RefreshSize();
    // Size becomes 3 + 2 = 5, so two blocks give 10-byte images with block 1 at offset 5.
    EXPECT_EQ(item.GetProperty(1), 5);
    ASSERT_EQ(item.GetBlockCount(), 2);
    EXPECT_EQ(item.GetImage().GetSize(), 10);
    EXPECT_EQ(item.GetSavedImage().GetSize(), 10);
    EXPECT_EQ(item.GetBlock(1)->GetOffset(), 5);
    EXPECT_EQ(item.GetBlock(1)->GetLength(), 5);
    // The new command was told the memory block's byte order.
    EXPECT_EQ(word->GetProperty(22), 0);

    // A descriptor whose blocks were never made only takes the size.
    CDataID fresh(L"DataID", L"8");
    fresh.Add(&dictionary);
    CPRG* third = new CPRG(L"PRG", L"10-03");
    third->Add(L"Size", L"1");
    dictionary.Add(third);
    // The shared dictionary now sums to 3 + 2 + 1 = 6 bytes; with no blocks made yet, only Size
    // changes.
    fresh.RefreshSize();
    EXPECT_EQ(fresh.GetProperty(1), 6);
    EXPECT_EQ(fresh.GetBlockCount(), 0);
    // The default MaxBlock of 1 gives one block.
    fresh.CreateBlocks();
    EXPECT_EQ(fresh.GetBlockCount(), 1);

    // A keyed descriptor views the refreshed blocks of the one it is attached to.
    CSystemKeyID keyed(L"SystemKeyID", L"9");
    keyed.PostProcess();
    // Attaching after PostProcess gives views of item's two blocks.
    keyed.Add(&item);
    ASSERT_EQ(keyed.GetBlockCount(), 2);
    CPRG* fourth = new CPRG(L"PRG", L"10-04");
    fourth->Add(L"Size", L"4");
    dictionary.Add(fourth);
    // Refreshing the keyed descriptor refreshes the one it views. Item's size becomes 3 + 2 + 1 +
    // 4 = 10, and the view of block 1 moves to offset 10 with 10 bytes.
    keyed.RefreshSize();
    EXPECT_EQ(item.GetProperty(1), 10);
    ASSERT_EQ(keyed.GetBlockCount(), 2);
    EXPECT_EQ(keyed.GetBlock(1)->GetOffset(), 10);
    EXPECT_EQ(keyed.GetBlock(1)->GetSize(), 10);
    EXPECT_EQ(keyed.GetBlock(1)->GetPointer(9), item.GetBlock(1)->GetPointer(9));

    // The keyed descriptor's image mode reaches the blocks it views.
    item.GetSavedImage().Bytes()[10] = 77;
    // Index 10 is the first byte of block 1 in the saved image.
    keyed.SetImageMode(1);
    EXPECT_EQ(item.GetImageMode(), 1);
    EXPECT_EQ(*keyed.GetBlock(1)->GetPointer(0), 77);
    keyed.SetImageMode(0);
    EXPECT_EQ(item.GetImageMode(), 0);
}

TEST(DataIdTest, ConvertFromCopiesMatchingCommandsBlockByBlock) {
    // This model: 10-01, 10-02, 10-03; the other: 10-03, 10-01 and 10-09.
    Fixture target(new CDataID(L"DataID", L"3"), L"T",
                   {{L"10-01", 1001}, {L"10-02", 1002}, {L"10-03", 1003}}, 0, 3);
    // Both use 2 bytes per command. The target has 6-byte blocks 0 to 2, and the source has 6-byte
    // blocks 0 and 1, filled with 100 to 111.
    Fixture source(new CDataID(L"DataID", L"3"), L"S",
                   {{L"10-03", 1003}, {L"10-01", 1001}, {L"10-09", 1009}}, 0, 2);
    source.Fill(100);
    // Block layout (2 bytes per command): target 01 02 03 per block, source 03 01 09.
    target.item->ConvertFrom(source.item, 0, 0, 0);
    // Commands are matched, not offsets. Target 10-01 takes source bytes 2 and 3 (102, 103), where
    // the source keeps its 10-01, and target 10-03 takes source bytes 0 and 1. Block 1 uses the
    // same offsets plus 6. 10-02 and 10-09 have no partner.
    const std::vector<uint8_t> expected = {
        102, 103, 0, 0, 100, 101, // block 0: 10-01 <- source 10-01, 10-02 untouched, 10-03
        108, 109, 0, 0, 106, 107, // block 1
        0,   0,   0, 0, 0,   0,   // block 2: the source has no block 2
    };
    EXPECT_EQ(target.Bytes(), expected);

    // Nothing without other or without dictionary.
    Fixture again(new CDataID(L"DataID", L"3"), L"A", {{L"10-01", 1001}}, 0, 1);
    again.item->ConvertFrom(nullptr, 0, 0, 0);
    CDataID bare(L"DataID", L"3");
    bare.CreateBlocks();
    // bare has no dictionary, and that gives no copy either.
    again.item->ConvertFrom(&bare, 0, 0, 0);
    EXPECT_EQ(again.Bytes(), (std::vector<uint8_t>{0, 0}));
}

TEST(DataIdTest, ConvertFromOnlyWrittenTakesWhatTheSourceLoaded) {
    struct Case {
        std::vector<int> loadedItems;
        std::vector<int> loadedBlocks;
        std::vector<uint8_t> expected;
    };
    // With the second argument 1, a command's bytes in a block are copied only when the source has
    // marked both that command's item id and that block index as loaded.
    const std::vector<Case> cases = {
        // Nothing loaded: nothing copied.
        {{}, {}, {0, 0, 0, 0, 0, 0, 0, 0}},
        // Items loaded but no block: nothing.
        {{1001, 1002}, {}, {0, 0, 0, 0, 0, 0, 0, 0}},
        // 10-02 in block 1 only.
        {{1002}, {1}, {0, 0, 0, 0, 0, 0, 106, 107}},
        // Both items in both blocks.
        {{1001, 1002}, {0, 1}, {100, 101, 102, 103, 104, 105, 106, 107}},
        // An item id of another command does not count.
        {{1003}, {0, 1}, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    // Each case gets fresh descriptors, so loaded marks and bytes do not carry over.
    for (size_t i = 0; i < cases.size(); ++i) {
        Fixture target(new CUserID(L"UserID", L"5"), L"T", {{L"10-01", 1001}, {L"10-02", 1002}}, 0,
                       2);
        Fixture source(new CUserID(L"UserID", L"5"), L"S", {{L"10-01", 1001}, {L"10-02", 1002}}, 0,
                       2);
        // The source bytes run from 100 to 107 and are never 0, so a nonzero target byte shows a
        // copy. 10-02 of block 1 sits at offsets 6 and 7, giving 106 and 107.
        source.Fill(100);
        for (int id : cases[i].loadedItems)
            source.item->MarkLoaded(id, 0);
        for (int index : cases[i].loadedBlocks)
            source.item->MarkLoaded(index, 1);
        target.item->ConvertFrom(source.item, 1, 0, 0);
        EXPECT_EQ(target.Bytes(), cases[i].expected) << "case " << i;
        // The user kind records the converted blocks above 0 as loaded.
        const bool block1 = cases[i].expected[4] != 0 || cases[i].expected[6] != 0;
        // Offsets 4 and 6 are the first bytes of the two commands in block 1, so block1 is true
        // exactly when something was copied there.
        EXPECT_EQ(target.item->WasLoaded(1, 1), block1 ? 1 : 0) << "case " << i;
        // The user kind never records block 0.
        EXPECT_EQ(target.item->WasLoaded(0, 1), 0) << "case " << i;
    }
}

} // namespace

namespace {

// Images, blocks and command buffers made from declared sizes share one
// allowance: a descriptor that does not fit gets nothing and an error, and
// what a descriptor took comes back when it goes.
TEST(DataIdTest, ImagesShareOneAllowance) {
    // The counter is process-wide, so the test works from the value it finds rather than from 0.
    const long long before = CDataID::GetImageBytesInUse();
    {
        CDataID first(L"DataID", L"1");
        SetBlocks(first, L"100", L"0", L"10"); // two images of 1,000 bytes, ten blocks
        ASSERT_EQ(first.GetBlockCount(), 10);
        const long long taken = CDataID::GetImageBytesInUse() - before;
        // Each block costs kBlockCost from the same allowance, on top of the two images.
        EXPECT_EQ(taken, 2 * 1000 + 10 * CDataID::kBlockCost);

        // Leave less room than the next descriptor needs.
        const long long hold = CDataID::kMaxTotalImageBytes - CDataID::GetImageBytesInUse() - 1500;
        // hold leaves exactly 1,500 bytes free, while the next descriptor needs 2,000 image bytes
        // plus ten block costs.
        ASSERT_TRUE(CDataID::TakeImageBytes(hold));
        CError::Instance()->SetError(0);
        CDataID second(L"DataID", L"2");
        SetBlocks(second, L"100", L"0", L"10");
        EXPECT_EQ(second.GetBlockCount(), 0);
        EXPECT_EQ(second.GetImage().GetSize(), 0);
        EXPECT_EQ(CError::Instance()->GetError(), std::wstring(L"IDS_GEN_OUT_OF_MEMORY"));
        // The refused descriptor took nothing: exactly 1,500 bytes remain free, so 1,501 is still
        // refused.
        EXPECT_FALSE(CDataID::TakeImageBytes(1501));

        // With the room back the same declaration is made.
        CDataID::GiveImageBytes(hold);
        CError::Instance()->SetError(0);
        CDataID third(L"DataID", L"3");
        SetBlocks(third, L"100", L"0", L"10");
        EXPECT_EQ(third.GetBlockCount(), 10);
        EXPECT_FALSE(CError::Instance()->IsError());
    }
    // Leaving the scope destroys all three descriptors, and every byte they took is given back.
    EXPECT_EQ(CDataID::GetImageBytesInUse(), before);
    CError::Instance()->SetError(0);
}

} // namespace
