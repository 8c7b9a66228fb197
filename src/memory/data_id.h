#pragma once

#include "platform/byte_array.h"
#include "platform/object.h"
#include "platform/property.h"
#include "platform/xml.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

class CConfigData;
class CDataID;
class CDictionary;
class CPRG;

// One block of a memory block's image: a view of size bytes at an offset of
// the owner's image. The image viewed is the one the owner's image mode
// selects (current or saved).
class CBlock : public CObject {
  public:
    explicit CBlock(int index = 0) : m_index(index) {}
    ~CBlock() override = default;

    virtual void Attach(CDataID* owner, int size, int offset);
    // The address of byte pos of the block (pos in memory-block coordinates
    // relative to the block start); null when the owner has no image, pos is
    // outside the block or the block lies outside the image.
    virtual uint8_t* GetPointer(int pos) const;
    // The start of the owner's image; null without owner or image.
    virtual uint8_t* GetBase() const;
    // Copies the block's size in bytes from bytes to the block's place.
    virtual void Write(const uint8_t* bytes);
    // How many bytes may be accessed from GetPointer(pos) on; 0 when
    // GetPointer(pos) is null.
    virtual int GetSpan(int pos) const;
    // The first byte of the block and the number of bytes it holds: the
    // bounds inside which every access through the block stays.
    virtual uint8_t* GetStart() const;
    virtual int GetLength() const;

    CDataID* GetOwner() const { return m_pOwner; }
    int GetOffset() const { return m_offset; }
    int GetSize() const { return m_size; }
    int GetIndex() const { return m_index; }

  protected:
    CDataID* m_pOwner = nullptr;
    int m_offset = 0;
    int m_size = 0;
    int m_index = 0;
};

// A view over a caller's buffer of length bytes that holds the bytes of one
// command placed at offset in memory-block coordinates: position pos of the
// memory block is byte pos - offset of the buffer.
class CSimpleBlock : public CBlock {
  public:
    CSimpleBlock(uint8_t* buffer, int offset, int length);
    // Null for a position outside the buffer or without a buffer.
    uint8_t* GetPointer(int pos) const override;
    uint8_t* GetBase() const override { return m_pBuffer; }
    void Write(const uint8_t* bytes) override;
    int GetSpan(int pos) const override;
    uint8_t* GetStart() const override { return m_length > 0 ? m_pBuffer : nullptr; }
    int GetLength() const override { return m_pBuffer ? m_length : 0; }

  private:
    uint8_t* m_pBuffer;
    int m_bufferOffset;
    int m_length;
};

// A block that owns its bytes; every position maps to the first byte, so a
// command that addresses it at its own offset finds its data at the start.
class CSpecialBlock : public CBlock {
  public:
    explicit CSpecialBlock(int size);
    // The first byte whatever pos; null for a block of no bytes.
    uint8_t* GetPointer(int pos) const override;
    uint8_t* GetBase() const override;
    void Write(const uint8_t* bytes) override;
    // All bytes of the block, whatever pos.
    int GetSpan(int pos) const override;
    uint8_t* GetStart() const override { return GetBase(); }
    int GetLength() const override { return static_cast<int>(m_bytes.size()); }

  private:
    mutable std::vector<uint8_t> m_bytes;
};

