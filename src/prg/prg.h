#pragma once

#include "platform/property.h"
#include "platform/xml.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CBlock;
class CMemSpec;
class CSpecialBlock;

// Where the value of a key combination lies, relative to the command's data
// start: byte offset, element index and element width. The value's first
// byte is at offset + index x width (+ the spec's "Ofs").
struct tagPRGLocation {
    int offset = 0;
    int index = 0;
    int width = 0;
};

// A programming command: where its data lies inside a memory block and the
// memory specs that encode its values. Created from a "PRG" element; its
// name is the element's identity ("10-29").
//
// Properties (35; attribute names case-sensitive, values read as integers):
//   0 "Id", 1 "Size", 2 "ReserveSize", 3 offset in the memory block (set by
//   the dictionary), 4..7 "K1".."K4" (default 1), 8..11 "K1S".."K4S",
//   12 "K1BaseIndex", 13 "K1LesNoConvertIndex", 14 selected alias index,
//   15..17 "K1Plus".."K3Plus", 18 use of the secondary buffer, 19 "SpecMod",
//   20 "ChangePadding", 21 "LoginMode", 22 "BalticLink", 23 "Kind",
//   24 "KeyDivision", 25 unused, 26 "K1Block", 27 "K3Block", 28 "K3Block2",
//   29 "K1Block2", 30 "K1K3Block", 31 "K1K3Block3", 32 "K1Minus",
//   33 "K3Minus", 34 "SipPorf". All default to 0 except K1..K4.
//
// Data area. The command's bytes are Size bytes from property 3 of its
// block; when property 18 is positive and the command has a secondary
// buffer, writes and positioning use that buffer instead. Every address is
// computed as an integer offset from the data area and refused when the
// value would not lie inside the block ("IDS_PKG_ARG_SPEC_OUT_OF_BLOCK" with
// the name and the keys); a bound spec is given the block's bytes as its
// bounds before it is bound.
//
// Raw buffers handed to the data operations (ReadData, WriteData, ...) must
// hold the command's Size bytes (GetProperty(1)), or one K1 record
// (GetKeyRecordSize()) for the record operations.
//
// Choices of this implementation where the spec-level operations are open:
// - re-padding after a write ("ChangePadding"): the spec's Normalize();
// - a spec "needs conversion" when it holds a multi-byte number
//   (IsMultiByte()); IsCompatible(other, 1) refuses such commands, and
//   CopyFrom asks for that test only when the two commands' byte orders
//   differ, since only then a byte copy would corrupt the numbers;
// - CopyFrom's flag (set for a conversion between different models) also
//   keeps the K1 records below "K1LesNoConvertIndex" out of the byte copy of
//   compatible commands, as the value-by-value copy does;
// - the encoding pass (CPRGEncoding): a value is "encoded" when its spec is
//   a dial-digit codec (TDialData and its descendants); the in-place
//   transform adds (direction 0, after reading) or subtracts (direction 1,
//   before writing) the key byte 0x5A + 0x35 x i to the i-th byte of the
//   value's Size bytes (at least one byte), modulo 256.
//
// Walks over all keys (value-by-value copies, the conversion test,
// re-padding, the encoding pass, the login-table copy) run over the
// caller's key ranges (GetKeyRange) and are refused with
// "IDS_GEN_INVALID_PARAMETER" when they would visit more than 2^24 key
// combinations.
class CPRG : public CXMLElement, public CProperty {
  public:
    static constexpr int kPropertyCount = 35;

    CPRG(const wchar_t* name, const wchar_t* identity);
    ~CPRG() override;
    CPRG(const CPRG&) = delete;
    CPRG& operator=(const CPRG&) = delete;

    // A memory spec is entered in the spec map under its property 0 (a K3
    // value, or -1 for any K3); a second spec of the same key is dropped.
    // Other children go to the element base.
    void Add(CXMLElement* child) override;
    // The attributes of the property table; others go to the element base.
    void Add(const wchar_t* name, const wchar_t* value) override;

    // ---- virtual operations in slot order ----

