/*
 * Builds inputs and reads results for the configuration tests. Body and Image turn nested cabinet,
 * slot and port definitions into a byte image with a four-byte length prefix, in either byte
 * order. AddCabinets, Card and Assign build a CConfigData tree directly, and CardOf and TreeOf
 * flatten a tree into integer vectors so a whole tree can be checked with one EXPECT_EQ.
 * WarningsOf flattens the warning list the same way. WarningTexts is a scope guard: it sets the
 * warning texts in the shared string store and puts the earlier entries back when it is destroyed.
 */
#pragma once

// Shared helpers of the configuration tests: image builders, tree builders
// and the warning texts the checks need in the string store.

#include "config/config_data_error.h"
#include "config/config_tree.h"
#include "platform/error.h"
#include "platform/string_store.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kts_config_test {

// The four values become the port's four properties: 16-bit each in Body, and nProperty[0..3] in
// Card.
struct PortDef {
    int physical;
    int second;
    int index;
    int kind;
};
struct SlotDef {
    int number;
    int card;
    std::vector<PortDef> ports;
};
struct CabinetDef {
    int number;
    std::vector<SlotDef> slots;
};

// Keeps the low 16 bits only. For example, 0x1234 is written as 34 12 when little and 12 34
// otherwise.
inline void Put16(std::vector<uint8_t>& out, int value, bool little) {
    const uint8_t lo = static_cast<uint8_t>(value & 0xFF);
    const uint8_t hi = static_cast<uint8_t>((value >> 8) & 0xFF);
    out.push_back(little ? lo : hi);
    out.push_back(little ? hi : lo);
}

// Overwrites bytes in place, so out must already hold at least at + 4 bytes. When little, byte i
// takes bits 8i..8i+7.
inline void Put32At(std::vector<uint8_t>& out, size_t at, uint32_t value, bool little) {
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<uint8_t>(value >> (little ? 8 * i : 8 * (3 - i)));
}

// The body of a configuration image (what follows L).
inline std::vector<uint8_t> Body(const std::vector<CabinetDef>& cabinets, bool little) {
    std::vector<uint8_t> out;
    // Counts, numbers and card types take one byte each, so values over 255 wrap. Each port takes
    // eight bytes. One cabinet 1 holding slot 0 with card 5 and no ports gives 01 01 01 00 05 00.
    out.push_back(static_cast<uint8_t>(cabinets.size()));
    for (const CabinetDef& cabinet : cabinets) {
        out.push_back(static_cast<uint8_t>(cabinet.number));
        out.push_back(static_cast<uint8_t>(cabinet.slots.size()));
        for (const SlotDef& slot : cabinet.slots) {
            out.push_back(static_cast<uint8_t>(slot.number));
            out.push_back(static_cast<uint8_t>(slot.card));
            out.push_back(static_cast<uint8_t>(slot.ports.size()));
            for (const PortDef& port : slot.ports) {
                Put16(out, port.physical, little);
                Put16(out, port.second, little);
                Put16(out, port.index, little);
                Put16(out, port.kind, little);
            }
        }
    }
    return out;
}