// Descriptor of one memory block: its byte image cut into equal blocks, its
// dictionary of commands, persistence flags, byte order and dependencies.
//
// Properties: 0 MB id (from the identity), 1 block size ("Size", replaced by
// the dictionary's size), 2 first block number ("MinBlock"), 3 end block
// number ("MaxBlock"), 4 to 7 "Persistent", "DefaultPersistent",
// "UploadPersistent", "VerifyPersistent".
//
// Two images of equal size are kept: the current image and the saved image
// (the defaults, or a copy kept for undo and comparison). The image mode
// chooses the one that the blocks view: 0 the current image, 1 the saved
// image. Value access sets it before it reads or writes through a block.
//
// The virtual operations after the element's are listed in their slot
// order (numbers in the comments).
//
// Data sections. Every kind writes its data as one section: a 32-bit length
// L of the bytes that follow, then the kind's frame and data (see each
// kind). The frame numbers (L, counts, ids, block numbers) follow the
// block's byte order; item data are written and read by the commands
// themselves. The section operations work on the current image whatever the
// image mode. Their protocol:
//   GetSectionSize(selection)  -> L + 4, and remembers the item count, block
//                                 count and L for the packing that follows;
//   PackSection(bytes, same selection) -> L + 4; the selection is measured
//                                 again and nothing is written when it no
//                                 longer gives the remembered L
//                                 ("IDS_PKG_ARG_WRONG_DATA_SECTION_SIZE");
//   CheckSection(bytes, length) -> the section's length, or -1 with the error
//                                 set; never reads beyond length, whatever
//                                 the section claims, and changes nothing;
//   UnpackSection(bytes, mode) -> the section's length; only the bytes of the
//                                 last successful CheckSection are taken, once
//                                 (they are checked again against the length
//                                 given there), anything else is refused with
//                                 "IDS_PKG_ARG_WRONG_DATA_SIZE" (MB id, 0, 4).
// A selection is a list of item ids and a list of block indexes; an absent
// or empty list means all. An item id is a command's property 0; the
// dictionary knows an id when one of its own commands has it (the first
// such command answers for it; sub-commands of combinations and aliases are
// not items of their own). Counts that do not fit
// their frame field are refused by GetSectionSize
// ("IDS_PKG_ARG_WRONG_ITEM_COUNT" (count, largest)), block numbers that do
// not fit theirs with "IDS_PKG_ARG_WRONG_ITEM_NUMBER" (number, 0, end), and
// a section of more than INT_MAX bytes with "IDS_GEN_OUT_OF_MEMORY".
//
// The plain descriptor's section is the whole current image:
//   L = image size, then the image.
class CDataID : public CXMLElement, public CProperty {
  public:
    // The largest image CreateBlocks makes, in bytes.
    static constexpr long long kMaxImageBytes = 256LL * 1024 * 1024;
    // What the images, blocks and command buffers that schema elements make
    // from their declared sizes may take together, over every element alive.
    // Each image is bounded by kMaxImageBytes; this bounds their sum, which
    // a schema file could otherwise grow with every element it declares.
    static constexpr long long kMaxTotalImageBytes = 2 * kMaxImageBytes;
    // What one block of CreateBlocks is counted as (the object and its share
    // of the allocator's bookkeeping).
    static constexpr long long kBlockCost = 64;
    // Takes bytes from the shared allowance: true when they fit (they are
    // then taken), false (nothing taken) when they do not. A negative count
    // gives bytes back.
    static bool TakeImageBytes(long long bytes);
    static void GiveImageBytes(long long bytes);
    static long long GetImageBytesInUse();

    CDataID(const wchar_t* name, const wchar_t* identity);
    ~CDataID() override;
    CDataID(const CDataID&) = delete;
    CDataID& operator=(const CDataID&) = delete;

    // The first CDictionary becomes the dictionary (property 1 := its size,
    // the byte-order flag is passed to its commands). A descriptor handed
    // over after this element was completed (linking by the schema) is not
    // owned and is ignored; other children go to the element base.
    void Add(CXMLElement* child) override;
    void Add(const wchar_t* name, const wchar_t* value) override;
    void PostProcess() override;

