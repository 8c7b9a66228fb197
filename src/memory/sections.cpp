// Data sections of the memory-block descriptors: sizes, packing, checks and
// unpacking of every descriptor kind, and the value-copy fix-ups that run
// when data move between models.

#include "memory/data_id.h"

#include "codecs/visitor.h"
#include "memory/mem_spec.h"
#include "platform/error.h"
#include "platform/utility.h"
#include "platform/variant.h"
#include "prg/prg.h"
#include "schema/dictionary.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Message keys handed to the shared error instance: too few bytes, a length field that disagrees
// with the content, an id the dictionary does not know, a count too large for its field, and a
// number outside its range.
const wchar_t* const kWrongDataSize = L"IDS_PKG_ARG_WRONG_DATA_SIZE";
const wchar_t* const kWrongSectionSize = L"IDS_PKG_ARG_WRONG_DATA_SECTION_SIZE";
const wchar_t* const kWrongContent = L"IDS_PKG_ARG_WRONG_DATA_CONTENT";
const wchar_t* const kWrongItemCount = L"IDS_PKG_ARG_WRONG_ITEM_COUNT";
const wchar_t* const kWrongItemNumber = L"IDS_PKG_ARG_WRONG_ITEM_NUMBER";

// The largest values the 16-bit and 8-bit count and number fields of a frame can hold; plans
// refuse anything larger before a field is written.
constexpr long long kMaxU16 = 0xFFFF;
constexpr long long kMaxU8 = 0xFF;
// The most values a fix-up walks over.
constexpr long long kMaxFixupWalk = 1LL << 24;

// Every check in this file reports through this one shared error instance.
CError* Err() {
    return CError::Instance();
}

// Frame numbers. Every read is at a position the caller has checked against
// the length it was given.
uint32_t Get32(const uint8_t* bytes, long long at, int intel) {
    // Reads a 32-bit frame field at byte at, in the order intel selects; the callers pass
    // GetFrameIntel(), so all fields of one section share one byte order.
    return CUtility::Instance()->toUINT32(bytes + at, intel);
}
uint32_t Get16(const uint8_t* bytes, long long at, int intel) {
    return CUtility::Instance()->toUINT16(bytes + at, intel);
}
// The value is cut to 32 bits; GetSectionSize keeps planned lengths at or below INT_MAX - 4.
void Put32(uint8_t* bytes, long long at, long long value, int intel) {
    CUtility::Instance()->UINT32toBYTE(bytes + at, static_cast<uint32_t>(value), intel);
}
// The value is cut to 16 bits, which is why counts pass CountFits and numbers pass NumberFits in
// the plan before any 16-bit field is written.
void Put16(uint8_t* bytes, long long at, long long value, int intel) {
    CUtility::Instance()->UINT16toBYTE(bytes + at, static_cast<uint16_t>(value), intel);
}

// Bytes of a command's data and of one of its K1 records (never negative).
long long ItemSize(const CPRG* item) {
    // Property 1 is the command's data size; a negative size counts as 0, so sums and positions
    // built from it never move backwards.
    return std::max(item->GetProperty(1), 0);
}
// The size of one K1 record, clamped like ItemSize; 0 means the command has no record bytes.
long long RecordSize(const CPRG* item) {
    return std::max(item->GetKeyRecordSize(), 0);
}

// The commands of a dictionary by id (property 0); the first command of an
// id answers for it.
class ItemIndex {
  public:
    // A null dictionary leaves the map empty, so every Find answers null.
    explicit ItemIndex(const CDictionary* dictionary) {
        if (!dictionary) return;
        for (int i = 0; i < dictionary->GetCount(); ++i) {
            CPRG* item = dictionary->GetItem(i);
            // emplace does not replace an existing key, which keeps the first command of a
            // repeated id as the one found.
            if (item) m_items.emplace(item->GetProperty(0), item);
        }
    }
    CPRG* Find(int id) const {
        const auto it = m_items.find(id);
        return it == m_items.end() ? nullptr : it->second;
    }

  private:
    std::unordered_map<int, CPRG*> m_items;
};

// The items a selection names: with an id list the ids the dictionary
// knows, in list order; without, every command (allWithoutList) or none.
std::vector<CPRG*> SelectItems(const CDictionary* dictionary, const int* ids, int idCount,
                               bool allWithoutList) {
    std::vector<CPRG*> items;
    if (!dictionary) return items;
    // Ids the dictionary does not know are dropped without a report; an id listed twice selects
    // its command twice, and both entries are counted in sizes and written.
    if (ids && idCount > 0) {
        const ItemIndex index(dictionary);
        for (int i = 0; i < idCount; ++i)
            if (CPRG* item = index.Find(ids[i])) items.push_back(item);
    } else if (allWithoutList) {
        for (int i = 0; i < dictionary->GetCount(); ++i)
            if (CPRG* item = dictionary->GetItem(i)) items.push_back(item);
    }
    return items;
}

// Summed in 64 bits, since up to 65535 items of large sizes could pass the int range.
long long SumSizes(const std::vector<CPRG*>& items) {
    long long sum = 0;
    for (const CPRG* item : items)
        sum += ItemSize(item);
    return sum;
}

// A count must fit its frame field.
bool CountFits(size_t count, long long largest) {
    // The report carries the count and the largest allowed: 70000 items against kMaxU16 fail with
    // (70000, 65535).
    if (static_cast<long long>(count) <= largest) return true;
    Err()->SetErrorArgI(kWrongItemCount, static_cast<long long>(count), largest);
    return false;
}

// A block number (or key) must fit its frame field: 0 .. largest.
bool NumberFits(long long number, long long largest) {
    // The report gives the range as 0 and largest + 1, an exclusive end: 65536 against kMaxU16 is
    // reported as (65536, 0, 65536).
    if (number >= 0 && number <= largest) return true;
    Err()->SetErrorArgI(kWrongItemNumber, number, 0, largest + 1);
    return false;
}

// The command of that name in a descriptor's dictionary; null when none.
CPRG* FindCommand(CDataID* item, const wchar_t* name) {
    // The lookup runs in the given descriptor's dictionary, so the command found belongs to that
    // model and not to this one.
    const CDictionary* dictionary = item ? item->GetDictionary() : nullptr;
    return dictionary ? dictionary->FindPRG(name) : nullptr;
}

// A name of up to four one-byte characters (a zero byte ends it early).
std::wstring FourCharName(const uint8_t* bytes) {
    // Reads at most four bytes, which the callers have checked lie inside the section; each byte
    // becomes one wide character without conversion.
    std::wstring name;
    for (int i = 0; i < 4 && bytes[i] != 0; ++i)
        name.push_back(static_cast<wchar_t>(bytes[i]));
    return name;
}

