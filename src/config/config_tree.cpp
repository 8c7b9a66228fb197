/*
 * Implements the configuration tree, whose levels are built as system, cabinets, slots and ports.
 * A composite owns its children as raw pointers and deletes them on removal, replacement or
 * destruction. Each level's CreateChild makes the class of the level below. That factory drives
 * CreateChildren, AddChild and UnpackChildren, which also hand the parent's byte order to each new
 * child before appending it. Packing recurses: each composite writes its own header bytes, then a
 * count byte and each non-null child. CConfigData also takes the model's text attributes and keeps
 * a set of read-only (cabinet, slot) pairs; it reports failures through the CError singleton.
 */
#include "config/config_tree.h"

#include "platform/error.h"
#include "schema/text_value.h"

#include <climits>
#include <string>

// ---------------------------------------------------------------------------
// CConfigComposite

CConfigComposite::CConfigComposite(const CConfigComposite& other) : CConfigComponent(other) {
    // Deep copy: each child is cloned, so the copy owns its own subtree. Null entries stay null at
    // the same positions.
    m_children.reserve(other.m_children.size());
    for (const CConfigComponent* child : other.m_children)
        m_children.push_back(child ? child->Clone() : nullptr);
}

CConfigComposite::~CConfigComposite() {
    // The composite owns its children, so destroying it deletes the whole subtree.
    RemoveAll();
}

void CConfigComposite::CreateChildren(int count) {
    // Existing children are discarded first, so after the cap below Add can never refuse. A
    // negative count makes no children.
    RemoveAll();
    if (count > kConfigMaxChildren) count = kConfigMaxChildren;
    for (int i = 0; i < count; ++i) {
        CConfigComponent* child = CreateChild(i);
        if (!child) continue;
        // Add does not set the byte order, so each new child gets it here.
        child->SetByteOrder(GetByteOrder());
        Add(child);
    }
}

CConfigComponent* CConfigComposite::AddChild(int index) {
    // The index only chooses what CreateChild makes; the child is appended at the end. With two
    // children, AddChild(5) makes a child for index 5 stored at position 2.
    if (index < 0 || GetChild(index)) return nullptr;
    CConfigComponent* child = CreateChild(index);
    if (!child) return nullptr;
    child->SetByteOrder(GetByteOrder());
    return Add(child) ? child : nullptr;
}

void CConfigComposite::SetByteOrder(int littleEndian) {
    // Children get the raw value and normalise it themselves, so the whole subtree agrees on the
    // byte order.
    CConfigComponent::SetByteOrder(littleEndian);
    for (CConfigComponent* child : m_children)
        if (child) child->SetByteOrder(littleEndian);
}

void CConfigComposite::Remove(int index) {
    if (index < 0 || index >= GetCount()) return;
    // Later children move down one position, but the index each was created with stays unchanged.
    delete m_children[static_cast<size_t>(index)];
    m_children.erase(m_children.begin() + index);
}

void CConfigComposite::RemoveAll() {
    for (CConfigComponent* child : m_children)
        delete child;
    m_children.clear();
}

int CConfigComposite::Add(CConfigComponent* component) {
    // A null component is refused without a delete. A full composite deletes the component, so the
    // caller gives up ownership whether or not it is stored.
    if (!component) return 0;
    if (GetCount() >= kConfigMaxChildren) {
        delete component;
        return 0;
    }
    m_children.push_back(component);
    return 1;
}

int CConfigComposite::SetAt(int index, CConfigComponent* component) {
    // The component is owned from this call on, so a refused index deletes it.
    if (index < 0 || index >= kConfigMaxChildren) {
        delete component;
        return 0;
    }
    const size_t at = static_cast<size_t>(index);
    if (at < m_children.size()) {
        // Storing the entry already held must not delete it, or the list would keep a dangling
        // pointer.
        if (m_children[at] == component) return 1;
        delete m_children[at];
    } else {
        // Growing pads with nulls. With two entries, SetAt(4, p) gives four nulls-or-children
        // before p.
        m_children.resize(at + 1, nullptr);
    }
    m_children[at] = component;
    return 1;
}

