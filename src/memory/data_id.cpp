/*
 * Implements the block views and the memory-block descriptor's operations other than the section
 * ones. CBlock views a slice of its owner's active image, CSimpleBlock views a caller's buffer,
 * and CSpecialBlock owns its bytes. CDataID takes its attributes and first dictionary from the
 * parser, then sizes its two images and cuts them into blocks in CreateBlocks, charging a byte
 * allowance shared by every descriptor that DeleteBlocks and the destructor give back. ConvertFrom
 * pairs commands by name across two descriptors and points each pair at same-index blocks before
 * copying. The kinds' FindBlock turn a key into a block, writing any leftover key back so a caller
 * can walk a range of descriptors.
 */
#include "memory/data_id.h"

#include "platform/error.h"
#include "prg/prg.h"
#include "schema/dictionary.h"
#include "schema/text_value.h"

#include <algorithm>
#include <climits>
#include <cstring>

// ---------------------------------------------------------------------------
// Blocks

void CBlock::Attach(CDataID* owner, int size, int offset) {
    m_pOwner = owner;
    // Negative sizes and offsets clamp to 0, so such a block has length 0 and every pointer query
    // answers null.
    m_size = size > 0 ? size : 0;
    m_offset = offset > 0 ? offset : 0;
}

int CBlock::GetLength() const {
    if (!m_pOwner) return 0;
    // The part of the block that lies inside the viewed image.
    const long long image = m_pOwner->GetActiveImage().GetSize();
    // Measured against the active image, so the length follows the image mode. Example: size 100,
    // image 300, offset 250 gives 50 bytes; offset 350 gives a negative value, hence 0.
    const long long inside = std::min<long long>(m_size, image - m_offset);
    return inside > 0 ? static_cast<int>(inside) : 0;
}

uint8_t* CBlock::GetStart() const {
    // Gated on GetLength, which is 0 without an owner, so m_pOwner is known to be set when the
    // pointer is formed.
    return GetLength() > 0 ? m_pOwner->GetActiveData() + m_offset : nullptr;
}

uint8_t* CBlock::GetPointer(int pos) const {
    // pos counts from the block start and is checked against the visible length, not m_size.
    if (pos < 0 || pos >= GetLength()) return nullptr;
    return GetStart() + pos;
}

int CBlock::GetSpan(int pos) const {
    const int length = GetLength();
    // Example: length 40, pos 10 leaves 30 accessible bytes; pos 40 or negative gives 0.
    return pos >= 0 && pos < length ? length - pos : 0;
}

uint8_t* CBlock::GetBase() const {
    return m_pOwner ? m_pOwner->GetActiveData() : nullptr;
}

void CBlock::Write(const uint8_t* bytes) {
    // The whole block must lie inside the image.
    if (!bytes || m_size <= 0 || GetLength() != m_size) return;
    std::memcpy(GetStart(), bytes, static_cast<size_t>(m_size));
}

CSimpleBlock::CSimpleBlock(uint8_t* buffer, int offset, int length)
    : m_pBuffer(buffer), m_bufferOffset(offset), m_length(buffer && length > 0 ? length : 0) {
    m_size = m_length;
}

uint8_t* CSimpleBlock::GetPointer(int pos) const {
    // 64-bit arithmetic keeps pos minus offset from overflowing. Example: offset 100, length 8:
    // pos 105 gives buffer byte 5, pos 108 gives null.
    const long long at = static_cast<long long>(pos) - m_bufferOffset;
    if (!m_pBuffer || at < 0 || at >= m_length) return nullptr;
    return m_pBuffer + at;
}

int CSimpleBlock::GetSpan(int pos) const {
    const long long at = static_cast<long long>(pos) - m_bufferOffset;
    if (!m_pBuffer || at < 0 || at >= m_length) return 0;
    return static_cast<int>(m_length - at);
}