// The dictionary's command of a four-character name; null when none.
CPRG* FindNamed(const CDictionary* dictionary, const uint8_t* bytes) {
    if (!dictionary) return nullptr;
    // The name's position in the dictionary is looked up and the command at that position is
    // returned.
    return dictionary->GetItem(dictionary->GetPRGPosition(FourCharName(bytes)));
}

// Binds commands to blocks for one operation and gives each back the block
// it had before.
class BindingScope {
  public:
    BindingScope() = default;
    BindingScope(const BindingScope&) = delete;
    BindingScope& operator=(const BindingScope&) = delete;
    // Runs on every return path, including early returns after a failed read, so each command gets
    // its earlier block back even when an operation stops halfway.
    ~BindingScope() {
        for (auto& [item, block] : m_previous)
            item->SetBlock(block);
    }
    void Bind(CPRG* item, CBlock* block) {
        // emplace keeps the first entry of an item bound twice, so the destructor restores the
        // block from before the scope and not one bound in between; CPortID rebinds each item once
        // per block.
        m_previous.emplace(item, item->GetBlock());
        item->SetBlock(block);
    }

  private:
    std::map<CPRG*, CBlock*> m_previous;
};

// The section operations work on the current image: the blocks view it for
// the duration of the operation.
class CurrentImageScope {
  public:
    // Saves the image mode and switches to 0, the current image; the destructor puts the saved
    // mode back however the operation ends.
    explicit CurrentImageScope(CDataID& item) : m_item(item), m_mode(item.GetImageMode()) {
        m_item.SetImageMode(0);
    }
    CurrentImageScope(const CurrentImageScope&) = delete;
    CurrentImageScope& operator=(const CurrentImageScope&) = delete;
    ~CurrentImageScope() { m_item.SetImageMode(m_mode); }

  private:
    CDataID& m_item;
    int m_mode;
};

// The command (bound to its block) writes its data at destination.
bool ReadItem(CPRG* item, uint8_t* destination) {
    // A command without data succeeds without a call; otherwise ReadData must report exactly size
    // bytes, and destination must have room for all of them.
    const long long size = ItemSize(item);
    return size == 0 || item->ReadData(destination) == size;
}

// The command takes its data from source. It is handed a copy, since a
// command may transform the bytes it is given.
bool WriteItem(CPRG* item, const uint8_t* source, std::vector<uint8_t>& scratch) {
    const long long size = ItemSize(item);
    if (size == 0) return true;
    // scratch is reused across the items of one section and reallocates only when a larger item
    // comes along; the caller's section bytes are never handed to the command.
    scratch.assign(source, source + size);
    return item->WriteData(scratch.data()) == size;
}

bool ReadRecord(CPRG* item, int key, uint8_t* destination) {
    const long long size = RecordSize(item);
    return size == 0 || item->ReadKeyRecord(key, destination) == size;
}

bool WriteRecord(CPRG* item, int key, const uint8_t* source, std::vector<uint8_t>& scratch) {
    const long long size = RecordSize(item);
    if (size == 0) return true;
    scratch.assign(source, source + size);
    return item->WriteKeyRecord(key, scratch.data()) == size;
}

// Copies count bytes of an image from offset to destination; what lies
// outside the image is written as zero bytes.
void CopyFromImage(const CByteArrayWrapper& image, long long offset, long long count,
                   uint8_t* destination) {
    // Zeroing first makes every byte the image cannot supply a zero: with a 10-byte image, offset
    // 8 and count 5, two bytes are copied and three stay zero; an offset of -1 leaves all of them
    // zero.
    std::memset(destination, 0, static_cast<size_t>(count));
    const long long available = std::min<long long>(count, image.GetSize() - offset);
    if (offset >= 0 && available > 0)
        std::memcpy(destination, image.GetData() + offset, static_cast<size_t>(available));
}

// Copies count bytes into an image at offset, as far as the image reaches.
void CopyIntoImage(CByteArrayWrapper& image, long long offset, long long count,
                   const uint8_t* source) {
    // The image is never grown: with a 10-byte image, offset 8 and count 5, two bytes are written
    // and the other three are dropped.
    const long long available = std::min<long long>(count, image.GetSize() - offset);
    if (offset >= 0 && available > 0)
        std::memcpy(image.GetData() + offset, source, static_cast<size_t>(available));
}

// Reads the value of one command at keys (a, b, c) and writes it into
// another at keys (x, y, z). A value that is missing, or that the target
// refuses, is not copied and its error is cleared. value (may be null)
// receives what was read. 1 when the target took the value.
int CopyKeyedValue(CPRG* from, int a, int b, int c, CPRG* to, int x, int y, int z,
                   CVariant* value = nullptr) {
    CVariant read;
    int copied = 0;
    CMemSpec* source = from->GetSpec(a, b, c);
    if (source) {
        CUnpackVisitor unpack(&read);
        // The unpack visitor reads the source value into read; a missing source or a failed read
        // skips the target lookup entirely.
        if (source->Accept(&unpack)) {
            CMemSpec* target = to->GetSpec(x, y, z);
            // IsCompatible keeps a value from being packed into a spec of another kind, for
            // example a number into a date/time spec.
            if (target && target->IsCompatible(source)) {
                CPackVisitor pack(&read);
                copied = target->Accept(&pack);
            }
        }
    }
    // Any failure along the way, whether no source, a failed read, no or incompatible target, or a
    // refused write, resets the error state here so the caller can go on.
    if (!copied) Err()->SetError(0);
    // value receives what was read even when the target refused it, and an empty variant when
    // nothing could be read.
    if (value) *value = read;
    return copied;
}

// Writes a number into a command at keys (x, y, z); a refusal is cleared.
void WriteNumber(CPRG* to, int x, int y, int z, int number) {
    CVariant value(number);
    CMemSpec* target = to->GetSpec(x, y, z);
    CPackVisitor pack(&value);
    if (!target || !target->Accept(&pack)) Err()->SetError(0);
}

} // namespace

// ---------------------------------------------------------------------------
// CDataID: the shared part of the section operations

int CDataID::CheckLength64(long long actual, long long required, const wchar_t* messageKey,
                           int exact) {
    // exact asks for equality, as for a length field; otherwise actual must reach required, as for
    // bytes available. The report carries the descriptor's id, the actual and the required value.
    const bool sound = exact ? actual == required : actual >= required;
    if (sound) return 1;
    Err()->SetErrorArgI(messageKey ? messageKey : kWrongDataSize, GetId(), actual, required);
    return 0;
}

int CDataID::CheckLength(int actual, int required, const wchar_t* messageKey, int exact) {
    return CheckLength64(actual, required, messageKey, exact);
}

// The bytes given must be at least required long; reports kWrongDataSize.
int CDataID::NeedBytes(long long length, long long required) {
    return CheckLength64(length, required, kWrongDataSize, 0);
}

