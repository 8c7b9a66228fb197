/*
 * Loads a model's schema files and answers value and command queries against them.
 * LoadSpecification derives the file path from the version; LoadSchemaFiles parses it, then the
 * package files and the default schema it names. ParserCallback routes factory requests, finished
 * elements and attributes back into OnElement and Add. LinkDataItems then sizes and cross-links
 * the descriptors and records which descriptors hold each command. Name lookups go through
 * HoldersOf, rebuilt lazily while m_holdersDirty is set, then through each holder's dictionary.
 * Value access sets a descriptor's image mode (1 for the saved default image) around each read or
 * write and leaves it at 0.
 */
#include "schema/schema.h"

#include "codecs/visitor.h"
#include "config/config_id.h"
#include "config/config_tree.h"
#include "lists/defaults.h"
#include "lists/mb_lists.h"
#include "memory/data_id.h"
#include "memory/mem_spec.h"
#include "platform/app_folder.h"
#include "platform/error.h"
#include "platform/string_store.h"
#include "platform/variant.h"
#include "prg/prg.h"
#include "schema/dictionary.h"
#include "schema/factory.h"
#include "schema/predefined_const.h"
#include "schema/version.h"

#include <algorithm>
#include <cwctype>

namespace {

// Both pointers must be non-null. Texts match only when they end together, so "Id" and "Ids"
// differ.
bool SameNoCase(const wchar_t* a, const wchar_t* b) {
    for (; *a && *b; ++a, ++b)
        if (std::towlower(*a) != std::towlower(*b)) return false;
    return *a == *b;
}

// Leading decimal digits of a text; 0 when there are none.
int LeadingInt(const wchar_t* text) {
    // Stops at the first non-digit: "12ab" gives 12, "-5" and "abc" give 0. The cap each step
    // keeps n small.
    long long n = 0;
    for (; text && *text >= L'0' && *text <= L'9'; ++text) {
        n = n * 10 + (*text - L'0');
        if (n > 0x7FFFFFFF) n = 0x7FFFFFFF;
    }
    return static_cast<int>(n);
}

// Stores element under key in a map that owns its values; an element that
// replaces another under the same key sends the older one to the graveyard,
// which the schema deletes with itself (something may still refer to it).
template <class K, class T>
void Keep(std::map<K, T*>& map, const K& key, T* element, std::vector<CXMLElement*>& graveyard) {
    // Delete is disabled before storing, so the parser leaves the element alive. Keeping the same
    // element twice changes nothing.
    element->EnableDelete(0);
    auto [it, inserted] = map.emplace(key, element);
    if (!inserted && it->second != element) {
        graveyard.push_back(it->second);
        it->second = element;
    }
}

} // namespace

// The factory gets a back pointer to this schema, which CreateElement and TranslateValue use.
CSchema::CSchema(const wchar_t* name, const wchar_t* identity)
    : CXMLElement(name, identity), m_pFactory(new CSchemaFactory(this)),
      m_identity(identity ? identity : L"") {}

template <class T> void CSchema::DeleteValues(std::map<std::wstring, T*>& map) {
    for (auto& [key, element] : map)
        delete element;
    map.clear();
}

// The loop deletes every descriptor before the dictionaries are freed.
CSchema::~CSchema() {
    // Descriptors first: they refer to dictionaries and to each other.
    for (auto& [id, item] : m_dataItems)
        delete item;
    m_dataItems.clear();
    DeleteValues(m_dictionaries);
    // Constant tables are owned through m_owned (they may be nested anywhere).
    m_constTables.clear();
    for (CXMLElement* element : m_owned)
        delete element;
    m_owned.clear();
    delete m_pFactory;
    delete m_pVersion;
}

// ------------------------------------------------------------------ loading

void CSchema::SetVersion(const CVersion& version) {
    // Clearing m_pCurrentConst makes the next GetCurrentConstTable look up the new model's table.
    // The version bytes are then written into descriptor 1.
    if (!m_pVersion)
        m_pVersion = new CVersion(version);
    else
        *m_pVersion = version;
    m_pCurrentConst = nullptr;
    StoreVersionRecord();
}