void CSimpleBlock::Write(const uint8_t* bytes) {
    // Copies m_length bytes to the buffer start, independent of the memory-block offset.
    if (bytes && m_pBuffer && m_length > 0)
        std::memcpy(m_pBuffer, bytes, static_cast<size_t>(m_length));
}

// The bytes start zeroed; a non-positive size makes an empty block.
CSpecialBlock::CSpecialBlock(int size) : m_bytes(size > 0 ? static_cast<size_t>(size) : 0, 0) {
    m_size = static_cast<int>(m_bytes.size());
}

uint8_t* CSpecialBlock::GetPointer(int) const {
    return m_bytes.empty() ? nullptr : m_bytes.data();
}

int CSpecialBlock::GetSpan(int) const {
    return static_cast<int>(m_bytes.size());
}

uint8_t* CSpecialBlock::GetBase() const {
    return m_bytes.empty() ? nullptr : m_bytes.data();
}

void CSpecialBlock::Write(const uint8_t* bytes) {
    if (bytes && !m_bytes.empty()) std::memcpy(m_bytes.data(), bytes, m_bytes.size());
}

// ---------------------------------------------------------------------------
// CDataID

CDataID::CDataID(const wchar_t* name, const wchar_t* identity)
    : CXMLElement(name, identity), CProperty(8) {
    // The MB id comes from the identity; an identity without a number leaves
    // the id unset (-1).
    if (KtsHasInteger(identity)) SetProperty(0, KtsTextToInt(identity));
    // Block size stays 0 until "Size" or a dictionary sets it; MinBlock 0 and MaxBlock 1 by
    // default give exactly one block.
    SetProperty(1, 0);
    SetProperty(2, 0);
    SetProperty(3, 1);
    for (int i = 4; i <= 7; ++i)
        SetProperty(i, 0);
}

CDataID::~CDataID() {
    // DeleteBlocks returns the block charge; the image charge is returned separately here.
    DeleteBlocks();
    GiveImageBytes(m_imageCharge);
}

namespace {
// Bytes taken from the allowance by every element alive (the library runs
// on one thread).
long long g_imageBytesInUse = 0;
} // namespace

bool CDataID::TakeImageBytes(long long bytes) {
    // The bound is tested as a subtraction so the sum cannot overflow; a negative count always
    // succeeds and gives bytes back.
    if (bytes > 0 && bytes > kMaxTotalImageBytes - g_imageBytesInUse) return false;
    g_imageBytesInUse += bytes;
    return true;
}

void CDataID::GiveImageBytes(long long bytes) {
    g_imageBytesInUse -= bytes;
}

long long CDataID::GetImageBytesInUse() {
    return g_imageBytesInUse;
}

void CDataID::Add(CXMLElement* child) {
    if (!child) return;
    if (CDictionary* dictionary = dynamic_cast<CDictionary*>(child)) {
        if (!m_pDictionary) {
            // The dictionary's total size replaces any size set earlier, and the byte order known
            // at this moment reaches its commands; RefreshSize passes it again later.
            m_pDictionary = dictionary;
            SetProperty(1, dictionary->GetTotalSize());
            dictionary->SetIntelFormat(m_intelFormat);
            return;
        }
        // Dictionaries belong to the schema; the base deletes only what may be deleted.
        CXMLElement::Add(child);
        return;
    }
    // A descriptor handed over by the schema's linking belongs to the schema.
    if (m_complete && dynamic_cast<CDataID*>(child)) return;
    CXMLElement::Add(child);
}

