#include "memory/data_id.h"

#include "platform/error.h"
#include "schema/dictionary.h"
#include "schema/text_value.h"

#include <algorithm>
#include <climits>
#include <cstring>

// ---------------------------------------------------------------------------
// Blocks

void CBlock::Attach(CDataID* owner, int size, int offset) {
    m_pOwner = owner;
    m_size = size > 0 ? size : 0;
    m_offset = offset > 0 ? offset : 0;
}

uint8_t* CBlock::GetPointer(int pos) const {
    if (!m_pOwner || pos < 0 || pos >= m_size) return nullptr;
    const long long at = static_cast<long long>(m_offset) + pos;
    if (at >= m_pOwner->GetImage().GetSize()) return nullptr;
    return m_pOwner->GetImageData() + at;
}

uint8_t* CBlock::GetBase() const {
    return m_pOwner ? m_pOwner->GetImageData() : nullptr;
}

void CBlock::Write(const uint8_t* bytes) {
    if (!bytes || !m_pOwner || m_size <= 0) return;
    // The whole block must lie inside the image.
    if (static_cast<long long>(m_offset) + m_size > m_pOwner->GetImage().GetSize()) return;
    std::memcpy(m_pOwner->GetImageData() + m_offset, bytes, static_cast<size_t>(m_size));
}

uint8_t* CSimpleBlock::GetPointer(int pos) const {
    if (!m_pBuffer || pos < m_bufferOffset) return nullptr;
    return m_pBuffer + (static_cast<long long>(pos) - m_bufferOffset);
}

CSpecialBlock::CSpecialBlock(int size) : m_bytes(size > 0 ? static_cast<size_t>(size) : 0, 0) {
    m_size = static_cast<int>(m_bytes.size());
}

uint8_t* CSpecialBlock::GetPointer(int) const {
    return m_bytes.empty() ? nullptr : m_bytes.data();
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
    SetProperty(1, 0);
    SetProperty(2, 0);
    SetProperty(3, 1);
    for (int i = 4; i <= 7; ++i)
        SetProperty(i, 0);
}

CDataID::~CDataID() {
    DeleteBlocks();
}