    // 1. Stores the tag and answers it.
    virtual int SetTag(int tag);
    // 2.
    virtual int GetBlockCount() const;
    // 3. Null when index < 0 or >= the block count.
    virtual CBlock* GetBlock(int index) const;
    // 4. The block a key selects; keyRef (may be null) is the key to adjust.
    //    A plain descriptor always answers block 0.
    virtual CBlock* FindBlock(int key, int* keyRef);
    // 5.
    virtual CDictionary* GetDictionary() const { return m_pDictionary; }
    // 6. Sizes both images to (MaxBlock - MinBlock) x Size bytes and appends
    //    one block per block number; existing blocks are kept. Refused with
    //    "IDS_GEN_OUT_OF_MEMORY" (nothing made) when an image would exceed
    //    kMaxImageBytes or the images and blocks do not fit the allowance
    //    shared by every element (kMaxTotalImageBytes).
    virtual void CreateBlocks();
    // 7. L + 4 of the section of a selection; -1 (error set) when it cannot
    //    be written. Remembers the counts and L for PackSection.
    virtual int GetSectionSize(const int* ids, int idCount, const int* blockIndexes,
                               int blockCount);
    // 8. The length of a sound section, -1 after reporting the first fault.
    virtual int CheckSection(const uint8_t* bytes, int length);
    // 9. Configuration hook: checks that the cards of the configuration have
    //    the virtual slots they need in the given virtual-slot descriptor.
    //    Nothing here.
    virtual void CheckVirtualSlots(CDataID* virtualSlots);
    // 10. Takes the section checked last; its length, or -1 (error set).
    //     mode is not used by these kinds.
    virtual int UnpackSection(const uint8_t* bytes, int mode);
    // 11. Writes the section measured by GetSectionSize into bytes (which
    //     must hold that many); L + 4, or -1 (error set).
    virtual int PackSection(uint8_t* bytes, const int* ids, int idCount, const int* blockIndexes,
                            int blockCount);
    // 12. Current image := saved image.
    virtual void RestoreImage();
    // 13. Saved image := current image.
    virtual void SaveImage();
    // 14. Copies the values of the same memory block of another model,
    //     command by command (see the source). onlyWritten: only the
    //     commands and blocks the other's last unpacking loaded; flag: handed
    //     to the commands' copy (a conversion between different models);
    //     withHooks: run the section fix-ups (38, 39) around each command.
    virtual void ConvertFrom(CDataID* other, int onlyWritten, int flag, int withHooks);
    // 15.-19. Configuration hooks for the kinds that keep one configuration
    //     per system id. Here: no systems.
    virtual int GetFirstSystemId();                     // 15: 0
    virtual CConfigData* GetSystemConfig(int systemId); // 16: null
    virtual void GetSystemIds(std::vector<int>& out);   // 17: nothing
    virtual void AddSystem(int systemId);               // 18: nothing
    virtual void RemoveSystem(int systemId);            // 19: nothing
    // 20. Adds every PRG number of the "DependMB" attributes to the set.
    virtual void GetDependMBs(std::set<int>& out) const;
    // 21. The "DependID" values.
    virtual std::vector<int> GetDependIDs() const { return m_dependIds; }
    // 22. Appends the "LinkMB" values.
    virtual void GetLinkMBs(std::vector<int>& out) const;
    // 23. Whether value is in the loaded-block set (isBlock != 0) or the
    //     loaded-item set; 0 when that set is empty.
    virtual int WasLoaded(int value, int isBlock) const;
    // 24. Restricts the next unpacking to the given item ids and block
    //     indexes (copied; a null list or a count below 1 is an empty list,
    //     which means all).
    virtual void SetFilter(const int* ids, int idCount, const int* blockIndexes, int blockCount);
    // 25. Empties both filter lists.
    virtual void ClearFilter();
    // 26. Empties both loaded sets.
    virtual void ClearLoaded();
    // 27. Fills the current image with zero bytes.
    virtual void ClearImage();
    // 28.-33. Configuration hooks.
    virtual void RemoveInvalidCards();              // 28: nothing
    virtual void ResetConfigWarnings();             // 29: nothing
    virtual int HasSystem(int systemId);            // 30: 1
    virtual int GetWarningCount(int systemId);      // 31: 0
    virtual int CheckSystemDatabase(int systemId);  // 32: -1 (nothing checked)
    virtual int RenameSystem(int oldId, int newId); // 33: 1
    // 34. Current image := the other's current image (a null other, or
    //     this descriptor itself, changes nothing).
    virtual void CopyImageFrom(const CDataID* other);
    // 35. 1 when actual >= required (exact 0) or actual == required (exact
    //     not 0); otherwise reports messageKey (MB id, actual, required) and
    //     answers 0. A null key reports "IDS_PKG_ARG_WRONG_DATA_SIZE".
    virtual int CheckLength(int actual, int required, const wchar_t* messageKey, int exact);
    // 36. Deletes every block and empties the list.
    virtual void DeleteBlocks();
    // 37. Called by ConvertFrom with each block index it converts, and by a
    //     value written into a block (CSchema::AccessValue); nothing here.
    virtual void OnConvertBlock(int blockIndex);
    // 38., 39. Value-copy fix-ups of ConvertFrom between models whose
    //     commands moved. The other model's commands are looked up in the
    //     other descriptor's dictionary; both sides are read and written in
    //     block 0. A value that is missing or that the target refuses is
    //     skipped (the error is cleared).
    // 38. For a command named "..10-36..": when the other has "10-36",
    //     its rows (i, 0, j) go to (0, i + 1, j) for i below this command's
    //     K2 count and j below its K3 count; when the other has "10-28", its
    //     (0, 0, 3) goes to (0, 0, 1), and a non-empty text sets (0, 0, 0) to
    //     1; when the other has "10-30", its (0, 0, 1) and (0, 0, 2) go to
    //     (0, 0, 2) and (0, 0, 3). 1 when all three steps ran (the command
    //     counts as converted), else 0.
    virtual int TransferSpecialB(CDataID* other, CPRG* command);
    // 39. For a command named "..10-29..": when the other has "10-30", its
    //     (0, 0, 3) goes to (0, 0, 19); then, when the other has "10-12",
    //     its (0, 0, 5) goes to (0, 0, 20). Answers 1 when it acted, else 0.
    virtual int TransferSpecialA(CDataID* other, CPRG* command);