void CSchema::StoreVersionRecord() {
    if (m_pVersion) StoreVersionRecord(*m_pVersion);
}

void CSchema::StoreVersionRecord(const CVersion& version) {
    CDataID* item = FindDataItem(1);
    // Writes only when the version is valid and descriptor 1 has exactly one block, whose length
    // is the version size less 4. The record is the version's bytes from the fifth on.
    if (!version.IsValid() || !item || item->GetBlockCount() != 1) return;
    CBlock* block = item->GetBlock(0);
    if (!block || block->GetLength() != static_cast<int>(CVersion::kSize) - 4) return;
    const uint8_t* record = version.GetBytes().data() + 4;
    const int mode = item->GetImageMode();
    // The record goes into both images, and the caller's image mode is restored afterwards.
    for (int image : {0, 1}) {
        item->SetImageMode(image);
        block->Write(record);
    }
    item->SetImageMode(mode);
}

int CSchema::LoadSpecification(CObject* version) {
    auto* v = dynamic_cast<CVersion*>(version);
    // A non-version object fails. When the same version is already loaded, nothing is reloaded and
    // the result is 1.
    if (!v) return 0;
    if (m_pVersion && !m_pVersion->IsOther(*v)) return 1;
    SetVersion(*v);
    std::wstring path;
    if (!GetResourceString(L"IDS_PKG_SPECIFICATION_FORMAT", m_pVersion, path)) {
        CError::Instance()->SetErrorI(L"IDS_PKG_CANNOT_GET_SCHEMA_FILENAME");
        // Dropping the version on failure means the next call with any version loads again.
        delete m_pVersion;
        m_pVersion = nullptr;
        CError::Instance()->SetErrorI(L"IDS_PKG_NO_SCHEMA");
        return 0;
    }
    // Errors are cleared so that whatever is left after a failed parse is the parser's own
    // message.
    CError::Instance()->SetError(0);
    if (LoadSchemaFiles(path)) return 1;
    // Keep what the parser said (file, line, column) as the argument of the report.
    std::wstring detail = CError::Instance()->GetLastError();
    delete m_pVersion;
    m_pVersion = nullptr;
    CError::Instance()->SetErrorArgI(L"IDS_PKG_NO_SCHEMA", detail);
    return 0;
}

void* CSchema::ParserCallback(void* context, int code, void* arg) {
    auto* self = static_cast<CSchema*>(context);
    // Code 0 asks for the factory, 1 hands over a finished element, 2 a top-level attribute; other
    // codes are ignored.
    switch (code) {
    case 0:
        return static_cast<CXMLFactory*>(self->m_pFactory);
    case 1:
        self->OnElement(static_cast<CXMLElement*>(arg));
        return nullptr;
    case 2: {
        auto* attribute = static_cast<CXMLAttribute*>(arg);
        self->Add(attribute->name, attribute->value);
        return nullptr;
    }
    default:
        return nullptr;
    }
}

int CSchema::LoadSchemaFiles(const std::wstring& path) {
    CAdvanceXMLImpl parser;
    parser.SetCallBackFunc(this, &CSchema::ParserCallback);
    if (!parser.Parse(path.c_str())) return 0;
    // A package file may name further package files; the files named so far
    // are parsed in ascending path order.
    const std::set<std::wstring> files = m_packageSchemaFiles;
    for (const std::wstring& file : files) {
        if (file.empty()) continue;
        if (!parser.Parse(file.c_str())) return 0;
    }
    if (!m_defaultSchemaPath.empty()) {
        // A model without default schema file loads all the same.
        if (!parser.Parse(m_defaultSchemaPath.c_str())) CError::Instance()->SetError(0);
    }
    // Linking waits until every file is parsed, so descriptors can refer to ids defined in later
    // files.
    LinkDataItems();
    return 1;
}