CConfigComponent* CConfigComposite::GetComponent(int a, int b, int c) const {
    // Every step may be missing or a leaf, and any gap gives null.
    CConfigComponent* child = GetComponent(a, b);
    CConfigComposite* composite = child ? child->GetComposite() : nullptr;
    return composite ? composite->GetChild(c) : nullptr;
}

CConfigComponent* CConfigComposite::GetComponent(int a, int b) const {
    CConfigComponent* child = GetChild(a);
    CConfigComposite* composite = child ? child->GetComposite() : nullptr;
    return composite ? composite->GetChild(b) : nullptr;
}

CConfigComponent* CConfigComposite::GetChild(int index) const {
    if (index < 0 || index >= GetCount()) return nullptr;
    return m_children[static_cast<size_t>(index)];
}

int CConfigComposite::UnpackChildren(const uint8_t* bytes, size_t length) {
    // Old children go first. On a failed child read, the children read before it stay in the list.
    RemoveAll();
    if (!bytes || length < 1) return -1;
    // The count byte allows up to 255 children.
    const int count = bytes[0];
    size_t pos = 1;
    for (int i = 0; i < count; ++i) {
        CConfigComponent* child = CreateChild(i);
        // A null from CreateChild consumes no bytes, so a plain composite skips the entries it
        // cannot make.
        if (!child) continue;
        child->SetByteOrder(GetByteOrder());
        const int read = child->Unpack(bytes + pos, length - pos);
        if (read < 0) {
            delete child;
            return -1;
        }
        // Each Unpack reads at most the bytes still left, so pos never passes length.
        pos += static_cast<size_t>(read);
        Add(child);
    }
    // The count byte is included. Two ports of 8 bytes give 1 + 16 = 17.
    return static_cast<int>(pos);
}

int CConfigComposite::PackChildren(uint8_t* bytes, size_t capacity) const {
    if (!bytes || capacity < 1) return -1;
    // Position 0 is kept for the count, which is only known after the loop.
    size_t pos = 1;
    int count = 0;
    for (const CConfigComponent* child : m_children) {
        if (!child) continue;
        // Stops at 255 written children, so the count fits its byte; any later children are not
        // packed.
        if (count == kConfigMaxChildren) break;
        const int written = child->Pack(bytes + pos, capacity - pos);
        if (written < 0) return -1;
        pos += static_cast<size_t>(written);
        ++count;
    }
    bytes[0] = static_cast<uint8_t>(count);
    return static_cast<int>(pos);
}

int CConfigComposite::ChildrenPackedSize() const {
    // Mirrors PackChildren: the same null skipping and the same cap, so the size matches the bytes
    // Pack writes.
    int size = 1;
    int count = 0;
    for (const CConfigComponent* child : m_children) {
        if (!child) continue;
        if (count == kConfigMaxChildren) break;
        size += child->GetPackedSize();
        ++count;
    }
    return size;
}

// ---------------------------------------------------------------------------
// CPortInfo

CPortInfo::CPortInfo(int index) : CConfigComponent(index), CProperty(4) {
    // All four port properties start at 0.
    for (int i = 0; i < 4; ++i)
        SetProperty(i, 0);
}

int CPortInfo::Unpack(const uint8_t* bytes, size_t length) {
    // Four 16-bit values at offsets 0, 2, 4 and 6, in the tree's byte order.
    if (!bytes || length < kPackedSize) return -1;
    for (int i = 0; i < 4; ++i)
        SetProperty(i, KtsConfigRead16(bytes + 2 * i, GetByteOrder()));
    return kPackedSize;
}

int CPortInfo::Pack(uint8_t* bytes, size_t capacity) const {
    if (!bytes || capacity < kPackedSize) return -1;
    for (int i = 0; i < 4; ++i)
        KtsConfigWrite16(bytes + 2 * i, static_cast<uint32_t>(GetProperty(i)), GetByteOrder());
    return kPackedSize;
}

int CPortInfo::GetInfo(tagPortRecord* record) const {
    if (!record) return 0;
    for (int i = 0; i < 4; ++i)
        record->nProperty[i] = GetProperty(i);
    return 1;
}

int CPortInfo::SetInfo(const tagPortRecord* record) {
    if (!record) return 0;
    for (int i = 0; i < 4; ++i)
        SetProperty(i, record->nProperty[i]);
    return 1;
}