void CDataID::Add(const wchar_t* name, const wchar_t* value) {
    if (!name) return;
    const std::wstring key(name);
    // A null value is read as empty text.
    const wchar_t* text = value ? value : L"";
    if (key == L"Size") {
        SetProperty(1, KtsTextToInt(text));
    } else if (key == L"MinBlock") {
        SetProperty(2, KtsTextToInt(text));
    } else if (key == L"MaxBlock") {
        SetProperty(3, KtsTextToInt(text));
    } else if (key == L"DependMB") {
        // Keyed by the parsed PRG number; emplace keeps the first name when a number repeats.
        m_dependMBs.emplace(CDictionary::ParsePRGName(text), text);
    } else if (key == L"DependID") {
        m_dependIds.push_back(KtsTextToInt(text));
    } else if (key == L"IntelFormat") {
        // Any value other than "no", including empty text, selects little-endian.
        m_intelFormat = std::wstring(text) == L"no" ? 0 : 1;
    } else if (key == L"Persistent") {
        // Only the exact text "yes" sets a persistence flag.
        SetProperty(4, std::wstring(text) == L"yes" ? 1 : 0);
    } else if (key == L"DefaultPersistent") {
        SetProperty(5, std::wstring(text) == L"yes" ? 1 : 0);
    } else if (key == L"UploadPersistent") {
        SetProperty(6, std::wstring(text) == L"yes" ? 1 : 0);
    } else if (key == L"VerifyPersistent") {
        SetProperty(7, std::wstring(text) == L"yes" ? 1 : 0);
    } else if (key == L"LinkMB") {
        m_linkMBs.push_back(KtsTextToInt(text));
    } else {
        CXMLElement::Add(name, value);
    }
}

void CDataID::PostProcess() {
    CXMLElement::PostProcess();
    // Set after the base's PostProcess; from here on, descriptor children count as linked rather
    // than nested.
    m_complete = true;
}

int CDataID::SetTag(int tag) {
    m_tag = tag;
    return m_tag;
}

int CDataID::GetBlockCount() const {
    return static_cast<int>(m_blocks.size());
}

CBlock* CDataID::GetBlock(int index) const {
    if (index < 0 || index >= static_cast<int>(m_blocks.size())) return nullptr;
    return m_blocks[static_cast<size_t>(index)];
}

CBlock* CDataID::FindBlock(int, int*) {
    return GetBlock(0);
}

void CDataID::CreateBlocks() {
    // Example: Size 16, MinBlock 2, MaxBlock 5 gives 3 blocks and 48 bytes per image, an image
    // charge of 96 and a block charge of 192.
    const int size = std::max(GetProperty(1), 0);
    const long long blocks = static_cast<long long>(GetProperty(3)) - GetProperty(2);
    const long long bytes = blocks > 0 ? blocks * size : 0;
    // Both images replace what they held; the blocks come on top of the
    // existing ones. Everything is counted against the allowance that all
    // schema elements share.
    const bool fits = bytes <= kMaxImageBytes && blocks <= kMaxImageBytes;
    const long long imageCharge = fits ? 2 * bytes : 0;
    const long long blockCharge = fits && blocks > 0 ? blocks * kBlockCost : 0;
    // Images are replaced while blocks accumulate, so the request is the new image charge less the
    // one already held, plus the new blocks.
    if (!fits || !TakeImageBytes(imageCharge - m_imageCharge + blockCharge)) {
        // A schema asking for this much is broken; make nothing rather than
        // exhaust memory.
        CError::Instance()->SetErrorI(L"IDS_GEN_OUT_OF_MEMORY");
        return;
    }
    m_imageCharge = imageCharge;
    m_blockCharge += blockCharge;
    const int count = blocks > 0 ? static_cast<int>(blocks) : 0;
    m_image.SetSize(static_cast<int>(bytes));
    m_savedImage.SetSize(static_cast<int>(bytes));
    for (int i = 0; i < count; ++i) {
        CBlock* block = new CBlock(i);
        // Block indexes start at 0 whatever MinBlock is; block i views bytes i times size onward.
        block->Attach(this, size, i * size);
        m_blocks.push_back(block);
    }
}

void CDataID::CheckVirtualSlots(CDataID*) {}

void CDataID::RestoreImage() {
    m_image.Copy(m_savedImage);
}

void CDataID::SaveImage() {
    m_savedImage.Copy(m_image);
}