CXMLElement* CSchema::CreateSchemaElement(const wchar_t* name, const wchar_t* identity) {
    if (!name) return nullptr;
    const bool isDictionary = std::wcscmp(name, L"Dictionary") == 0;
    // Every other element passes through here: the identity is copied only
    // for the two that are kept.
    if (!isDictionary && std::wcscmp(name, L"PredefinedConst") != 0) return nullptr;
    std::wstring id = identity ? identity : L"";
    // A dictionary is shared per identity: later elements with that identity add commands to the
    // existing one.
    if (isDictionary) {
        auto it = m_dictionaries.find(id);
        m_holdersDirty = true; // the dictionary may gain commands
        if (it != m_dictionaries.end()) return it->second;
        m_holdersDirty = true;
        auto* dictionary = new CDictionary(name, id.c_str());
        dictionary->EnableDelete(0);
        m_dictionaries.emplace(id, dictionary);
        return dictionary;
    }
    // Each PredefinedConst element becomes a new table, owned through m_owned.
    auto* table = new CPredefinedConst(name, id.c_str());
    table->EnableDelete(0);
    m_owned.push_back(table);
    return table;
}

void CSchema::OnElement(CXMLElement* element) {
    if (!element) return;
    m_holdersDirty = true;
    // A descriptor creates its blocks and is keyed by its id (property 0). A later descriptor with
    // the same id replaces the earlier, which waits in m_owned.
    if (auto* item = dynamic_cast<CDataID*>(element)) {
        item->CreateBlocks();
        Keep(m_dataItems, item->GetProperty(0), item, m_owned);
    } else if (auto* table = dynamic_cast<CPredefinedConst*>(element)) {
        // Only the global table known so far becomes the fallback, so a model table parsed before
        // any global table keeps none.
        table->SetFallback(m_pGlobalConst);
        // A later table with the same model replaces the map entry; both stay owned through
        // m_owned. The first global table becomes m_pGlobalConst.
        m_constTables[table->GetModel()] = table; // owned through m_owned
        if (table->GetModel() == -1 && !m_pGlobalConst) m_pGlobalConst = table;
    } else if (m_lists.Collect(element, this)) {
        // a named table or default combination, now owned by the lists
    } else if (element->ShouldDelete()) {
        // An element nobody kept is deleted only when the parser allows it.
        delete element;
    }
}

void CSchema::LinkDataItems() {
    // Every size is refreshed before any linking starts. Unknown ids and self-references are
    // skipped when linking.
    for (auto& [id, item] : m_dataItems)
        item->RefreshSize();
    for (auto& [id, item] : m_dataItems) {
        std::vector<int> ids;
        item->GetReferencedIds(ids);
        for (int other : ids) {
            auto it = m_dataItems.find(other);
            if (it != m_dataItems.end() && it->second != item) item->Add(it->second);
        }
    }
    IndexCommands();
    StoreVersionRecord();
    // Remote blocks named by the package are bound to their commands.
    for (auto& [name, element] : m_remoteMb)
        if (!element) element = FindPRG(name.c_str());
}

// For each command name, the descriptors whose dictionary holds it, in ascending descriptor id,
// each listed once.
void CSchema::IndexCommands() const {
    m_holders.clear();
    m_holdersDirty = false;
    for (auto& [id, item] : m_dataItems) {
        CDictionary* dictionary = item->GetDictionary();
        if (!dictionary) continue;
        for (int i = 0; i < dictionary->GetCount(); ++i) {
            auto* prg = dynamic_cast<CPRG*>(dictionary->GetItem(i));
            if (!prg) continue;
            auto& list = m_holders[prg->GetName()];
            if (list.empty() || list.back() != item) list.push_back(item);
        }
    }
}