// A section's length field must equal the length its content implies; reports kWrongSectionSize.
int CDataID::SectionMustBe(long long sectionLength, long long required) {
    return CheckLength64(sectionLength, required, kWrongSectionSize, 1);
}

// isBlock chooses the set of loaded blocks; otherwise the set of loaded items is cleared.
void CDataID::ClearLoadedSet(int isBlock) {
    (isBlock ? m_loadedBlocks : m_loadedItems).clear();
}

int CDataID::GetSectionSize(const int* ids, int idCount, const int* blockIndexes, int blockCount) {
    SectionPlan plan;
    // A refused selection leaves nothing for a packing to take.
    m_sectionItemCount = 0;
    m_sectionBlockCount = 0;
    m_sectionLength = -1;
    if (!PlanSection(ids, idCount, blockIndexes, blockCount, plan)) return -1;
    // The content length plus its 4-byte length field must still fit the int this returns.
    if (plan.length < 0 || plan.length > INT_MAX - 4) {
        Err()->SetErrorI(L"IDS_GEN_OUT_OF_MEMORY");
        return -1;
    }
    m_sectionItemCount = static_cast<int>(plan.items.size());
    m_sectionBlockCount = static_cast<int>(plan.blocks.size());
    m_sectionLength = static_cast<int>(plan.length);
    // The 4 bytes of the length field come on top of the planned content: a plan of 100 bytes asks
    // for a 104-byte buffer.
    return m_sectionLength + 4;
}

int CDataID::PackSection(uint8_t* bytes, const int* ids, int idCount, const int* blockIndexes,
                         int blockCount) {
    m_sectionState = 0;
    if (!bytes) {
        Err()->SetErrorI(L"IDS_GEN_INVALID_PARAMETER");
        return -1;
    }
    SectionPlan plan;
    // The plan is built again, not stored, so the comparison below can catch a selection that
    // measures differently from the one GetSectionSize sized.
    if (!PlanSection(ids, idCount, blockIndexes, blockCount, plan)) return -1;
    // The caller sized bytes by GetSectionSize: a selection that measures
    // differently now would write past them.
    if (plan.length != m_sectionLength ||
        static_cast<long long>(plan.items.size()) != m_sectionItemCount ||
        static_cast<long long>(plan.blocks.size()) != m_sectionBlockCount) {
        Err()->SetErrorArgI(kWrongSectionSize, GetId(), plan.length,
                            static_cast<long long>(m_sectionLength));
        return -1;
    }
    // Only the writing runs under the current image; the saved mode returns when PackSection
    // returns.
    CurrentImageScope current(*this);
    if (!WriteSection(bytes, plan)) return -1;
    return m_sectionLength + 4;
}

int CDataID::CheckSection(const uint8_t* bytes, int length) {
    m_checkedSection = nullptr;
    m_checkedLength = 0;
    // A null buffer or a length below 1 is checked as 0 bytes, which every CheckSectionBytes
    // refuses as too short.
    const int available = bytes && length > 0 ? length : 0;
    const int total = CheckSectionBytes(bytes, available);
    if (total < 0) return -1;
    // Pointer and length are remembered only after a passing check; UnpackSection accepts only
    // this pointer.
    m_checkedSection = bytes;
    m_checkedLength = available;
    return total;
}

int CDataID::UnpackSection(const uint8_t* bytes, int) {
    m_sectionState = 0;
    if (!bytes || bytes != m_checkedSection) {
        // Only a checked section says how far it may be read.
        Err()->SetErrorArgI(kWrongDataSize, GetId(), 0, 4);
        return -1;
    }
    // Reading goes as far as the checked length; the length argument of UnpackSection is ignored.
    const int length = m_checkedLength;
    // Forgotten before the second check, so every unpack needs its own CheckSection, even after a
    // failed one.
    m_checkedSection = nullptr;
    m_checkedLength = 0;
    // The bytes or this descriptor may have changed since the check.
    const int total = CheckSectionBytes(bytes, length);
    if (total < 0) return -1;
    CurrentImageScope current(*this);
    return ReadSection(bytes, total) ? total : -1;
}

// The plain descriptor: the whole current image.

int CDataID::PlanSection(const int*, int, const int*, int, SectionPlan& plan) {
    // The plain section is a 4-byte length field followed by the whole image; id and block
    // selections are ignored.
    plan.length = m_image.GetSize();
    return 1;
}

int CDataID::WriteSection(uint8_t* bytes, const SectionPlan& plan) {
    Put32(bytes, 0, plan.length, GetFrameIntel());
    // If the image shrank since planning, CopyFromImage fills the missing bytes with zeros.
    CopyFromImage(m_image, 0, plan.length, bytes + 4);
    return 1;
}

// Example: a 20-byte image needs at least 24 bytes whose length field reads 20, and answers 24.
int CDataID::CheckSectionBytes(const uint8_t* bytes, long long length) {
    const long long image = m_image.GetSize();
    if (!NeedBytes(length, image + 4)) return -1;
    if (!SectionMustBe(Get32(bytes, 0, GetFrameIntel()), image)) return -1;
    return static_cast<int>(image + 4);
}

int CDataID::ReadSection(const uint8_t* bytes, int total) {
    // total - 4 is the image size the check used; CopyIntoImage writes no further than the image
    // reaches.
    CopyIntoImage(m_image, 0, total - 4, bytes + 4);
    return 1;
}

// ---------------------------------------------------------------------------
// CSystemID

int CSystemID::PlanSection(const int* ids, int idCount, const int*, int, SectionPlan& plan) {
    // Layout: 32-bit length, 16-bit item count n, n 32-bit ids, then each item's data in id order;
    // without a list every command is taken.
    plan.items = SelectItems(GetDictionary(), ids, idCount, true);
    if (!CountFits(plan.items.size(), kMaxU16)) return 0;
    plan.itemBytes = SumSizes(plan.items);
    // Example: two items of 10 and 6 bytes give 2 + 8 + 16 = 26 content bytes, a 30-byte section.
    plan.length = 2 + 4LL * static_cast<long long>(plan.items.size()) + plan.itemBytes;
    return 1;
}

int CSystemID::WriteSection(uint8_t* bytes, const SectionPlan& plan) {
    const int intel = GetFrameIntel();
    const long long n = static_cast<long long>(plan.items.size());
    Put32(bytes, 0, plan.length, intel);
    Put16(bytes, 4, n, intel);
    long long position = 6;
    for (const CPRG* item : plan.items) {
        Put32(bytes, position, item->GetProperty(0), intel);
        position += 4;
    }
    BindingScope binding;
    for (CPRG* item : plan.items) {
        // Every item reads from block 0 of this descriptor.
        binding.Bind(item, GetBlock(0));
        // A failed read stops packing with the buffer only partly written.
        if (!ReadItem(item, bytes + position)) return 0;
        position += ItemSize(item);
    }
    return 1;
}