    // ---- further operations ----

    // The MB ids of descriptors the schema hands to this one as children
    // after loading. None for a plain descriptor.
    virtual void GetReferencedIds(std::vector<int>& out) const;
    // Takes the dictionary's size again (a dictionary identity that occurs
    // again in a later schema file appends commands after this descriptor
    // took its size) and hands the byte-order flag to every command again.
    // When the size changed and blocks or images were made, they are made
    // anew for the new size (their bytes are zero).
    virtual void RefreshSize();
    // 0: the blocks view the current image; 1: the saved image. Other values
    // count as 0.
    virtual void SetImageMode(int mode);
    int GetImageMode() const { return m_imageMode; }

    int GetId() const { return GetProperty(0); }
    int GetTag() const { return m_tag; }
    // 1: multi-byte numbers are little-endian; 0: big-endian.
    int GetIntelFormat() const { return m_intelFormat; }
    CByteArrayWrapper& GetImage() { return m_image; }
    const CByteArrayWrapper& GetImage() const { return m_image; }
    CByteArrayWrapper& GetSavedImage() { return m_savedImage; }
    const CByteArrayWrapper& GetSavedImage() const { return m_savedImage; }
    // The image the image mode selects.
    CByteArrayWrapper& GetActiveImage() { return m_imageMode == 1 ? m_savedImage : m_image; }
    // The start of the current image; null when it is empty.
    uint8_t* GetImageData();
    // The start of the image the mode selects; null when it is empty.
    uint8_t* GetActiveData();
    // PRG number -> PRG name, from the "DependMB" attributes.
    const std::map<int, std::wstring>& GetDependMBMap() const { return m_dependMBs; }

    // Loaded sets (written by the unpacking, read by WasLoaded).
    void MarkLoaded(int value, int isBlock);
    const std::set<int>& GetLoadedBlocks() const { return m_loadedBlocks; }
    const std::set<int>& GetLoadedItems() const { return m_loadedItems; }
    // Filter lists (SetFilter); empty when no filter is set.
    const std::vector<int>& GetFilterIds() const { return m_filterIds; }
    const std::vector<int>& GetFilterBlocks() const { return m_filterBlocks; }
    // Whether the filter lets an item id / a block index through (an empty
    // list lets everything through).
    bool FilterAcceptsItem(int id) const;
    bool FilterAcceptsBlock(int index) const;

  protected:
    // What a selection writes: the listed items the dictionary knows (in
    // list order), the block indexes (or, for CSystemKeyID, the key values),
    // the block numbers written for them, the sum of the items' sizes and L.
    struct SectionPlan {
        std::vector<CPRG*> items;
        std::vector<int> blocks;
        std::vector<int> numbers;
        long long itemBytes = 0;
        long long length = 0;
    };