// No match returns a static empty list. A returned list stays valid only until the next rebuild.
const std::vector<CDataID*>& CSchema::HoldersOf(const wchar_t* name) const {
    static const std::vector<CDataID*> none;
    if (!name) return none;
    if (m_holdersDirty) IndexCommands();
    const std::wstring_view key = name;
    auto it = m_holders.find(key);
    if (it != m_holders.end()) return it->second;
    // A three-part name is found through its base command (aliases, members).
    if (std::count(key.begin(), key.end(), L'-') >= 2) {
        it = m_holders.find(key.substr(0, key.rfind(L'-')));
        if (it != m_holders.end()) return it->second;
    }
    return none;
}

// Names match in any letter case. File names are joined to the application folder. Repeated set
// entries are ignored, so UploadEnable "12abc" given twice stores 12 once. A RemoteMb starts
// unbound (null) until linking. Names not listed go to the lists as model parameters.
void CSchema::Add(const wchar_t* name, const wchar_t* value) {
    if (!name) return;
    std::wstring v = value ? value : L"";
    const std::wstring folder = KtsAppFolder();
    if (SameNoCase(name, L"DataModelSchema"))
        m_dataModelSchemaPath = folder + v;
    else if (SameNoCase(name, L"PackageSchema"))
        m_packageSchemaFiles.insert(folder + v);
    else if (SameNoCase(name, L"DefaultSchema"))
        m_defaultSchemaPath = folder + v;
    else if (SameNoCase(name, L"DefaultFileName"))
        m_defaultFilePath = folder + v;
    else if (SameNoCase(name, L"DefaultSlotDataMB"))
        m_slotDefaultPRG.insert(v);
    else if (SameNoCase(name, L"NotUseMb"))
        m_notUseMb.insert(v);
    else if (SameNoCase(name, L"InteractiveMb"))
        m_interactiveMb.insert(v);
    else if (SameNoCase(name, L"MultiSlotMb"))
        m_multiSlotMb.insert(v);
    else if (SameNoCase(name, L"RemoteMb"))
        m_remoteMb.emplace(v, nullptr);
    else if (SameNoCase(name, L"UploadEnable"))
        m_uploadEnable.insert(LeadingInt(v.c_str()));
    else if (SameNoCase(name, L"DownloadEnable"))
        m_downloadEnable.insert(LeadingInt(v.c_str()));
    else if (SameNoCase(name, L"KeyConvMb"))
        m_keyConvMb.insert(v);
    else if (SameNoCase(name, L"LargeSizeMb"))
        m_largeSizeMb.insert(v);
    else if (SameNoCase(name, L"RecoveryMessage"))
        m_recoveryMessage = v;
    else
        m_lists.AddModelParameter(name, v.c_str());
}

// ------------------------------------------------------------ model strings

int CSchema::GetResourceString(const wchar_t* key, const CVersion* version,
                               std::wstring& out) const {
    // Fails when the key, format or version is missing, the format cannot be applied, or the
    // country is empty. The model name comes from "IDS_RESOURCE_MODEL_STRING_" plus the model
    // number, else from the generic key. The format gets the main version, 0, the model name and
    // the country, and the result is joined to the application folder.
    CStringWareHouse* store = CStringWareHouse::Instance();
    const wchar_t* format = key ? store->LoadStringW(key) : nullptr;
    if (!format || !version) return 0;
    int main = version->GetField(CVersion::MainVersion);
    int model = version->GetField(CVersion::Model);
    std::wstring country;
    version->GetFieldText(CVersion::Country, country);
    if (country.empty()) return 0;
    std::wstring modelKey = L"IDS_RESOURCE_MODEL_STRING_" + std::to_wstring(model);
    const wchar_t* modelName = store->LoadStringW(modelKey.c_str());
    if (!modelName) modelName = store->LoadStringW(L"IDS_RESOURCE_MODEL_STRING");
    std::wstring text;
    if (!CError::TryFormat(format, {main, 0, std::wstring(modelName ? modelName : L""), country},
                           text))
        return 0;
    out = KtsAppFolder() + text;
    return 1;
}