int CSystemID::CheckSectionBytes(const uint8_t* bytes, long long length) {
    // Six bytes must be there before the count is read, and the whole id area before any id is
    // read.
    if (!NeedBytes(length, 6)) return -1;
    const int intel = GetFrameIntel();
    const long long sectionLength = Get32(bytes, 0, intel);
    const long long n = Get16(bytes, 4, intel);
    long long total = 6 + 4 * n;
    if (!NeedBytes(length, total)) return -1;
    const ItemIndex index(GetDictionary());
    for (long long i = 0; i < n; ++i) {
        const int id = static_cast<int>(Get32(bytes, 6 + 4 * i, intel));
        const CPRG* item = index.Find(id);
        // An unknown id is refused: without its size, the position of the next item's data cannot
        // be known.
        if (!item) {
            Err()->SetErrorArgI(kWrongContent, id);
            return -1;
        }
        total += ItemSize(item);
    }
    if (!NeedBytes(length, total)) return -1;
    // The length field must equal everything after itself, total - 4.
    if (!SectionMustBe(sectionLength, total - 4)) return -1;
    return static_cast<int>(total);
}

int CSystemID::ReadSection(const uint8_t* bytes, int) {
    const int intel = GetFrameIntel();
    const long long n = Get16(bytes, 4, intel);
    const ItemIndex index(GetDictionary());
    // Starts a new set of loaded items; only items the filter accepts are added to it.
    ClearLoadedSet(0);
    BindingScope binding;
    std::vector<uint8_t> scratch;
    bool sound = true;
    long long position = 6 + 4 * n;
    for (long long i = 0; i < n; ++i) {
        const int id = static_cast<int>(Get32(bytes, 6 + 4 * i, intel));
        CPRG* item = index.Find(id);
        if (!item) return 0; // the check knew every id
        // The data of an item the filter holds back is passed over.
        if (FilterAcceptsItem(id)) {
            MarkLoaded(id, 0);
            binding.Bind(item, GetBlock(0));
            // WriteItem runs before the &&, so a failed item does not stop the items after it;
            // sound only records that one failed.
            sound = WriteItem(item, bytes + position, scratch) && sound;
        }
        // The position moves on for every item, taken or not, so later items' data stay aligned.
        position += ItemSize(item);
    }
    // Marks block 0 as loaded, then drops the filter so it governs this one read only.
    MarkLoaded(0, 1);
    ClearFilter();
    return sound ? 1 : 0;
}

// ---------------------------------------------------------------------------
// CDynamicSystemID

int CDynamicSystemID::GetSectionSize(const int*, int, const int*, int) {
    // These sections are only read.
    m_sectionItemCount = 0;
    // A size of 0 and a pack answer of 0 tell the caller there is nothing to write.
    m_sectionBlockCount = 0;
    m_sectionLength = 0;
    return 0;
}

int CDynamicSystemID::PackSection(uint8_t*, const int*, int, const int*, int) {
    m_sectionState = 0;
    return 0;
}

int CDynamicSystemID::CheckSectionBytes(const uint8_t* bytes, long long length) {
    // Items are named by four one-byte characters instead of ids; a name the dictionary lacks adds
    // no data bytes, and ReadSection skips it the same way, so both walk the same positions.
    if (!NeedBytes(length, 6)) return -1;
    const int intel = GetFrameIntel();
    const long long sectionLength = Get32(bytes, 0, intel);
    const long long n = Get16(bytes, 4, intel);
    long long total = 6 + 4 * n;
    if (!NeedBytes(length, total)) return -1;
    for (long long i = 0; i < n; ++i)
        if (const CPRG* item = FindNamed(GetDictionary(), bytes + 6 + 4 * i))
            total += ItemSize(item);
    if (!NeedBytes(length, total)) return -1;
    // A longer section is accepted; what follows the known items is ignored.
    if (!CheckLength64(sectionLength, total - 4, kWrongSectionSize, 0)) return -1;
    return static_cast<int>(total);
}

int CDynamicSystemID::ReadSection(const uint8_t* bytes, int) {
    const int intel = GetFrameIntel();
    const long long n = Get16(bytes, 4, intel);
    ClearLoadedSet(0);
    // The whole image is zeroed first, so every value the section does not carry reads as zero
    // afterwards.
    std::fill(GetImage().Bytes().begin(), GetImage().Bytes().end(), uint8_t{0});
    BindingScope binding;
    std::vector<uint8_t> scratch;
    bool sound = true;
    long long position = 6 + 4 * n;
    for (long long i = 0; i < n; ++i) {
        CPRG* item = FindNamed(GetDictionary(), bytes + 6 + 4 * i);
        if (!item) continue; // unknown names carry no data
        binding.Bind(item, GetBlock(0));
        sound = WriteItem(item, bytes + position, scratch) && sound;
        position += ItemSize(item);
    }
    return sound ? 1 : 0;
}

// ---------------------------------------------------------------------------
// CSystemKeyID

namespace {

// The first key of the list that an item's records cannot take: keys
// address K1 records, so they must lie below the item's K1 count. Items
// without record bytes take any key. -1 when every key fits.
long long FirstUnfitKey(const CPRG* item, const std::vector<int>& keys) {
    // Example: keys {0, 3, 5} against a K1 count (property 4) of 4 answer 5.
    if (RecordSize(item) == 0) return -1;
    for (int key : keys)
        if (key >= item->GetProperty(4)) return key;
    return -1;
}

} // namespace

int CSystemKeyID::PlanSection(const int* ids, int idCount, const int* blockIndexes, int blockCount,
                              SectionPlan& plan) {
    // Layout: length, 16-bit n, n ids, 16-bit key count k, k 16-bit keys, then for each item its k
    // records; without an id list nothing is selected.
    plan.items = SelectItems(GetDictionary(), ids, idCount, false);
    if (!CountFits(plan.items.size(), kMaxU16)) return 0;
    // The keys are taken from blockIndexes as given; they must fit the 16-bit field and each
    // item's K1 count.
    if (blockIndexes && blockCount > 0) plan.blocks.assign(blockIndexes, blockIndexes + blockCount);
    if (!CountFits(plan.blocks.size(), kMaxU16)) return 0;
    for (int key : plan.blocks)
        if (!NumberFits(key, kMaxU16)) return 0;
    long long recordBytes = 0;
    for (const CPRG* item : plan.items) {
        const long long unfit = FirstUnfitKey(item, plan.blocks);
        if (unfit >= 0) {
            Err()->SetErrorArgI(kWrongItemNumber, unfit, 0, item->GetProperty(4));
            return 0;
        }
        recordBytes += RecordSize(item);
    }
    const long long n = static_cast<long long>(plan.items.size());
    const long long k = static_cast<long long>(plan.blocks.size());
    plan.itemBytes = recordBytes;
    // Example: n = 2, k = 3, records of 8 and 4 bytes: 4 + 8 + 6 + 3 x 12 = 54 content bytes, a
    // 58-byte section.
    plan.length = 4 + 4 * n + 2 * k + k * recordBytes;
    return 1;
}

