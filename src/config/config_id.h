#pragma once

#include "api/records.h"
#include "config/config_data_error.h"
#include "config/config_tree.h"
#include "memory/data_id.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

class CConvertInfo;
class CVirtualSlotID;

// The hardware configuration memory block (MB 2) of one system: a
// configuration tree built from the block's data section and written back
// to it.
//
// Configuration image (numbers of two bytes and more in the block's byte
// order):
//   L (4)  length of what follows
//   C (1)  cabinet count, then C cabinets:
//     cabinet number (1), slot count S (1), then S slots:
//       slot number (1), card type (1), port count P (1), then P ports:
//         physical id (2), second value (2), port index (2), port kind (2)
// The section of this kind is the image itself.
//
// The model's configuration attributes ("NumCabinet", "ReadOnlySlot", ...)
// go to the configuration object; "ConvertInfo" children are kept by their
// conversion key.
//
// The check of a section repairs duplicate cabinet, slot and physical port
// numbers where it can and marks cards whose port indexes collide; the
// repairs are made in a copy of the section that the unpacking then reads
// (the caller's bytes are never written). The marked cards are removed by
// the after-load step (RemoveInvalidCards) only when the section was
// unpacked. Warnings are collected as formatted texts (GetWarnings).
class CConfigID : public CDataID {
  public:
    CConfigID(const wchar_t* name, const wchar_t* identity);
    ~CConfigID() override;

    // ---- element ----
    // "ConvertInfo" children are kept (the first one of a key); others go
    // to the descriptor.
    void Add(CXMLElement* child) override;
    // Every attribute goes to the configuration (it ignores what it does not
    // know) and to the descriptor.
    void Add(const wchar_t* name, const wchar_t* value) override;

    // ---- data section ----
    int GetSectionSize(const int* ids, int idCount, const int* blockIndexes,
                       int blockCount) override;
    int CheckSection(const uint8_t* bytes, int length) override;
    // Reads the section checked last (bytes must be the section given to
    // that check); "IDS_PKG_ARG_WRONG_DATA_SIZE" and -1 otherwise.
    int UnpackSection(const uint8_t* bytes, int mode) override;
    // Writes the section measured by the GetSectionSize just before; when the
    // configuration changed in between nothing is written and -1 comes back
    // ("IDS_PKG_ARG_WRONG_DATA_SECTION_SIZE").
    int PackSection(uint8_t* bytes, const int* ids, int idCount, const int* blockIndexes,
                    int blockCount) override;
    // The saved image is a copy of the configuration.
    void RestoreImage() override;
    void SaveImage() override;
    // The configuration is carried over from another configuration block
    // slot by slot (CConfigData::CopyFrom); other descriptors are ignored.
    void ConvertFrom(CDataID* other, int onlyWritten, int flag, int withHooks) override;
    // Empties the cabinets of the configuration.
    void ClearImage() override;
    void CopyImageFrom(const CDataID* other) override;

    // ---- systems (one system here, whatever its id) ----
    int GetFirstSystemId() override { return 0; }
    CConfigData* GetSystemConfig(int systemId) override;
    void GetSystemIds(std::vector<int>& out) override { (void)out; }
    void AddSystem(int systemId) override { (void)systemId; }
    void RemoveSystem(int systemId) override { (void)systemId; }
    int HasSystem(int systemId) override;
    int RenameSystem(int oldId, int newId) override;

    // ---- after-load step and checks ----
    // Empties every card the last unpacked section marked, with the warning
    // "IDS_ARG3_REMOVE_INVALID_CARD"; then the marks are dropped.
    void RemoveInvalidCards() override;
    void ResetConfigWarnings() override;
    // Warnings held for the system (labels not counted).
    int GetWarningCount(int systemId) override;
    // Checks the configuration of the system as if it had been loaded:
    // repairs numbers, removes cards with colliding port indexes, adds the
    // warnings. -1 when nothing was checked ("IDS_DEBUG_NOT_CHECK_MEMDB" set
    // in the string store, or no such system), 0 when the configuration
    // cannot be repaired (error set, configuration unchanged), 1 otherwise.
    int CheckSystemDatabase(int systemId) override;

