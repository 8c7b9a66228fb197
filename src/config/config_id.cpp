/*
 * Holds configuration data blocks and converts them to and from byte images. Each image is a
 * 4-byte length followed by the packed cabinets. CConfigID owns a single configuration, and every
 * system id maps to it. CBalticConfigID keeps one configuration and one warning list per system
 * id, and its section holds a count, the ids, and one image per id. Loading runs in a fixed order:
 * CheckSection validates a section, repairs duplicate numbers in a kept copy and records warnings;
 * UnpackSection reads only that copy, and only for the same pointer; RemoveInvalidCards then
 * removes the marked cards. CVirtualSlotID keeps numbered virtual-slot records, which
 * CheckVirtualSlots looks up.
 */
#include "config/config_id.h"

#include "config/convert_info.h"
#include "platform/error.h"
#include "platform/string_store.h"
#include "schema/text_value.h"

#include <climits>
#include <cstring>
#include <set>
#include <utility>

namespace {

// This is the shared error object that every failure path reports to before it returns -1 or 0.
CError* Err() {
    return CError::Instance();
}

// Replaces the cabinets of target by copies of those of source.
void CopyTree(CConfigData& target, const CConfigData& source) {
    // The clone takes the target's byte order, then children are swapped. The clone, now holding
    // the target's former cabinets, is deleted.
    CConfigData* copy = source.CloneData();
    copy->SetByteOrder(target.GetByteOrder());
    target.SwapChildren(*copy);
    delete copy;
}

} // namespace

// ===========================================================================
// CConfigID

CConfigID::CConfigID(const wchar_t* name, const wchar_t* identity)
    : CDataID(name, identity), m_pConfig(new CConfigData()) {}

// The block owns m_pConfig, the saved snapshot and each kept convert info; each is freed here.
CConfigID::~CConfigID() {
    delete m_pConfig;
    delete m_pSaved;
    for (auto& entry : m_convertInfos)
        delete entry.second;
}

void CConfigID::Add(CXMLElement* child) {
    if (CConvertInfo* info = dynamic_cast<CConvertInfo*>(child)) {
        // Only an element handed over for keeping is kept.
        if (!info->ShouldDelete()) return;
        // When a key is already present, the first info stays and the newcomer is deleted, so no
        // element leaks.
        if (!m_convertInfos.emplace(info->GetKey(), info).second) delete info;
        return;
    }
    CDataID::Add(child);
}

void CConfigID::Add(const wchar_t* name, const wchar_t* value) {
    // Every attribute reaches both the configuration and the base block.
    m_pConfig->OnAttribute(name, value);
    CDataID::Add(name, value);
    // The image is read in one byte order: the block's.
    if (name && KtsEqualNoCase(name, L"IntelFormat")) m_pConfig->SetByteOrder(GetIntelFormat());
}

// ---- configuration image ----

int CConfigID::SizeError(int mbId, long long actual, long long required) {
    // The function always returns -1, so callers can return it directly. Its arguments are the
    // block id, the bytes present and the bytes needed.
    Err()->SetErrorArgI(L"IDS_PKG_ARG_WRONG_DATA_SIZE", mbId, actual, required);
    return -1;
}

// Validates one image laid out as a 4-byte length, a cabinet count byte, then per cabinet a 2-byte
// header and per slot a 3-byte header followed by 8-byte ports. Duplicate numbers are repaired in
// a copy, and cards are marked for removal. It returns the bytes consumed (length + 4) or -1.
int CConfigID::CheckImage(const uint8_t* bytes, size_t length, int mbId, int littleEndian,
                          CConfigDataError& errors, std::vector<uint8_t>* repaired) {
    // Only this image's findings remain in errors after the call.
    errors.Clear();
    if (!bytes) length = 0;
    if (length < 4) return SizeError(mbId, static_cast<long long>(length), 4);
    const uint32_t imageLength = KtsConfigRead32(bytes, littleEndian);
    // For example, with 10 bytes and a prefix of 6 the check passes and 10 is returned; a prefix
    // of 7 fails with actual 10 and required 11. The INT_MAX test keeps length + 4 representable
    // as the int result.
    if (imageLength > length - 4 || imageLength > static_cast<uint32_t>(INT_MAX - 4))
        return SizeError(mbId, static_cast<long long>(length), 4LL + imageLength);

    // The repairs are made in a copy of the image.
    std::vector<uint8_t> image(bytes, bytes + 4 + imageLength);
    uint8_t* data = image.data() + 4;
    const size_t len = imageLength;
    // need(n) is true when the first n bytes of the image exist; otherwise it reports the image
    // length against n.
    auto need = [&](size_t position) {
        if (len >= position) return true;
        SizeError(mbId, static_cast<long long>(len), static_cast<long long>(position));
        return false;
    };

    if (!need(1)) return -1;
    // Each cabinet header is two bytes: the cabinet number, then its slot count.
    const int cabinetCount = data[0];
    size_t pos = 1;
    std::set<int> cabinetNumbers;
    std::set<int> telephoneIndexes;
    std::set<int> trunkIndexes;
    for (int i = 0; i < cabinetCount; ++i) {
        if (!need(pos + 2)) return -1;
        int cabinet = data[pos];
        // A repeated cabinet number is replaced by the cabinet's 1-based position. For example,
        // numbers 1, 1 make the second one 2. If that position is itself taken, the image is
        // rejected instead.
        if (cabinetNumbers.count(cabinet)) {
            errors.AddMessage(L"IDS_PKG_DUPLICATE_CABINET_NUMBER", cabinet);
            const int replacement = i + 1;
            if (cabinetNumbers.count(replacement)) {
                Err()->SetErrorArgI(L"IDS_PKG_DUPLICATE_CABINET_NUMBER", replacement);
                return -1;
            }
            errors.AddMessage(L"IDS_PKG_FIX_CABINET_NUMBER", replacement);
            data[pos] = static_cast<uint8_t>(replacement);
            cabinet = replacement;
        }
        cabinetNumbers.insert(cabinet);
        // The slot header holds the slot number at byte 0 and the port count at byte 2; byte 1 is
        // not read here.
        const int slotCount = data[pos + 1];
        pos += 2;

        // Slot numbers need only be unique within their cabinet.
        std::set<int> slotNumbers;
        for (int j = 0; j < slotCount; ++j) {
            if (!need(pos + 3)) return -1;
            int slot = data[pos];
            if (slotNumbers.count(slot)) {
                errors.AddMessage(L"IDS_PKG_DUPLICATE_SLOT_NUMBER", cabinet, slot);
                const int replacement = j + 1;
                if (slotNumbers.count(replacement)) {
                    Err()->SetErrorArgI(L"IDS_PKG_DUPLICATE_SLOT_NUMBER", cabinet, replacement);
                    return -1;
                }
                errors.AddMessage(L"IDS_PKG_FIX_SLOT_NUMBER", replacement);
                data[pos] = static_cast<uint8_t>(replacement);
                slot = replacement;
            }
            slotNumbers.insert(slot);
            const int portCount = data[pos + 2];
            pos += 3;
            // The whole port table of the card is bounds-checked at once, 8 bytes per port.
            if (!need(pos + 8 * static_cast<size_t>(portCount))) return -1;

            // A card is recorded by its position in the image, which is where
            // the unpacking puts it, whatever numbers the image gives it.
            std::set<int> physicalIds;
            bool marked = false;
            for (int p = 1; p <= portCount; ++p) {
                // After a port marks the card, the next iteration records the card and stops, so
                // later ports of that card are not checked.
                if (marked) {
                    errors.AddCardToRemove(i, j);
                    break;
                }
                uint8_t* port = data + pos + 8 * static_cast<size_t>(p - 1);
                // The physical id (bytes 0-1) must be unique within the card. A repeat is
                // rewritten in the copy as the 1-based port number p, unless p is already used,
                // which rejects the image.
                int physical = KtsConfigRead16(port, littleEndian);
                if (physicalIds.count(physical)) {
                    errors.AddMessage(L"IDS_PKG_DUPLICATE_PHYSICAL_ID", cabinet, slot, p, physical);
                    if (physicalIds.count(p)) {
                        Err()->SetErrorArgI(L"IDS_PKG_DUPLICATE_PHYSICAL_ID", cabinet, slot, p, p);
                        return -1;
                    }
                    errors.AddMessage(L"IDS_PKG_FIX_PHYSICAL_ID", p);
                    KtsConfigWrite16(port, static_cast<uint32_t>(p), littleEndian);
                    physical = p;
                }
                physicalIds.insert(physical);

                // The index is in bytes 4-5 and the kind in bytes 6-7. Only kinds 0 and 1 are
                // checked, each against its own set, which spans the whole image rather than one
                // card.
                const int index = KtsConfigRead16(port + 4, littleEndian);
                const int kind = KtsConfigRead16(port + 6, littleEndian);
                if (kind == 0 || kind == 1) {
                    std::set<int>& indexes = kind == 0 ? telephoneIndexes : trunkIndexes;
                    if (indexes.count(index)) {
                        errors.AddMessage(kind == 0 ? L"IDS_PKG_DUPLICATE_TELPORT_INDEX"
                                                    : L"IDS_PKG_DUPLICATE_TRUNKPORT_INDEX",
                                          cabinet, slot, p, index);
                        // A repeated index is not repaired and is not added to the set; the card
                        // is marked instead.
                        marked = true;
                    } else {
                        indexes.insert(index);
                    }
                }
                // On the last port there is no next iteration to record the mark, so it is
                // recorded here.
                if (marked && p == portCount) errors.AddCardToRemove(i, j);
            }
            pos += 8 * static_cast<size_t>(portCount);
        }
    }
    // The repaired copy, prefix included, is handed out only when the whole image passed.
    if (repaired) *repaired = std::move(image);
    return static_cast<int>(imageLength) + 4;
}