// A whole image: L, then the body.
inline std::vector<uint8_t> Image(const std::vector<CabinetDef>& cabinets, bool little = true) {
    const std::vector<uint8_t> body = Body(cabinets, little);
    // Four zero bytes hold the place of L, which is filled in once the body size is known; L
    // counts the body only, not itself.
    std::vector<uint8_t> out(4, 0);
    Put32At(out, 0, static_cast<uint32_t>(body.size()), little);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Telephone ports with physical ids 1.. and the given port indexes.
inline std::vector<PortDef> TelPorts(std::vector<int> indexes, int kind = 0) {
    std::vector<PortDef> ports;
    // TelPorts({3, 4}) gives physical ids 1 and 2 with port indexes 3 and 4, second 0 and the
    // given kind.
    for (size_t i = 0; i < indexes.size(); ++i)
        ports.push_back({static_cast<int>(i) + 1, 0, indexes[i], kind});
    return ports;
}

// Cabinets of the given slot counts, all slots empty.
inline void AddCabinets(CConfigData& config, const std::vector<int>& slotCounts) {
    for (int slots : slotCounts) {
        // Adding at index GetCount() appends the cabinet after the existing ones. A failed
        // ASSERT_NE returns from this helper only, not from the test.
        CConfigComponent* cabinet = config.AddChild(config.GetCount());
        ASSERT_NE(cabinet, nullptr);
        cabinet->CreateChildren(slots);
    }
}

inline tagSlotInfo Card(int type, const std::vector<PortDef>& ports) {
    tagSlotInfo info;
    info.nCardType = type;
    for (const PortDef& port : ports) {
        tagPortRecord record;
        record.nProperty[0] = port.physical;
        record.nProperty[1] = port.second;
        record.nProperty[2] = port.index;
        record.nProperty[3] = port.kind;
        info.ports.push_back(record);
    }
    return info;
}

inline int Assign(CConfigData& config, int cabinet, int slot, const tagSlotInfo& info) {
    return config.AssignCard(cabinet, slot, &info);
}

// Card type and port properties of a slot, for comparisons.
inline std::vector<int> CardOf(const CConfigData& config, int cabinet, int slot) {
    tagSlotInfo info;
    // A slot whose card cannot be obtained shows as the single value -1.
    if (!config.ObtainCard(cabinet, slot, &info)) return {-1};
    std::vector<int> out{info.nCardType};
    for (const tagPortRecord& port : info.ports)
        out.insert(out.end(), port.nProperty, port.nProperty + 4);
    return out;
}

// The whole tree as numbers: per cabinet its number and slot count, per slot
// its number and card.
inline std::vector<int> TreeOf(const CConfigData& config) {
    // Layout: cabinet count, then per cabinet its number and slot count, then per slot its number
    // followed by its CardOf values. The card lists vary in length, so only whole vectors are
    // meant to be compared.
    std::vector<int> out{config.GetCabinetCount()};
    for (int c = 0; c < config.GetCabinetCount(); ++c) {
        const CCabinetInfo* cabinet = config.GetCabinet(c);
        out.push_back(cabinet->GetNumber());
        out.push_back(cabinet->GetCount());
        for (int s = 0; s < cabinet->GetCount(); ++s) {
            out.push_back(cabinet->GetSlot(s)->GetNumber());
            const std::vector<int> card = CardOf(config, c, s);
            out.insert(out.end(), card.begin(), card.end());
        }
    }
    return out;
}

// A warning as its key and integer arguments.
using Warning = std::pair<std::wstring, std::vector<long long>>;

inline std::vector<Warning> WarningsOf(const CConfigDataError* errors) {
    std::vector<Warning> out;
    if (!errors) return out;
    for (const auto& message : errors->GetMessages()) {
        std::vector<long long> args;
        // Only the integer member of each argument is kept, whatever its kind.
        for (const CErrorArg& arg : message.args)
            args.push_back(arg.i);
        out.emplace_back(message.key, args);
    }
    return out;
}

// Puts known texts for the warning keys into the string store for the
// duration of a test and restores what was there before.
class WarningTexts {
  public:
    WarningTexts() {
        const std::pair<const wchar_t*, const wchar_t*> texts[] = {
            {L"IDS_PKG_DUPLICATE_CABINET_NUMBER", L"dup cabinet %d"},
            {L"IDS_PKG_FIX_CABINET_NUMBER", L"fix cabinet %d"},
            {L"IDS_PKG_DUPLICATE_SLOT_NUMBER", L"dup slot %d %d"},
            {L"IDS_PKG_FIX_SLOT_NUMBER", L"fix slot %d"},
            {L"IDS_PKG_DUPLICATE_PHYSICAL_ID", L"dup physical %d %d %d %d"},
            {L"IDS_PKG_FIX_PHYSICAL_ID", L"fix physical %d"},
            {L"IDS_PKG_DUPLICATE_TELPORT_INDEX", L"dup tel %d %d %d %d"},
            {L"IDS_PKG_DUPLICATE_TRUNKPORT_INDEX", L"dup trunk %d %d %d %d"},
            {L"IDS_ARG3_REMOVE_INVALID_CARD", L"removed %d %d %d"},
            {L"IDS_PKG_NO_VIRTUAL_SLOT", L"no vslot %d %d %d"},
            {L"IDS_ARG1_SYSTEM_ID", L"system %d"},
        };
        for (const auto& text : texts)
            Set(text.first, text.second);
        // The key is removed for the guard's lifetime and comes back in the destructor, if it was
        // present before.
        Remove(L"IDS_DEBUG_NOT_CHECK_MEMDB");
    }
    ~WarningTexts() {
        CStringWareHouse* store = CStringWareHouse::Instance();
        // Restores in reverse order. When one key was saved more than once, the state from before
        // the guard is applied last and wins.
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second)
                store->SetString(it->first, *it->second);
            else
                store->RemoveString(it->first);
        }
    }
    // Copying would make two guards restore the same keys.
    WarningTexts(const WarningTexts&) = delete;
    WarningTexts& operator=(const WarningTexts&) = delete;

    void Set(const std::wstring& key, const std::wstring& text) {
        Save(key);
        CStringWareHouse::Instance()->SetString(key, text);
    }
    void Remove(const std::wstring& key) {
        Save(key);
        CStringWareHouse::Instance()->RemoveString(key);
    }

  private:
    void Save(const std::wstring& key) {
        const wchar_t* old = CStringWareHouse::Instance()->LoadStringW(key.c_str());
        // Every change is recorded, repeats included; the destructor relies on the first record of
        // a key coming first.
        m_saved.emplace_back(key, old ? std::optional<std::wstring>(old) : std::nullopt);
    }
    std::vector<std::pair<std::wstring, std::optional<std::wstring>>> m_saved;
};

} // namespace kts_config_test
