#pragma once

#include "api/records.h"
#include "platform/property.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

// The hardware configuration of one system as a tree of components:
// CConfigData (the system) holds cabinets, a cabinet holds slots, a slot
// holds the ports of its card. Virtual slots are leaves kept by the
// virtual-slot memory block. Indexes into the tree are 0-based positions.
//
// Packed form (numbers of two bytes and more in the tree's byte order):
//   system:  cabinet count (1), cabinets
//   cabinet: cabinet number (1), slot count (1), slots
//   slot:    slot number (1), card type (1), port count (1), ports
//   port:    physical id, second value, port index, port kind (2 each)
//   virtual slot: virtual slot number (2), system id, physical slot number,
//                 fourth value (1 each)
// Every count is one byte, so a composite packs at most kConfigMaxChildren
// children.

class CConfigComposite;

// The most children a composite can carry in its packed form.
inline constexpr int kConfigMaxChildren = 255;

// Byte-order helpers for the packed forms: little non-zero = little-endian.
inline uint16_t KtsConfigRead16(const uint8_t* p, int little) {
    return little ? static_cast<uint16_t>(p[0] | (p[1] << 8))
                  : static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline void KtsConfigWrite16(uint8_t* p, uint32_t value, int little) {
    const uint8_t lo = static_cast<uint8_t>(value & 0xFF);
    const uint8_t hi = static_cast<uint8_t>((value >> 8) & 0xFF);
    p[0] = little ? lo : hi;
    p[1] = little ? hi : lo;
}
inline uint32_t KtsConfigRead32(const uint8_t* p, int little) {
    if (little)
        return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
               (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
inline void KtsConfigWrite32(uint8_t* p, uint32_t value, int little) {
    for (int i = 0; i < 4; ++i) {
        const int shift = little ? 8 * i : 8 * (3 - i);
        p[i] = static_cast<uint8_t>((value >> shift) & 0xFF);
    }
}

// Base of every configuration component: its position given at creation and
// the byte order of its packed form (1 = little-endian, the default).
class CConfigComponent {
  public:
    explicit CConfigComponent(int index = 0) : m_index(index) {}
    virtual ~CConfigComponent() = default;
    CConfigComponent& operator=(const CConfigComponent&) = delete;

    // A deep copy of the same class.
    virtual CConfigComponent* Clone() const = 0;
    virtual int GetIndex() const { return m_index; }
    // This component as a composite; null for a leaf.
    virtual CConfigComposite* GetComposite() { return nullptr; }
    // Reads the component from at most length bytes; the bytes read, or -1
    // when they do not hold a whole component (the component may then be
    // partly filled).
    virtual int Unpack(const uint8_t* bytes, size_t length) = 0;
    // Writes the packed form into at most capacity bytes; the bytes written,
    // or -1 (nothing meaningful written) when it does not fit.
    virtual int Pack(uint8_t* bytes, size_t capacity) const = 0;
    virtual int GetPackedSize() const = 0;
    // Replaces the children by count new ones (composites only).
    virtual void CreateChildren(int count) { (void)count; }
    // A new child made for index and appended; null when a child at that
    // index exists or the component has no children.
    virtual CConfigComponent* AddChild(int index) {
        (void)index;
        return nullptr;
    }
    // Copies the component into the record or the record into the component:
    // 1 when the component understands the record, else 0 (nothing changed).
    virtual int GetInfo(tagSlotInfo* record) const {
        (void)record;
        return 0;
    }
    virtual int GetInfo(tagPortRecord* record) const {
        (void)record;
        return 0;
    }
    virtual int GetInfo(tagVirtualSlotInfo* record) const {
        (void)record;
        return 0;
    }
    virtual int SetInfo(const tagSlotInfo* record) {
        (void)record;
        return 0;
    }
    virtual int SetInfo(const tagPortRecord* record) {
        (void)record;
        return 0;
    }
    virtual int SetInfo(const tagVirtualSlotInfo* record) {
        (void)record;
        return 0;
    }
    // Stores the byte order (non-zero = little-endian); composites pass it on.
    virtual void SetByteOrder(int littleEndian) { m_byteOrder = littleEndian ? 1 : 0; }

    int GetByteOrder() const { return m_byteOrder; }

  protected:
    CConfigComponent(const CConfigComponent&) = default;

  private:
    int m_index;
    int m_byteOrder = 1;
};

// A component with an owned, ordered list of children. Entries may be null
// (SetAt grows the list with null entries); every operation skips them.
class CConfigComposite : public CConfigComponent {
  public:
    explicit CConfigComposite(int index = 0) : CConfigComponent(index) {}
    ~CConfigComposite() override;

    CConfigComponent* Clone() const override { return new CConfigComposite(*this); }
    CConfigComposite* GetComposite() override { return this; }
    // Child count byte, then the children that CreateChild makes.
    int Unpack(const uint8_t* bytes, size_t length) override {
        return UnpackChildren(bytes, length);
    }
    int Pack(uint8_t* bytes, size_t capacity) const override {
        return PackChildren(bytes, capacity);
    }
    int GetPackedSize() const override { return ChildrenPackedSize(); }
    void CreateChildren(int count) override;
    CConfigComponent* AddChild(int index) override;
    void SetByteOrder(int littleEndian) override;
    using CConfigComponent::GetInfo;
    using CConfigComponent::SetInfo;

    // Entries in the list, null ones included.
    virtual int GetCount() const { return static_cast<int>(m_children.size()); }
    // Deletes the child at index and closes the gap; nothing for a bad index.
    virtual void Remove(int index);
    virtual void RemoveAll();
    // Appends the component, which the composite then owns; 1 when appended.
    // A full composite (kConfigMaxChildren entries) refuses and deletes it.
    virtual int Add(CConfigComponent* component);
    // Deletes the child at index, grows the list with null entries up to
    // index and stores the component there; 1 when stored. An index outside
    // 0 .. kConfigMaxChildren - 1 refuses and deletes the component.
    virtual int SetAt(int index, CConfigComponent* component);
    // Child a's child b's child c, or null anywhere on the way.
    virtual CConfigComponent* GetComponent(int a, int b, int c) const;
    // Child a's child b, or null.
    virtual CConfigComponent* GetComponent(int a, int b) const;
    // Null for a negative index or one past the end.
    virtual CConfigComponent* GetChild(int index) const;
    // A new child of the class this composite holds, for index; null for a
    // plain composite.
    virtual CConfigComponent* CreateChild(int index) const {
        (void)index;
        return nullptr;
    }
    // Exchanges the children of the two composites.
    void SwapChildren(CConfigComposite& other) { m_children.swap(other.m_children); }

  protected:
    CConfigComposite(const CConfigComposite& other);

    // The shared packed form of the children: count byte, then each child.
    int UnpackChildren(const uint8_t* bytes, size_t length);
    int PackChildren(uint8_t* bytes, size_t capacity) const;
    int ChildrenPackedSize() const;

  private:
    std::vector<CConfigComponent*> m_children;
};

// One port of a card. Properties: 0 physical id, 1 second value, 2 port
// index, 3 port kind (0 telephone port, 1 trunk port, other values neither).
class CPortInfo : public CConfigComponent, public CProperty {
  public:
    static constexpr int kPackedSize = 8;

    explicit CPortInfo(int index = 0);
    CConfigComponent* Clone() const override { return new CPortInfo(*this); }
    int Unpack(const uint8_t* bytes, size_t length) override;
    int Pack(uint8_t* bytes, size_t capacity) const override;
    int GetPackedSize() const override { return kPackedSize; }
    using CConfigComponent::GetInfo;
    using CConfigComponent::SetInfo;
    // The four properties into / from the record; the record's fifth value
    // belongs to the front end and is neither read nor written.
    int GetInfo(tagPortRecord* record) const override;
    int SetInfo(const tagPortRecord* record) override;

  protected:
    CPortInfo(const CPortInfo&) = default;
};

// One slot: its number, the card type (0 = no card) and the card's ports.
class CSlotInfo : public CConfigComposite {
  public:
    explicit CSlotInfo(int index = 0);
    CConfigComponent* Clone() const override { return new CSlotInfo(*this); }
    int Unpack(const uint8_t* bytes, size_t length) override;
    int Pack(uint8_t* bytes, size_t capacity) const override;
    int GetPackedSize() const override { return 2 + ChildrenPackedSize(); }
    using CConfigComposite::GetInfo;
    using CConfigComposite::SetInfo;
    // Card type, then one port record per port appended to the record's list.
    int GetInfo(tagSlotInfo* record) const override;
    // Card type from the record; the ports are replaced by the record's port
    // records, none when the card type is 0. A record that cannot be packed
    // (card type outside 0..255, more than kConfigMaxChildren ports) is
    // refused and leaves the slot unchanged.
    int SetInfo(const tagSlotInfo* record) override;
    CConfigComponent* CreateChild(int index) const override;

    int GetNumber() const { return m_number; }
    void SetNumber(int number) { m_number = number & 0xFF; }
    int GetCardType() const { return m_cardType; }
    CPortInfo* GetPort(int index) const;

  protected:
    CSlotInfo(const CSlotInfo&) = default;

  private:
    int m_number;
    int m_cardType = 0;
};

// One cabinet: its number and its slots.
class CCabinetInfo : public CConfigComposite {
  public:
    explicit CCabinetInfo(int index = 0);
    CConfigComponent* Clone() const override { return new CCabinetInfo(*this); }
    int Unpack(const uint8_t* bytes, size_t length) override;
    int Pack(uint8_t* bytes, size_t capacity) const override;
    int GetPackedSize() const override { return 1 + ChildrenPackedSize(); }
    CConfigComponent* CreateChild(int index) const override;

    int GetNumber() const { return m_number; }
    void SetNumber(int number) { m_number = number & 0xFF; }
    CSlotInfo* GetSlot(int index) const;

  protected:
    CCabinetInfo(const CCabinetInfo&) = default;

  private:
    int m_number;
};

// One virtual slot. Properties: 0 virtual slot number, 1 system id,
// 2 physical slot number, 3 fourth value (the virtual-slot kind the card
// needs), 4 cabinet number, 5 slot number. Properties 4 and 5 are not packed.
class CVirtualSlotInfo : public CConfigComponent, public CProperty {
  public:
    static constexpr int kPackedSize = 5;

    explicit CVirtualSlotInfo(int index = 0);
    CConfigComponent* Clone() const override { return new CVirtualSlotInfo(*this); }
    int Unpack(const uint8_t* bytes, size_t length) override;
    int Pack(uint8_t* bytes, size_t capacity) const override;
    int GetPackedSize() const override { return kPackedSize; }
    using CConfigComponent::GetInfo;
    using CConfigComponent::SetInfo;
    int GetInfo(tagVirtualSlotInfo* record) const override;
    int SetInfo(const tagVirtualSlotInfo* record) override;

  protected:
    CVirtualSlotInfo(const CVirtualSlotInfo&) = default;
};

// The configuration of one system: its cabinets, the model's capacity
// parameters and the slots that conversions leave alone.
//
// Properties (35), from the model's configuration attributes (names compared
// without regard to case, values read as leading decimal digits):
//   0 "NumCabinet", 1 "NumSlot", 2-4 "NumSlot1".."NumSlot3",
//   5 "BeginNumSlot", 6-8 "BeginNumSlot1".."BeginNumSlot3", 9 "OptSlotAddNum",
//   10 "NumSlotPerCab", 11-13 "OptSlotMinCab0..2", 14-16 "OptSlotMaxCab0..2",
//   17-19 "OptBeginSlotCab0..2", 20-22 "OptEndSlotCab0..2",
//   23-25 "BasicBeginSlotCab0..2", 26-28 "BasicEndSlotCab0..2",
//   29-31 "LabelDelMinCab0..2", 32-34 "LabelDelMaxCab0..2".
// "IntelFormat" "no" (exactly) makes the tree big-endian; "ReadOnlySlot" n
// marks the slot at overall position n (from 0) among the existing cabinets.
class CConfigData : public CConfigComposite, public CProperty {
  public:
    static constexpr int kPropertyCount = 35;

    explicit CConfigData(int index = 0);
    CConfigComponent* Clone() const override { return new CConfigData(*this); }
    // Clone with the right type.
    CConfigData* CloneData() const { return new CConfigData(*this); }
    CConfigComponent* CreateChild(int index) const override;

    // One configuration attribute; unknown names are ignored.
    void OnAttribute(const wchar_t* name, const wchar_t* value);
    // Takes over the cards of other slot by slot, by overall slot position;
    // read-only slots and slots other lacks end up empty. A null other
    // reports "IDS_GEN_INVALID_PARAMETER" and gives 0; otherwise the error
    // is cleared at the end and the result is 1.
    int CopyFrom(const CConfigData* other);

    CCabinetInfo* GetCabinet(int cabinet) const;
    CSlotInfo* GetSlot(int cabinet, int slot) const;

    // ---- queries (cabinet = 0-based index) ----
    int GetCabinetCount() const { return GetCount(); }
    // "IDS_GEN_NO_COMPONENT" and -1 for a missing cabinet.
    int GetSlotCount(int cabinet) const;
    int GetBeginSlotNum(int cabinet) const;
    int GetOptSlotAddNum() const { return GetProperty(9); }
    int GetSlotCountPerCab() const { return GetProperty(10); }
    int GetCabMinOptSlot(int cabinet) const { return CabinetParameter(11, cabinet); }
    int GetCabMaxOptSlot(int cabinet) const { return CabinetParameter(14, cabinet); }
    int GetBeginOptSlotCab(int cabinet) const { return CabinetParameter(17, cabinet); }
    int GetEndOptSlotCab(int cabinet) const { return CabinetParameter(20, cabinet); }
    int GetBeginBasicSlotCab(int cabinet) const { return CabinetParameter(23, cabinet); }
    int GetEndBasicSlotCab(int cabinet) const { return CabinetParameter(26, cabinet); }
    int GetLabelDelMinCab(int cabinet) const { return CabinetParameter(29, cabinet); }
    int GetLabelDelMaxCab(int cabinet) const { return CabinetParameter(32, cabinet); }

    // ---- changes ----
    // SetInfo on the slot: 1 on success; "IDS_GEN_NO_COMPONENT" for a
    // missing slot or a null record, "IDS_GEN_INVALID_PARAMETER" for a
    // record the slot refuses; 0 then.
    int AssignCard(int cabinet, int slot, const tagSlotInfo* info);
    // GetInfo of the slot: 1 on success, "IDS_GEN_NO_COMPONENT" and 0 for a
    // missing slot or a null record.
    int ObtainCard(int cabinet, int slot, tagSlotInfo* info) const;
    // Empties the slot (card type 0, no ports); as AssignCard.
    int RemoveCard(int cabinet, int slot);
    // Brings the tree to the model's cabinet count (property 0, at most
    // kConfigMaxChildren): surplus cabinets are removed, missing ones are
    // appended with the model's slot count for their position (empty slots).
    // Existing cabinets keep their slots and cards. "IDS_GEN_NO_COMPONENT"
    // and 0 when the model states no cabinet count.
    int ResetCabCount();
    // Removes the cabinet at index; "IDS_GEN_NO_COMPONENT" and 0 when absent.
    int RemoveCabinet(int cabinet);
    // The model's slot count for the cabinet at index: "NumSlot",
    // "NumSlot1".."NumSlot3" for indexes 0 to 3, else "NumSlotPerCab",
    // else "NumSlot"; -1 when the model states none.
    int GetModelSlotCount(int cabinet) const;

    // ---- read-only slots ----
    int IsReadOnlySlot(int cabinet, int slot) const;
    const std::set<std::pair<int, int>>& GetReadOnlySlots() const { return m_readOnly; }

  protected:
    CConfigData(const CConfigData& other) = default;

  private:
    // Property base + cabinet for cabinets 0 to 2, else -1.
    int CabinetParameter(int base, int cabinet) const;

    std::set<std::pair<int, int>> m_readOnly;
};