int CConfigID::CheckImage(const uint8_t* bytes, size_t length, CConfigDataError& errors,
                          std::vector<uint8_t>* repaired) const {
    // Uses this block's id and byte order.
    return CheckImage(bytes, length, GetId(), GetIntelFormat(), errors, repaired);
}

// Applies the same prefix checks as CheckImage. The image is unpacked into a clone of target, so a
// failed unpack leaves target untouched. On success, target takes the byte order and the clone's
// children.
int CConfigID::ReadImage(CConfigData& target, const uint8_t* bytes, size_t length, int mbId,
                         int littleEndian) {
    if (!bytes) length = 0;
    if (length < 4) return SizeError(mbId, static_cast<long long>(length), 4);
    const uint32_t imageLength = KtsConfigRead32(bytes, littleEndian);
    if (imageLength > length - 4 || imageLength > static_cast<uint32_t>(INT_MAX - 4))
        return SizeError(mbId, static_cast<long long>(length), 4LL + imageLength);
    CConfigData* fresh = target.CloneData();
    fresh->SetByteOrder(littleEndian);
    const int read = fresh->Unpack(bytes + 4, imageLength);
    if (read < 0) {
        delete fresh;
        // The counts run past the image.
        return SizeError(mbId, imageLength, static_cast<long long>(imageLength) + 1);
    }
    target.SetByteOrder(littleEndian);
    target.SwapChildren(*fresh);
    delete fresh;
    return static_cast<int>(imageLength) + 4;
}

std::vector<uint8_t> CConfigID::BuildImage(const CConfigData& config, int littleEndian) {
    const CConfigData* source = &config;
    CConfigData* copy = nullptr;
    // The configuration is cloned only when its byte order differs from the one requested, so the
    // common case packs in place.
    if ((config.GetByteOrder() != 0) != (littleEndian != 0)) {
        copy = config.CloneData();
        copy->SetByteOrder(littleEndian);
        source = copy;
    }
    const int size = source->GetPackedSize();
    // For example, a packed size of 20 gives a 24-byte vector whose prefix holds 20.
    std::vector<uint8_t> image(4 + static_cast<size_t>(size), 0);
    KtsConfigWrite32(image.data(), static_cast<uint32_t>(size), littleEndian);
    source->Pack(image.data() + 4, static_cast<size_t>(size));
    delete copy;
    return image;
}

int CConfigID::UnpackImage(int systemId, const uint8_t* bytes, size_t length) {
    CConfigData* config = FindConfig(systemId);
    // In this class FindConfig always returns m_pConfig, so this branch is taken. The path below
    // serves FindConfig overrides that can return null.
    if (config) return ReadImage(*config, bytes, length, GetId(), GetIntelFormat());
    // A new system of the linked kind starts from the template.
    CConfigData* fresh = m_pConfig->CloneData();
    const int result = ReadImage(*fresh, bytes, length, GetId(), GetIntelFormat());
    if (result >= 0) {
        AddSystem(systemId);
        config = FindConfig(systemId);
        if (config) {
            config->SwapChildren(*fresh);
        } else {
            Err()->SetErrorI(L"IDS_GEN_INVALID_PARAMETER");
        }
    }
    delete fresh;
    // The result is -1 when the system could not be created, even though the image was read.
    return config ? result : -1;
}

std::vector<uint8_t> CConfigID::PackImage(int systemId) {
    const CConfigData* config = FindConfig(systemId);
    return config ? BuildImage(*config, GetIntelFormat()) : std::vector<uint8_t>();
}

// ---- data section ----

void CConfigID::KeepChecked(const uint8_t* bytes, std::vector<uint8_t> repaired) {
    // The pointer serves only to recognise the same buffer in UnpackSection; the copy holds the
    // data.
    m_checkedBytes = bytes;
    m_checkedCopy = std::move(repaired);
}

const std::vector<uint8_t>* CConfigID::CheckedCopy(const uint8_t* bytes) const {
    // Any pointer other than the last one checked, or null, yields no copy.
    return bytes && bytes == m_checkedBytes ? &m_checkedCopy : nullptr;
}