int CSchema::GetModelResourceString(const wchar_t* key, std::wstring& out) const {
    return m_pVersion ? GetResourceString(key, m_pVersion, out) : 0;
}

// -1 without a valid version; GetCurrentConstTable then finds no table.
int CSchema::GetModelCode() const {
    return m_pVersion && m_pVersion->IsValid() ? m_pVersion->GetField(CVersion::Model) : -1;
}

// Without a loaded version, comparison gives 0 and any version counts as other.
int CSchema::CompareVersion(const CVersion& other) const {
    return m_pVersion ? m_pVersion->Compare(other) : 0;
}

int CSchema::IsOtherVersion(const CVersion& other) const {
    return m_pVersion ? m_pVersion->IsOther(other) : 1;
}

int CSchema::IsOtherVersion(CObject* version) const {
    auto* v = dynamic_cast<CVersion*>(version);
    return v ? IsOtherVersion(*v) : 1;
}

// ------------------------------------------------------------- descriptors

CDataID* CSchema::GetDataItemAt(int index) const {
    // Walks the id-ordered map from the start, so the cost grows with index.
    if (index < 0 || index >= GetDataItemCount()) return nullptr;
    auto it = m_dataItems.begin();
    std::advance(it, index);
    return it->second;
}

CDataID* CSchema::FindDataItem(int id) const {
    auto it = m_dataItems.find(id);
    return it == m_dataItems.end() ? nullptr : it->second;
}

CPRG* CSchema::FindPRG(const wchar_t* name) const {
    // The first holder, in ascending id, whose dictionary finds the name decides.
    if (!name || !*name) return nullptr;
    for (CDataID* item : HoldersOf(name))
        if (CPRG* prg = item->GetDictionary()->FindPRG(name)) return prg;
    return nullptr;
}

CPRG* CSchema::FindPRGInDataItem(int id, const wchar_t* name) const {
    CDataID* item = FindDataItem(id);
    if (!item || !name || !item->GetDictionary()) return nullptr;
    return item->GetDictionary()->FindPRG(name);
}

int CSchema::GetPRGProperty(const wchar_t* name, int index) const {
    if (!name || !*name) {
        CError::Instance()->SetErrorI(L"IDS_GEN_INVALID_PARAMETER");
        return -1;
    }
    CPRG* prg = FindPRG(name);
    return prg ? prg->GetProperty(index) : -1;
}

int CSchema::GetPRGKeyRange(const wchar_t* name, int& k1Count, int& k2Count, int& k3Count) const {
    if (!name || !*name) {
        CError::Instance()->SetErrorI(L"IDS_GEN_INVALID_PARAMETER");
        return 0;
    }
    // k1Count sums over all holders each command's own count plus its block count less one.
    // k2Count and k3Count come from the last holder. Holders with counts 4 on 3 blocks and 2 on 1
    // block give 4+2+2+0 = 8.
    k1Count = k2Count = k3Count = 0;
    bool found = false;
    for (CDataID* item : HoldersOf(name)) {
        CPRG* prg = item->GetDictionary()->FindPRG(name);
        if (!prg) continue;
        found = true;
        // The counts in the caller's key order: a command that swaps its
        // second and third keys reports them swapped, so a caller walking the
        // range stays inside it.
        int c1 = 0, c2 = 0, c3 = 0;
        prg->GetKeyRange(c1, c2, c3);
        int n = item->GetBlockCount();
        k1Count += c1 + (n >= 1 ? n - 1 : 0);
        k2Count = c2;
        k3Count = c3;
    }
    if (found) return 1;
    CError::Instance()->SetErrorArgI(L"IDS_PKG_ARG_NO_PRG", name, k1Count, k2Count, k3Count);
    return 0;
}

// ------------------------------------------------------- model parameters

void CSchema::GetInteractiveMbNames(std::vector<std::wstring>& out) const {
    out.insert(out.end(), m_interactiveMb.begin(), m_interactiveMb.end());
}