    // The kind's parts of the section operations (the public operations
    // add the bookkeeping: remembered sizes, checked bytes, image mode).
    // 1 when the selection can be written (else error set).
    virtual int PlanSection(const int* ids, int idCount, const int* blockIndexes, int blockCount,
                            SectionPlan& plan);
    // Writes the planned section (L + 4 bytes); 1, or 0 with the error set.
    virtual int WriteSection(uint8_t* bytes, const SectionPlan& plan);
    // The checks of the kind over length bytes; the section's length or -1.
    virtual int CheckSectionBytes(const uint8_t* bytes, long long length);
    // Applies a section that CheckSectionBytes accepted with result total;
    // 1, or 0 when a command could not take its data (error set).
    virtual int ReadSection(const uint8_t* bytes, int total);
    // The byte order of the section frame (1 little-endian).
    virtual int GetFrameIntel() const { return m_intelFormat; }

    // CheckLength over 64-bit values.
    int CheckLength64(long long actual, long long required, const wchar_t* messageKey, int exact);
    // "need": length >= required, else "IDS_PKG_ARG_WRONG_DATA_SIZE".
    int NeedBytes(long long length, long long required);
    // "section must be": L == required, else "IDS_PKG_ARG_WRONG_DATA_SECTION_SIZE".
    int SectionMustBe(long long sectionLength, long long required);
    // Empties the loaded-block set (isBlock != 0) or the loaded-item set.
    void ClearLoadedSet(int isBlock);

    // True once the parser completed the element (PostProcess).
    bool IsComplete() const { return m_complete; }
    void AppendBlock(CBlock* block) { m_blocks.push_back(block); }
    void SetDictionary(CDictionary* dictionary) { m_pDictionary = dictionary; }

    // Section bookkeeping: the item count, block count and section length
    // that the section-size operation stores for the packing that follows,
    // and a fourth value that packing and unpacking reset to 0.
    int m_sectionItemCount = 0;
    int m_sectionBlockCount = 0;
    int m_sectionLength = 0;
    int m_sectionState = 0;

  private:
    CDictionary* m_pDictionary = nullptr;
    CByteArrayWrapper m_image;
    CByteArrayWrapper m_savedImage;
    std::vector<CBlock*> m_blocks;
    std::map<int, std::wstring> m_dependMBs;
    std::vector<int> m_dependIds;
    std::set<int> m_loadedBlocks;
    std::set<int> m_loadedItems;
    int m_tag = 0;
    std::vector<int> m_filterIds;
    std::vector<int> m_filterBlocks;
    int m_intelFormat = 1;
    std::vector<int> m_linkMBs;
    int m_imageMode = 0;
    bool m_complete = false;
    // The bytes and length of the last successful CheckSection, which the
    // next UnpackSection may take.
    const uint8_t* m_checkedSection = nullptr;
    int m_checkedLength = 0;
    // What CreateBlocks took from the shared allowance for the images and
    // for the blocks; given back when they go.
    long long m_imageCharge = 0;
    long long m_blockCharge = 0;
};

// System-wide data: one block whose items are the dictionary's commands.
//
// Section: L; u16 n; n x u32 item id; then each listed item's data (its Size
// bytes, as the command reads them from block 0) in list order.
// L = 2 + 4n + sum of the sizes. With an id list the ids the dictionary
// knows are written (in list order, unknown ids left out); without, every
// command in dictionary order. The check refuses an unknown id
// ("IDS_PKG_ARG_WRONG_DATA_CONTENT" with the id). Unpacking empties the
// loaded-item set and applies the items the filter lets through (recording
// them as loaded); the data of the others is skipped. Block 0 is recorded
// as loaded and the filter is cleared.
class CSystemID : public CDataID {
  public:
    CSystemID(const wchar_t* name, const wchar_t* identity) : CDataID(name, identity) {}

  protected:
    int PlanSection(const int* ids, int idCount, const int* blockIndexes, int blockCount,
                    SectionPlan& plan) override;
    int WriteSection(uint8_t* bytes, const SectionPlan& plan) override;
    int CheckSectionBytes(const uint8_t* bytes, long long length) override;
    int ReadSection(const uint8_t* bytes, int total) override;
};

// As CSystemID, with items named by four-character names.
//
// Sections are only read, never written (GetSectionSize and PackSection
// answer 0). Section, always little-endian: L; u16 n; n x 4-byte item name
// (one byte per character; a zero byte ends a shorter name); then the data
// of each item the dictionary holds under that name, in list order. Unknown
// names carry no data and are no error. L may be larger than the listed
// data (the rest is ignored): the section's length is 6 + 4n + the known
// items' sizes. Unpacking empties the loaded-item set, zeroes the image and
// lets each known item take its data in block 0.
class CDynamicSystemID : public CSystemID {
  public:
    CDynamicSystemID(const wchar_t* name, const wchar_t* identity) : CSystemID(name, identity) {}

