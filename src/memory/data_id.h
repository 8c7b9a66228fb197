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
// order (numbers in the comments). The section operations (7, 8, 10, 11,
// 35, 38, 39) are not available in this build: they report
// "IDS_PKG_ARG_NOT_AVAILABLE" and fail.
class CDataID : public CXMLElement, public CProperty {
  public:
    // The largest image CreateBlocks makes, in bytes.
    static constexpr long long kMaxImageBytes = 256LL * 1024 * 1024;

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
    //    one block per block number; existing blocks are kept.
    virtual void CreateBlocks();
    // 7. Size of the data section for a selection (not available here: -1).
    virtual int GetSectionSize(const int* ids, int idCount, const int* blockIndexes,
                               int blockCount);
    // 8. Checks a data section (not available here: -1).
    virtual int CheckSection(const uint8_t* bytes, int length);
    // 9. Configuration hook: checks that the cards of the configuration have
    //    the virtual slots they need in the given virtual-slot descriptor.
    //    Nothing here.
    virtual void CheckVirtualSlots(CDataID* virtualSlots);
    // 10. Reads a checked data section (not available here: -1).
    virtual int UnpackSection(const uint8_t* bytes, int mode);
    // 11. Writes the data section (not available here: -1).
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
    // 35. Length check of the section reader (not available here: 0).
    virtual int CheckLength(int actual, int required, const wchar_t* messageKey, int exact);
    // 36. Deletes every block and empties the list.
    virtual void DeleteBlocks();
    // 37. Called by ConvertFrom with each block index it converts; nothing here.
    virtual void OnConvertBlock(int blockIndex);
    // 38., 39. Value-copy fix-ups of ConvertFrom (not available here: 0).
    virtual int TransferSpecialB(CDataID* other, CPRG* command);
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
    // True once the parser completed the element (PostProcess).
    bool IsComplete() const { return m_complete; }
    void AppendBlock(CBlock* block) { m_blocks.push_back(block); }
    void SetDictionary(CDictionary* dictionary) { m_pDictionary = dictionary; }
    // Reports that an operation of this build is not available; answers failure.
    static int NotAvailable(const wchar_t* operation, int failure);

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
};

// System-wide data: one block whose items are the dictionary's commands.
class CSystemID : public CDataID {
  public:
    CSystemID(const wchar_t* name, const wchar_t* identity) : CDataID(name, identity) {}
};

// As CSystemID, with items named by four-character names.
class CDynamicSystemID : public CSystemID {
  public:
    CDynamicSystemID(const wchar_t* name, const wchar_t* identity) : CSystemID(name, identity) {}
};

// System data addressed by a key. It views the blocks of another descriptor:
// either one nested in its element (then owned) or the descriptors named by
// its "DependID" values, which the schema hands over after loading (not
// owned). The first one attached supplies the blocks and the dictionary.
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

  private:
    // Replaces the block views by one per block of the attached descriptor.
    void ViewKeyDataBlocks();

    CDataID* m_pKeyData = nullptr;
    bool m_ownsKeyData = false;
};

// One block per port number MinBlock ... MaxBlock - 1.
class CPortID : public CDataID {
  public:
    CPortID(const wchar_t* name, const wchar_t* identity) : CDataID(name, identity) {}
    // A key at or beyond MaxBlock comes back reduced by MaxBlock with no
    // block (for the next descriptor of a range); otherwise MinBlock is
    // taken off a key at or above it, and a found block sets the key to 0.
    CBlock* FindBlock(int key, int* keyRef) override;
};

// One block per user number.
class CUserID : public CDataID {
  public:
    CUserID(const wchar_t* name, const wchar_t* identity) : CDataID(name, identity) {}
    // As CPortID, without taking MinBlock off.
    CBlock* FindBlock(int key, int* keyRef) override;
    // A converted block index above 0 counts as loaded, so that a section
    // written without selection keeps its number.
    void OnConvertBlock(int blockIndex) override;
};

// A variable number of blocks, made by unpacking a data section.
class CMaintenanceID : public CDataID {
  public:
    CMaintenanceID(const wchar_t* name, const wchar_t* identity) : CDataID(name, identity) {}
    // The block of index key; a found block sets the key to 0.
    CBlock* FindBlock(int key, int* keyRef) override;
    // Blocks are made by unpacking: this only deletes the existing ones.
    void CreateBlocks() override { DeleteBlocks(); }
};

// A variable number of blocks, each carrying a one-byte block number.
class CBalticMaintenanceID : public CDataID {
  public:
    CBalticMaintenanceID(const wchar_t* name, const wchar_t* identity) : CDataID(name, identity) {}
    // The block whose block number is key; keyRef is left alone.
    CBlock* FindBlock(int key, int* keyRef) override;
    // Deletes every block and the block-number map.
    void CreateBlocks() override;
    // Records that block number maps to block index (used when unpacking).
    void MapBlockNumber(int number, int index) { m_blockNumbers[number] = index; }

  private:
    std::map<int, int> m_blockNumbers;
};