void CConfigID::DropChecked() {
    m_checkedBytes = nullptr;
    m_checkedCopy.clear();
}

// The arguments are ignored. m_sectionLength caches the length without the 4-byte prefix, and
// PackSection compares against it.
int CConfigID::GetSectionSize(const int*, int, const int*, int) {
    const int length = m_pConfig->GetPackedSize();
    m_sectionItemCount = 0;
    m_sectionBlockCount = 0;
    m_sectionLength = length;
    return length + 4;
}

int CConfigID::CheckSection(const uint8_t* bytes, int length) {
    // The previous copy and the unpacked flag are cleared first, so a failed check leaves nothing
    // for UnpackSection to read.
    DropChecked();
    SetUnpacked(false);
    std::vector<uint8_t> repaired;
    const int result =
        CheckImage(bytes, length > 0 ? static_cast<size_t>(length) : 0, m_errors, &repaired);
    if (result < 0) return -1;
    KeepChecked(bytes, std::move(repaired));
    return result;
}

int CConfigID::UnpackSection(const uint8_t* bytes, int) {
    const std::vector<uint8_t>* copy = CheckedCopy(bytes);
    // Without a prior successful CheckSection on this buffer, the section is reported as too
    // short.
    if (!copy) return SizeError(GetId(), 0, 4);
    // The repaired copy is read, not the caller's bytes.
    const int result = ReadImage(*m_pConfig, copy->data(), copy->size(), GetId(), GetIntelFormat());
    // The copy is dropped whether or not the read succeeds, so each unpack needs a fresh check.
    DropChecked();
    m_sectionState = 0;
    if (result < 0) return -1;
    SetUnpacked(true);
    // This is the mark that ConvertFrom tests with WasLoaded(0, 1) when onlyWritten is set.
    MarkLoaded(0, 1);
    return result;
}

int CConfigID::PackSection(uint8_t* bytes, const int*, int, const int*, int) {
    if (!bytes) {
        Err()->SetErrorI(L"IDS_GEN_INVALID_PARAMETER");
        return -1;
    }
    const std::vector<uint8_t> image = BuildImage(*m_pConfig, GetIntelFormat());
    // The built size must equal the one cached by the last GetSectionSize call. A change since
    // then writes nothing and fails, so GetSectionSize must come first.
    if (image.size() != static_cast<size_t>(m_sectionLength) + 4) {
        Err()->SetErrorArgI(L"IDS_PKG_ARG_WRONG_DATA_SECTION_SIZE", GetId(),
                            static_cast<int>(image.size()) - 4, m_sectionLength);
        return -1;
    }
    std::memcpy(bytes, image.data(), image.size());
    m_sectionState = 0;
    return static_cast<int>(image.size());
}

void CConfigID::RestoreImage() {
    CDataID::RestoreImage();
    // Without a prior SaveImage there is no snapshot and only the base state is restored.
    if (m_pSaved) CopyTree(*m_pConfig, *m_pSaved);
}

void CConfigID::SaveImage() {
    CDataID::SaveImage();
    delete m_pSaved;
    // Each save replaces the previous snapshot with a fresh clone.
    m_pSaved = m_pConfig->CloneData();
}

void CConfigID::ConvertFrom(CDataID* other, int onlyWritten, int, int) {
    const CConfigID* source = dynamic_cast<const CConfigID*>(other);
    if (!source || source == this) return;
    if (onlyWritten && !source->WasLoaded(0, 1)) return;
    const std::vector<int> keys = source->ConfigKeys();
    if (keys.empty()) return;
    // Only the source's first configuration is taken; further systems of a multi-system source are
    // ignored.
    m_pConfig->CopyFrom(source->FindConfig(keys.front()));
}

void CConfigID::ClearImage() {
    CDataID::ClearImage();
    m_pConfig->RemoveAll();
}

void CConfigID::CopyImageFrom(const CDataID* other) {
    const CConfigID* source = dynamic_cast<const CConfigID*>(other);
    if (!source || source == this) return;
    const std::vector<int> keys = source->ConfigKeys();
    if (keys.empty()) return;
    // Unlike ConvertFrom, which calls CopyFrom, this replaces the cabinets by copies of the
    // source's.
    CopyTree(*m_pConfig, *source->FindConfig(keys.front()));
}

// ---- systems ----

CConfigData* CConfigID::GetSystemConfig(int) {
    // Every system id maps to the one configuration, so HasSystem, RenameSystem and ConfigKeys
    // below answer as if a single system 0 exists.
    return m_pConfig;
}

int CConfigID::HasSystem(int) {
    return 1;
}

int CConfigID::RenameSystem(int, int) {
    return 1;
}

std::vector<int> CConfigID::ConfigKeys() const {
    return {0};
}

CConfigData* CConfigID::FindConfig(int) const {
    return m_pConfig;
}

CConfigDataError* CConfigID::ErrorsOf(int, bool) {
    // The create flag is ignored; all warnings share m_errors.
    return &m_errors;
}

int CConfigID::CreateSystem(int systemId) {
    // The answer comes from the base block's own record of systems after AddSystem.
    AddSystem(systemId);
    return IsExistSystem(systemId);
}

void CConfigID::DestroySystem(int systemId) {
    RemoveSystem(systemId);
}

// ---- after-load step and checks ----

void CConfigID::RemoveMarkedCards(int systemId, CConfigDataError& errors) {
    // The list is copied and cleared before the loop, so the removals are not recorded twice. Each
    // card is reported 1-based. For example, card (1, 2) in a configuration with 10 slots per
    // cabinet is reported as cabinet 2, slot 3, number 13.
    CConfigData* config = FindConfig(systemId);
    const std::vector<std::pair<int, int>> cards = errors.GetCardsToRemove();
    errors.ClearCardsToRemove();
    for (const auto& card : cards) {
        const int cabinet = card.first;
        const int slot = card.second;
        const int slots = config ? config->GetSlotCount(cabinet) : -1;
        if (config)
            config->RemoveCard(cabinet, slot);
        else
            Err()->SetErrorI(L"IDS_GEN_NO_COMPONENT");
        errors.AddMessage(L"IDS_ARG3_REMOVE_INVALID_CARD", cabinet + 1, slot + 1,
                          slots * cabinet + 1 + slot);
    }
}

void CConfigID::RemoveInvalidCards() {
    // Marks of a section that was checked but never unpacked describe data
    // that did not arrive: they are dropped.
    if (IsUnpacked())
        RemoveMarkedCards(0, m_errors);
    else
        m_errors.ClearCardsToRemove();
    // The flag is cleared so that marks from the next check need a new unpack before they remove
    // anything.
    SetUnpacked(false);
}

void CConfigID::ResetConfigWarnings() {
    m_errors.Clear();
}

