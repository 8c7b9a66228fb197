#pragma once

#include "lists/defaults.h"
#include "lists/mb_lists.h"
#include "platform/xml.h"
#include "schema/name_hash.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class CVersion;
class CSchemaFactory;
class CDataID;
class CDictionary;
class CPredefinedConst;
class CDefaultCombo;
class CVSlotMb;
class CConvMb;
class CNonMemDbMb;
class CCommitPRG9026;
class CPackageConvMbList;
class COptSlot;
class CPRG;
class CVariant;

// The loaded model of one telephone-system model: the element tree built from
// its schema files, the model parameters stated by the package specification
// file, and the programming database kept inside the memory-block descriptors.
//
// The schema is the root of every parse: the package specification file's root
// element delivers its attributes to Add(name, value), and every completed
// top-level element reaches OnElement.
class CSchema : public CXMLElement, public CDefaultTarget {
  public:
    CSchema(const wchar_t* name, const wchar_t* identity);
    ~CSchema() override;
    CSchema(const CSchema&) = delete;
    CSchema& operator=(const CSchema&) = delete;

    // ---- loading ----
    // Loads the model for a version record (a CVersion); 1 on success.
    int LoadSpecification(CObject* version);
    // Parses the package specification file at path and every file it names.
    int LoadSchemaFiles(const std::wstring& path);
    // Parser callback for a completed top-level element.
    void OnElement(CXMLElement* element);
    // Elements the schema keeps as singletons ("Dictionary", "PredefinedConst");
    // null for every other name.
    CXMLElement* CreateSchemaElement(const wchar_t* name, const wchar_t* identity);
    // Links every descriptor to the descriptors it refers to.
    void LinkDataItems();
    // Rebuilds the command-to-descriptor index.
    void IndexCommands() const;
    // A model parameter (specification-file attribute); names compared
    // case-insensitively, unknown names ignored.
    void Add(const wchar_t* name, const wchar_t* value) override;
    void Add(CXMLElement* child) override { CXMLElement::Add(child); }

    CSchemaFactory* GetFactory() const { return m_pFactory; }

    // ---- model strings ----
    int GetResourceString(const wchar_t* key, const CVersion* version, std::wstring& out) const;
    int GetModelResourceString(const wchar_t* key, std::wstring& out) const;
    int GetModelCode() const override;
    CVersion* GetVersion() const { return m_pVersion; }
    // Sets the version record (a copy) without loading anything.
    // Writes the version record (without its length field) into memory block
    // 1 when that block holds exactly one 24-byte record: a whole-database
    // image starts with that block's section, which is the version record.
    void StoreVersionRecord();
    // Writes the record of version into memory block 1 (both images), as
    // StoreVersionRecord does for the schema's own version; a save into
    // another version packs the record of the version it is saved as.
    void StoreVersionRecord(const CVersion& version);
    void SetVersion(const CVersion& version);
    int CompareVersion(const CVersion& other) const;
    int IsOtherVersion(const CVersion& other) const;
    // Non-zero when the given object is not a version record this schema accepts.
    int IsOtherVersion(CObject* version) const;

    // ---- memory-block descriptors ----
    int GetDataItemCount() const { return static_cast<int>(m_dataItems.size()); }
    CDataID* GetDataItemAt(int index) const;
    CDataID* FindDataItem(int id) const;
    const std::map<int, CDataID*>& GetDataItems() const { return m_dataItems; }

    // ---- command lookups ----
    CPRG* FindPRG(const wchar_t* name) const;
    CPRG* FindPRGInDataItem(int id, const wchar_t* name) const;
    int GetPRGProperty(const wchar_t* name, int index) const;
    int GetPRGKeyRange(const wchar_t* name, int& k1Count, int& k2Count,
                       int& k3Count) const override;
    // The descriptors whose dictionaries may hold a command, in ascending id.
    // Built once after loading, so a lookup does not scan every descriptor.
    const std::vector<CDataID*>& HoldersOf(const wchar_t* name) const;

    // ---- values ----
    // Reads (isRead non-zero) or writes one value; mode 0 is the current
    // image, 1 the saved (default) image. 1 on success.
    int AccessValue(const wchar_t* name, int k1, int k2, int k3, CVariant* value, int isRead,
                    int mode);
    // Writes one default value into the saved image, from text when given,
    // else from value.
    int SetDefaultValue(const wchar_t* name, int k1, int k2, int k3, const wchar_t* text,
                        const CVariant* value) override;
    // Applies every default combination whose model test accepts this model.
    int ApplyDefaultCombos();
    // A configuration default: the card "Id" with its ports goes into slot
    // (cabinet, slot), both counted from 1, of the configuration's first
    // system; the cabinets are first brought to the model's count. Port
    // entries become port records (position, port, port - 1, kind).
    int SetDefaultConfig(int cabinet, int slot, int id,
                         const std::vector<tagDefaultPort>& ports) override;
    // After the model and its default data are read: the default
    // combinations go into the saved images, and the current images start
    // as the default database.
    void PostLoad();
    // Copies every block's default bytes of a command into the current image.
    void ResetPRGToDefault(const wchar_t* name);
    // Copies the default K1 record of every slot-default command for a slot.
    void ResetSlotData(int slot);
    // Copies the default K1 record of one command into the current image.
    int DefaultSlotData(const wchar_t* name, int k1);
    // Reads a value from the command's remote view (the data reported by
    // the connected system); 0 when the command or the item is missing.
    int ReadRemoteValue(const wchar_t* name, int k1, int k2, int k3, CVariant* value);