void CDataID::ConvertFrom(CDataID* other, int onlyWritten, int flag, int withHooks) {
    // Nothing happens without a dictionary on this side, or when the source is this descriptor.
    if (!other || other == this || !m_pDictionary) return;
    const CDictionary* source = other->GetDictionary();
    if (!source) return;
    for (int position = 0; position < m_pDictionary->GetCount(); ++position) {
        CPRG* command = m_pDictionary->GetItem(position);
        // Commands are paired by name; a command the other dictionary lacks keeps its value.
        CPRG* from = source->FindPRG(command->GetName());
        if (!from) continue;
        // The item test uses the source command's property 0, its item id, in the other's
        // loaded-item set.
        if (onlyWritten && !other->WasLoaded(from->GetProperty(0), 0)) continue;
        // When hook 38 reports 1 the block copy is skipped for this command; hook 39 still runs.
        const bool converted = withHooks && TransferSpecialB(other, command) == 1;
        if (!converted) {
            for (int i = 0; i < GetBlockCount(); ++i) {
                // Blocks are paired by index over this descriptor's count; indexes the other lacks
                // are skipped.
                if (onlyWritten && !other->WasLoaded(i, 1)) continue;
                CBlock* mine = GetBlock(i);
                CBlock* theirs = other->GetBlock(i);
                if (!mine || !theirs) continue;
                command->SetBlock(mine);
                from->SetBlock(theirs);
                // Called before the copy, so a kind can record the index (CUserID marks it
                // loaded).
                OnConvertBlock(i);
                // Login tables are matched entry by entry, everything else is
                // copied (or converted value by value).
                if (command->GetProperty(21) < 1)
                    command->CopyFrom(from, flag);
                else
                    command->CopyLoginEntries(from);
            }
        }
        if (withHooks) TransferSpecialA(other, command);
    }
}

int CDataID::GetFirstSystemId() {
    return 0;
}

CConfigData* CDataID::GetSystemConfig(int) {
    return nullptr;
}

void CDataID::GetSystemIds(std::vector<int>&) {}

void CDataID::AddSystem(int) {}

void CDataID::RemoveSystem(int) {}

void CDataID::GetDependMBs(std::set<int>& out) const {
    // Only the PRG numbers go out; the names stay in the map.
    for (const auto& entry : m_dependMBs)
        out.insert(entry.first);
}

void CDataID::GetLinkMBs(std::vector<int>& out) const {
    // Appends without clearing what the caller already holds.
    out.insert(out.end(), m_linkMBs.begin(), m_linkMBs.end());
}

int CDataID::WasLoaded(int value, int isBlock) const {
    const std::set<int>& loaded = isBlock ? m_loadedBlocks : m_loadedItems;
    return loaded.count(value) ? 1 : 0;
}

void CDataID::SetFilter(const int* ids, int idCount, const int* blockIndexes, int blockCount) {
    m_filterIds.clear();
    m_filterBlocks.clear();
    // A null list or a non-positive count leaves the list empty, which lets everything through.
    if (ids && idCount > 0) m_filterIds.assign(ids, ids + idCount);
    if (blockIndexes && blockCount > 0)
        m_filterBlocks.assign(blockIndexes, blockIndexes + blockCount);
}

void CDataID::ClearFilter() {
    m_filterIds.clear();
    m_filterBlocks.clear();
}

void CDataID::ClearLoaded() {
    m_loadedBlocks.clear();
    m_loadedItems.clear();
}

void CDataID::ClearImage() {
    // Only the current image is zeroed; the saved image is untouched.
    std::fill(m_image.Bytes().begin(), m_image.Bytes().end(), uint8_t{0});
}

void CDataID::RemoveInvalidCards() {}

void CDataID::ResetConfigWarnings() {}

int CDataID::HasSystem(int) {
    return 1;
}

int CDataID::GetWarningCount(int) {
    return 0;
}

int CDataID::CheckSystemDatabase(int) {
    return -1;
}