// ---------------------------------------------------------------------------
// CSlotInfo

CSlotInfo::CSlotInfo(int index) : CConfigComposite(index), m_number((index + 1) & 0xFF) {}

int CSlotInfo::Unpack(const uint8_t* bytes, size_t length) {
    // The layout is number byte, card-type byte, then the child block. Three bytes are the least
    // for a slot with no ports. A slot with one port takes 2 + 1 + 8 = 11 bytes.
    RemoveAll();
    if (!bytes || length < 3) return -1;
    m_number = bytes[0];
    m_cardType = bytes[1];
    const int read = UnpackChildren(bytes + 2, length - 2);
    return read < 0 ? -1 : 2 + read;
}

int CSlotInfo::Pack(uint8_t* bytes, size_t capacity) const {
    if (!bytes || capacity < 3) return -1;
    // Both values are narrowed to one byte.
    bytes[0] = static_cast<uint8_t>(m_number);
    bytes[1] = static_cast<uint8_t>(m_cardType);
    const int written = PackChildren(bytes + 2, capacity - 2);
    return written < 0 ? -1 : 2 + written;
}

int CSlotInfo::GetInfo(tagSlotInfo* record) const {
    // Port records are appended, so entries already in the record's list stay in front.
    if (!record) return 0;
    record->nCardType = m_cardType;
    for (int i = 0; i < GetCount(); ++i) {
        const CConfigComponent* port = GetChild(i);
        if (!port) continue;
        tagPortRecord entry;
        port->GetInfo(&entry);
        record->ports.push_back(entry);
    }
    return 1;
}

int CSlotInfo::SetInfo(const tagSlotInfo* record) {
    if (!record) return 0;
    // Every check comes before any change, so a refused record leaves the slot as it was.
    if (record->nCardType < 0 || record->nCardType > 0xFF) return 0;
    // A card type of 0 skips the port limit, because its ports are dropped below anyway.
    if (record->nCardType != 0 && record->ports.size() > static_cast<size_t>(kConfigMaxChildren))
        return 0;
    m_cardType = record->nCardType;
    RemoveAll();
    if (m_cardType == 0) return 1;
    for (size_t i = 0; i < record->ports.size(); ++i) {
        // CreateChild here always makes a CPortInfo. Add cannot refuse, since at most 255 ports
        // follow RemoveAll.
        CConfigComponent* port = CreateChild(static_cast<int>(i));
        port->SetByteOrder(GetByteOrder());
        port->SetInfo(&record->ports[i]);
        Add(port);
    }
    return 1;
}

CConfigComponent* CSlotInfo::CreateChild(int index) const {
    return new CPortInfo(index);
}

CPortInfo* CSlotInfo::GetPort(int index) const {
    // Null for a missing entry, a null entry, or an entry of another class stored via SetAt.
    return dynamic_cast<CPortInfo*>(GetChild(index));
}

// ---------------------------------------------------------------------------
// CCabinetInfo

CCabinetInfo::CCabinetInfo(int index) : CConfigComposite(index), m_number((index + 1) & 0xFF) {}

int CCabinetInfo::Unpack(const uint8_t* bytes, size_t length) {
    // The layout is cabinet-number byte, then the slot block; its count byte makes two bytes the
    // least.
    RemoveAll();
    if (!bytes || length < 2) return -1;
    m_number = bytes[0];
    const int read = UnpackChildren(bytes + 1, length - 1);
    return read < 0 ? -1 : 1 + read;
}

int CCabinetInfo::Pack(uint8_t* bytes, size_t capacity) const {
    if (!bytes || capacity < 2) return -1;
    bytes[0] = static_cast<uint8_t>(m_number);
    const int written = PackChildren(bytes + 1, capacity - 1);
    return written < 0 ? -1 : 1 + written;
}

CConfigComponent* CCabinetInfo::CreateChild(int index) const {
    return new CSlotInfo(index);
}

CSlotInfo* CCabinetInfo::GetSlot(int index) const {
    return dynamic_cast<CSlotInfo*>(GetChild(index));
}

// ---------------------------------------------------------------------------
// CVirtualSlotInfo

CVirtualSlotInfo::CVirtualSlotInfo(int index) : CConfigComponent(index), CProperty(6) {}