int CConfigID::GetWarningCount(int systemId) {
    const CConfigDataError* errors = GetConfigError(systemId);
    if (!errors) return 0;
    int count = 0;
    for (const auto& message : errors->GetMessages())
        if (message.key != L"IDS_ARG1_SYSTEM_ID") ++count;
    return count;
}

int CConfigID::CheckSystemDatabase(int systemId) {
    // When the store has text for this key the check is skipped and -1 is returned.
    if (CStringWareHouse::Instance()->LoadStringW(L"IDS_DEBUG_NOT_CHECK_MEMDB")) return -1;
    CConfigData* config = FindConfig(systemId);
    if (!config) return -1;
    // The current configuration is rebuilt as an image and run through the same check used when
    // loading. A rejected image answers 0, and no findings answers 1 unchanged. Otherwise the
    // repaired image is read back, marked cards are removed and the warnings are appended to the
    // system's list.
    const std::vector<uint8_t> image = BuildImage(*config, GetIntelFormat());
    CConfigDataError found;
    std::vector<uint8_t> repaired;
    if (CheckImage(image.data(), image.size(), GetId(), GetIntelFormat(), found, &repaired) < 0)
        return 0;
    if (found.IsEmpty()) return 1;
    ReadImage(*config, repaired.data(), repaired.size(), GetId(), GetIntelFormat());
    RemoveMarkedCards(systemId, found);
    ErrorsOf(systemId, true)->Append(found);
    return 1;
}

std::vector<std::wstring> CConfigID::GetWarnings() const {
    return m_errors.GetTexts();
}

const CConfigDataError* CConfigID::GetConfigError(int) const {
    return &m_errors;
}

CConvertInfo* CConfigID::FindConvertInfo(int key) const {
    const auto it = m_convertInfos.find(key);
    // Returns null when no convert info was kept for the key.
    return it == m_convertInfos.end() ? nullptr : it->second;
}

// ---- API ----

CConfigData* CConfigID::RequireConfig(int systemId) {
    // A missing configuration records the no-component error, so each caller only has to test for
    // null.
    CConfigData* config = GetSystemConfig(systemId);
    if (!config) Err()->SetErrorI(L"IDS_GEN_NO_COMPONENT");
    return config;
}

// Each generated query returns -1, with the error set, when the system has no configuration. The
// mutators below return 0 in that case.
#define KTS_CONFIG_QUERY(NAME)                                                                     \
    int CConfigID::NAME(int systemId) {                                                            \
        const CConfigData* config = RequireConfig(systemId);                                       \
        return config ? config->NAME() : -1;                                                       \
    }
#define KTS_CONFIG_CABINET_QUERY(NAME)                                                             \
    int CConfigID::NAME(int systemId, int cabinet) {                                               \
        const CConfigData* config = RequireConfig(systemId);                                       \
        return config ? config->NAME(cabinet) : -1;                                                \
    }
KTS_CONFIG_QUERY(GetCabinetCount)
KTS_CONFIG_CABINET_QUERY(GetSlotCount)
KTS_CONFIG_CABINET_QUERY(GetBeginSlotNum)
KTS_CONFIG_QUERY(GetOptSlotAddNum)
KTS_CONFIG_QUERY(GetSlotCountPerCab)
KTS_CONFIG_CABINET_QUERY(GetCabMinOptSlot)
KTS_CONFIG_CABINET_QUERY(GetCabMaxOptSlot)
KTS_CONFIG_CABINET_QUERY(GetBeginOptSlotCab)
KTS_CONFIG_CABINET_QUERY(GetEndOptSlotCab)
KTS_CONFIG_CABINET_QUERY(GetBeginBasicSlotCab)
KTS_CONFIG_CABINET_QUERY(GetEndBasicSlotCab)
KTS_CONFIG_CABINET_QUERY(GetLabelDelMinCab)
KTS_CONFIG_CABINET_QUERY(GetLabelDelMaxCab)
#undef KTS_CONFIG_QUERY
#undef KTS_CONFIG_CABINET_QUERY

int CConfigID::ResetCabCount(int systemId) {
    CConfigData* config = RequireConfig(systemId);
    return config ? config->ResetCabCount() : 0;
}

int CConfigID::RemoveCabinet(int systemId, int cabinet) {
    CConfigData* config = RequireConfig(systemId);
    return config ? config->RemoveCabinet(cabinet) : 0;
}

int CConfigID::AssignCard(int systemId, int cabinet, int slot, const tagSlotInfo* info) {
    CConfigData* config = RequireConfig(systemId);
    return config ? config->AssignCard(cabinet, slot, info) : 0;
}

int CConfigID::ObtainCard(int systemId, int cabinet, int slot, tagSlotInfo* info) {
    const CConfigData* config = RequireConfig(systemId);
    return config ? config->ObtainCard(cabinet, slot, info) : 0;
}

// ===========================================================================
// CBalticConfigID

namespace {

// System ids are written as 16-bit numbers.
bool ValidSystemId(int systemId) {
    return systemId >= 0 && systemId <= 0xFFFF;
}

} // namespace

CBalticConfigID::CBalticConfigID(const wchar_t* name, const wchar_t* identity)
    : CConfigID(name, identity) {}

CBalticConfigID::~CBalticConfigID() {
    // Both maps own their configurations.
    DeleteSystems(m_systems);
    DeleteSystems(m_savedSystems);
}

void CBalticConfigID::DeleteSystems(std::map<int, CConfigData*>& systems) {
    for (auto& entry : systems)
        delete entry.second;
    systems.clear();
}

// Afterwards only system 0 exists, cloned from the template.
void CBalticConfigID::ResetSystems() {
    DeleteSystems(m_systems);
    m_systems[0] = m_pConfig->CloneData();
}

// System 0 is left out once any other system exists. For example, {0, 5, 7} gives {5, 7}, while
// {0} gives {0}. Ids come in ascending map order.
std::vector<int> CBalticConfigID::SectionSystemIds() const {
    std::vector<int> ids;
    for (const auto& entry : m_systems)
        if (entry.first != 0 || m_systems.size() < 2) ids.push_back(entry.first);
    return ids;
}

// The layout is a 4-byte length of the rest, a 16-bit count, the 16-bit ids, then each system's
// image with its own prefix. For example, two systems with 24- and 30-byte images give 6 + 4 + 54
// = 64 bytes with a prefix of 60.
std::vector<uint8_t> CBalticConfigID::BuildSection() const {
    const int little = GetIntelFormat();
    const std::vector<int> ids = SectionSystemIds();
    std::vector<uint8_t> section(6 + 2 * ids.size(), 0);
    KtsConfigWrite16(section.data() + 4, static_cast<uint32_t>(ids.size()), little);
    for (size_t i = 0; i < ids.size(); ++i)
        KtsConfigWrite16(section.data() + 6 + 2 * i, static_cast<uint32_t>(ids[i]), little);
    for (int id : ids) {
        const std::vector<uint8_t> image = BuildImage(*m_systems.at(id), little);
        section.insert(section.end(), image.begin(), image.end());
    }
    KtsConfigWrite32(section.data(), static_cast<uint32_t>(section.size() - 4), little);
    return section;
}