    virtual const std::wstring& GetName() const { return GetIdentity(); }
    // The block's data at property 3; null without a block or when the block
    // does not hold Size bytes from there.
    virtual uint8_t* GetData() const;
    // The secondary buffer's data; null without one.
    virtual uint8_t* GetSecondaryData() const;
    // Computes Size when it is not positive: the key layout (counts times
    // strides) plus ReserveSize. Commands with LoginMode or BalticLink get a
    // secondary buffer of that size, when it fits the allowance shared with
    // the memory-block images (CDataID::TakeImageBytes); otherwise none.
    // Called by the dictionary after it set property 3.
    virtual void CalculateSize();
    // The command that a three-part name selects; none for a plain command.
    virtual CPRG* FindSubPRG(const std::wstring& fullName);
    // Copies Size bytes into the secondary buffer: from the other's block
    // data when fromBlock is set, else from the other's secondary buffer.
    // Nothing (0) when either side lacks a secondary buffer or the source.
    virtual int CopySecondaryFrom(CPRG* other, int fromBlock);
    // Sets the byte-order property (22) of every memory spec.
    virtual void SetIntelFormat(int flag);
    // Makes the block current and positions the spec at a location that
    // GetLocation computed. 1 on success.
    virtual int Locate(CBlock* block, CMemSpec* spec, const tagPRGLocation& location);
    // Makes the block current; answers the previous one.
    virtual CBlock* SetBlock(CBlock* block);
    virtual int GetSpecCount() const { return static_cast<int>(m_specs.size()); }
    // None for K3 outside 0 .. K3 - 1; else the spec of that key, else the
    // spec of key -1, else (when it is the only one) the spec of key 0.
    virtual CMemSpec* GetSpecForK3(int k3);
    virtual CMemSpec* FindSpec(int key) const;
    // The spec of a key combination, bound to the value's bytes; none (with
    // "IDS_PKG_ARG_NULL_BLOCK", "IDS_PKG_ARG_INVALID_KEYS" or
    // "IDS_PKG_ARG_SPEC_OUT_OF_BLOCK") when it cannot be given.
    virtual CMemSpec* GetSpec(int k1, int k2, int k3);
    // Copies the K1 record from the block; the bytes copied, 0 on failure.
    virtual int ReadKeyRecord(int k1, uint8_t* destination);
    // Copies Size bytes from the block; the bytes copied, 0 on failure.
    virtual int ReadData(uint8_t* destination);
    // Copies the K1 record into the block (or the secondary buffer); the
    // bytes copied, 0 on failure.
    virtual int WriteKeyRecord(int k1, uint8_t* source);
    // Copies Size bytes into the block (or the secondary buffer); the bytes
    // copied, 0 on failure. An encoding command transforms source in place.
    virtual int WriteData(uint8_t* source);
    // Takes the other command's data: a byte copy when the two are
    // compatible, else value by value. 1 when something could be copied.
    virtual int CopyFrom(CPRG* other, int flag);
    // The login-table copy (for "LoginMode" commands); 1 when done.
    virtual int CopyLoginEntries(CPRG* other);
    // 1 when both data areas exist and hold the same bytes over the smaller Size.
    virtual int IsEqual(CPRG* other);
    virtual int IsDifferent(CPRG* other);
    // The location of the keys' value for a spec; 0 for invalid keys.
    virtual int GetLocation(CMemSpec* spec, int k1, int k2, int k3, tagPRGLocation& location);
    // Bytes of one K1 record (key 4) or one K2 record (key 5); 0 otherwise.
    virtual int GetKeyStride(int key) const;
    // Copies the K1 record between two data areas of this command (each
    // holding Size bytes, as GetData gives them); the bytes copied.
    virtual int CopyKeyRecord(int k1, const uint8_t* source, uint8_t* destination);
    // Event 1 marks a change (unless 3); event 2 turns 1 into 3 and keeps
    // 0 and 3; any other event clears.
    virtual void SetChangeState(int event);
    virtual int GetChangeState() const { return m_changeState; }
    // Whether every spec of this command accepts the other's spec of the
    // same keys as a value source (keys from K1LesNoConvertIndex on). The
    // specs are chosen as GetSpec chooses them; no block is needed.
    virtual int CanConvertFrom(CPRG* other);
    // 1 when 0 <= K1 < K1 count, 0 <= K2 < K2 count and 0 <= K3 < K3 count.
    // Whatever the result, each key not below its count is reduced by it.
    virtual int ValidateKeys(int& k1, int& k2, int& k3);
    virtual int ValidateK3(int& k3);
    virtual int GetElementIndex(int k1, int k2, int k3);
    // Binds the spec to the value of the keys in the data area; 1 on success.
    virtual int PositionSpec(CMemSpec* spec, int k1, int k2, int k3);
    // Same Size, K1..K3 counts, K1S..K3S strides and SpecMod; with
    // checkSpecs also no spec that needs conversion (see above).
    virtual int IsCompatible(CPRG* other, int checkSpecs);
    // Moves valid keys onto the part of the data they address; nothing here.
    virtual void AdjustKeys(int& k1, int& k2, int& k3);