int CVirtualSlotInfo::Unpack(const uint8_t* bytes, size_t length) {
    if (!bytes || length < kPackedSize) return -1;
    // The virtual slot number is 16 bits, followed by three single bytes, for 5 in all. Properties
    // 4 and 5 are left as they were.
    SetProperty(0, KtsConfigRead16(bytes, GetByteOrder()));
    SetProperty(1, bytes[2]);
    SetProperty(2, bytes[3]);
    SetProperty(3, bytes[4]);
    return kPackedSize;
}

int CVirtualSlotInfo::Pack(uint8_t* bytes, size_t capacity) const {
    if (!bytes || capacity < kPackedSize) return -1;
    KtsConfigWrite16(bytes, static_cast<uint32_t>(GetProperty(0)), GetByteOrder());
    // Properties 1 to 3 are narrowed to their low byte.
    bytes[2] = static_cast<uint8_t>(GetProperty(1));
    bytes[3] = static_cast<uint8_t>(GetProperty(2));
    bytes[4] = static_cast<uint8_t>(GetProperty(3));
    return kPackedSize;
}

int CVirtualSlotInfo::GetInfo(tagVirtualSlotInfo* record) const {
    if (!record) return 0;
    // The record's fields do not follow property order; this mapping must match the one in
    // SetInfo.
    record->nSystemId = GetProperty(1);
    record->nVirtualSlot = GetProperty(0);
    record->nPhysicalSlot = GetProperty(2);
    record->nFourth = GetProperty(3);
    record->nCabinet = GetProperty(4);
    record->nSlot = GetProperty(5);
    return 1;
}

int CVirtualSlotInfo::SetInfo(const tagVirtualSlotInfo* record) {
    if (!record) return 0;
    SetProperty(1, record->nSystemId);
    SetProperty(0, record->nVirtualSlot);
    SetProperty(2, record->nPhysicalSlot);
    SetProperty(3, record->nFourth);
    SetProperty(4, record->nCabinet);
    SetProperty(5, record->nSlot);
    return 1;
}

// ---------------------------------------------------------------------------
// CConfigData

namespace {

// Attribute name of each property, in property order.
const wchar_t* const kConfigAttributes[CConfigData::kPropertyCount] = {
    L"NumCabinet",         L"NumSlot",
    L"NumSlot1",           L"NumSlot2",
    L"NumSlot3",           L"BeginNumSlot",
    L"BeginNumSlot1",      L"BeginNumSlot2",
    L"BeginNumSlot3",      L"OptSlotAddNum",
    L"NumSlotPerCab",      L"OptSlotMinCab0",
    L"OptSlotMinCab1",     L"OptSlotMinCab2",
    L"OptSlotMaxCab0",     L"OptSlotMaxCab1",
    L"OptSlotMaxCab2",     L"OptBeginSlotCab0",
    L"OptBeginSlotCab1",   L"OptBeginSlotCab2",
    L"OptEndSlotCab0",     L"OptEndSlotCab1",
    L"OptEndSlotCab2",     L"BasicBeginSlotCab0",
    L"BasicBeginSlotCab1", L"BasicBeginSlotCab2",
    L"BasicEndSlotCab0",   L"BasicEndSlotCab1",
    L"BasicEndSlotCab2",   L"LabelDelMinCab0",
    L"LabelDelMinCab1",    L"LabelDelMinCab2",
    L"LabelDelMaxCab0",    L"LabelDelMaxCab1",
    L"LabelDelMaxCab2",
};

} // namespace

CConfigData::CConfigData(int index) : CConfigComposite(index), CProperty(kPropertyCount) {}

CConfigComponent* CConfigData::CreateChild(int index) const {
    return new CCabinetInfo(index);
}