int CBalticConfigID::GetSectionSize(const int*, int, const int*, int) {
    const std::vector<uint8_t> section = BuildSection();
    // The item count is the number of systems written.
    m_sectionItemCount = static_cast<int>(SectionSystemIds().size());
    m_sectionBlockCount = 0;
    m_sectionLength = static_cast<int>(section.size()) - 4;
    return static_cast<int>(section.size());
}

int CBalticConfigID::CheckSection(const uint8_t* bytes, int length) {
    DropChecked();
    SetUnpacked(false);
    // All per-system warnings from earlier loads are dropped before checking.
    m_systemErrors.clear();
    const int little = GetIntelFormat();
    const size_t available = bytes && length > 0 ? static_cast<size_t>(length) : 0;
    if (available < 6) return SizeError(GetId(), static_cast<long long>(available), 6);
    const int count = KtsConfigRead16(bytes + 4, little);
    size_t total = 6 + 2 * static_cast<size_t>(count);
    if (available < total)
        return SizeError(GetId(), static_cast<long long>(available), static_cast<long long>(total));

    // The copy starts with the header and id list, and each repaired image is appended, so the
    // copy has the same layout as the section.
    std::vector<uint8_t> copy(bytes, bytes + total);
    std::set<int> seen;
    for (int s = 0; s < count; ++s) {
        const int id = KtsConfigRead16(bytes + 6 + 2 * s, little);
        // A repeated system id rejects the whole section.
        if (!seen.insert(id).second) {
            Err()->SetErrorArgI(L"IDS_PKG_ARG_WRONG_DATA_CONTENT", id);
            return -1;
        }
        CConfigDataError found;
        std::vector<uint8_t> repaired;
        const int result =
            CheckImage(bytes + total, available - total, GetId(), little, found, &repaired);
        // Findings are stored under their system, with its id header, even when the image then
        // fails.
        if (!found.IsEmpty()) ErrorsOf(id, true)->Append(found);
        // CheckImage returns -1 or at least 4, so this catches only the failure.
        if (result < 1) return -1;
        total += static_cast<size_t>(result);
        copy.insert(copy.end(), repaired.begin(), repaired.end());
    }
    KeepChecked(bytes, std::move(copy));
    return static_cast<int>(total);
}

// When mode is 0, every system is replaced by those in the section. Otherwise systems absent from
// the section stay, and each present one is read on a clone of its current layout.
int CBalticConfigID::UnpackSection(const uint8_t* bytes, int mode) {
    const std::vector<uint8_t>* copy = CheckedCopy(bytes);
    if (!copy) return SizeError(GetId(), 0, 6);
    const int little = GetIntelFormat();
    const uint8_t* data = copy->data();
    const size_t size = copy->size();
    const int count = KtsConfigRead16(data + 4, little);
    size_t pos = 6 + 2 * static_cast<size_t>(count);

    // Every image is read before anything is replaced.
    std::map<int, CConfigData*> fresh;
    for (int s = 0; s < count; ++s) {
        const int id = KtsConfigRead16(data + 6 + 2 * s, little);
        const auto existing = m_systems.find(id);
        const CConfigData* layout =
            mode != 0 && existing != m_systems.end() ? existing->second : m_pConfig;
        CConfigData* config = layout->CloneData();
        const int read = ReadImage(*config, data + pos, size - pos, GetId(), little);
        // A repeated id cannot pass CheckSection, but it is still rejected so that no clone leaks.
        if (read < 0 || fresh.count(id)) {
            delete config;
            DeleteSystems(fresh);
            DropChecked();
            return -1;
        }
        fresh[id] = config;
        pos += static_cast<size_t>(read);
    }
    // Existing systems are changed only after every image has been read.
    if (mode == 0) DeleteSystems(m_systems);
    for (auto& entry : fresh) {
        auto it = m_systems.find(entry.first);
        if (it != m_systems.end()) {
            delete it->second;
            it->second = entry.second;
        } else {
            m_systems.emplace(entry.first, entry.second);
        }
    }
    DropChecked();
    m_sectionState = 0;
    SetUnpacked(true);
    MarkLoaded(0, 1);
    // pos is the full byte count consumed: header, id list and every image.
    return static_cast<int>(pos);
}

int CBalticConfigID::PackSection(uint8_t* bytes, const int*, int, const int*, int) {
    if (!bytes) {
        Err()->SetErrorI(L"IDS_GEN_INVALID_PARAMETER");
        return -1;
    }
    const std::vector<uint8_t> section = BuildSection();
    if (section.size() != static_cast<size_t>(m_sectionLength) + 4) {
        Err()->SetErrorArgI(L"IDS_PKG_ARG_WRONG_DATA_SECTION_SIZE", GetId(),
                            static_cast<int>(section.size()) - 4, m_sectionLength);
        return -1;
    }
    std::memcpy(bytes, section.data(), section.size());
    m_sectionState = 0;
    return static_cast<int>(section.size());
}

// Maps a card type to the fourth key fields of the virtual slots it needs. An empty list means the
// card is not checked, and unlisted types need only field 0.
std::vector<int> CBalticConfigID::RequiredVirtualSlotKinds(int cardType) {
    switch (cardType) {
    case 0:
    case 40:
    case 41:
        return {};
    case 44:
    case 84:
    case 86:
        return {0, 7, 4};
    case 45:
        return {0, 7, 4, 1};
    case 46:
    case 85:
        return {0, 7, 4, 3};
    case 47:
        return {0, 4, 1};
    case 48:
    case 79:
    case 80:
    case 91:
        return {0, 4, 3};
    case 49:
    case 81:
    case 82:
    case 90:
    case 92:
        return {0, 4};
    case 87:
    case 89:
        return {0, 7};
    case 88:
        return {0, 7, 3};
    default:
        return {0};
    }
}

// For each system and card, the physical slot is k + GetBeginSlotNum(c) + 1; for example, begin
// slot 4 and k = 2 give 7. Each missing kind adds a warning, and a card with any missing kind is
// marked once. The marks are removed later by RemoveInvalidCards.
void CBalticConfigID::CheckVirtualSlots(CDataID* virtualSlots) {
    const CVirtualSlotID* slots = dynamic_cast<const CVirtualSlotID*>(virtualSlots);
    // Only data that just arrived are checked: a failed load leaves the
    // configuration alone.
    if (!slots || !IsUnpacked()) return;
    for (const auto& entry : m_systems) {
        const int id = entry.first;
        const CConfigData* config = entry.second;
        for (int c = 0; c < config->GetCabinetCount(); ++c) {
            const CCabinetInfo* cabinet = config->GetCabinet(c);
            if (!cabinet) continue;
            for (int k = 0; k < cabinet->GetCount(); ++k) {
                const CSlotInfo* slot = cabinet->GetSlot(k);
                if (!slot) continue;
                const std::vector<int> kinds = RequiredVirtualSlotKinds(slot->GetCardType());
                if (kinds.empty()) continue;
                const int physical = k + config->GetBeginSlotNum(c) + 1;
                bool missing = false;
                for (int kind : kinds) {
                    // FindVirtualSlot returns -1 when no slot is recorded; the >= 1 test also
                    // treats number 0 as missing.
                    if (slots->FindVirtualSlot(id, physical, kind) >= 1) continue;
                    ErrorsOf(id, true)->AddMessage(L"IDS_PKG_NO_VIRTUAL_SLOT", id, physical, kind);
                    missing = true;
                }
                if (missing) ErrorsOf(id, true)->AddCardToRemove(c, k);
            }
        }
    }
}