    // ---- API: systems ----
    // 1 when the system exists afterwards.
    int CreateSystem(int systemId);
    void DestroySystem(int systemId);
    // 1 when the system has a configuration.
    int IsExistSystem(int systemId) const { return FindConfig(systemId) ? 1 : 0; }
    void GetSystemIdList(std::vector<int>& out) { GetSystemIds(out); }

    // ---- API: cabinet and slot queries of a system ----
    // A system without configuration reports "IDS_GEN_NO_COMPONENT" and
    // answers -1 (0 for the changes).
    int GetCabinetCount(int systemId);
    int GetSlotCount(int systemId, int cabinet);
    int GetBeginSlotNum(int systemId, int cabinet);
    int GetOptSlotAddNum(int systemId);
    int GetSlotCountPerCab(int systemId);
    int GetCabMinOptSlot(int systemId, int cabinet);
    int GetCabMaxOptSlot(int systemId, int cabinet);
    int GetBeginOptSlotCab(int systemId, int cabinet);
    int GetEndOptSlotCab(int systemId, int cabinet);
    int GetBeginBasicSlotCab(int systemId, int cabinet);
    int GetEndBasicSlotCab(int systemId, int cabinet);
    int GetLabelDelMinCab(int systemId, int cabinet);
    int GetLabelDelMaxCab(int systemId, int cabinet);
    int ResetCabCount(int systemId);
    int RemoveCabinet(int systemId, int cabinet);
    int AssignCard(int systemId, int cabinet, int slot, const tagSlotInfo* info);
    int ObtainCard(int systemId, int cabinet, int slot, tagSlotInfo* info);

    // ---- configuration image ----
    // Checks one configuration image (L and what follows) of at most length
    // bytes: the result is L + 4, or -1 with the error set. Warnings and
    // cards to remove go to errors (emptied first). When repaired is given,
    // it receives the L + 4 image bytes with the repairs made.
    static int CheckImage(const uint8_t* bytes, size_t length, int mbId, int littleEndian,
                          CConfigDataError& errors, std::vector<uint8_t>* repaired);
    int CheckImage(const uint8_t* bytes, size_t length, CConfigDataError& errors,
                   std::vector<uint8_t>* repaired = nullptr) const;
    // Replaces the cabinets of target by those of the image (at most length
    // bytes); L + 4, or -1 with "IDS_PKG_ARG_WRONG_DATA_SIZE" and target
    // unchanged. No check is made.
    static int ReadImage(CConfigData& target, const uint8_t* bytes, size_t length, int mbId,
                         int littleEndian);
    // The image of a configuration.
    static std::vector<uint8_t> BuildImage(const CConfigData& config, int littleEndian);
    // ReadImage into the configuration of the system (the template's copy
    // for a new system of the linked kind); -1 and nothing changed on refusal.
    int UnpackImage(int systemId, const uint8_t* bytes, size_t length);
    // The image of the system's configuration; empty without one.
    std::vector<uint8_t> PackImage(int systemId);

    // ---- warnings ----
    // Every warning text, in order (for the linked kind: system by system in
    // ascending id, each led by its system label).
    virtual std::vector<std::wstring> GetWarnings() const;
    // The warnings and marked cards held for the system; null when none.
    virtual const CConfigDataError* GetConfigError(int systemId) const;

    // ---- conversion entries ----
    CConvertInfo* FindConvertInfo(int key) const;
    const std::map<int, CConvertInfo*>& GetConvertInfos() const { return m_convertInfos; }

    // The configuration that receives the model's attributes: the single
    // configuration here, the template of the linked kind.
    CConfigData* GetModelConfig() const { return m_pConfig; }
    // Every configuration key held (system 0 included), ascending.
    virtual std::vector<int> ConfigKeys() const;
    // The configuration of a key without creating anything.
    virtual CConfigData* FindConfig(int systemId) const;