void CConfigData::OnAttribute(const wchar_t* name, const wchar_t* value) {
    if (!name) return;
    // A null value is read as empty text.
    const wchar_t* text = value ? value : L"";
    for (int i = 0; i < kPropertyCount; ++i) {
        // Property names are checked first, so a name in the table never reaches the special
        // attributes below.
        if (KtsEqualNoCase(name, kConfigAttributes[i])) {
            SetProperty(i, KtsTextToInt(text));
            return;
        }
    }
    if (KtsEqualNoCase(name, L"IntelFormat")) {
        // Only the exact lower-case "no" gives big-endian; any other text, empty included, gives
        // little-endian. SetByteOrder also reaches the cabinets that already exist.
        SetByteOrder(std::wstring(text) == L"no" ? 0 : 1);
        return;
    }
    if (KtsEqualNoCase(name, L"ReadOnlySlot")) {
        // Only cabinets that exist when this attribute arrives are counted, so it must follow the
        // tree's creation to have an effect.
        int n = KtsTextToInt(text);
        if (n < 0) return;
        // At most the model's cabinet count of cabinets, when it states one.
        const int limit = GetProperty(0);
        // A model cabinet count that is negative or at least the cabinet count means every cabinet
        // is scanned.
        const int cabinets = limit >= 0 && limit < GetCount() ? limit : GetCount();
        for (int c = 0; c < cabinets; ++c) {
            const CCabinetInfo* cabinet = GetCabinet(c);
            const int slots = cabinet ? cabinet->GetCount() : 0;
            // The overall position is walked down the cabinets. With 10 and 12 slots, n = 14
            // passes cabinet 0 (14 - 10 = 4) and marks (1, 4). A position past every scanned slot
            // marks nothing, and a repeated mark leaves the set unchanged.
            if (n < slots) {
                m_readOnly.emplace(c, n);
                return;
            }
            n -= slots;
        }
    }
}

int CConfigData::CopyFrom(const CConfigData* other) {
    if (!other) {
        CError::Instance()->SetErrorI(L"IDS_GEN_INVALID_PARAMETER");
        return 0;
    }
    // Copying onto itself must stop here, because each slot is emptied before it would be read.
    if (other == this) return 1;
    // k is the overall position of the current slot in this tree. It advances for null slot
    // entries too, through the loop's increment.
    int k = 0;
    for (int c = 0; c < GetCount(); ++c) {
        const CCabinetInfo* cabinet = GetCabinet(c);
        if (!cabinet) continue;
        for (int s = 0; s < cabinet->GetCount(); ++s, ++k) {
            if (!cabinet->GetSlot(s)) continue;
            // Each slot is emptied before the read-only check, so read-only slots also end up
            // empty.
            RemoveCard(c, s);
            if (IsReadOnlySlot(c, s)) continue;
            // The slot at the same overall position in other.
            int rest = k;
            int sourceCabinet = 0;
            // Finds the same overall position in other. With other's cabinets of 8 and 8 slots, k
            // = 11 gives cabinet 1, slot 3. A position past all of other's slots leaves
            // sourceCabinet at its count, and GetSlot then gives null.
            for (; sourceCabinet < other->GetCount(); ++sourceCabinet) {
                const CCabinetInfo* from = other->GetCabinet(sourceCabinet);
                const int slots = from ? from->GetCount() : 0;
                if (rest < slots) break;
                rest -= slots;
            }
            if (!other->GetSlot(sourceCabinet, rest)) continue;
            // Clearing first means IsError reflects only this ObtainCard.
            CError::Instance()->SetError(0);
            tagSlotInfo card;
            other->ObtainCard(sourceCabinet, rest, &card);
            if (!CError::Instance()->IsError()) AssignCard(c, s, &card);
        }
    }
    // Clears errors that RemoveCard or AssignCard set along the way, so a successful copy leaves
    // none behind.
    CError::Instance()->SetError(0);
    return 1;
}

CCabinetInfo* CConfigData::GetCabinet(int cabinet) const {
    return dynamic_cast<CCabinetInfo*>(GetChild(cabinet));
}

CSlotInfo* CConfigData::GetSlot(int cabinet, int slot) const {
    return dynamic_cast<CSlotInfo*>(GetComponent(cabinet, slot));
}

int CConfigData::GetSlotCount(int cabinet) const {
    const CCabinetInfo* info = GetCabinet(cabinet);
    if (!info) {
        CError::Instance()->SetErrorI(L"IDS_GEN_NO_COMPONENT");
        return -1;
    }
    return info->GetCount();
}