void CBalticConfigID::RestoreImage() {
    CDataID::RestoreImage();
    // m_hasSaved tells no snapshot apart from a snapshot of zero systems.
    if (!m_hasSaved) return;
    DeleteSystems(m_systems);
    for (const auto& entry : m_savedSystems)
        m_systems[entry.first] = entry.second->CloneData();
}

void CBalticConfigID::SaveImage() {
    CDataID::SaveImage();
    DeleteSystems(m_savedSystems);
    for (const auto& entry : m_systems)
        m_savedSystems[entry.first] = entry.second->CloneData();
    m_hasSaved = true;
}

void CBalticConfigID::ConvertFrom(CDataID* other, int onlyWritten, int, int) {
    const CConfigID* source = dynamic_cast<const CConfigID*>(other);
    if (!source || source == this) return;
    if (onlyWritten && !source->WasLoaded(0, 1)) return;
    const std::vector<int> keys = source->ConfigKeys();
    if (keys.empty()) return;
    if (!dynamic_cast<const CBalticConfigID*>(source)) {
        // A single configuration goes to the first system.
        const int first = GetFirstSystemId();
        // GetFirstSystemId creates system 0 from the template when there are no systems, so at()
        // finds an entry.
        m_systems.at(first)->CopyFrom(source->FindConfig(keys.front()));
        return;
    }
    // Each system takes the layout of its namesake here, else that of the
    // first system here (the model's cabinets), and the cards of the source.
    const CConfigData* layout = m_systems.empty() ? m_pConfig : m_systems.begin()->second;
    std::map<int, CConfigData*> converted;
    for (int id : keys) {
        const auto existing = m_systems.find(id);
        CConfigData* config =
            (existing != m_systems.end() ? existing->second : layout)->CloneData();
        // Systems here that the source lacks are dropped when the converted map replaces
        // m_systems.
        config->CopyFrom(source->FindConfig(id));
        converted[id] = config;
    }
    DeleteSystems(m_systems);
    m_systems = std::move(converted);
}

void CBalticConfigID::CreateBlocks() {
    CDataID::CreateBlocks();
    ResetSystems();
}

void CBalticConfigID::ClearImage() {
    CDataID::ClearImage();
    ResetSystems();
}

void CBalticConfigID::CopyImageFrom(const CDataID* other) {
    const CConfigID* source = dynamic_cast<const CConfigID*>(other);
    if (!source || source == this) return;
    if (!dynamic_cast<const CBalticConfigID*>(source)) {
        // Falls back to the single system 0. A CConfigID source returns its one configuration for
        // any id.
        ResetSystems();
        CopyTree(*m_systems.at(0), *source->FindConfig(0));
        return;
    }
    DeleteSystems(m_systems);
    for (int id : source->ConfigKeys()) {
        // Each copied system starts from the template's clone before the source's cabinets replace
        // its own.
        CConfigData* config = m_pConfig->CloneData();
        CopyTree(*config, *source->FindConfig(id));
        m_systems[id] = config;
    }
}

int CBalticConfigID::GetFirstSystemId() {
    // Asking for the first system creates system 0 when there is none.
    if (m_systems.empty()) {
        m_systems[0] = m_pConfig->CloneData();
        return 0;
    }
    return m_systems.begin()->first;
}

CConfigData* CBalticConfigID::GetSystemConfig(int systemId) {
    return FindConfig(systemId);
}

void CBalticConfigID::GetSystemIds(std::vector<int>& out) {
    // Appends only ids above 0 and leaves out's earlier contents in place.
    for (const auto& entry : m_systems)
        if (entry.first > 0) out.push_back(entry.first);
}

void CBalticConfigID::AddSystem(int systemId) {
    // Out-of-range and already existing ids are ignored, so an existing configuration is never
    // reset.
    if (!ValidSystemId(systemId) || m_systems.count(systemId)) return;
    m_systems[systemId] = m_pConfig->CloneData();
}

void CBalticConfigID::RemoveSystem(int systemId) {
    const auto it = m_systems.find(systemId);
    if (it == m_systems.end()) return;
    delete it->second;
    m_systems.erase(it);
    // The removed system's warnings go with it.
    m_systemErrors.erase(systemId);
}

int CBalticConfigID::HasSystem(int systemId) {
    if (m_systems.count(systemId)) return 1;
    // Only system 0 (or nothing): one installation without system ids.
    return m_systems.empty() || m_systems.rbegin()->first <= 0 ? 1 : 0;
}

// A configuration already at newId is deleted and replaced. newId's old warnings are dropped and
// oldId's are moved to it. Renaming to the same id answers 1 without changes.
int CBalticConfigID::RenameSystem(int oldId, int newId) {
    const auto it = m_systems.find(oldId);
    if (it == m_systems.end() || !ValidSystemId(newId)) return 0;
    if (oldId == newId) return 1;
    CConfigData* config = it->second;
    m_systems.erase(it);
    const auto target = m_systems.find(newId);
    if (target != m_systems.end()) {
        delete target->second;
        target->second = config;
    } else {
        m_systems.emplace(newId, config);
    }
    m_systemErrors.erase(newId);
    const auto errors = m_systemErrors.find(oldId);
    if (errors != m_systemErrors.end()) {
        m_systemErrors.emplace(newId, std::move(errors->second));
        m_systemErrors.erase(oldId);
    }
    return 1;
}

void CBalticConfigID::RemoveInvalidCards() {
    for (auto& entry : m_systemErrors) {
        // Marks are applied only after a successful unpack and only for systems that still exist;
        // otherwise they are discarded.
        if (IsUnpacked() && FindConfig(entry.first))
            RemoveMarkedCards(entry.first, entry.second);
        else
            entry.second.ClearCardsToRemove();
    }
    SetUnpacked(false);
}

void CBalticConfigID::ResetConfigWarnings() {
    m_systemErrors.clear();
}

std::vector<std::wstring> CBalticConfigID::GetWarnings() const {
    std::vector<std::wstring> texts;
    for (const auto& entry : m_systemErrors)
        for (const auto& message : entry.second.GetMessages())
            texts.push_back(message.text);
    return texts;
}