    int GetSectionSize(const int* ids, int idCount, const int* blockIndexes,
                       int blockCount) override;
    int PackSection(uint8_t* bytes, const int* ids, int idCount, const int* blockIndexes,
                    int blockCount) override;

  protected:
    int CheckSectionBytes(const uint8_t* bytes, long long length) override;
    int ReadSection(const uint8_t* bytes, int total) override;
    int GetFrameIntel() const override { return 1; }
};

// System data addressed by a key. It views the blocks of another descriptor:
// either one nested in its element (then owned) or the descriptors named by
// its "DependID" values, which the schema hands over after loading (not
// owned). The first one attached supplies the blocks and the dictionary.
//
// Section: L; u16 n; n x u32 item id; u16 k; k x u16 key value (K1); then
// n x k records, one per (item, key) pair, each the item's K1 record
// (GetKeyRecordSize() bytes, as ReadKeyRecord gives it from block 0).
// L = 4 + 4n + 2k + k x the sum of the items' record sizes.
// Record order, in both directions: item by item in list order, and for
// each item its keys in list order (all keys of the first item, then all
// keys of the next).
// The selection: the listed ids the dictionary knows (no list: no item);
// the block-index arguments of GetSectionSize and PackSection carry the key
// values. A key outside 0 .. 65535, or (for an item with records of one or
// more bytes) not below the item's K1 count, is refused
// ("IDS_PKG_ARG_WRONG_ITEM_NUMBER" (key, 0, end)), by GetSectionSize and by
// the check. Unpacking records every listed id and block 0 as loaded.
class CSystemKeyID : public CDataID {
  public:
    CSystemKeyID(const wchar_t* name, const wchar_t* identity) : CDataID(name, identity) {}
    ~CSystemKeyID() override;

    void Add(CXMLElement* child) override;
    using CDataID::Add;
    // Blocks come from the attached descriptor, not from the block numbers.
    void CreateBlocks() override {}
    void GetReferencedIds(std::vector<int>& out) const override;
    // Refreshes the attached descriptor and views its (possibly new) blocks.
    void RefreshSize() override;
    // The blocks belong to the attached descriptor: its mode is set as well.
    void SetImageMode(int mode) override;

    CDataID* GetKeyData() const { return m_pKeyData; }

  protected:
    int PlanSection(const int* ids, int idCount, const int* blockIndexes, int blockCount,
                    SectionPlan& plan) override;
    int WriteSection(uint8_t* bytes, const SectionPlan& plan) override;
    int CheckSectionBytes(const uint8_t* bytes, long long length) override;
    int ReadSection(const uint8_t* bytes, int total) override;

  private:
    // Replaces the block views by one per block of the attached descriptor.
    void ViewKeyDataBlocks();

    CDataID* m_pKeyData = nullptr;
    bool m_ownsKeyData = false;
};

// One block per port number MinBlock ... MaxBlock - 1.
//
// Section: L; u16 n; n x u32 item id; u16 b; b x u16 block number (index +
// MinBlock); then for each listed block the data of every listed item, both
// in list order. L = 4 x (n + 1) + b x (S + 2), S the sum of the items'
// sizes. Items are selected as for CSystemID; blocks: the listed indexes
// below the block count (others left out), or every block. The check
// refuses unknown ids, more blocks than MaxBlock - MinBlock
// ("IDS_PKG_ARG_WRONG_ITEM_COUNT" (b, MaxBlock - MinBlock)) and numbers
// outside MinBlock .. MaxBlock - 1 ("IDS_PKG_ARG_WRONG_ITEM_NUMBER"
// (number, MinBlock, MaxBlock)). Unpacking empties both loaded sets and
// applies the items and blocks the filter lets through, recording them as
// loaded; then the filter is cleared.
class CPortID : public CDataID {
  public:
    CPortID(const wchar_t* name, const wchar_t* identity) : CDataID(name, identity) {}
    // A key at or beyond MaxBlock comes back reduced by MaxBlock with no
    // block (for the next descriptor of a range); otherwise MinBlock is
    // taken off a key at or above it, and a found block sets the key to 0.
    CBlock* FindBlock(int key, int* keyRef) override;

