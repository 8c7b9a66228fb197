#pragma once

#include "platform/property.h"
#include "platform/xml.h"

#include <cstddef>
#include <cstdint>
#include <string>

class CVisitor;
struct tagTimeDateInfo;

// Where one value lies inside a block and how wide it is. Every value codec
// derives from it; the element name names the codec.
//
// Properties (25): 0 the spec's key (a K3 value from the identity, -1 for
// any K3), 1 "VTType" (value kind), 2 record kind of date/time values,
// 3 "Ofs", 4 "Size", 5 element count, 6 "Primary", 7 "Secondary",
// 9 "BitSize", 10 "Shift", 11 "BitModular", 12 "BitSizeHiAddr",
// 13 "BitShiftHiAddr", 14 "KeyOffset", 15..21 the ranged bit values (read
// by those codecs), 22 byte order (non-zero little-endian, 0 big-endian; the
// command sets it with SetProperty(22, intelFlag)), 23 "EndianSize".
// Properties no attribute sets read -1.
//
// How a command drives a spec:
//
//     spec->SetProperty(22, intelFormat);        // when the MB's order is known
//     spec->SetBounds(blockBegin, blockEnd);     // the bytes of the whole block
//     spec->Bind(base, index, stride);           // base points into that block
//     spec->GetNumber(v) / SetBytes(...) / Accept(&visitor) ...
//
// Bounds (hardening). A spec reads and writes only inside [begin, end) given
// by SetBounds. Every byte access goes through one checked accessor that
// works with integer offsets from begin; an access that would reach outside
// the block is refused with "IDS_PKG_ARG_SPEC_OUT_OF_BLOCK" (arguments: the
// spec's identity text and its property 0): reads yield 0 or an empty value,
// writes change nothing (a codec checks the whole extent of a write before
// it changes the first byte). A spec without bounds, or bound to a null base,
// has no position: every value operation reports "IDS_PKG_ARG_NOBASE_SPEC"
// (same arguments). SetBounds and Bind may come in either order; the linked
// spec and every sub-spec share the bounds and the position of their parent.
class CMemSpec : public CXMLElement, public CProperty {
  public:
    static constexpr int kPropertyCount = 25;

    CMemSpec(const wchar_t* name, const wchar_t* identity, int size = 0, int offset = 0);
    ~CMemSpec() override;
    CMemSpec& operator=(const CMemSpec&) = delete;

    // A memory spec child becomes the linked spec (the last one wins, an
    // earlier one is deleted); other children go to the element base.
    void Add(CXMLElement* child) override;
    // The attributes listed above; others go to the element base.
    void Add(const wchar_t* name, const wchar_t* value) override;

    // ---- virtual operations in slot order ----

    // 1. Dispatches on property 1: kinds 1 and 2 to VisitNumber, 3 to
    //    VisitBytes, 4 to VisitDateTime; the visitor's answer. Other kinds
    //    (and a null visitor) answer 0.
    virtual int Accept(CVisitor* visitor);
    // 2. A new spec of the same codec with the same properties, codec fields
    //    and a clone of the linked spec; not bound, no bounds. Owned by the caller.
    virtual CMemSpec* Clone() const;
    // 3. Same kind (kinds 1 and 2 count as one) and, for kind 4, the same
    //    record kind. Non-zero when compatible; 0 for a null other.
    virtual int IsCompatible(const CMemSpec* other) const;
    // 4. position := base + index x stride (computed as an offset from the
    //    bounds' begin, never as an out-of-range pointer); the linked spec is
    //    bound with the same arguments. A null base unbinds.
    //    Bit arrays (TBitArray, TOLEDateTime) take their element index from
    //    `stride` and their position is base itself: the command's
    //    PositionSpec passes (base, location width, location index); for every other spec the two
    //    orders are the same.
    virtual void Bind(uint8_t* base, int index, int stride);
    // 5. The address of the value's first byte (position + property 3), or
    //    null (error reported) when unbound or outside the block.
    virtual uint8_t* GetPointer();
    // 6. The address of position + offset, or null as for GetPointer.
    virtual uint8_t* GetPointerAt(int offset);
    // 7.-12. The value interface; each answers 1 when it read or wrote, 0
    //    when it did not (wrong kind, read-only, unbound, out of block, value
    //    out of range). CMemSpec itself does nothing and answers 0.
    //    GetBytes: length in = buffer size, out = bytes produced; a text is
    //    NUL-terminated when the buffer has room for it.
    virtual int GetDateTime(tagTimeDateInfo& record);
    virtual int GetBytes(uint8_t* buffer, int& length);
    virtual int GetNumber(int& value);
    virtual int SetDateTime(const tagTimeDateInfo& record);
    virtual int SetBytes(const uint8_t* buffer, int length);
    virtual int SetNumber(int value);
    // 13. A hook without effect in every codec.
    virtual void Hook();
    // 14. Only TDigitToDialData: 1 number -> dial digits, 0 dial digits -> number.
    virtual int ConvertDigits(int toText);
    // 15. 0 here; the table codecs answer whether the value is in their table.
    virtual int IsValid();
    // 16. Re-pads the stored value; nothing here.
    virtual void Normalize();
    // 17. Whether the stored value has several bytes in the MB's byte order.
    virtual int IsMultiByte() const;
    // 18. Builds the codec's sub-specs once; nothing here.
    virtual void Prepare();
    // 19. Mirrors a byte offset inside its group for big-endian MBs.
    virtual int ByteOrderOffset(int offset) const;