const CConfigDataError* CBalticConfigID::GetConfigError(int systemId) const {
    const auto it = m_systemErrors.find(systemId);
    return it == m_systemErrors.end() ? nullptr : &it->second;
}

// A new list starts with the system-id message naming the system, which GetWarningCount skips.
// When create is false a missing list gives null.
CConfigDataError* CBalticConfigID::ErrorsOf(int systemId, bool create) {
    auto it = m_systemErrors.find(systemId);
    if (it != m_systemErrors.end()) return &it->second;
    if (!create) return nullptr;
    CConfigDataError& errors = m_systemErrors[systemId];
    // If the store has no text for this key, the list starts without the header.
    errors.AddMessage(L"IDS_ARG1_SYSTEM_ID", systemId);
    return &errors;
}

std::vector<int> CBalticConfigID::ConfigKeys() const {
    std::vector<int> keys;
    for (const auto& entry : m_systems)
        keys.push_back(entry.first);
    return keys;
}

CConfigData* CBalticConfigID::FindConfig(int systemId) const {
    const auto it = m_systems.find(systemId);
    return it == m_systems.end() ? nullptr : it->second;
}

// ===========================================================================
// CVirtualSlotID

CVirtualSlotID::CVirtualSlotID(const wchar_t* name, const wchar_t* identity)
    : CDataID(name, identity) {}

CVirtualSlotID::~CVirtualSlotID() {
    DeleteAll();
}

// Entries are nulled but the table keeps its size, so the range set by CreateBlocks survives.
void CVirtualSlotID::DeleteAll() {
    for (CVirtualSlotInfo*& slot : m_slots) {
        delete slot;
        slot = nullptr;
    }
    m_keys.clear();
}

const CVirtualSlotInfo* CVirtualSlotID::GetEntry(int number) const {
    // Returns null both for an out-of-range number and for a free entry.
    if (number < 0 || number >= GetEntryCount()) return nullptr;
    return m_slots[static_cast<size_t>(number)];
}

// Takes ownership of the record and files it under its property 0. Numbers outside 1 to
// kMaxEntries - 1 are deleted. The table grows by doubling: size 8 with number 20 grows to 16,
// then 32, capped at kMaxEntries.
void CVirtualSlotID::Place(CVirtualSlotInfo* slot) {
    const int number = slot->GetProperty(0);
    if (number < 1 || number >= kMaxEntries) {
        delete slot;
        return;
    }
    if (number >= GetEntryCount()) {
        size_t size = m_slots.empty() ? 1 : m_slots.size();
        while (size <= static_cast<size_t>(number))
            size *= 2;
        if (size > static_cast<size_t>(kMaxEntries)) size = kMaxEntries;
        m_slots.resize(size, nullptr);
    }
    // A record at a taken number replaces the one there; a key recorded at
    // another number is moved: one key names one virtual slot.
    CVirtualSlotInfo*& entry = m_slots[static_cast<size_t>(number)];
    if (entry) {
        const auto old =
            m_keys.find(Key(entry->GetProperty(1), entry->GetProperty(2), entry->GetProperty(3)));
        // The old record's key is removed only if it still points at this number.
        if (old != m_keys.end() && old->second == number) m_keys.erase(old);
        delete entry;
        entry = nullptr;
    }
    const Key key(slot->GetProperty(1), slot->GetProperty(2), slot->GetProperty(3));
    const auto taken = m_keys.find(key);
    // The record that held this key elsewhere is deleted. Its key entry is overwritten just below.
    if (taken != m_keys.end()) {
        CVirtualSlotInfo*& previous = m_slots[static_cast<size_t>(taken->second)];
        delete previous;
        previous = nullptr;
    }
    entry = slot;
    m_keys[key] = number;
}

int CVirtualSlotID::FindVirtualSlot(int systemId, int physicalSlot, int fourth) const {
    const auto it = m_keys.find(Key(systemId, physicalSlot, fourth));
    // Returns -1 when no record has this key.
    return it == m_keys.end() ? -1 : it->second;
}

// With remove set, a recorded key is deleted (1) and an unknown key answers 0. Without it, a
// recorded key answers 0, so nothing is overwritten. A new record needs a free number inside the
// current table; unlike Place, this never grows it.
int CVirtualSlotID::SetVirtualSlot(const tagVirtualSlotInfo* record, int remove) {
    if (!record) return 0;
    const Key key(record->nSystemId, record->nPhysicalSlot, record->nFourth);
    const auto it = m_keys.find(key);
    if (it != m_keys.end()) {
        if (!remove) return 0;
        CVirtualSlotInfo*& entry = m_slots[static_cast<size_t>(it->second)];
        delete entry;
        entry = nullptr;
        m_keys.erase(it);
        return 1;
    }
    if (remove) return 0;
    const int number = record->nVirtualSlot;
    if (number < 1 || number >= GetEntryCount() || m_slots[static_cast<size_t>(number)]) return 0;
    // The key fields are single bytes in the section: a record that would not
    // read back as itself is not recorded.
    for (int value : {record->nSystemId, record->nPhysicalSlot, record->nFourth})
        if (value < 0 || value > 0xFF) return 0;
    CVirtualSlotInfo* slot = new CVirtualSlotInfo(number);
    slot->SetByteOrder(GetIntelFormat());
    slot->SetInfo(record);
    m_slots[static_cast<size_t>(number)] = slot;
    m_keys[key] = number;
    return 1;
}

// Returns the number already held by the key. In test mode nothing else is offered; otherwise the
// lowest free number from 1 is returned. Nothing is reserved.
int CVirtualSlotID::AllocateVirtualSlot(const tagVirtualSlotInfo* record, int test) const {
    if (!record) return -1;
    const int recorded = FindVirtualSlot(record->nSystemId, record->nPhysicalSlot, record->nFourth);
    if (recorded >= 0) return recorded;
    if (test) return -1;
    for (int number = 1; number < GetEntryCount(); ++number)
        if (!m_slots[static_cast<size_t>(number)]) return number;
    return -1;
}

void CVirtualSlotID::ListVirtualSlots(std::vector<tagVirtualSlotInfo>& out) const {
    // Records come out in number order; free entries are skipped.
    for (const CVirtualSlotInfo* slot : m_slots) {
        if (!slot) continue;
        tagVirtualSlotInfo record;
        slot->GetInfo(&record);
        out.push_back(record);
    }
}

// The layout is a 4-byte length of the rest and a 16-bit count, then each record's kPackedSize
// bytes in number order.
std::vector<uint8_t> CVirtualSlotID::BuildSection() const {
    const int little = GetIntelFormat();
    std::vector<uint8_t> section(6, 0);
    int count = 0;
    for (const CVirtualSlotInfo* slot : m_slots) {
        if (!slot) continue;
        uint8_t record[CVirtualSlotInfo::kPackedSize];
        slot->Pack(record, sizeof record);
        section.insert(section.end(), record, record + sizeof record);
        ++count;
    }
    KtsConfigWrite32(section.data(), static_cast<uint32_t>(section.size() - 4), little);
    KtsConfigWrite16(section.data() + 4, static_cast<uint32_t>(count), little);
    return section;
}