    // ---- further operations ----

    // The spec that GetSpec would bind for the keys, without block, binding
    // or error report; none for invalid keys.
    virtual CMemSpec* LookupSpec(int k1, int k2, int k3);
    // The spec for valid keys in the stored order (GetSpec and LookupSpec
    // validate first): by K3 as GetSpecForK3 does.
    virtual CMemSpec* ChooseSpec(int k1, int k2, int k3);
    // Bytes of one K1 record as the record operations copy them.
    virtual int GetKeyRecordSize() const { return GetKeyStride(4); }
    // The key ranges a caller walks (K1, K2, K3 counts in the caller's order).
    virtual void GetKeyRange(int& k1Count, int& k2Count, int& k3Count) const;
    // The encoding pass over this command's keys on a buffer of Size bytes
    // (direction 0 after reading, 1 before writing); see above.
    virtual void EncodeBuffer(uint8_t* buffer, int direction);

    CBlock* GetBlock() const { return m_pBlock; }
    // Spec-per-K3 mode: two or more specs, or exactly one keyed 0.
    bool IsSpecPerK3() const;
    const std::map<int, CMemSpec*>& GetSpecs() const { return m_specs; }
    // The command's own buffer (see CalculateSize), or null.
    CSpecialBlock* GetSecondaryBlock() const { return m_pSecondary; }
    int GetIntelFormat() const { return m_intelFormat; }

    // The property of an attribute name; -1 for a name not in the table.
    static int AttributeProperty(const wchar_t* name);

  protected:
    // Stores a computed size, refusing one outside 0 .. INT_MAX.
    void StoreSize(long long size);
    // The bytes the command works on: its data start and how many bytes lie
    // from there to the end of the block (or buffer); the block's bounds.
    struct Area {
        uint8_t* data = nullptr;
        long long length = 0;
        const uint8_t* begin = nullptr;
        const uint8_t* end = nullptr;
    };
    // The block data at property 3 (write false) or the area writes and
    // positioning use (write true: the secondary buffer when property 18 is
    // positive and one exists).
    bool GetArea(Area& area, bool write) const;
    // Whether there is a block or (with property 18) a secondary buffer.
    bool HasDataArea() const;
    // Binds spec at location inside area after checking that the value lies
    // in it; reports "IDS_PKG_ARG_SPEC_OUT_OF_BLOCK" with the keys otherwise.
    int BindAt(const Area& area, CMemSpec* spec, const tagPRGLocation& location, int k1, int k2,
               int k3);
    // Re-pads every value of K1 (or of every K1 when k1 < 0) after a write.
    void Repad(int k1);
    // Reports "IDS_PKG_ARG_NULL_BLOCK" (name, k1, k2, k3).
    void ReportNullBlock(int k1, int k2, int k3) const;
    // The value-by-value copy of the other's values over this command's keys.
    int ConvertValuesFrom(CPRG* other);

  private:
    std::map<int, CMemSpec*> m_specs;
    CSpecialBlock* m_pSecondary = nullptr;
    // What the secondary buffer took from the images' allowance (CDataID).
    long long m_secondaryCharge = 0;
    CBlock* m_pBlock = nullptr;
    int m_changeState = 0;
    int m_intelFormat = 1;
};

// K2 and K3 are stored in the other order: the keys are validated, the spec
// chosen (by the caller's K2) and positioned with K2 and K3 swapped.
class CPRGKey23Swap : public CPRG {
  public:
    CPRGKey23Swap(const wchar_t* name, const wchar_t* identity) : CPRG(name, identity) {}
    CMemSpec* GetSpec(int k1, int k2, int k3) override;
    CMemSpec* LookupSpec(int k1, int k2, int k3) override;
    // The caller's K2 runs over the K3 count and the caller's K3 over the K2 count.
    void GetKeyRange(int& k1Count, int& k2Count, int& k3Count) const override;
};

// Stored bytes are transformed by the encoding pass: ReadData encodes the
// copy it made, WriteData decodes the caller's buffer in place before it
// copies it.
class CPRGEncoding : public CPRG {
  public:
    CPRGEncoding(const wchar_t* name, const wchar_t* identity) : CPRG(name, identity) {}
    int ReadData(uint8_t* destination) override;
    int WriteData(uint8_t* source) override;
};