    // ---- bounds and binding ----

    // The bytes of the block the spec is bound into; (null, null) or
    // end < begin removes the bounds. Passed on to the linked spec.
    void SetBounds(const uint8_t* begin, const uint8_t* end);
    // Forgets position and bounds (also of the linked spec).
    void Unbind();
    // True when the spec has bounds and a position.
    bool IsBound() const;
    // The position as an offset from the bounds' begin; false when unbound.
    // (Tests and diagnostics.)
    bool GetPositionOffset(long long& offset) const;
    const uint8_t* GetBoundsBegin() const { return m_begin; }
    const uint8_t* GetBoundsEnd() const { return m_end; }

    // ---- other fields ----

    CMemSpec* GetLinkedSpec() const { return m_pLinked; }
    // The bytes a bit field may touch from its first byte (1, or 2 for the
    // fields split over two bytes); 0 for a spec that is not a bit field.
    // Set by the bit-field codecs when they are made; a clone keeps it.
    int GetBitFieldBytes() const { return m_bitFieldBytes; }
    bool IsPrepared() const { return m_prepared; }
    const std::wstring& GetText() const { return m_text; }
    void SetText(const std::wstring& text) { m_text = text; }

    // The property of a spec attribute name; -1 for a name not read here.
    static int AttributeProperty(const wchar_t* name);

    // ByteOrderOffset without int overflow (the virtual one calls this).
    long long MapByteOrderOffset(long long offset) const;

  protected:
    // Copies the element base, the properties, the text and a clone of the
    // linked spec; not the position, the bounds or the prepared flag.
    CMemSpec(const CMemSpec& other);

    void SetPrepared(bool prepared) { m_prepared = prepared; }
    void SetBitFieldBytes(int bytes) { m_bitFieldBytes = bytes; }

    // THE checked accessor: the address of count bytes starting rel bytes
    // from the position; null when unbound ("IDS_PKG_ARG_NOBASE_SPEC") or
    // when any of the bytes lies outside the bounds
    // ("IDS_PKG_ARG_SPEC_OUT_OF_BLOCK"). count must be at least 1.
    uint8_t* Access(long long rel, long long count);
    // Helpers over Access.
    bool ReadByte(long long rel, uint8_t& out);
    bool WriteByte(long long rel, uint8_t value);
    // True when rel .. rel + count - 1 all lie inside the block (reports like
    // Access). A count below 1 is an empty extent and passes when bound.
    bool CheckSpan(long long rel, long long count);
    // Copies count bytes at rel into out / from in; all or nothing (false and
    // nothing copied when any byte lies outside the block). count >= 1.
    bool ReadBytes(long long rel, uint8_t* out, long long count);
    bool WriteBytes(long long rel, const uint8_t* in, long long count);
    // Reports "IDS_PKG_ARG_NOBASE_SPEC" and answers false when unbound.
    bool RequireBound();

    // Makes sub share this spec's bounds and position (sub-specs that are
    // positioned with their parent).
    void ShareBinding(CMemSpec& sub) const;

    void ReportNoBase() const;
    void ReportOutOfBlock() const;

    // Prepare() once (the first time a codec needs its sub-specs).
    void EnsurePrepared() {
        if (!m_prepared) Prepare();
    }

    // Sets the raw position (used by Bind overrides): base and the step in
    // bytes from base.
    void SetPosition(uint8_t* base, long long step);

  private:
    CMemSpec* m_pLinked = nullptr;
    bool m_prepared = false;
    int m_bitFieldBytes = 0;
    std::wstring m_text;

    // Bounds: [m_begin, m_end); null when not set.
    const uint8_t* m_begin = nullptr;
    const uint8_t* m_end = nullptr;
    // Position: the base address handed to Bind (as an integer, never
    // dereferenced) plus m_step bytes.
    bool m_hasPosition = false;
    uintptr_t m_baseAddress = 0;
    long long m_step = 0;
};