int CSystemKeyID::WriteSection(uint8_t* bytes, const SectionPlan& plan) {
    const int intel = GetFrameIntel();
    const long long n = static_cast<long long>(plan.items.size());
    const long long k = static_cast<long long>(plan.blocks.size());
    Put32(bytes, 0, plan.length, intel);
    Put16(bytes, 4, n, intel);
    long long position = 6;
    for (const CPRG* item : plan.items) {
        Put32(bytes, position, item->GetProperty(0), intel);
        position += 4;
    }
    // The key count follows the ids, at 6 + 4n.
    Put16(bytes, position, k, intel);
    position += 2;
    for (int key : plan.blocks) {
        Put16(bytes, position, key, intel);
        position += 2;
    }
    // Item by item, each with all its keys in list order.
    BindingScope binding;
    for (CPRG* item : plan.items) {
        binding.Bind(item, GetBlock(0));
        for (int key : plan.blocks) {
            if (!ReadRecord(item, key, bytes + position)) return 0;
            position += RecordSize(item);
        }
    }
    return 1;
}

int CSystemKeyID::CheckSectionBytes(const uint8_t* bytes, long long length) {
    if (!NeedBytes(length, 6)) return -1;
    const int intel = GetFrameIntel();
    const long long sectionLength = Get32(bytes, 0, intel);
    const long long n = Get16(bytes, 4, intel);
    // total covers the length field, n, the ids and the key count, 8 + 4n; the key count at 6 + 4n
    // is read only once those bytes are known to be there.
    long long total = 8 + 4 * n;
    if (!NeedBytes(length, total)) return -1;
    const long long k = Get16(bytes, 6 + 4 * n, intel);
    total += 2 * k;
    if (!NeedBytes(length, total)) return -1;
    const ItemIndex index(GetDictionary());
    std::vector<const CPRG*> items;
    items.reserve(static_cast<size_t>(n));
    for (long long i = 0; i < n; ++i) {
        const int id = static_cast<int>(Get32(bytes, 6 + 4 * i, intel));
        const CPRG* item = index.Find(id);
        if (!item) {
            Err()->SetErrorArgI(kWrongContent, id);
            return -1;
        }
        items.push_back(item);
        // Each item contributes one record per key.
        total += RecordSize(item) * k;
    }
    if (!NeedBytes(length, total)) return -1;
    if (!SectionMustBe(sectionLength, total - 4)) return -1;
    // Every record must find its place: the keys address K1 records.
    std::vector<int> keys;
    keys.reserve(static_cast<size_t>(k));
    for (long long i = 0; i < k; ++i)
        keys.push_back(static_cast<int>(Get16(bytes, 8 + 4 * n + 2 * i, intel)));
    // The keys are checked only after the length matched, so every key read above lay inside the
    // bytes given.
    for (const CPRG* item : items) {
        const long long unfit = FirstUnfitKey(item, keys);
        if (unfit >= 0) {
            Err()->SetErrorArgI(kWrongItemNumber, unfit, 0, item->GetProperty(4));
            return -1;
        }
    }
    return static_cast<int>(total);
}

int CSystemKeyID::ReadSection(const uint8_t* bytes, int) {
    const int intel = GetFrameIntel();
    const long long n = Get16(bytes, 4, intel);
    const long long k = Get16(bytes, 6 + 4 * n, intel);
    const ItemIndex index(GetDictionary());
    BindingScope binding;
    std::vector<uint8_t> scratch;
    bool sound = true;
    // Records start after the key list and follow the packing order: item by item, each with its
    // keys in list order.
    long long position = 8 + 4 * n + 2 * k;
    for (long long i = 0; i < n; ++i) {
        const int id = static_cast<int>(Get32(bytes, 6 + 4 * i, intel));
        CPRG* item = index.Find(id);
        if (!item) return 0; // the check knew every id
        // No filter applies here: every item of the section is marked loaded and written.
        MarkLoaded(id, 0);
        binding.Bind(item, GetBlock(0));
        for (long long j = 0; j < k; ++j) {
            const int key = static_cast<int>(Get16(bytes, 8 + 4 * n + 2 * j, intel));
            sound = WriteRecord(item, key, bytes + position, scratch) && sound;
            position += RecordSize(item);
        }
    }
    MarkLoaded(0, 1);
    return sound ? 1 : 0;
}

// ---------------------------------------------------------------------------
// CPortID

int CPortID::PlanSection(const int* ids, int idCount, const int* blockIndexes, int blockCount,
                         SectionPlan& plan) {
    // Layout: length, n, n ids, 16-bit block count b, b 16-bit block numbers, then for each block
    // the data of all n items.
    plan.items = SelectItems(GetDictionary(), ids, idCount, true);
    if (!CountFits(plan.items.size(), kMaxU16)) return 0;
    const int count = GetBlockCount();
    if (blockIndexes && blockCount > 0) {
        // Indexes outside 0 .. block count - 1 are dropped without a report; without a list every
        // block is taken.
        for (int i = 0; i < blockCount; ++i)
            if (blockIndexes[i] >= 0 && blockIndexes[i] < count)
                plan.blocks.push_back(blockIndexes[i]);
    } else {
        for (int i = 0; i < count; ++i)
            plan.blocks.push_back(i);
    }
    if (!CountFits(plan.blocks.size(), kMaxU16)) return 0;
    for (int index : plan.blocks) {
        // Property 2 is the first block number: index 3 with a first number of 100 is written as
        // 103, which must fit 16 bits.
        const long long number = static_cast<long long>(index) + GetProperty(2);
        if (!NumberFits(number, kMaxU16)) return 0;
        plan.numbers.push_back(static_cast<int>(number));
    }
    const long long n = static_cast<long long>(plan.items.size());
    const long long b = static_cast<long long>(plan.blocks.size());
    plan.itemBytes = SumSizes(plan.items);
    // 4(n + 1) counts n, the ids and b; each block adds its 2-byte number and all item data.
    // Example: n = 3 items of 12 bytes in all, b = 2: 16 + 2 x 14 = 44.
    plan.length = 4 * (n + 1) + b * (plan.itemBytes + 2);
    return 1;
}