// One command whose three-part sub-names ("15-03-01", "15-03-02", ...) select
// an alias index, which picks the memory spec of that key and is added to
// the element index.
class CPRGAlias : public CPRG {
  public:
    CPRGAlias(const wchar_t* name, const wchar_t* identity) : CPRG(name, identity) {}

    // "Alias": the trimmed value is entered with the next index (0 for the
    // first); empty values are ignored and a name already present keeps its
    // index. Other attributes as for CPRG.
    void Add(const wchar_t* name, const wchar_t* value) override;
    using CPRG::Add;
    // Selects the alias (property 14) and answers this command when the full
    // name is one of the aliases; none otherwise.
    CPRG* FindSubPRG(const std::wstring& fullName) override;
    // The spec keyed by the selected alias index, else the one keyed -1.
    CMemSpec* ChooseSpec(int k1, int k2, int k3) override;
    // Answers 1 without testing anything.
    int CanConvertFrom(CPRG* other) override;

    int GetAliasCount() const { return static_cast<int>(m_aliases.size()); }
    // The index of an alias name; -1 when absent.
    int GetAliasIndex(const std::wstring& alias) const;

  private:
    std::map<std::wstring, int> m_aliases;
};

// Keys are moved by "K1Plus", "K2Plus", "K3Plus" (properties 15 to 17) after
// they were validated against this command's counts.
class CPRGModKey : public CPRG {
  public:
    CPRGModKey(const wchar_t* name, const wchar_t* identity) : CPRG(name, identity) {}
    void AdjustKeys(int& k1, int& k2, int& k3) override;
};

// A command made of member commands laid out back to back. Its own K1..K3
// counts describe the whole key range; the block attributes (properties 26
// to 33) or the members' key ranges choose the member that serves a key.
class CPRGCombo : public CPRG {
  public:
    CPRGCombo(const wchar_t* name, const wchar_t* identity) : CPRG(name, identity) {}
    ~CPRGCombo() override;

    // Commands become members (owned); other children go to the element base.
    void Add(CXMLElement* child) override;
    using CPRG::Add;
    // Members are placed one after the other from this command's offset and
    // compute their sizes; Size := their sum + ReserveSize, always.
    void CalculateSize() override;
    // The first member of that name; none otherwise.
    CPRG* FindSubPRG(const std::wstring& fullName) override;
    void SetIntelFormat(int flag) override;
    // Sets the block of the combination and of every member.
    CBlock* SetBlock(CBlock* block) override;
    CMemSpec* GetSpecForK3(int k3) override;
    CMemSpec* GetSpec(int k1, int k2, int k3) override;
    CMemSpec* LookupSpec(int k1, int k2, int k3) override;
    // The location is relative to the combination's data start.
    int GetLocation(CMemSpec* spec, int k1, int k2, int k3, tagPRGLocation& location) override;
    // Member by member: each member's K1 record follows the previous one's.
    int ReadKeyRecord(int k1, uint8_t* destination) override;
    int WriteKeyRecord(int k1, uint8_t* source) override;
    // Member by member, each at its own place in the two data areas.
    int CopyKeyRecord(int k1, const uint8_t* source, uint8_t* destination) override;
    int GetKeyRecordSize() const override;
    int CopyFrom(CPRG* other, int flag) override;

    int GetMemberCount() const { return static_cast<int>(m_members.size()); }
    CPRG* GetMember(int index) const;
    // The member that serves the keys and the member's keys; null when none.
    // The keys must be valid for the combination.
    CPRG* ChooseMember(int k1, int k2, int k3, int& m1, int& m2, int& m3);

  private:
    std::vector<CPRG*> m_members;
};

// A combination whose stored bytes are transformed; it carries an encoding
// command of the same identity, and its ReadData and WriteData run the
// encoding pass over the combination's keys.
class CPRGComboEncoding : public CPRGCombo {
  public:
    CPRGComboEncoding(const wchar_t* name, const wchar_t* identity);
    ~CPRGComboEncoding() override;

    void SetIntelFormat(int flag) override;
    int ReadData(uint8_t* destination) override;
    int WriteData(uint8_t* source) override;
    CPRGEncoding* GetEncoding() const { return m_pEncoding; }

  private:
    CPRGEncoding* m_pEncoding;
};