    // First key (counted from 1) of a command for the data of a system. The
    // bundled models keep each system's data apart through the configuration
    // key, so the key passes unchanged.
    int ConvertKey(const wchar_t* name, int system, int key1) const;
    // The conversion element's generic conversion of a system's first key.
    int ConvertKeyGeneric(int system, int key1, int index) const;

    // ---- model parameters ----
    int IsNotUseMb(const wchar_t* name) const { return Has(m_notUseMb, name); }
    int IsMultiSlotMb(const wchar_t* name) const { return Has(m_multiSlotMb, name); }
    int IsLargeSizeMb(const wchar_t* name) const { return Has(m_largeSizeMb, name); }
    int IsKeyConvMb(const wchar_t* name) const { return Has(m_keyConvMb, name); }
    int IsInteractiveMb(const wchar_t* name) const { return Has(m_interactiveMb, name); }
    int IsSlotDefaultPRG(const wchar_t* name) const { return Has(m_slotDefaultPRG, name); }
    int IsUploadEnabled(int id) const { return m_uploadEnable.count(id) ? 1 : 0; }
    int IsDownloadEnabled(int id) const { return m_downloadEnable.count(id) ? 1 : 0; }
    void GetInteractiveMbNames(std::vector<std::wstring>& out) const;
    CXMLElement* FindRemoteMb(const wchar_t* name) const;
    CXMLElement* FindRemoteMbByProperty(int index) const;
    const std::map<std::wstring, CXMLElement*>& GetRemoteMbs() const { return m_remoteMb; }
    // Binds a remote-block name to the element that holds its remote data.
    void BindRemoteMb(const std::wstring& name, CXMLElement* element);
    const std::wstring& GetDataModelSchemaPath() const { return m_dataModelSchemaPath; }
    const std::wstring& GetDefaultSchemaPath() const { return m_defaultSchemaPath; }
    const std::wstring& GetDefaultFilePath() const { return m_defaultFilePath; }
    const std::set<std::wstring>& GetPackageSchemaFiles() const { return m_packageSchemaFiles; }
    // The message shown to the user when a database could not be recovered
    // ("RecoveryMessage" model parameter; empty when the model states none).
    const std::wstring& GetRecoveryMessage() const { return m_recoveryMessage; }

    // ---- constants and lists ----
    CPredefinedConst* GetConstTable(int model) const;
    CPredefinedConst* GetGlobalConstTable() const { return m_pGlobalConst; }
    // The table of the loaded model, looked up once and cached.
    CPredefinedConst* GetCurrentConstTable();
    CDictionary* FindDictionary(const std::wstring& identity) const;
    // The named tables and default combinations of the package.
    const CPackageLists& GetLists() const { return m_lists; }
    CPackageLists& GetLists() { return m_lists; }

    // ---- systems and configuration ----
    int GetCurrentSystemId() const { return m_currentSystemId; }
    // Makes a system current when the configuration knows it (any id from 1
    // to 50 when the model has no configuration block); 1 when accepted.
    int SelectSystem(int id);
    // The link command: the remote command whose "BalticLink" is set.
    CPRG* FindLinkCommand() const;
    // The access table: the remote command whose "LoginMode" is set.
    CPRG* FindAccessTable() const;
    int GetCurrentConfigKey() const { return m_currentConfigKey; }

  private:
    static int Has(const std::set<std::wstring>& set, const wchar_t* name) {
        return name && set.count(name) ? 1 : 0;
    }
    static void* ParserCallback(void* context, int code, void* arg);
    template <class T> static void DeleteValues(std::map<std::wstring, T*>& map);

    CSchemaFactory* m_pFactory = nullptr;
    std::wstring m_identity;
    CVersion* m_pVersion = nullptr;
    std::set<std::wstring> m_notUseMb;
    std::set<std::wstring> m_multiSlotMb;
    std::set<std::wstring> m_largeSizeMb;
    std::set<std::wstring> m_slotDefaultPRG;
    std::set<std::wstring> m_interactiveMb;
    std::set<std::wstring> m_keyConvMb;
    std::set<int> m_uploadEnable;
    std::set<int> m_downloadEnable;
    std::map<std::wstring, CXMLElement*> m_remoteMb;
    std::map<int, CDataID*> m_dataItems;
    std::map<std::wstring, CDictionary*> m_dictionaries;
    std::map<int, CPredefinedConst*> m_constTables;
    CPredefinedConst* m_pCurrentConst = nullptr;
    CPredefinedConst* m_pGlobalConst = nullptr;
    std::wstring m_dataModelSchemaPath;
    std::set<std::wstring> m_packageSchemaFiles;
    std::wstring m_defaultSchemaPath;
    std::wstring m_defaultFilePath;
    int m_currentConfigKey = 0;
    CPackageLists m_lists;
    // elements kept beside the tables that own them: every dictionary and
    // constant table made here, and constant tables that lost a duplicate key
    std::vector<CXMLElement*> m_owned;
    // command name -> descriptors whose dictionaries hold it (ascending id)
    // (rebuilt on first use after any element was collected)
    // (looked up by the caller's text without copying it into a string)
    mutable std::unordered_map<std::wstring, std::vector<CDataID*>, KtsNameHash, std::equal_to<>>
        m_holders;
    mutable bool m_holdersDirty = true;
    std::wstring m_recoveryMessage;
    int m_currentSystemId = 1;
};
