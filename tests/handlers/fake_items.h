/*
 * Gives the handler tests a CDataID double whose section is a 32-bit little-endian length followed
 * by its whole image, and which records every size query, check, unpack, slot hand-over and
 * conversion a handler drives through it. MakeFakeSchema builds a CSchema, sets its version, can
 * add MB 1 holding the version bytes, and hands each new FakeItem to the schema with OnElement
 * while keeping its raw pointer in FakeSchema::items. Tests run a handler, then read the public
 * counters or compare Snapshot results taken before and after.
 */
#pragma once

// Test doubles for the handler tests: a memory-block descriptor whose data
// section is its whole image behind a 32-bit little-endian length (the
// layout of a plain memory block), which records how the handlers drive it,
// and helpers that build small in-memory schemas from such descriptors.

#include "memory/data_id.h"
#include "platform/error.h"
#include "schema/schema.h"
#include "schema/version.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace handler_test {

class FakeItem : public CDataID {
  public:
    // Arguments of one ConvertFrom call, kept in call order so a test can check which source
    // descriptor and which flags the refresh handler passed.
    struct Conversion {
        CDataID* from;
        int onlyWritten;
        int flag;
        int withHooks;
    };

    // flags: the properties 4 .. 7 (Persistent, DefaultPersistent,
    // UploadPersistent, VerifyPersistent) in this order.
    FakeItem(int id, int size, int blocks, std::initializer_list<int> flags)
        : CDataID(L"DataID", std::to_wstring(id).c_str()) {
        // The image follows Size and the block range: Size 5 with MaxBlock 2 gives the 10-byte
        // image the pack test expects, and each section is four bytes more.
        Add(L"Size", std::to_wstring(size).c_str());
        Add(L"MinBlock", L"0");
        Add(L"MaxBlock", std::to_wstring(blocks).c_str());
        // Flags go to consecutive properties from 4, so {1, 1, 0, 0} sets 4 and 5 to 1 and 6 and 7
        // to 0; a shorter list leaves the later properties untouched.
        int property = 4;
        for (int f : flags)
            SetProperty(property++, f);
    }

    int GetSectionSize(const int*, int, const int*, int) override {
        ++sizeCalls;
        return 4 + GetImage().GetSize();
    }
    int PackSection(uint8_t* bytes, const int*, int, const int*, int) override {
        const int n = GetImage().GetSize();
        PutLE32(bytes, static_cast<uint32_t>(n));
        std::memcpy(bytes + 4, GetImage().GetData(), static_cast<size_t>(n));
        // packShortBy lowers only the returned count while all 4 + n bytes are still written, so a
        // test can make a section come out shorter than GetSectionSize announced.
        return 4 + n - packShortBy;
    }
    // Records each offered length, then refuses when fewer than 4 + n bytes remain or the stored
    // length is not n; bytes beyond the section pass. Example: a 3-byte image offered 10 bytes
    // with stored length 3 returns 7.
    int CheckSection(const uint8_t* bytes, int length) override {
        ++checks;
        checkedLengths.push_back(length);
        const int n = GetImage().GetSize();
        if (length < 4 + n) {
            CError::Instance()->SetErrorArgI(L"IDS_PKG_ARG_WRONG_DATA_SIZE", GetId(), length,
                                             4 + n);
            return -1;
        }
        const uint32_t l = LE32(bytes);
        if (l != static_cast<uint32_t>(n)) {
            CError::Instance()->SetErrorArgI(L"IDS_PKG_ARG_WRONG_DATA_SECTION_SIZE", GetId(),
                                             static_cast<long long>(l), n);
            return -1;
        }
        return 4 + n;
    }
    // Copies n bytes after the length without checking them, so it relies on CheckSection having
    // passed; the mode and the filter ids in force during the call are kept for the tests.
    int UnpackSection(const uint8_t* bytes, int mode) override {
        ++unpacks;
        lastMode = mode;
        filterIdsAtUnpack = GetFilterIds();
        const int n = GetImage().GetSize();
        std::memcpy(GetImage().GetData(), bytes + 4, static_cast<size_t>(n));
        MarkLoaded(0, 1);
        return 4 + n;
    }
    void CheckVirtualSlots(CDataID* virtualSlots) override { handedSlots.push_back(virtualSlots); }
    void RemoveInvalidCards() override { ++afterLoads; }
    void ConvertFrom(CDataID* other, int onlyWritten, int flag, int withHooks) override {
        conversions.push_back({other, onlyWritten, flag, withHooks});
    }

