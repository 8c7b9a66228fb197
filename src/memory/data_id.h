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

class CDataID;
class CDictionary;

// One block of a memory block's image: a view of size bytes at an offset of
// the owner's current image.
class CBlock : public CObject {
  public:
    explicit CBlock(int index = 0) : m_index(index) {}
    ~CBlock() override = default;

    virtual void Attach(CDataID* owner, int size, int offset);
    // The address of byte pos of the block; null when the owner has no image,
    // pos is outside the block or the block lies outside the image.
    virtual uint8_t* GetPointer(int pos) const;
    // The start of the owner's image; null without owner or image.
    virtual uint8_t* GetBase() const;
    // Copies the block's size in bytes from bytes to the block's place.
    virtual void Write(const uint8_t* bytes);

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

// A view over a caller's buffer that holds the bytes of one command, placed
// at offset in memory-block coordinates: position pos of the memory block is
// byte pos - offset of the buffer.
class CSimpleBlock : public CBlock {
  public:
    CSimpleBlock(uint8_t* buffer, int offset) : m_pBuffer(buffer), m_bufferOffset(offset) {}
    // Null for a position in front of the buffer or without a buffer.
    uint8_t* GetPointer(int pos) const override;

  private:
    uint8_t* m_pBuffer;
    int m_bufferOffset;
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

    virtual int SetTag(int tag);
    virtual int GetBlockCount() const;
    // Null when index < 0 or >= the block count.
    virtual CBlock* GetBlock(int index) const;
    // The block a key selects; keyRef (may be null) is the key to adjust.
    // A plain descriptor always answers block 0.
    virtual CBlock* FindBlock(int key, int* keyRef);
    virtual CDictionary* GetDictionary() const { return m_pDictionary; }
    // Sizes both images to (MaxBlock - MinBlock) x Size bytes and appends one
    // block per block number; existing blocks are kept.
    virtual void CreateBlocks();
    virtual void RestoreImage();
    virtual void SaveImage();
    virtual void GetDependMBs(std::set<int>& out) const;
    virtual std::vector<int> GetDependIDs() const { return m_dependIds; }
    virtual void GetLinkMBs(std::vector<int>& out) const;
    // Fills the current image with zero bytes.
    virtual void ClearImage();
    virtual void DeleteBlocks();
    // The MB ids of descriptors the schema hands to this one as children
    // after loading. None for a plain descriptor.
    virtual void GetReferencedIds(std::vector<int>& out) const;

    int GetId() const { return GetProperty(0); }
    int GetTag() const { return m_tag; }
    // 1: multi-byte numbers are little-endian; 0: big-endian.
    int GetIntelFormat() const { return m_intelFormat; }
    CByteArrayWrapper& GetImage() { return m_image; }
    const CByteArrayWrapper& GetImage() const { return m_image; }
    CByteArrayWrapper& GetSavedImage() { return m_savedImage; }
    const CByteArrayWrapper& GetSavedImage() const { return m_savedImage; }
    // The start of the current image; null when it is empty.
    uint8_t* GetImageData();
    // PRG number -> PRG name, from the "DependMB" attributes.
    const std::map<int, std::wstring>& GetDependMBMap() const { return m_dependMBs; }

  protected:
    // True once the parser completed the element (PostProcess).
    bool IsComplete() const { return m_complete; }
    void AppendBlock(CBlock* block) { m_blocks.push_back(block); }
    void SetDictionary(CDictionary* dictionary) { m_pDictionary = dictionary; }

  private:
    CDictionary* m_pDictionary = nullptr;
    CByteArrayWrapper m_image;
    CByteArrayWrapper m_savedImage;
    std::vector<CBlock*> m_blocks;
    std::map<int, std::wstring> m_dependMBs;
    std::vector<int> m_dependIds;
    int m_tag = 0;
    int m_intelFormat = 1;
    std::vector<int> m_linkMBs;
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

    CDataID* GetKeyData() const { return m_pKeyData; }

  private:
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