  protected:
    // The warnings of a system; with create, made when absent.
    virtual CConfigDataError* ErrorsOf(int systemId, bool create);
    // Empties the cards marked in errors of the system's configuration.
    void RemoveMarkedCards(int systemId, CConfigDataError& errors);
    // Keeps the repaired copy of a checked section for the unpacking.
    void KeepChecked(const uint8_t* bytes, std::vector<uint8_t> repaired);
    // The copy kept by the check of bytes; null when bytes were not checked.
    const std::vector<uint8_t>* CheckedCopy(const uint8_t* bytes) const;
    void DropChecked();
    // Marks the data as freshly unpacked (cards may now be removed).
    void SetUnpacked(bool unpacked) { m_unpacked = unpacked; }
    bool IsUnpacked() const { return m_unpacked; }
    // Reports "IDS_PKG_ARG_WRONG_DATA_SIZE" (MB id, actual, required); -1.
    static int SizeError(int mbId, long long actual, long long required);
    // The configuration of the system or "IDS_GEN_NO_COMPONENT".
    CConfigData* RequireConfig(int systemId);

    CConfigData* m_pConfig;

  private:
    CConfigData* m_pSaved = nullptr;
    CConfigDataError m_errors;
    std::map<int, CConvertInfo*> m_convertInfos;
    const uint8_t* m_checkedBytes = nullptr;
    std::vector<uint8_t> m_checkedCopy;
    bool m_unpacked = false;
};

// The configurations of several linked systems, keyed by system id, with a
// template (the configuration the model's attributes go to) from which new
// systems are copied. System 0 stands for the configuration of an
// installation without system ids.
//
// Section: u16 n, n x u16 system id, then n configuration images in the same
// order (every system in ascending id; system 0 is left out when two or more
// systems exist).
class CBalticConfigID : public CConfigID {
  public:
    CBalticConfigID(const wchar_t* name, const wchar_t* identity);
    ~CBalticConfigID() override;

    int GetSectionSize(const int* ids, int idCount, const int* blockIndexes,
                       int blockCount) override;
    // Refuses a section that lists a system id twice
    // ("IDS_PKG_ARG_WRONG_DATA_CONTENT" with the id).
    int CheckSection(const uint8_t* bytes, int length) override;
    // mode 0 replaces the set of systems by the section's; another mode
    // refreshes the listed systems and keeps the others. The result is the
    // length the check found.
    int UnpackSection(const uint8_t* bytes, int mode) override;
    int PackSection(uint8_t* bytes, const int* ids, int idCount, const int* blockIndexes,
                    int blockCount) override;
    // Records "IDS_PKG_NO_VIRTUAL_SLOT" for every virtual slot that a card
    // needs and the virtual-slot block lacks, and marks the card for removal.
    // Runs only right after this block's section was unpacked.
    void CheckVirtualSlots(CDataID* virtualSlots) override;
    void RestoreImage() override;
    void SaveImage() override;
    void ConvertFrom(CDataID* other, int onlyWritten, int flag, int withHooks) override;
    // Resets the systems to one system 0 copied from the template.
    void CreateBlocks() override;
    void ClearImage() override;
    void CopyImageFrom(const CDataID* other) override;

    // Creates system 0 from the template when no system exists (answers 0),
    // else answers the smallest system id.
    int GetFirstSystemId() override;
    CConfigData* GetSystemConfig(int systemId) override;
    // Appends every system id above 0.
    void GetSystemIds(std::vector<int>& out) override;
    // A copy of the template under an absent id in 0 .. 65535.
    void AddSystem(int systemId) override;
    void RemoveSystem(int systemId) override;
    // 1 when the system exists, or when no system above 0 exists (a single
    // installation answers for every id); virtual slots of systems refused
    // here are released after a load.
    int HasSystem(int systemId) override;
    // Moves the system (and its warnings) to a new id in 0 .. 65535; an
    // existing entry there is replaced. 1 when old id existed, else 0.
    int RenameSystem(int oldId, int newId) override;
    void RemoveInvalidCards() override;
    void ResetConfigWarnings() override;

    std::vector<std::wstring> GetWarnings() const override;
    const CConfigDataError* GetConfigError(int systemId) const override;