void CDataID::Add(CXMLElement* child) {
    if (!child) return;
    if (CDictionary* dictionary = dynamic_cast<CDictionary*>(child)) {
        if (!m_pDictionary) {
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
    const wchar_t* text = value ? value : L"";
    if (key == L"Size") {
        SetProperty(1, KtsTextToInt(text));
    } else if (key == L"MinBlock") {
        SetProperty(2, KtsTextToInt(text));
    } else if (key == L"MaxBlock") {
        SetProperty(3, KtsTextToInt(text));
    } else if (key == L"DependMB") {
        m_dependMBs.emplace(CDictionary::ParsePRGName(text), text);
    } else if (key == L"DependID") {
        m_dependIds.push_back(KtsTextToInt(text));
    } else if (key == L"IntelFormat") {
        m_intelFormat = std::wstring(text) == L"no" ? 0 : 1;
    } else if (key == L"Persistent") {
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
    const int size = std::max(GetProperty(1), 0);
    const long long blocks = static_cast<long long>(GetProperty(3)) - GetProperty(2);
    const long long bytes = blocks > 0 ? blocks * size : 0;
    if (bytes > kMaxImageBytes || blocks > kMaxImageBytes) {
        // A schema asking for this much is broken; make nothing rather than
        // exhaust memory.
        CError::Instance()->SetErrorI(L"IDS_GEN_OUT_OF_MEMORY");
        return;
    }
    const int count = blocks > 0 ? static_cast<int>(blocks) : 0;
    m_image.SetSize(static_cast<int>(bytes));
    m_savedImage.SetSize(static_cast<int>(bytes));
    for (int i = 0; i < count; ++i) {
        CBlock* block = new CBlock(i);
        block->Attach(this, size, i * size);
        m_blocks.push_back(block);
    }
}

void CDataID::RestoreImage() {
    m_image.Copy(m_savedImage);
}

void CDataID::SaveImage() {
    m_savedImage.Copy(m_image);
}

void CDataID::GetDependMBs(std::set<int>& out) const {
    for (const auto& entry : m_dependMBs)
        out.insert(entry.first);
}

void CDataID::GetLinkMBs(std::vector<int>& out) const {
    out.insert(out.end(), m_linkMBs.begin(), m_linkMBs.end());
}

void CDataID::ClearImage() {
    std::fill(m_image.Bytes().begin(), m_image.Bytes().end(), uint8_t{0});
}

void CDataID::DeleteBlocks() {
    for (CBlock* block : m_blocks)
        delete block;
    m_blocks.clear();
}

void CDataID::GetReferencedIds(std::vector<int>&) const {}

uint8_t* CDataID::GetImageData() {
    return m_image.IsEmpty() ? nullptr : m_image.GetData();
}

// ---------------------------------------------------------------------------
// Kinds

CSystemKeyID::~CSystemKeyID() {
    // The copied blocks view the attached descriptor's image: drop them first.
    DeleteBlocks();
    if (m_ownsKeyData) delete m_pKeyData;
}

void CSystemKeyID::Add(CXMLElement* child) {
    CDataID* data = dynamic_cast<CDataID*>(child);
    if (!data || data == this) {
        CDataID::Add(child);
        return;
    }
    // A nested element arrives before this one is complete and is owned;
    // one handed over by the schema's linking is not.
    const bool owned = !IsComplete();
    if (m_pKeyData) {
        if (owned) CXMLElement::Add(child);
        return;
    }
    m_pKeyData = data;
    m_ownsKeyData = owned;
    // A nested descriptor never reaches the schema, which would make its blocks.
    if (owned && data->GetBlockCount() == 0) data->CreateBlocks();
    for (int i = 0; i < data->GetBlockCount(); ++i) {
        const CBlock* source = data->GetBlock(i);
        CBlock* copy = new CBlock(GetBlockCount());
        copy->Attach(source->GetOwner(), source->GetSize(), source->GetOffset());
        AppendBlock(copy);
    }
    if (data->GetDictionary()) SetDictionary(data->GetDictionary());
}

void CSystemKeyID::GetReferencedIds(std::vector<int>& out) const {
    const std::vector<int> ids = GetDependIDs();
    out.insert(out.end(), ids.begin(), ids.end());
}

namespace {

// The effective key: the referenced one when given, else the plain key.
int& KeyOf(int& local, int* keyRef) {
    return keyRef ? *keyRef : local;
}

// key - amount, saturated to the int range.
int Reduce(int key, int amount) {
    const long long value = static_cast<long long>(key) - amount;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

} // namespace

CBlock* CPortID::FindBlock(int key, int* keyRef) {
    int& k = KeyOf(key, keyRef);
    if (k >= GetProperty(3)) {
        k = Reduce(k, GetProperty(3));
        return nullptr;
    }
    if (k >= GetProperty(2)) k = Reduce(k, GetProperty(2));
    CBlock* block = GetBlock(k);
    if (block) k = 0;
    return block;
}

CBlock* CUserID::FindBlock(int key, int* keyRef) {
    int& k = KeyOf(key, keyRef);
    if (k >= GetProperty(3)) {
        k = Reduce(k, GetProperty(3));
        return nullptr;
    }
    CBlock* block = GetBlock(k);
    if (block) k = 0;
    return block;
}

CBlock* CMaintenanceID::FindBlock(int key, int* keyRef) {
    int& k = KeyOf(key, keyRef);
    CBlock* block = GetBlock(k);
    if (block) k = 0;
    return block;
}

CBlock* CBalticMaintenanceID::FindBlock(int key, int*) {
    const auto it = m_blockNumbers.find(key);
    return it == m_blockNumbers.end() ? nullptr : GetBlock(it->second);
}

void CBalticMaintenanceID::CreateBlocks() {
    DeleteBlocks();
    m_blockNumbers.clear();
}