// Null when the name was never given as a RemoteMb, or is not yet bound.
CXMLElement* CSchema::FindRemoteMb(const wchar_t* name) const {
    if (!name) return nullptr;
    auto it = m_remoteMb.find(name);
    return it == m_remoteMb.end() ? nullptr : it->second;
}

CXMLElement* CSchema::FindRemoteMbByProperty(int index) const {
    // The first entry in name order whose element has the property above zero.
    for (const auto& [name, element] : m_remoteMb) {
        auto* properties = dynamic_cast<CProperty*>(element);
        if (properties && properties->GetProperty(index) > 0) return element;
    }
    return nullptr;
}

void CSchema::BindRemoteMb(const std::wstring& name, CXMLElement* element) {
    // Binds the name, adding it when it was never given.
    m_remoteMb[name] = element;
}

// ---------------------------------------------------------- constants, lists

CPredefinedConst* CSchema::GetConstTable(int model) const {
    auto it = m_constTables.find(model);
    return it == m_constTables.end() ? nullptr : it->second;
}

CPredefinedConst* CSchema::GetCurrentConstTable() {
    // Looked up until found, then cached: attribute values read before the
    // model's table was collected pass untranslated.
    if (!m_pCurrentConst) {
        int model = GetModelCode();
        if (model >= 0) m_pCurrentConst = GetConstTable(model);
    }
    return m_pCurrentConst;
}

namespace {
template <class T> T* FindIn(const std::map<std::wstring, T*>& map, const std::wstring& key) {
    auto it = map.find(key);
    return it == map.end() ? nullptr : it->second;
}
} // namespace

CDictionary* CSchema::FindDictionary(const std::wstring& id) const {
    return FindIn(m_dictionaries, id);
}
// ------------------------------------------------------------------- values

int CSchema::AccessValue(const wchar_t* name, int k1, int k2, int k3, CVariant* value, int isRead,
                         int mode) {
    if (!name || !*name || !value) {
        CError::Instance()->SetErrorI(L"IDS_GEN_INVALID_PARAMETER");
        return 0;
    }
    CUnpackVisitor reader(value);
    CPackVisitor writer(value);
    CVisitor* visitor = isRead ? static_cast<CVisitor*>(&reader) : &writer;
    for (CDataID* item : HoldersOf(name)) {
        CPRG* prg = item->GetDictionary()->FindPRG(name);
        if (!prg) continue;
        int key = k1;
        item->SetImageMode(mode);
        CBlock* block = item->FindBlock(m_currentConfigKey, &key);
        if (!block) {
            item->SetImageMode(0);
            continue;
        }
        prg->SetBlock(block);
        CMemSpec* spec = prg->GetSpec(key, k2, k3);
        int result = 0;
        if (!spec)
            CError::Instance()->SetErrorArgI(L"IDS_PKG_ARG_NO_SPEC", name, k1, k2, k3);
        else
            result = spec->Accept(visitor);
        // A block that took a value written into the current image holds data
        // of its own: it is recorded as loaded, as a converted block is, so
        // that saving it keeps its own block number (per-user blocks).
        if (result && !isRead && mode == 0 && block->GetOwner() == item)
            item->OnConvertBlock(block->GetIndex());
        // Reads and writes of the saved image leave the blocks on the current one.
        item->SetImageMode(0);
        return result;
    }
    CError::Instance()->SetErrorArgI(L"IDS_PKG_ARG_NO_PRG", name, k1, k2, k3);
    return 0;
}

int CSchema::ApplyDefaultCombos() {
    // The lists apply their default combinations to this schema.
    return m_lists.ApplyDefaultCombos(*this);
}