int CPortID::WriteSection(uint8_t* bytes, const SectionPlan& plan) {
    const int intel = GetFrameIntel();
    Put32(bytes, 0, plan.length, intel);
    Put16(bytes, 4, static_cast<long long>(plan.items.size()), intel);
    long long position = 6;
    for (const CPRG* item : plan.items) {
        Put32(bytes, position, item->GetProperty(0), intel);
        position += 4;
    }
    Put16(bytes, position, static_cast<long long>(plan.numbers.size()), intel);
    position += 2;
    for (int number : plan.numbers) {
        Put16(bytes, position, number, intel);
        position += 2;
    }
    BindingScope binding;
    for (int index : plan.blocks) {
        for (CPRG* item : plan.items) {
            // Each item is rebound to the current block before it reads.
            binding.Bind(item, GetBlock(index));
            if (!ReadItem(item, bytes + position)) return 0;
            position += ItemSize(item);
        }
    }
    return 1;
}

int CPortID::CheckSectionBytes(const uint8_t* bytes, long long length) {
    if (!NeedBytes(length, 6)) return -1;
    const int intel = GetFrameIntel();
    const long long sectionLength = Get32(bytes, 0, intel);
    const long long n = Get16(bytes, 4, intel);
    if (!NeedBytes(length, 6 + 4 * n)) return -1;
    const ItemIndex index(GetDictionary());
    long long itemBytes = 0;
    for (long long i = 0; i < n; ++i) {
        const int id = static_cast<int>(Get32(bytes, 6 + 4 * i, intel));
        const CPRG* item = index.Find(id);
        if (!item) {
            Err()->SetErrorArgI(kWrongContent, id);
            return -1;
        }
        // The data bytes of one block, needed once b is known.
        itemBytes += ItemSize(item);
    }
    long long total = 8 + 4 * n;
    if (!NeedBytes(length, total)) return -1;
    const long long b = Get16(bytes, 6 + 4 * n, intel);
    const long long minBlock = GetProperty(2);
    const long long maxBlock = GetProperty(3);
    // Property 3 is the end of the block numbers; b may not exceed the span, so numbers 100 .. 110
    // allow at most 10 blocks.
    if (b > maxBlock - minBlock) {
        Err()->SetErrorArgI(kWrongItemCount, b, maxBlock - minBlock);
        return -1;
    }
    total += 2 * b;
    if (!NeedBytes(length, total)) return -1;
    for (long long i = 0; i < b; ++i) {
        const long long number = Get16(bytes, 8 + 4 * n + 2 * i, intel);
        // Each number must lie in [minBlock, maxBlock); repeated numbers are not refused.
        if (number < minBlock || number >= maxBlock) {
            Err()->SetErrorArgI(kWrongItemNumber, number, minBlock, maxBlock);
            return -1;
        }
    }
    total += b * itemBytes;
    if (!NeedBytes(length, total)) return -1;
    if (!SectionMustBe(sectionLength, total - 4)) return -1;
    return static_cast<int>(total);
}

int CPortID::ReadSection(const uint8_t* bytes, int) {
    const int intel = GetFrameIntel();
    const long long n = Get16(bytes, 4, intel);
    const ItemIndex index(GetDictionary());
    // Forgets loaded items and blocks; only those the filter accepts are marked again below.
    ClearLoaded();
    std::vector<CPRG*> items;
    std::vector<bool> applied;
    long long itemBytes = 0;
    for (long long i = 0; i < n; ++i) {
        const int id = static_cast<int>(Get32(bytes, 6 + 4 * i, intel));
        CPRG* item = index.Find(id);
        if (!item) return 0; // the check knew every id
        items.push_back(item);
        // The filter's answer for each item is taken once and reused for every block.
        applied.push_back(FilterAcceptsItem(id));
        if (applied.back()) MarkLoaded(id, 0);
        itemBytes += ItemSize(item);
    }
    const long long b = Get16(bytes, 6 + 4 * n, intel);
    const long long minBlock = GetProperty(2);
    const long long span = static_cast<long long>(GetProperty(3)) - minBlock;
    const long long dataStart = 8 + 4 * n + 2 * b;
    BindingScope binding;
    std::vector<uint8_t> scratch;
    bool sound = true;
    for (long long p = 0; p < b; ++p) {
        const long long blockIndex = Get16(bytes, 8 + 4 * n + 2 * p, intel) - minBlock;
        if (blockIndex < 0 || blockIndex >= span) continue;
        const int index = static_cast<int>(blockIndex);
        // A block the filter holds back, or one GetBlock does not give, is skipped without reading
        // its data.
        CBlock* block = FilterAcceptsBlock(index) ? GetBlock(index) : nullptr;
        if (!block) continue;
        MarkLoaded(index, 1);
        // Computed from p for each block, so a skipped block does not shift the data of the blocks
        // after it: with itemBytes 12 and dataStart 20, the third block's data start at 44.
        long long position = dataStart + p * itemBytes;
        for (size_t i = 0; i < items.size(); ++i) {
            if (applied[i]) {
                binding.Bind(items[i], block);
                sound = WriteItem(items[i], bytes + position, scratch) && sound;
            }
            position += ItemSize(items[i]);
        }
    }
    ClearFilter();
    return sound ? 1 : 0;
}

// ---------------------------------------------------------------------------
// CUserID

int CUserID::PlanSection(const int*, int, const int* blockIndexes, int blockCount,
                         SectionPlan& plan) {
    // Layout: length, 16-bit block count b, b block numbers, then property 1 bytes of image per
    // block; ids are ignored.
    const int count = GetBlockCount();
    const long long minBlock = GetProperty(2);
    std::vector<long long> numbers;
    if (blockIndexes && blockCount > 0) {
        for (int i = 0; i < blockCount; ++i) {
            if (blockIndexes[i] < 0 || blockIndexes[i] >= count) continue;
            plan.blocks.push_back(blockIndexes[i]);
            numbers.push_back(blockIndexes[i] + minBlock);
        }
    } else {
        // Blocks never loaded are numbered as the first block.
        for (int i = 0; i < count; ++i) {
            plan.blocks.push_back(i);
            // Example: first number 1 and three blocks, the third never loaded, give the numbers
            // 1, 2, 1.
            numbers.push_back(WasLoaded(i, 1) ? i + minBlock : minBlock);
        }
    }
    if (!CountFits(plan.blocks.size(), kMaxU16)) return 0;
    for (long long number : numbers) {
        if (!NumberFits(number, kMaxU16)) return 0;
        plan.numbers.push_back(static_cast<int>(number));
    }
    const long long size = std::max(GetProperty(1), 0);
    // Example: 3 blocks of 16 bytes give 2 + 3 x 18 = 56 content bytes.
    plan.length = 2 + static_cast<long long>(plan.blocks.size()) * (size + 2);
    return 1;
}

