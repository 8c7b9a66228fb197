// One data section handed to a memory block of a bundled model: byte 0 picks
// the block (every block of MDW-100 v5, MDW-400L v7 and MDW-400L v8, in
// that order and in ascending MB id), the remaining bytes are the section.
//
// Promises checked: a refused section changes nothing and cannot be
// unpacked; an accepted one is no longer than the bytes given, unpacks to
// the length the check found, and the block then writes a section that its
// own check accepts again.

#include "fuzz_support.h"

#include "memory/data_id.h"
#include "platform/error.h"
#include "schema/schema.h"

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char* kTarget = "Section";

struct ModelKey {
    int model;
    int mainVersion;
};

constexpr ModelKey kModels[] = {{4, 5}, {6, 7}, {6, 8}};
constexpr size_t kModelCount = sizeof kModels / sizeof kModels[0];

// One memory block of one model, with what brings it back after a section
// was taken: its state right after loading and the section it wrote then.
struct Entry {
    size_t model = 0;
    int mbId = 0;
    CDataID* item = nullptr;
    KtsFuzzItemState pristine;
    std::vector<uint8_t> pristineSection;
    // false: only loading the model again restores the block
    bool restorable = false;
};

struct Fixture {
    bool ready = false;
    std::unique_ptr<CSchema> schemas[kModelCount];
    std::vector<Entry> entries;
};

std::string Name(const Entry& entry) {
    return "model " + std::to_string(kModels[entry.model].model) + " v" +
           std::to_string(kModels[entry.model].mainVersion) + " MB " + std::to_string(entry.mbId);
}

// The whole section of the block (no selection), or empty when the block
// writes none.
std::vector<uint8_t> PackWhole(CDataID& item) {
    const int size = item.GetSectionSize(nullptr, 0, nullptr, 0);
    if (size < 4) return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(size), 0);
    if (item.PackSection(bytes.data(), nullptr, 0, nullptr, 0) != size) return {};
    return bytes;
}

// Puts the block back as it was after loading; true when that worked.
bool Restore(Entry& entry) {
    CDataID& item = *entry.item;
    if (!entry.pristineSection.empty()) {
        const std::vector<uint8_t>& section = entry.pristineSection;
        const int size = static_cast<int>(section.size());
        if (item.CheckSection(section.data(), size) != size ||
            item.UnpackSection(section.data(), 0) != size)
            return false;
    }
    item.GetImage().Bytes() = entry.pristine.image;
    item.GetSavedImage().Bytes() = entry.pristine.saved;
    const CBlock* first = item.GetBlock(0);
    if (first && first->GetOwner() && first->GetOwner() != &item)
        first->GetOwner()->GetImage().Bytes() = entry.pristine.viewed;
    item.ClearLoaded();
    for (int block : entry.pristine.loadedBlocks)
        item.MarkLoaded(block, 1);
    for (int id : entry.pristine.loadedItems)
        item.MarkLoaded(id, 0);
    item.ClearFilter();
    if (!entry.pristine.filterIds.empty() || !entry.pristine.filterBlocks.empty()) {
        item.SetFilter(entry.pristine.filterIds.data(),
                       static_cast<int>(entry.pristine.filterIds.size()),
                       entry.pristine.filterBlocks.data(),
                       static_cast<int>(entry.pristine.filterBlocks.size()));
    }
    CError::Instance()->SetError(0);
    return KtsFuzzCapture(item, true) == entry.pristine;
}

// Loads one model and (re)builds its entries, keeping their places.
void LoadModel(Fixture& fixture, size_t model) {
    fixture.schemas[model].reset(
        KtsFuzzLoadModel(kModels[model].model, kModels[model].mainVersion));
    CSchema& schema = *fixture.schemas[model];
    std::vector<Entry> fresh;
    for (const auto& [id, item] : schema.GetDataItems()) {
        if (!item) continue;
        Entry entry;
        entry.model = model;
        entry.mbId = id;
        entry.item = item;
        entry.pristineSection = PackWhole(*item);
        CError::Instance()->SetError(0);
        entry.pristine = KtsFuzzCapture(*item, true);
        entry.restorable = Restore(entry);
        fresh.push_back(std::move(entry));
    }
    // Replace the model's entries in place, or append them on the first load.
    size_t at = 0;
    while (at < fixture.entries.size() && fixture.entries[at].model != model)
        ++at;
    if (at == fixture.entries.size()) {
        for (Entry& entry : fresh)
            fixture.entries.push_back(std::move(entry));
        return;
    }
    for (Entry& entry : fresh) {
        if (at >= fixture.entries.size() || fixture.entries[at].model != model ||
            fixture.entries[at].mbId != entry.mbId)
            KtsFuzzFail(kTarget, "a model loaded again has other memory blocks");
        fixture.entries[at++] = std::move(entry);
    }
}