int CDataID::RenameSystem(int, int) {
    return 1;
}

void CDataID::CopyImageFrom(const CDataID* other) {
    if (!other || other == this) return;
    // Replaces only the current image; blocks keep their offsets and clamp through GetLength if
    // the size differs.
    m_image.Copy(other->GetImage());
}

void CDataID::DeleteBlocks() {
    for (CBlock* block : m_blocks)
        delete block;
    m_blocks.clear();
    // Only the block charge is returned; the image charge stays until CreateBlocks replaces it or
    // the destructor runs.
    GiveImageBytes(m_blockCharge);
    m_blockCharge = 0;
}

void CDataID::OnConvertBlock(int) {}

void CDataID::GetReferencedIds(std::vector<int>&) const {}

void CDataID::RefreshSize() {
    if (!m_pDictionary) return;
    // Commands appended after the dictionary was attached have not been told
    // the byte order yet.
    m_pDictionary->SetIntelFormat(m_intelFormat);
    const int size = m_pDictionary->GetTotalSize();
    if (size == GetProperty(1)) return;
    // Recorded before the size changes. A descriptor never built only takes the new size, which a
    // later CreateBlocks uses.
    const bool made = !m_blocks.empty() || !m_image.IsEmpty() || !m_savedImage.IsEmpty();
    SetProperty(1, size);
    if (!made) return;
    DeleteBlocks();
    // Images are emptied before CreateBlocks, which charges the new image size against the charge
    // already held.
    m_image.RemoveAll();
    m_savedImage.RemoveAll();
    CreateBlocks();
}

void CDataID::SetImageMode(int mode) {
    // Any value but 1 selects the current image.
    m_imageMode = mode == 1 ? 1 : 0;
}

uint8_t* CDataID::GetImageData() {
    return m_image.IsEmpty() ? nullptr : m_image.GetData();
}

uint8_t* CDataID::GetActiveData() {
    CByteArrayWrapper& image = GetActiveImage();
    return image.IsEmpty() ? nullptr : image.GetData();
}

void CDataID::MarkLoaded(int value, int isBlock) {
    (isBlock ? m_loadedBlocks : m_loadedItems).insert(value);
}

bool CDataID::FilterAcceptsItem(int id) const {
    return m_filterIds.empty() ||
           std::find(m_filterIds.begin(), m_filterIds.end(), id) != m_filterIds.end();
}

bool CDataID::FilterAcceptsBlock(int index) const {
    return m_filterBlocks.empty() ||
           std::find(m_filterBlocks.begin(), m_filterBlocks.end(), index) != m_filterBlocks.end();
}

// ---------------------------------------------------------------------------
// Kinds

CSystemKeyID::~CSystemKeyID() {
    // The copied blocks view the attached descriptor's image: drop them first.
    DeleteBlocks();
    // Only a nested descriptor is owned; a linked one belongs to the schema.
    if (m_ownsKeyData) delete m_pKeyData;
}

void CSystemKeyID::Add(CXMLElement* child) {
    CDataID* data = dynamic_cast<CDataID*>(child);
    // Non-descriptors (dictionaries included) and the element itself take the plain descriptor
    // path.
    if (!data || data == this) {
        CDataID::Add(child);
        return;
    }
    // A nested element arrives before this one is complete and is owned;
    // one handed over by the schema's linking is not.
    const bool owned = !IsComplete();
    if (m_pKeyData) {
        // Once a descriptor is attached, a later nested one is kept by the base for ownership; a
        // linked one is ignored.
        if (owned) CXMLElement::Add(child);
        return;
    }
    m_pKeyData = data;
    m_ownsKeyData = owned;
    // A nested descriptor never reaches the schema, which would make its blocks.
    if (owned && data->GetBlockCount() == 0) data->CreateBlocks();
    ViewKeyDataBlocks();
    if (data->GetDictionary()) SetDictionary(data->GetDictionary());
}