int CUserID::WriteSection(uint8_t* bytes, const SectionPlan& plan) {
    const int intel = GetFrameIntel();
    const long long size = std::max(GetProperty(1), 0);
    Put32(bytes, 0, plan.length, intel);
    Put16(bytes, 4, static_cast<long long>(plan.numbers.size()), intel);
    long long position = 6;
    for (int number : plan.numbers) {
        Put16(bytes, position, number, intel);
        position += 2;
    }
    for (int index : plan.blocks) {
        const CBlock* block = GetBlock(index);
        // Each block contributes property 1 bytes from its image offset, whatever the block's own
        // size; a missing block gives offset -1, so zeros.
        CopyFromImage(GetImage(), block ? block->GetOffset() : -1, size, bytes + position);
        position += size;
    }
    return 1;
}

int CUserID::CheckSectionBytes(const uint8_t* bytes, long long length) {
    if (!NeedBytes(length, 6)) return -1;
    const int intel = GetFrameIntel();
    const long long sectionLength = Get32(bytes, 0, intel);
    const long long b = Get16(bytes, 4, intel);
    const long long minBlock = GetProperty(2);
    const long long maxBlock = GetProperty(3);
    // b must not exceed the span of numbers, property 3 minus property 2.
    if (b > maxBlock - minBlock) {
        Err()->SetErrorArgI(kWrongItemCount, b, maxBlock - minBlock);
        return -1;
    }
    // The block numbers are read only where they lie inside the bytes given.
    if (!NeedBytes(length, 6 + 2 * b)) return -1;
    for (long long i = 0; i < b; ++i) {
        const long long number = Get16(bytes, 6 + 2 * i, intel);
        if (number < minBlock || number >= maxBlock) {
            Err()->SetErrorArgI(kWrongItemNumber, number, minBlock, maxBlock);
            return -1;
        }
    }
    const long long size = std::max(GetProperty(1), 0);
    // Six header bytes, then per block a 2-byte number and size data bytes.
    const long long total = 6 + b * (size + 2);
    if (!NeedBytes(length, total)) return -1;
    if (!SectionMustBe(sectionLength, total - 4)) return -1;
    return static_cast<int>(total);
}

int CUserID::ReadSection(const uint8_t* bytes, int) {
    const int intel = GetFrameIntel();
    const long long b = Get16(bytes, 4, intel);
    const long long minBlock = GetProperty(2);
    const long long size = std::max(GetProperty(1), 0);
    ClearLoaded();
    // Every dictionary command is marked as a loaded item, since this section always carries whole
    // blocks.
    if (const CDictionary* dictionary = GetDictionary())
        for (int i = 0; i < dictionary->GetCount(); ++i)
            if (const CPRG* item = dictionary->GetItem(i)) MarkLoaded(item->GetProperty(0), 0);
    bool recorded = false;
    const long long dataStart = 6 + 2 * b;
    // A section written without selection lists every block, those never
    // loaded under the first block's number after the first block itself:
    // the first occurrence of a number carries that block's data, later ones
    // are only placeholders and must not overwrite it.
    std::vector<bool> seen(static_cast<size_t>(std::max(GetBlockCount(), 0)), false);
    for (long long p = 0; p < b; ++p) {
        const long long blockIndex = Get16(bytes, 6 + 2 * p, intel) - minBlock;
        // A number below the first number gives a negative index and is passed over.
        if (blockIndex < 0 || blockIndex > INT_MAX) continue;
        const int index = static_cast<int>(blockIndex);
        // Indexes past the block count are not tracked in seen, so no entry of theirs is treated
        // as a placeholder.
        if (index < static_cast<int>(seen.size())) {
            // With numbers 1, 2, 1 and first number 1, the third entry maps to block 0 again and
            // is skipped, so block 0 keeps the first entry's data.
            if (seen[static_cast<size_t>(index)]) continue;
            seen[static_cast<size_t>(index)] = true;
        }
        // At most the block's own size is written, so one block's data do not run into the next
        // block.
        if (const CBlock* block = GetBlock(index))
            CopyIntoImage(GetImage(), block->GetOffset(),
                          std::min<long long>(size, block->GetSize()),
                          bytes + dataStart + p * size);
        // Block 0 is not marked here; it is marked only when no other block was, below.
        if (index != 0) {
            MarkLoaded(index, 1);
            recorded = true;
        }
    }
    if (!recorded) MarkLoaded(0, 1);
    return 1;
}

// ---------------------------------------------------------------------------
// CMaintenanceID

int CMaintenanceID::PlanSection(const int*, int, const int*, int, SectionPlan& plan) {
    // Layout: length, 16-bit block count b, then the image bytes; every block is written and no
    // block numbers are stored.
    for (int i = 0; i < GetBlockCount(); ++i)
        plan.blocks.push_back(i);
    if (!CountFits(plan.blocks.size(), kMaxU16)) return 0;
    const long long size = std::max(GetProperty(1), 0);
    // Example: 3 blocks of 8 bytes give 2 + 24 = 26 content bytes.
    plan.length = 2 + static_cast<long long>(plan.blocks.size()) * size;
    return 1;
}

int CMaintenanceID::WriteSection(uint8_t* bytes, const SectionPlan& plan) {
    const int intel = GetFrameIntel();
    Put32(bytes, 0, plan.length, intel);
    Put16(bytes, 4, static_cast<long long>(plan.blocks.size()), intel);
    // plan.length - 2 = b x size bytes from the image's start; a shorter image is padded with
    // zeros.
    CopyFromImage(GetImage(), 0, plan.length - 2, bytes + 6);
    return 1;
}

int CMaintenanceID::CheckSectionBytes(const uint8_t* bytes, long long length) {
    if (!NeedBytes(length, 4)) return -1;
    const int intel = GetFrameIntel();
    const long long sectionLength = Get32(bytes, 0, intel);
    if (!NeedBytes(length, 6)) return -1;
    const long long b = Get16(bytes, 4, intel);
    const long long size = std::max(GetProperty(1), 0);
    if (!NeedBytes(length, 6 + b * size)) return -1;
    // The length field must equal the count field plus the data, 2 + b x size.
    if (!SectionMustBe(sectionLength, 2 + b * size)) return -1;
    return static_cast<int>(6 + b * size);
}

int CMaintenanceID::ReadSection(const uint8_t* bytes, int total) {
    const int b = static_cast<int>(Get16(bytes, 4, GetFrameIntel()));
    const int size = std::max(GetProperty(1), 0);
    // The check bounded b x size by the section's bytes.
    GetImage().SetSize(total - 6);
    CopyIntoImage(GetImage(), 0, total - 6, bytes + 6);
    // The old blocks are replaced: block i gets index i, size property 1 and offset i x size, so
    // size 8 and b = 3 give offsets 0, 8 and 16.
    DeleteBlocks();
    for (int i = 0; i < b; ++i) {
        CBlock* block = new CBlock(i);
        block->Attach(this, size, i * size);
        AppendBlock(block);
    }
    return 1;
}