    // The virtual-slot kinds a card type needs, in order (none for no card).
    static std::vector<int> RequiredVirtualSlotKinds(int cardType);

    std::vector<int> ConfigKeys() const override;
    CConfigData* FindConfig(int systemId) const override;

  protected:
    CConfigDataError* ErrorsOf(int systemId, bool create) override;

  private:
    void ResetSystems();
    void DeleteSystems(std::map<int, CConfigData*>& systems);
    // The systems written to a section, in order.
    std::vector<int> SectionSystemIds() const;
    std::vector<uint8_t> BuildSection() const;

    std::map<int, CConfigData*> m_systems;
    std::map<int, CConfigData*> m_savedSystems;
    bool m_hasSaved = false;
    std::map<int, CConfigDataError> m_systemErrors;
};

// The virtual-slot memory block (MB 17): the virtual slots of the systems,
// an owned list indexed by virtual slot number (entry 0 is never used; an
// empty entry is null) and a map from (system id, physical slot number,
// fourth value) to the virtual slot number.
//
// Section: u16 n, then n records of 5 bytes (virtual slot number (2), system
// id, physical slot number, fourth value).
class CVirtualSlotID : public CDataID {
  public:
    // The most entries the list can have (virtual slot numbers are 16-bit).
    static constexpr int kMaxEntries = 65536;

    CVirtualSlotID(const wchar_t* name, const wchar_t* identity);
    ~CVirtualSlotID() override;

    int GetSectionSize(const int* ids, int idCount, const int* blockIndexes,
                       int blockCount) override;
    int CheckSection(const uint8_t* bytes, int length) override;
    // Records numbered 0 are skipped; a record at a taken number replaces
    // it; the list grows (doubling) for a number that does not fit.
    int UnpackSection(const uint8_t* bytes, int mode) override;
    int PackSection(uint8_t* bytes, const int* ids, int idCount, const int* blockIndexes,
                    int blockCount) override;
    // Sizes the list to MaxBlock - MinBlock entries (at most kMaxEntries),
    // all empty. No blocks are made.
    void CreateBlocks() override;
    void RestoreImage() override;
    void SaveImage() override;
    // Deletes every record; the list keeps its size.
    void ClearImage() override;
    void CopyImageFrom(const CDataID* other) override;
    // Takes the records of another virtual-slot block.
    void ConvertFrom(CDataID* other, int onlyWritten, int flag, int withHooks) override;

    // 1. The virtual slot number recorded for the key, or -1.
    virtual int FindVirtualSlot(int systemId, int physicalSlot, int fourth) const;
    // 2. With remove non-zero deletes the record of the record's key; with
    //    remove 0 records it at its virtual slot number when the key is not
    //    recorded yet, the number lies in 1 .. list size - 1 and that entry
    //    is empty. 1 when something changed, else 0.
    virtual int SetVirtualSlot(const tagVirtualSlotInfo* record, int remove);
    // 3. The number recorded for the record's key; else -1 when test is
    //    non-zero; else the lowest empty entry from 1 on, or -1. Nothing is
    //    recorded.
    virtual int AllocateVirtualSlot(const tagVirtualSlotInfo* record, int test) const;
    // 4. Appends the record of every entry, in virtual slot number order.
    virtual void ListVirtualSlots(std::vector<tagVirtualSlotInfo>& out) const;

    int GetEntryCount() const { return static_cast<int>(m_slots.size()); }
    const CVirtualSlotInfo* GetEntry(int number) const;

  private:
    using Key = std::tuple<int, int, int>;

    void DeleteAll();
    // Stores a record at its number, growing the list when needed.
    void Place(CVirtualSlotInfo* slot);
    void CopyRecordsFrom(const CVirtualSlotID& other);
    std::vector<uint8_t> BuildSection() const;

    std::vector<CVirtualSlotInfo*> m_slots;
    std::map<Key, int> m_keys;
    std::vector<tagVirtualSlotInfo> m_saved;
    bool m_hasSaved = false;
    const uint8_t* m_checkedBytes = nullptr;
    std::vector<uint8_t> m_checkedCopy;
};
