// One configuration image (L, then cabinets, slots and ports). Byte 0
// chooses: bit 0 the byte order of the static check (1 little-endian),
// bit 1 the configuration block (0 MDW-100 v5, a single configuration; 1
// MDW-400L v8, one configuration per linked system), bits 2 to 7 the
// system id the image is unpacked into. The rest is the image.
//
// Promises checked: a refused image reports an error and changes nothing;
// an accepted image is no longer than the bytes given, its repaired copy is
// accepted again without further repairs, and a configuration read from it
// writes an image that reads back to the same configuration.

#include "fuzz_support.h"

#include "config/config_data_error.h"
#include "config/config_id.h"
#include "config/config_tree.h"
#include "platform/error.h"
#include "schema/schema.h"

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char* kTarget = "ConfigImage";
constexpr int kConfigMb = 2;

struct Fixture {
    bool ready = false;
    std::unique_ptr<CSchema> schemas[2];
    CConfigID* blocks[2] = {nullptr, nullptr};
    KtsFuzzItemState pristine[2];
    // the image of every system id a byte 0 can name, as loaded (empty: no
    // such system)
    std::vector<std::vector<uint8_t>> images[2];
};

constexpr int kSystemIds = 64;

void LoadBlock(Fixture& fixture, int which) {
    fixture.schemas[which].reset(which == 0 ? KtsFuzzLoadModel(4, 5) : KtsFuzzLoadModel(6, 8));
    fixture.blocks[which] =
        dynamic_cast<CConfigID*>(fixture.schemas[which]->FindDataItem(kConfigMb));
    if (!fixture.blocks[which]) KtsFuzzFail(kTarget, "a bundled model has no configuration block");
    CConfigID& block = *fixture.blocks[which];
    fixture.images[which].assign(kSystemIds, {});
    for (int id = 0; id < kSystemIds; ++id)
        if (block.IsExistSystem(id))
            fixture.images[which][static_cast<size_t>(id)] = block.PackImage(id);
    fixture.pristine[which] = KtsFuzzCapture(block, true);
}

Fixture& Prepare() {
    static Fixture fixture;
    if (fixture.ready) return fixture;
    KtsFuzzUseBundledModels();
    LoadBlock(fixture, 0);
    LoadBlock(fixture, 1);
    fixture.ready = true;
    return fixture;
}

// The image a configuration read from bytes writes; empty when it cannot
// be read.
std::vector<uint8_t> ReadAndBuild(const CConfigData& model, const uint8_t* bytes, size_t length,
                                  int little, int* read) {
    std::unique_ptr<CConfigData> config(model.CloneData());
    *read = CConfigID::ReadImage(*config, bytes, length, kConfigMb, little);
    if (*read < 0) return {};
    return CConfigID::BuildImage(*config, little);
}

// The static check, its repairs and the configuration's own image.
void CheckStatically(const CConfigID& block, const uint8_t* bytes, size_t length, int little) {
    CConfigDataError errors;
    std::vector<uint8_t> repaired;
    CError::Instance()->SetError(0);
    const int checked = CConfigID::CheckImage(bytes, length, kConfigMb, little, errors, &repaired);
    if (checked < 0) {
        if (!CError::Instance()->IsError()) KtsFuzzFail(kTarget, "refused without an error");
        CError::Instance()->SetError(0);
        return;
    }
    if (checked < 5 || static_cast<size_t>(checked) > length)
        KtsFuzzFail(kTarget, "the check answered " + std::to_string(checked) + " for " +
                                 std::to_string(length) + " bytes");
    if (repaired.size() != static_cast<size_t>(checked))
        KtsFuzzFail(kTarget, "the repaired copy is not as long as the image");

    CConfigDataError again;
    std::vector<uint8_t> repairedAgain;
    if (CConfigID::CheckImage(repaired.data(), repaired.size(), kConfigMb, little, again,
                              &repairedAgain) != checked)
        KtsFuzzFail(kTarget, "the repaired image is refused");
    if (repairedAgain != repaired) KtsFuzzFail(kTarget, "the repaired image needs more repairs");
    if (again.GetCardsToRemove() != errors.GetCardsToRemove())
        KtsFuzzFail(kTarget, "the repaired image marks other cards");

    const CConfigData& model = *block.GetModelConfig();
    int read = 0;
    const std::vector<uint8_t> built =
        ReadAndBuild(model, repaired.data(), repaired.size(), little, &read);
    if (read != checked) KtsFuzzFail(kTarget, "an accepted image cannot be read");
    int readAgain = 0;
    const std::vector<uint8_t> rebuilt =
        ReadAndBuild(model, built.data(), built.size(), little, &readAgain);
    if (readAgain != static_cast<int>(built.size()) || rebuilt != built)
        KtsFuzzFail(kTarget, "a written configuration does not read back to itself");
    CError::Instance()->SetError(0);
}

} // namespace

int KtsFuzzConfigImage(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    Fixture& fixture = Prepare();
    const int little = data[0] & 1;
    const int which = (data[0] >> 1) & 1;
    const int systemId = data[0] >> 2;
    // The image in a buffer of exactly its length.
    const std::vector<uint8_t> image(data + 1, data + size);
    const uint8_t* bytes = image.empty() ? nullptr : image.data();
    CConfigID& block = *fixture.blocks[which];

    CheckStatically(block, bytes, image.size(), little);

    // Unpacked into the block without a check, as a system's image is.
    CError::Instance()->SetError(0);
    const int had = block.IsExistSystem(systemId);
    const KtsFuzzItemState before = KtsFuzzCapture(block, true);
    const int unpacked = block.UnpackImage(systemId, bytes, image.size());
    if (unpacked < 0) {
        if (!CError::Instance()->IsError())
            KtsFuzzFail(kTarget, "unpacking refused without an error");
        const KtsFuzzItemState after = KtsFuzzCapture(block, true);
        if (!(after == before))
            KtsFuzzFail(kTarget, "a refused unpacking changed the block: " +
                                     KtsFuzzDescribeDifference(before, after));
        CError::Instance()->SetError(0);
        return 0;
    }
    if (static_cast<size_t>(unpacked) > image.size())
        KtsFuzzFail(kTarget, "unpacking answered more bytes than given");
    const std::vector<uint8_t> packed = block.PackImage(systemId);
    if (packed.size() < 5) KtsFuzzFail(kTarget, "an unpacked system writes no image");

    // Back to the configuration of the model as loaded.
    CError::Instance()->SetError(0);
    if (!had) {
        block.DestroySystem(systemId);
    } else {
        const std::vector<uint8_t>& pristine = fixture.images[which][static_cast<size_t>(systemId)];
        if (pristine.empty() || block.UnpackImage(systemId, pristine.data(), pristine.size()) < 0)
            KtsFuzzFail(kTarget, "cannot put the system back");
    }
    CError::Instance()->SetError(0);
    if (!(KtsFuzzCapture(block, true) == fixture.pristine[which])) LoadBlock(fixture, which);
    return 0;
}