// ---------------------------------------------------------------------------
// CBalticMaintenanceID

int CBalticMaintenanceID::PlanSection(const int*, int, const int*, int, SectionPlan& plan) {
    // Layout: 32-bit length, 8-bit block count, one 8-bit number per block, then image bytes;
    // counts and numbers must fit a byte.
    for (int i = 0; i < GetBlockCount(); ++i)
        plan.blocks.push_back(i);
    if (!CountFits(plan.blocks.size(), kMaxU8)) return 0;
    for (int i : plan.blocks) {
        // The stored number is the block's own index, not its position, and must lie in 0 .. 255.
        const int number = GetBlock(i)->GetIndex();
        if (!NumberFits(number, kMaxU8)) return 0;
        plan.numbers.push_back(number);
    }
    const long long size = std::max(GetProperty(1), 0);
    // Example: 2 blocks of 4 bytes give 1 + 2 x 5 = 11 content bytes.
    plan.length = 1 + static_cast<long long>(plan.blocks.size()) * (size + 1);
    return 1;
}

int CBalticMaintenanceID::WriteSection(uint8_t* bytes, const SectionPlan& plan) {
    const long long b = static_cast<long long>(plan.numbers.size());
    Put32(bytes, 0, plan.length, GetFrameIntel());
    // Count and numbers are single bytes, so byte order does not apply to them.
    bytes[4] = static_cast<uint8_t>(b);
    for (long long i = 0; i < b; ++i)
        bytes[5 + i] = static_cast<uint8_t>(plan.numbers[static_cast<size_t>(i)]);
    // plan.length - 1 - b = b x size image bytes, starting right after the numbers.
    CopyFromImage(GetImage(), 0, plan.length - 1 - b, bytes + 5 + b);
    return 1;
}

int CBalticMaintenanceID::CheckSectionBytes(const uint8_t* bytes, long long length) {
    if (!NeedBytes(length, 5)) return -1;
    const long long sectionLength = Get32(bytes, 0, GetFrameIntel());
    const long long b = bytes[4];
    const long long size = std::max(GetProperty(1), 0);
    if (!NeedBytes(length, 5 + b * (size + 1))) return -1;
    if (!SectionMustBe(sectionLength, 1 + b * (size + 1))) return -1;
    return static_cast<int>(5 + b * (size + 1));
}

int CBalticMaintenanceID::ReadSection(const uint8_t* bytes, int total) {
    const int b = bytes[4];
    const int size = std::max(GetProperty(1), 0);
    // After the check, total - 5 - b equals b x size.
    const int imageBytes = total - 5 - b;
    GetImage().SetSize(imageBytes);
    CopyIntoImage(GetImage(), 0, imageBytes, bytes + 5 + b);
    DeleteBlocks();
    m_blockNumbers.clear();
    for (int i = 0; i < b; ++i) {
        const int number = bytes[5 + i];
        // Each block takes its stored number as index but its position i for offset i x size, and
        // MapBlockNumber records number to position: numbers 7 and 2 with size 4 put block 7 at 0
        // and block 2 at 4.
        CBlock* block = new CBlock(number);
        block->Attach(this, size, i * size);
        AppendBlock(block);
        MapBlockNumber(number, i);
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Value-copy fix-ups between models

int CDataID::TransferSpecialB(CDataID* other, CPRG* command) {
    // Applies only to a command of this model whose name contains "10-36"; the values come from
    // the other model's command of that name.
    if (!other || !command || other == this) return 0;
    if (command->GetName().find(L"10-36") == std::wstring::npos) return 0;
    CPRG* servers = FindCommand(other, L"10-36");
    if (!servers) return 0;
    BindingScope binding;
    // Each command works on block 0 of its own model; the scope restores their blocks whichever
    // step returns.
    binding.Bind(command, GetBlock(0));
    binding.Bind(servers, other->GetBlock(0));

    // 1. The servers, kept by K1 in the other model, move to rows 1 on.
    const long long rows = std::max(command->GetProperty(5), 0);
    const long long values = std::max(command->GetProperty(6), 0);
    // Property 5 rows times property 6 values bounds the number of copies tried; more than
    // kMaxFixupWalk is refused before any copy.
    if (rows * values > kMaxFixupWalk) {
        Err()->SetErrorI(L"IDS_GEN_INVALID_PARAMETER");
        return 0;
    }
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < values; ++j)
            CopyKeyedValue(servers, i, 0, j, command, 0, i + 1, j);

    // 2. The domain name; a domain given means SIP is in use.
    CPRG* information = FindCommand(other, L"10-28");
    // A missing command ends with 0, but the values already copied stay in place.
    if (!information) return 0;
    binding.Bind(information, other->GetBlock(0));
    CVariant domain;
    // The domain moves from value 3 to value 1; the flag at value 0 becomes 1 only when that copy
    // succeeded with a non-empty text.
    if (CopyKeyedValue(information, 0, 0, 3, command, 0, 0, 1, &domain) &&
        !domain.ToString().empty())
        WriteNumber(command, 0, 0, 0, 1);

    // 3. Local port and registration expiry of the user agent.
    CPRG* agent = FindCommand(other, L"10-30");
    if (!agent) return 0;
    binding.Bind(agent, other->GetBlock(0));
    // Values 1 and 2 of the agent go to values 2 and 3 of the command.
    CopyKeyedValue(agent, 0, 0, 1, command, 0, 0, 2);
    CopyKeyedValue(agent, 0, 0, 2, command, 0, 0, 3);
    // Answers 1 once all three commands were found, even when single copies were refused.
    return 1;
}

int CDataID::TransferSpecialA(CDataID* other, CPRG* command) {
    if (!other || !command || other == this) return 0;
    if (command->GetName().find(L"10-29") == std::wstring::npos) return 0;
    CPRG* agent = FindCommand(other, L"10-30");
    if (!agent) return 0;
    BindingScope binding;
    binding.Bind(command, GetBlock(0));
    binding.Bind(agent, other->GetBlock(0));
    // Value 3 of the other model's "10-30" goes to value 19 of this command.
    CopyKeyedValue(agent, 0, 0, 3, command, 0, 0, 19);
    // "10-12" is optional: without it, value 20 stays untouched and the call still answers 1.
    if (CPRG* addresses = FindCommand(other, L"10-12")) {
        binding.Bind(addresses, other->GetBlock(0));
        CopyKeyedValue(addresses, 0, 0, 5, command, 0, 0, 20);
    }
    return 1;
}