void CSchema::PostLoad() {
    // The configuration descriptor (id 2) is restored, receives the configs of each default
    // combination matching the model, and saves that as its default image. Every descriptor, the
    // configuration included, is then restored from its saved image, and errors are cleared.
    ApplyDefaultCombos();
    // Configuration defaults go into the configuration, which then keeps
    // them as its saved (default) image.
    if (auto* config = dynamic_cast<CConfigID*>(FindDataItem(2))) {
        config->RestoreImage();
        for (const auto& [key, combo] : m_lists.GetDefaultCombos())
            if (combo->Matches(GetModelCode())) combo->ApplyConfigs(*this);
        config->SaveImage();
    }
    for (auto& [id, item] : m_dataItems)
        item->RestoreImage();
    CError::Instance()->SetError(0);
}

int CSchema::SetDefaultConfig(int cabinet, int slot, int id,
                              const std::vector<tagDefaultPort>& ports) {
    auto* config = dynamic_cast<CConfigID*>(FindDataItem(2));
    // Cabinet and slot are 1-based here and 0-based for AssignCard. Too few cabinets resets the
    // cabinet count first.
    if (!config || cabinet < 1 || slot < 1) return 0;
    tagSlotInfo info;
    info.nCardType = id;
    for (const tagDefaultPort& port : ports) {
        tagPortRecord record;
        record.nProperty[0] = port.position;
        record.nProperty[1] = port.port;
        record.nProperty[2] = port.portMinus1;
        record.nProperty[3] = port.kind;
        info.ports.push_back(record);
    }
    // The model's configuration (the template new linked systems are made
    // from) takes the card, and so does the first system when it is another.
    int result = 1;
    CConfigData* model = config->GetModelConfig();
    if (model) {
        if (model->GetCabinetCount() < cabinet) model->ResetCabCount();
        result = model->AssignCard(cabinet - 1, slot - 1, &info);
    }
    const int system = config->GetFirstSystemId();
    CConfigData* first = config->GetSystemConfig(system);
    if (first && first != model) {
        if (first->GetCabinetCount() < cabinet) first->ResetCabCount();
        result = first->AssignCard(cabinet - 1, slot - 1, &info) && result;
    }
    // 1 when neither configuration exists; otherwise 1 only when every assignment made succeeded.
    return result;
}

int CSchema::SetDefaultValue(const wchar_t* name, int k1, int k2, int k3, const wchar_t* text,
                             const CVariant* value) {
    // Writes into the saved image (mode 1) of the first holder with a block and the command. Text
    // wins over value; with neither, an empty variant of the spec's type is written.
    if (!name || !*name) return 0;
    for (CDataID* item : HoldersOf(name)) {
        int key = k1;
        CBlock* block = item->FindBlock(m_currentConfigKey, &key);
        if (!block) continue;
        item->SetImageMode(1);
        CPRG* prg = item->GetDictionary()->FindPRG(name);
        if (!prg) {
            item->SetImageMode(0);
            continue;
        }
        prg->SetBlock(block);
        if (CMemSpec* spec = prg->GetSpec(key, k2, k3)) {
            CVariant v;
            v.SetType(spec->GetProperty(1), spec->GetProperty(2));
            int ok = 1;
            if (text)
                ok = v.StringToVariant(text);
            else if (value)
                v = *value;
            if (ok) {
                CPackVisitor writer(&v);
                ok = spec->Accept(&writer);
            }
            item->SetImageMode(0);
            return ok;
        }
        item->SetImageMode(0);
        return 0;
    }
    return 0;
}

// For every holder, each key from 0 to property 3 minus property 2 copies the command's bytes from
// the saved image to the current one. A key is copied only when the full size was read.
void CSchema::ResetPRGToDefault(const wchar_t* name) {
    if (!name || !*name) return;
    for (CDataID* item : HoldersOf(name)) {
        CPRG* prg = item->GetDictionary()->FindPRG(name);
        if (!prg) continue;
        const int count = item->GetProperty(3) - item->GetProperty(2);
        std::vector<uint8_t> saved;
        for (int i = 0; i < count; ++i) {
            int key = i;
            CBlock* block = item->FindBlock(m_currentConfigKey, &key);
            if (!block) continue;
            item->SetImageMode(1);
            prg->SetBlock(block);
            const int size = prg->GetProperty(1);
            saved.assign(size > 0 ? size : 0, 0);
            const int read = size > 0 ? prg->ReadData(saved.data()) : 0;
            item->SetImageMode(0);
            prg->SetBlock(block);
            if (read == size && size > 0) prg->WriteData(saved.data());
        }
    }
}