Fixture& Prepare() {
    static Fixture fixture;
    if (fixture.ready) return fixture;
    KtsFuzzUseBundledModels();
    for (size_t model = 0; model < kModelCount; ++model)
        LoadModel(fixture, model);
    if (fixture.entries.empty()) KtsFuzzFail(kTarget, "the bundled models hold no memory block");
    fixture.ready = true;
    return fixture;
}

void ExpectRefusedCleanly(const Entry& entry, const KtsFuzzItemState& before, const char* what) {
    if (!CError::Instance()->IsError())
        KtsFuzzFail(kTarget, Name(entry) + ": " + what + " refused without an error");
    const KtsFuzzItemState after = KtsFuzzCapture(*entry.item, true);
    if (!(after == before))
        KtsFuzzFail(kTarget, Name(entry) + ": " + what + " refused but changed the block: " +
                                 KtsFuzzDescribeDifference(before, after));
}

} // namespace

int KtsFuzzSectionSelector(int model, int mainVersion, int mbId) {
    Fixture& fixture = Prepare();
    for (size_t i = 0; i < fixture.entries.size(); ++i) {
        const Entry& entry = fixture.entries[i];
        if (kModels[entry.model].model == model &&
            kModels[entry.model].mainVersion == mainVersion && entry.mbId == mbId)
            return static_cast<int>(i);
    }
    return -1;
}

int KtsFuzzSection(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    Fixture& fixture = Prepare();
    Entry& entry = fixture.entries[data[0] % fixture.entries.size()];
    CDataID& item = *entry.item;
    // The section in a buffer of exactly its length, so that a read beyond
    // it is caught by the address checker.
    const std::vector<uint8_t> section(data + 1, data + size);
    const int length = static_cast<int>(section.size());
    const uint8_t* bytes = section.empty() ? nullptr : section.data();

    CError::Instance()->SetError(0);
    const KtsFuzzItemState before = KtsFuzzCapture(item, true);
    const int checked = item.CheckSection(bytes, length);
    if (checked < 0) {
        ExpectRefusedCleanly(entry, before, "a section");
        CError::Instance()->SetError(0);
        if (item.UnpackSection(bytes, 0) >= 0)
            KtsFuzzFail(kTarget, Name(entry) + ": a refused section was unpacked");
        ExpectRefusedCleanly(entry, before, "unpacking a refused section");
        CError::Instance()->SetError(0);
        return 0;
    }
    if (checked > length || checked < 4)
        KtsFuzzFail(kTarget, Name(entry) + ": the check answered " + std::to_string(checked) +
                                 " for " + std::to_string(length) + " bytes");
    const int unpacked = item.UnpackSection(bytes, 0);
    if (unpacked != checked)
        KtsFuzzFail(kTarget, Name(entry) + ": a section checked as " + std::to_string(checked) +
                                 " bytes unpacked as " + std::to_string(unpacked));
    item.RemoveInvalidCards();

    // What the block holds now it must write as a section its check takes.
    const int packSize = item.GetSectionSize(nullptr, 0, nullptr, 0);
    if (packSize > 0) {
        if (packSize < 4) KtsFuzzFail(kTarget, Name(entry) + ": a section size below 4");
        std::vector<uint8_t> packed(static_cast<size_t>(packSize), 0);
        if (item.PackSection(packed.data(), nullptr, 0, nullptr, 0) != packSize)
            KtsFuzzFail(kTarget, Name(entry) + ": the section measured was not written");
        if (item.CheckSection(packed.data(), packSize) != packSize)
            KtsFuzzFail(kTarget, Name(entry) + ": the section written is refused by its check");
    }
    CError::Instance()->SetError(0);

    if (!entry.restorable || !Restore(entry)) {
        LoadModel(fixture, entry.model);
        CError::Instance()->SetError(0);
    }
    return 0;
}