int CVirtualSlotID::GetSectionSize(const int*, int, const int*, int) {
    const std::vector<uint8_t> section = BuildSection();
    // The item count is derived back from the size, since every record has the same length.
    m_sectionItemCount = (static_cast<int>(section.size()) - 6) / CVirtualSlotInfo::kPackedSize;
    m_sectionBlockCount = 0;
    m_sectionLength = static_cast<int>(section.size()) - 4;
    return static_cast<int>(section.size());
}

// Only sizes are checked. The count must fit in the bytes given, and the length field must equal
// total - 4. For example, a count of 2 needs a length field of 2 + 2 * kPackedSize.
int CVirtualSlotID::CheckSection(const uint8_t* bytes, int length) {
    m_checkedBytes = nullptr;
    m_checkedCopy.clear();
    const int little = GetIntelFormat();
    const size_t available = bytes && length > 0 ? static_cast<size_t>(length) : 0;
    if (available < 6) {
        Err()->SetErrorArgI(L"IDS_PKG_ARG_WRONG_DATA_SIZE", GetId(),
                            static_cast<long long>(available), 6);
        return -1;
    }
    const uint32_t sectionLength = KtsConfigRead32(bytes, little);
    const int count = KtsConfigRead16(bytes + 4, little);
    const size_t total = 6 + static_cast<size_t>(CVirtualSlotInfo::kPackedSize) * count;
    if (available < total) {
        Err()->SetErrorArgI(L"IDS_PKG_ARG_WRONG_DATA_SIZE", GetId(),
                            static_cast<long long>(available), static_cast<long long>(total));
        return -1;
    }
    if (sectionLength != total - 4) {
        Err()->SetErrorArgI(L"IDS_PKG_ARG_WRONG_DATA_SECTION_SIZE", GetId(),
                            static_cast<long long>(sectionLength),
                            static_cast<long long>(total - 4));
        return -1;
    }
    m_checkedBytes = bytes;
    m_checkedCopy.assign(bytes, bytes + total);
    return static_cast<int>(total);
}

int CVirtualSlotID::UnpackSection(const uint8_t* bytes, int) {
    // As in the configuration blocks, only the pointer that was checked last is accepted.
    if (!bytes || bytes != m_checkedBytes) {
        Err()->SetErrorArgI(L"IDS_PKG_ARG_WRONG_DATA_SIZE", GetId(), 0, 6);
        return -1;
    }
    const int little = GetIntelFormat();
    const uint8_t* data = m_checkedCopy.data();
    const int count = KtsConfigRead16(data + 4, little);
    // Every earlier record is dropped before the section's records are placed.
    DeleteAll();
    for (int i = 0; i < count; ++i) {
        const uint8_t* record = data + 6 + static_cast<size_t>(CVirtualSlotInfo::kPackedSize) * i;
        // The record's first 16 bits give the number for the constructor. Place then files the
        // record by property 0 as unpacked, and drops invalid numbers and earlier holders of a
        // repeated number or key.
        CVirtualSlotInfo* slot = new CVirtualSlotInfo(KtsConfigRead16(record, little));
        slot->SetByteOrder(little);
        slot->Unpack(record, CVirtualSlotInfo::kPackedSize);
        Place(slot);
    }
    const int total = static_cast<int>(m_checkedCopy.size());
    m_checkedBytes = nullptr;
    m_checkedCopy.clear();
    m_sectionState = 0;
    MarkLoaded(0, 1);
    return total;
}

int CVirtualSlotID::PackSection(uint8_t* bytes, const int*, int, const int*, int) {
    if (!bytes) {
        Err()->SetErrorI(L"IDS_GEN_INVALID_PARAMETER");
        return -1;
    }
    const std::vector<uint8_t> section = BuildSection();
    if (section.size() != static_cast<size_t>(m_sectionLength) + 4) {
        Err()->SetErrorArgI(L"IDS_PKG_ARG_WRONG_DATA_SECTION_SIZE", GetId(),
                            static_cast<int>(section.size()) - 4, m_sectionLength);
        return -1;
    }
    std::memcpy(bytes, section.data(), section.size());
    m_sectionState = 0;
    return static_cast<int>(section.size());
}

void CVirtualSlotID::CreateBlocks() {
    DeleteAll();
    // The table size is property 3 minus property 2, clamped to [0, kMaxEntries]. For example, 10
    // and 74 give 64 entries; entry 0 stays unused because records need numbers from 1.
    long long count = static_cast<long long>(GetProperty(3)) - GetProperty(2);
    if (count < 0) count = 0;
    if (count > kMaxEntries) count = kMaxEntries;
    m_slots.assign(static_cast<size_t>(count), nullptr);
}

void CVirtualSlotID::RestoreImage() {
    CDataID::RestoreImage();
    if (!m_hasSaved) return;
    DeleteAll();
    // Snapshot records are re-created and placed, so the same number and key rules apply as when
    // loading.
    for (const tagVirtualSlotInfo& record : m_saved) {
        CVirtualSlotInfo* slot = new CVirtualSlotInfo(record.nVirtualSlot);
        slot->SetByteOrder(GetIntelFormat());
        slot->SetInfo(&record);
        Place(slot);
    }
}

void CVirtualSlotID::SaveImage() {
    CDataID::SaveImage();
    m_saved.clear();
    // The snapshot holds plain records, not objects, so it needs no deletion.
    ListVirtualSlots(m_saved);
    m_hasSaved = true;
}

void CVirtualSlotID::ClearImage() {
    CDataID::ClearImage();
    DeleteAll();
}

void CVirtualSlotID::CopyRecordsFrom(const CVirtualSlotID& other) {
    DeleteAll();
    for (const CVirtualSlotInfo* slot : other.m_slots) {
        if (!slot) continue;
        // Clones take this block's byte order and go through Place, so the table grows as needed.
        CVirtualSlotInfo* copy = dynamic_cast<CVirtualSlotInfo*>(slot->Clone());
        copy->SetByteOrder(GetIntelFormat());
        Place(copy);
    }
}

void CVirtualSlotID::CopyImageFrom(const CDataID* other) {
    const CVirtualSlotID* source = dynamic_cast<const CVirtualSlotID*>(other);
    if (source && source != this) CopyRecordsFrom(*source);
}

void CVirtualSlotID::ConvertFrom(CDataID* other, int onlyWritten, int, int) {
    const CVirtualSlotID* source = dynamic_cast<const CVirtualSlotID*>(other);
    if (!source || source == this) return;
    // With onlyWritten set, a source that was never unpacked is skipped.
    if (onlyWritten && !source->WasLoaded(0, 1)) return;
    CopyRecordsFrom(*source);
}