// For every descriptor and each DefaultSlotDataMB name, the key record for slot is copied from the
// saved image to the current one. The copy happens only when the whole record was read.
void CSchema::ResetSlotData(int slot) {
    for (auto& [id, item] : m_dataItems) {
        CDictionary* dictionary = item->GetDictionary();
        if (!dictionary) continue;
        for (const std::wstring& name : m_slotDefaultPRG) {
            CPRG* prg = dictionary->FindPRG(name.c_str());
            if (!prg) continue;
            int key = slot;
            CBlock* block = item->FindBlock(m_currentConfigKey, &key);
            if (!block) continue;
            const int size = prg->GetKeyRecordSize();
            if (size <= 0) continue;
            std::vector<uint8_t> record(size, 0);
            item->SetImageMode(1);
            prg->SetBlock(block);
            const int read = prg->ReadKeyRecord(key, record.data());
            item->SetImageMode(0);
            prg->SetBlock(block);
            if (read == size) prg->WriteKeyRecord(key, record.data());
        }
    }
}

// Same copy for one named command on key k1; the first holder with a block decides, and a
// non-positive record size returns 0.
int CSchema::DefaultSlotData(const wchar_t* name, int k1) {
    if (!name || !*name) return 0;
    for (CDataID* item : HoldersOf(name)) {
        CPRG* prg = item->GetDictionary()->FindPRG(name);
        if (!prg) continue;
        int key = k1;
        CBlock* block = item->FindBlock(m_currentConfigKey, &key);
        if (!block) continue;
        const int size = prg->GetKeyRecordSize();
        if (size <= 0) return 0;
        std::vector<uint8_t> record(size, 0);
        item->SetImageMode(1);
        prg->SetBlock(block);
        const int read = prg->ReadKeyRecord(key, record.data());
        item->SetImageMode(0);
        prg->SetBlock(block);
        return read == size && prg->WriteKeyRecord(key, record.data()) ? 1 : 0;
    }
    return 0;
}

int CSchema::ReadRemoteValue(const wchar_t* name, int k1, int k2, int k3, CVariant* value) {
    CPRG* prg = FindPRG(name);
    if (!prg || !prg->GetSecondaryBlock() || !value) return 0;
    // Only for a command with a secondary block: property 18 is 1 for the read and restored
    // afterwards.
    const int view = prg->GetProperty(18);
    prg->SetProperty(18, 1);
    const int result = AccessValue(name, k1, k2, k3, value, 1, 0);
    prg->SetProperty(18, view);
    return result;
}

// The key is returned unchanged; ConvertKeyGeneric below does the same.
int CSchema::ConvertKey(const wchar_t*, int, int key1) const {
    return key1;
}

int CSchema::ConvertKeyGeneric(int, int key1, int) const {
    return key1;
}

int CSchema::SelectSystem(int id) {
    // Ids run from 1 to 50. When a configuration exists the system must exist in it; without one,
    // any id in range is accepted.
    if (id < 1 || id > 50) return 0;
    auto* config = dynamic_cast<CConfigID*>(FindDataItem(2));
    if (config && !config->IsExistSystem(id)) return 0;
    m_currentSystemId = id;
    return 1;
}

CPRG* CSchema::FindLinkCommand() const {
    // The first remote block, in name order, that has property 22 above zero and is a command;
    // FindAccessTable does the same with property 21.
    return dynamic_cast<CPRG*>(FindRemoteMbByProperty(22));
}

CPRG* CSchema::FindAccessTable() const {
    return dynamic_cast<CPRG*>(FindRemoteMbByProperty(21));
}