void CSystemKeyID::ViewKeyDataBlocks() {
    DeleteBlocks();
    if (!m_pKeyData) return;
    for (int i = 0; i < m_pKeyData->GetBlockCount(); ++i) {
        const CBlock* source = m_pKeyData->GetBlock(i);
        // Each view shares the source's owner, size and offset, so reads reach the attached
        // descriptor's image; indexes renumber from 0 here.
        CBlock* copy = new CBlock(GetBlockCount());
        copy->Attach(source->GetOwner(), source->GetSize(), source->GetOffset());
        AppendBlock(copy);
    }
}

void CSystemKeyID::RefreshSize() {
    if (!m_pKeyData) {
        CDataID::RefreshSize();
        return;
    }
    // The attached descriptor is refreshed first so the rebuilt views take its new block sizes.
    m_pKeyData->RefreshSize();
    ViewKeyDataBlocks();
}

void CSystemKeyID::SetImageMode(int mode) {
    CDataID::SetImageMode(mode);
    // The viewed blocks' owner is the attached descriptor, whose mode picks the image they read.
    if (m_pKeyData) m_pKeyData->SetImageMode(mode);
}

void CSystemKeyID::GetReferencedIds(std::vector<int>& out) const {
    // The referenced ids are the "DependID" values.
    const std::vector<int> ids = GetDependIDs();
    out.insert(out.end(), ids.begin(), ids.end());
}

namespace {

// The effective key: the referenced one when given, else the plain key.
int& KeyOf(int& local, int* keyRef) {
    // Writes reach the caller only through keyRef; otherwise they change a local copy.
    return keyRef ? *keyRef : local;
}

// key - amount, saturated to the int range.
int Reduce(int key, int amount) {
    const long long value = static_cast<long long>(key) - amount;
    // Example: key INT_MIN, amount 5 stays INT_MIN instead of wrapping.
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

} // namespace

CBlock* CPortID::FindBlock(int key, int* keyRef) {
    int& k = KeyOf(key, keyRef);
    // Example, MinBlock 2, MaxBlock 5: key 7 becomes 2 with no block; key 3 gives index 1 and key
    // 0; key 1 is below MinBlock, so index 1 is used unreduced.
    if (k >= GetProperty(3)) {
        k = Reduce(k, GetProperty(3));
        return nullptr;
    }
    if (k >= GetProperty(2)) k = Reduce(k, GetProperty(2));
    CBlock* block = GetBlock(k);
    // A missing block leaves the reduced key in place for the caller.
    if (block) k = 0;
    return block;
}

CBlock* CUserID::FindBlock(int key, int* keyRef) {
    int& k = KeyOf(key, keyRef);
    if (k >= GetProperty(3)) {
        k = Reduce(k, GetProperty(3));
        return nullptr;
    }
    // MinBlock is not taken off, so the key is the block index directly.
    CBlock* block = GetBlock(k);
    if (block) k = 0;
    return block;
}

void CUserID::OnConvertBlock(int blockIndex) {
    // Index 0 is not recorded, matching the unpacking rule for CUserID.
    if (blockIndex > 0) MarkLoaded(blockIndex, 1);
}

CBlock* CMaintenanceID::FindBlock(int key, int* keyRef) {
    int& k = KeyOf(key, keyRef);
    // Any key goes straight to GetBlock; out-of-range keys give null and stay unchanged.
    CBlock* block = GetBlock(k);
    if (block) k = 0;
    return block;
}

CBlock* CBalticMaintenanceID::FindBlock(int key, int*) {
    const auto it = m_blockNumbers.find(key);
    // Keys are block numbers from the map, not indexes; keyRef is never written.
    return it == m_blockNumbers.end() ? nullptr : GetBlock(it->second);
}

void CBalticMaintenanceID::CreateBlocks() {
    DeleteBlocks();
    // The map is cleared with the blocks so no number points at a deleted block.
    m_blockNumbers.clear();
}