    void Fill(uint8_t seed) {
        // Byte i becomes seed + 3i modulo 256, so images filled from different seeds differ in
        // every byte.
        for (int i = 0; i < GetImage().GetSize(); ++i)
            GetImage()[i] = static_cast<uint8_t>(seed + i * 3);
    }

    static void PutLE32(uint8_t* p, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
    static uint32_t LE32(const uint8_t* p) {
        return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
    }

    int sizeCalls = 0;
    int checks = 0;
    int unpacks = 0;
    int afterLoads = 0;
    int lastMode = -1;
    int packShortBy = 0;
    std::vector<int> checkedLengths;
    std::vector<int> filterIdsAtUnpack;
    std::vector<CDataID*> handedSlots;
    std::vector<Conversion> conversions;
};

inline CVersion MakeVersion(int country, int mainVersion, int model, int subVersion = 0) {
    tagVersionInfo info;
    info.nCountry = country;
    info.nMainVersion = mainVersion;
    info.nSubVersion = subVersion;
    info.nModel = model;
    return CVersion(info);
}

// A schema of fake descriptors. MB 1 is the version record (24 bytes, so
// that its section is the 28-byte record of a kind-0 image).
struct FakeSchema {
    std::unique_ptr<CSchema> schema;
    std::vector<FakeItem*> items;

    FakeItem* Item(int id) const { return dynamic_cast<FakeItem*>(schema->FindDataItem(id)); }
    // Releases the schema to a new owner (the API).
    CSchema* Release() { return schema.release(); }
};

struct ItemSpec {
    int id;
    int size;
    int blocks;
    std::initializer_list<int> flags;
};

inline FakeSchema MakeFakeSchema(const CVersion& version, std::initializer_list<ItemSpec> specs,
                                 bool withVersionItem = true) {
    FakeSchema out;
    out.schema = std::make_unique<CSchema>(L"Schema", L"Meadow");
    out.schema->SetVersion(version);
    if (withVersionItem) {
        // MB 1 is Persistent and DefaultPersistent with 24 bytes; its image takes the version
        // record minus its first four bytes, which PackSection's own length stands in for, so the
        // packed section equals the 28-byte record. SaveImage keeps it as the default.
        auto* v = new FakeItem(1, 24, 1, {1, 1, 0, 0});
        out.schema->OnElement(v);
        std::memcpy(v->GetImage().GetData(), version.GetBytes().data() + 4, 24);
        v->SaveImage();
        out.items.push_back(v);
    }
    for (const ItemSpec& s : specs) {
        auto* item = new FakeItem(s.id, s.size, s.blocks, s.flags);
        out.schema->OnElement(item);
        out.items.push_back(item);
    }
    return out;
}

// Every descriptor's current and saved image, for "nothing changed" checks.
inline std::vector<std::vector<uint8_t>> Snapshot(const CSchema& schema) {
    std::vector<std::vector<uint8_t>> out;
    // Two entries per descriptor in GetDataItems order, current before saved, so index 2 is the
    // second descriptor's current image.
    for (const auto& [id, item] : schema.GetDataItems()) {
        out.push_back(item->GetImage().Bytes());
        out.push_back(item->GetSavedImage().Bytes());
    }
    return out;
}

} // namespace handler_test