  protected:
    int PlanSection(const int* ids, int idCount, const int* blockIndexes, int blockCount,
                    SectionPlan& plan) override;
    int WriteSection(uint8_t* bytes, const SectionPlan& plan) override;
    int CheckSectionBytes(const uint8_t* bytes, long long length) override;
    int ReadSection(const uint8_t* bytes, int total) override;
};

// One block per user number.
//
// Section: L; u16 b; b x u16 block number; then the b blocks' bytes (Size
// each) in list order. L = 2 + b x (Size + 2). With an index list: the
// listed indexes below the block count, numbered index + MinBlock. Without:
// every block in index order; a block in the loaded-block set is numbered
// index + MinBlock, any other MinBlock, so that blocks never loaded land on
// the first block when the section is read back. The check refuses more
// blocks than MaxBlock - MinBlock and numbers outside MinBlock ..
// MaxBlock - 1 (as CPortID). Unpacking empties both loaded sets, records
// every command as loaded, copies each block and records every index but 0
// as loaded (index 0 only when no other was recorded).
class CUserID : public CDataID {
  public:
    CUserID(const wchar_t* name, const wchar_t* identity) : CDataID(name, identity) {}
    // As CPortID, without taking MinBlock off.
    CBlock* FindBlock(int key, int* keyRef) override;
    // A converted block index above 0 counts as loaded, so that a section
    // written without selection keeps its number.
    void OnConvertBlock(int blockIndex) override;

  protected:
    int PlanSection(const int* ids, int idCount, const int* blockIndexes, int blockCount,
                    SectionPlan& plan) override;
    int WriteSection(uint8_t* bytes, const SectionPlan& plan) override;
    int CheckSectionBytes(const uint8_t* bytes, long long length) override;
    int ReadSection(const uint8_t* bytes, int total) override;
};

// A variable number of blocks, made by unpacking a data section.
//
// Section: L; u16 b; then the whole image (b x Size bytes), b the block
// count. L = 2 + b x Size. Unpacking sizes the image to b x Size, copies it
// and makes b blocks anew.
class CMaintenanceID : public CDataID {
  public:
    CMaintenanceID(const wchar_t* name, const wchar_t* identity) : CDataID(name, identity) {}
    // The block of index key; a found block sets the key to 0.
    CBlock* FindBlock(int key, int* keyRef) override;
    // Blocks are made by unpacking: this only deletes the existing ones.
    void CreateBlocks() override { DeleteBlocks(); }

  protected:
    int PlanSection(const int* ids, int idCount, const int* blockIndexes, int blockCount,
                    SectionPlan& plan) override;
    int WriteSection(uint8_t* bytes, const SectionPlan& plan) override;
    int CheckSectionBytes(const uint8_t* bytes, long long length) override;
    int ReadSection(const uint8_t* bytes, int total) override;
};

// A variable number of blocks, each carrying a one-byte block number.
//
// Section: L; u8 b; b x u8 block number (each block's stored number, its
// index field); then the whole image (b x Size bytes). L = 1 + b x (Size +
// 1). Unpacking sizes the image to b x Size, copies it and makes b blocks
// anew, block i carrying the i-th number and found by it (a number given
// twice finds the later block).
class CBalticMaintenanceID : public CDataID {
  public:
    CBalticMaintenanceID(const wchar_t* name, const wchar_t* identity) : CDataID(name, identity) {}
    // The block whose block number is key; keyRef is left alone.
    CBlock* FindBlock(int key, int* keyRef) override;
    // Deletes every block and the block-number map.
    void CreateBlocks() override;
    // Records that block number maps to block index (used when unpacking).
    void MapBlockNumber(int number, int index) { m_blockNumbers[number] = index; }

  protected:
    int PlanSection(const int* ids, int idCount, const int* blockIndexes, int blockCount,
                    SectionPlan& plan) override;
    int WriteSection(uint8_t* bytes, const SectionPlan& plan) override;
    int CheckSectionBytes(const uint8_t* bytes, long long length) override;
    int ReadSection(const uint8_t* bytes, int total) override;

  private:
    std::map<int, int> m_blockNumbers;
};