int CConfigData::GetBeginSlotNum(int cabinet) const {
    if (cabinet < 0) return -1;
    // Cabinets 0 to 3 use properties 5 to 8 unless they hold -1.
    if (cabinet <= 3 && GetProperty(5 + cabinet) != -1) return GetProperty(5 + cabinet);
    // Not stated for this cabinet: cabinets of "NumSlot" slots each.
    const long long begin = static_cast<long long>(GetProperty(1)) * cabinet;
    // A negative NumSlot or an overflow still gives 0 for cabinet 0, since that cabinet begins at
    // 0 either way, and -1 for the others.
    if (GetProperty(1) < 0 || begin > INT_MAX) return cabinet == 0 ? 0 : -1;
    return static_cast<int>(begin);
}

int CConfigData::CabinetParameter(int base, int cabinet) const {
    // Each per-cabinet parameter exists only for cabinets 0 to 2; property base + cabinet is its
    // entry.
    if (cabinet < 0 || cabinet > 2) return -1;
    return GetProperty(base + cabinet);
}

int CConfigData::AssignCard(int cabinet, int slot, const tagSlotInfo* info) {
    CSlotInfo* target = GetSlot(cabinet, slot);
    // A missing slot includes a missing cabinet or a null entry along the way.
    if (!target || !info) {
        CError::Instance()->SetErrorI(L"IDS_GEN_NO_COMPONENT");
        return 0;
    }
    if (!target->SetInfo(info)) {
        CError::Instance()->SetErrorI(L"IDS_GEN_INVALID_PARAMETER");
        return 0;
    }
    return 1;
}

int CConfigData::ObtainCard(int cabinet, int slot, tagSlotInfo* info) const {
    const CSlotInfo* source = GetSlot(cabinet, slot);
    if (!source || !info) {
        CError::Instance()->SetErrorI(L"IDS_GEN_NO_COMPONENT");
        return 0;
    }
    return source->GetInfo(info);
}

int CConfigData::RemoveCard(int cabinet, int slot) {
    // A default-made record is passed, so the slot ends as SetInfo makes it from that record.
    const tagSlotInfo empty;
    return AssignCard(cabinet, slot, &empty);
}

int CConfigData::GetModelSlotCount(int cabinet) const {
    if (cabinet < 0) return -1;
    // Cabinet 0 reads property 1 here, the same NumSlot as the last fallback. With NumSlot1 = 8,
    // cabinet 1 gets 8; if NumSlot1 is negative, NumSlotPerCab (say 10) gives 10.
    if (cabinet <= 3 && GetProperty(1 + cabinet) >= 0) return GetProperty(1 + cabinet);
    if (GetProperty(10) >= 0) return GetProperty(10);
    return GetProperty(1) >= 0 ? GetProperty(1) : -1;
}

int CConfigData::ResetCabCount() {
    int wanted = GetProperty(0);
    if (wanted < 0) {
        CError::Instance()->SetErrorI(L"IDS_GEN_NO_COMPONENT");
        return 0;
    }
    if (wanted > kConfigMaxChildren) wanted = kConfigMaxChildren;
    // Surplus cabinets are removed from the end; the read-only set is not changed.
    while (GetCount() > wanted)
        Remove(GetCount() - 1);
    for (int c = GetCount(); c < wanted; ++c) {
        CCabinetInfo* cabinet = dynamic_cast<CCabinetInfo*>(CreateChild(c));
        // The byte order is set before the slots are made, so CreateChildren hands it to them.
        cabinet->SetByteOrder(GetByteOrder());
        int slots = GetModelSlotCount(c);
        // A negative model count gives empty cabinets; CreateChildren caps the count at 255. Add
        // cannot refuse, because the wanted count is at most 255.
        cabinet->CreateChildren(slots < 0 ? 0 : slots);
        Add(cabinet);
    }
    return 1;
}

int CConfigData::RemoveCabinet(int cabinet) {
    // Also refuses a null entry. On removal, later cabinets move down one position.
    if (!GetChild(cabinet)) {
        CError::Instance()->SetErrorI(L"IDS_GEN_NO_COMPONENT");
        return 0;
    }
    Remove(cabinet);
    return 1;
}

int CConfigData::IsReadOnlySlot(int cabinet, int slot) const {
    // Exact (cabinet, slot) pairs, as OnAttribute records them.
    return m_readOnly.count({cabinet, slot}) ? 1 : 0;
}
