// Hardware configuration: config, assign-card, remove-card.
#include "api/package_api.h"
#include "api/records.h"
#include "ktspkg/cards.h"
#include "ktspkg/commands.h"
#include "ktspkg/formats.h"
#include "ktspkg/session.h"
#include "ktspkg/text.h"
#include "ktspkg/tool_error.h"
#include "platform/error.h"

#include <set>
#include <tuple>

using nlohmann::json;

namespace ktspkg {

namespace {

// Answers of the cabinet queries: -1 means the library could not answer.
int Query(int answer, const std::string& what) {
    // Zero is a valid answer. For a negative answer, a pending library error is reported through
    // ThrowLibraryError; otherwise a plain ToolError is thrown.
    if (answer >= 0) return answer;
    if (CError::Instance()->IsError()) ThrowLibraryError("cannot read " + what);
    throw ToolError("cannot read " + what + ": the library gave no answer");
}

// One slot as read with ObtainCard; info holds its card type, which is 0 when the slot is empty,
// and its port records.
struct SlotView {
    int slot = 0; // from 1
    tagSlotInfo info;
};

// The slot-range fields hold the library's answers unchecked and start at -1. Range prints a pair
// as "-" when both ends are below 1.
struct CabinetView {
    int cabinet = 0; // from 1
    int beginSlot = -1, basicBegin = -1, basicEnd = -1, optBegin = -1, optEnd = -1;
    std::vector<SlotView> slots;
};

// A whole system as ReadSystem reads it; FirstChange compares two of these.
struct SystemView {
    int id = 0;
    std::vector<CabinetView> cabinets;
};

// When a system is given, it is selected here and is the only id listed. Otherwise every id the
// session reports is listed, and ReadSystem selects each one in turn.
std::vector<int> SystemIds(ApiSession& session, const std::optional<int>& system) {
    if (!system) return session.SystemIds();
    session.SelectSystem(*system);
    return {*system};
}

// The system is switched only when the library's current one differs, so repeated reads of the
// same system do not select it again.
void Select(ApiSession& session, int id) {
    if (session.Api().GetSystemId() != id) session.SelectSystem(id);
}

// The library takes cabinet and slot indices from 0, while the views count them from 1. Counts go
// through Query, so a negative answer throws, but the begin and end slot numbers are kept as
// given. Every slot is read with ObtainCard, and the first failure throws naming its cabinet and
// slot.
SystemView ReadSystem(ApiSession& session, int id) {
    CPackageAPI& api = session.Api();
    Select(session, id);
    SystemView view;
    view.id = id;
    const std::string sys = "system " + std::to_string(id);
    const int cabinets = Query(api.GetCabinetCount(id), "the hardware configuration of " + sys);
    for (int c = 0; c < cabinets; ++c) {
        CabinetView cab;
        cab.cabinet = c + 1;
        const std::string where = sys + " cabinet " + std::to_string(c + 1);
        const int slots = Query(api.GetSlotCount(id, c), "the slots of " + where);
        cab.beginSlot = api.GetBeginSlotNum(id, c);
        cab.basicBegin = api.GetBeginBasicSlotCab(id, c);
        cab.basicEnd = api.GetEndBasicSlotCab(id, c);
        cab.optBegin = api.GetBeginOptSlotCab(id, c);
        cab.optEnd = api.GetEndOptSlotCab(id, c);
        for (int s = 0; s < slots; ++s) {
            SlotView slot;
            slot.slot = s + 1;
            CheckLibrary(api.ObtainCard(c, s, &slot.info),
                         "cannot read " + where + " slot " + std::to_string(s + 1));
            cab.slots.push_back(std::move(slot));
        }
        view.cabinets.push_back(std::move(cab));
    }
    return view;
}

// A slot with card type 0 shows as "empty"; any other slot shows as, for example, "card 12, ports
// 8: tel 1-8".
std::string DescribeSlot(const tagSlotInfo& info) {
    return info.nCardType
               ? "card " + std::to_string(info.nCardType) + ", ports " + PortSummary(info.ports)
               : "empty";
}

// Ports are compared position by position on all four properties, so the same ports listed in a
// different order count as different.
bool SamePorts(const std::vector<tagPortRecord>& a, const std::vector<tagPortRecord>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        for (int p = 0; p < 4; ++p)
            if (a[i].nProperty[p] != b[i].nProperty[p]) return false;
    return true;
}

// The first slot whose card or ports differ, described; empty when none.
std::string FirstChange(const SystemView& want, const SystemView& got) {
    // Only cabinet counts, slot counts, card types and ports are compared; the slot ranges are
    // not. Cabinets and slots are paired by position.
    if (want.cabinets.size() != got.cabinets.size())
        return std::to_string(want.cabinets.size()) + " cabinets became " +
               std::to_string(got.cabinets.size());
    for (size_t c = 0; c < want.cabinets.size(); ++c) {
        const CabinetView& a = want.cabinets[c];
        const CabinetView& b = got.cabinets[c];
        if (a.slots.size() != b.slots.size())
            return "cabinet " + std::to_string(a.cabinet) + " changed its slot count";
        for (size_t s = 0; s < a.slots.size(); ++s) {
            const tagSlotInfo& x = a.slots[s].info;
            const tagSlotInfo& y = b.slots[s].info;
            if (x.nCardType != y.nCardType || !SamePorts(x.ports, y.ports))
                return "cabinet " + std::to_string(a.cabinet) + " slot " +
                       std::to_string(a.slots[s].slot) + ": " + DescribeSlot(x) + " became " +
                       DescribeSlot(y);
        }
    }
    return {};
}

// A slot range; "-" when the model gives none (both ends below 1).
std::string Range(int a, int b) {
    // Range(3, 6) gives "3-6". If only one end is below 1, both ends are still printed.
    if (a < 1 && b < 1) return "-";
    return std::to_string(a) + "-" + std::to_string(b);
}

// Shared by assign-card and remove-card; a card of 0 with no ports empties the slot. Cabinet and
// slot are counted from 1 and checked against the counts the library reports before any change.
// The card is assigned in memory and read back. The whole system is then read as the expected
// state, the written file is loaded again during the save, and the two are compared, so a change
// that the library drops on loading ends in an error.
int ChangeCard(const CardOptions& options, int card, const std::vector<tagPortRecord>& ports,
               std::ostream& out) {
    if (options.cabinet < 1 || options.slot < 1)
        throw ToolError("cabinet and slot are counted from 1");
    ApiSession session;
    session.Load(options.file);
    CPackageAPI& api = session.Api();
    // Without --system the library's current system is used; a negative id means the current
    // system could not be read.
    const int id = options.system ? *options.system : api.GetSystemId();
    if (id < 0) ThrowLibraryError("cannot read the current system");
    Select(session, id);
    const int cabinets = Query(api.GetCabinetCount(id),
                               "the hardware configuration of system " + std::to_string(id));
    if (options.cabinet > cabinets)
        throw ToolError("cabinet " + std::to_string(options.cabinet) + " does not exist (system " +
                        std::to_string(id) + " has " + std::to_string(cabinets) + ")");
    const int slots = Query(api.GetSlotCount(id, options.cabinet - 1), "the slots");
    if (options.slot > slots)
        throw ToolError("slot " + std::to_string(options.slot) + " does not exist (cabinet " +
                        std::to_string(options.cabinet) + " has " + std::to_string(slots) + ")");
    const std::string where =
        "cabinet " + std::to_string(options.cabinet) + " slot " + std::to_string(options.slot);
    tagSlotInfo before;
    CheckLibrary(api.ObtainCard(options.cabinet - 1, options.slot - 1, &before),
                 "cannot read " + where);
    // Removing a card from an empty slot returns here, before Save, so the file is not rewritten.
    if (card == 0 && before.nCardType == 0) {
        out << where << ": already empty (file left as it was)\n";
        return kExitOk;
    }
    tagSlotInfo info;
    info.nCardType = card;
    info.ports = ports;
    CheckLibrary(api.AssignCard(options.cabinet - 1, options.slot - 1, &info),
                 "cannot change the card in " + where);
    // Read back so the report shows the card and ports as the library keeps them after AssignCard.
    tagSlotInfo after;
    CheckLibrary(api.ObtainCard(options.cabinet - 1, options.slot - 1, &after),
                 "cannot read " + where);
    // The library checks a configuration when it loads it and takes out what
    // it does not accept (a card the model does not know, ports that another
    // card already has): the written file is loaded again and must show the
    // configuration as it is now.
    const SystemView expected = ReadSystem(session, id);
    // The callback gets the written text. It compares the reloaded system with expected, which was
    // read from memory before saving, and throws with the first difference, such as "cabinet 1
    // slot 3: card 12, ports 8: tel 1-8 became empty".
    session.Save(options.file, nullptr, [&](const std::string& written) {
        session.LoadWritten(written, "cannot change the card in " + where, options.file);
        const SystemView loaded = ReadSystem(session, id);
        const std::string change = FirstChange(expected, loaded);
        if (!change.empty())
            throw ToolError("cannot change the card in " + where +
                            ": the library accepts the change but takes it back when the file "
                            "is loaded (" +
                            change + "); " + options.file + " left as it was");
    });
    // Before and after come from the in-memory reads, giving for example "cabinet 1 slot 3: card 0
    // -> 12 (ports 8: tel 1-8)".
    out << where << ": card " << before.nCardType << " -> " << after.nCardType << " (ports "
        << PortSummary(after.ports) << ")\n";
    return kExitOk;
}

} // namespace

const char* PortKindName(int kind) {
    // Any kind other than 0 and 1 is named "other", including numeric kinds such as 2.
    switch (kind) {
    case 0:
        return "tel";
    case 1:
        return "trunk";
    default:
        return "other";
    }
}

// "8: tel 1-8" from the ports' kinds and numbers (property 1).
std::string PortSummary(const std::vector<tagPortRecord>& ports) {
    // A run grows while the next port has the run's first kind and a number one above the port
    // before it. For example, tel 1, tel 2, tel 3, trunk 4, tel 6 gives "5: tel 1-3, trunk 4, tel
    // 6". With no ports, only the count "0" is returned.
    std::string out = std::to_string(ports.size());
    size_t i = 0;
    std::string groups;
    while (i < ports.size()) {
        size_t j = i;
        while (j + 1 < ports.size() && ports[j + 1].nProperty[3] == ports[i].nProperty[3] &&
               ports[j + 1].nProperty[1] == ports[j].nProperty[1] + 1)
            ++j;
        groups += (groups.empty() ? "" : ", ") + std::string(PortKindName(ports[i].nProperty[3])) +
                  " " + std::to_string(ports[i].nProperty[1]);
        if (j > i) groups += "-" + std::to_string(ports[j].nProperty[1]);
        i = j + 1;
    }
    return groups.empty() ? out : out + ": " + groups;
}

// Physical ids are counted across all specs, so {"tel:1-2", "trunk:5"} gives (1,1,0,0), (2,2,1,0)
// and (3,5,4,1). A numeric kind must be 0 to 65535 and every port number 1 to 65535. The first bad
// item throws, and no ports are returned.
std::vector<tagPortRecord> ParsePorts(const std::vector<std::string>& specs) {
    std::vector<tagPortRecord> out;
    for (const std::string& spec : specs) {
        const size_t colon = spec.find(':');
        if (colon == std::string::npos)
            throw ToolError("invalid ports \"" + spec + "\" (KIND:FIRST-LAST, such as tel:1-8)");
        const std::string kindText = Lower(spec.substr(0, colon));
        int kind = 0;
        if (kindText == "tel")
            kind = 0;
        else if (kindText == "trunk")
            kind = 1;
        else if (kindText == "other")
            kind = 3;
        else if (auto n = ParseInt(kindText); n && *n >= 0 && *n < 65536)
            kind = *n;
        else
            throw ToolError("invalid port kind \"" + kindText +
                            "\" (tel, trunk, other or a number)");
        // The numbers part of each spec is parsed on its own, so its ranges and comma lists follow
        // ParseNumberList.
        for (int number : ParseNumberList({spec.substr(colon + 1)}, "port number")) {
            if (number < 1 || number > 65535)
                throw ToolError("invalid port number " + std::to_string(number) + " (1 to 65535)");
            tagPortRecord port;
            port.nProperty[0] = static_cast<int>(out.size()) + 1;
            port.nProperty[1] = number;
            port.nProperty[2] = number - 1;
            port.nProperty[3] = kind;
            out.push_back(port);
        }
    }
    return out;
}

int RunConfig(const ConfigOptions& options, std::ostream& out) {
    // Only text and json are produced, and the data is read once below for either format.
    const Format format = ParseFormat(options.format);
    if (format == Format::Csv) throw ToolError("config: --format must be text or json");
    ApiSession session;
    session.Load(options.file);
    CPackageAPI& api = session.Api();
    std::vector<SystemView> systems;
    // The virtual slot list is fetched once per system, after that system is selected. The set
    // drops any entry whose six fields were already seen, and the vector keeps the entries in the
    // order they were first seen.
    std::set<std::tuple<int, int, int, int, int, int>> seen;
    std::vector<tagVirtualSlotInfo> virtualSlots;
    for (int id : SystemIds(session, options.system)) {
        systems.push_back(ReadSystem(session, id));
        std::vector<tagVirtualSlotInfo> list;
        CheckLibrary(api.GetVirtualSlotList(list), "cannot read the virtual slots");
        for (const tagVirtualSlotInfo& v : list)
            if (seen.insert({v.nSystemId, v.nVirtualSlot, v.nPhysicalSlot, v.nFourth, v.nCabinet,
                             v.nSlot})
                    .second)
                virtualSlots.push_back(v);
    }

    // JSON keeps the library's raw numbers: range pairs become two-element arrays, and port kinds
    // stay numbers rather than names.
    if (format == Format::Json) {
        json jsystems = json::array();
        for (const SystemView& sys : systems) {
            json cabinets = json::array();
            for (const CabinetView& cab : sys.cabinets) {
                json slots = json::array();
                for (const SlotView& slot : cab.slots) {
                    json ports = json::array();
                    for (const tagPortRecord& p : slot.info.ports)
                        ports.push_back({{"physical", p.nProperty[0]},
                                         {"number", p.nProperty[1]},
                                         {"index", p.nProperty[2]},
                                         {"kind", p.nProperty[3]}});
                    slots.push_back(
                        {{"slot", slot.slot}, {"card", slot.info.nCardType}, {"ports", ports}});
                }
                cabinets.push_back({{"cabinet", cab.cabinet},
                                    {"begin_slot", cab.beginSlot},
                                    {"basic_slots", {cab.basicBegin, cab.basicEnd}},
                                    {"optional_slots", {cab.optBegin, cab.optEnd}},
                                    {"slots", slots}});
            }
            jsystems.push_back({{"id", sys.id}, {"cabinets", cabinets}});
        }
        json vslots = json::array();
        for (const tagVirtualSlotInfo& v : virtualSlots)
            vslots.push_back({{"system", v.nSystemId},
                              {"virtual_slot", v.nVirtualSlot},
                              {"physical_slot", v.nPhysicalSlot},
                              {"kind", v.nFourth},
                              {"cabinet", v.nCabinet},
                              {"slot", v.nSlot}});
        out << json{{"file", options.file}, {"systems", jsystems}, {"virtual_slots", vslots}}.dump(
                   2)
            << "\n";
        return kExitOk;
    }

    // The system-wide range is derived from the begin slot: begin 8 with 8 slots shows "9-16".
    for (const SystemView& sys : systems) {
        out << "system " << sys.id << ": " << sys.cabinets.size()
            << (sys.cabinets.size() == 1 ? " cabinet" : " cabinets") << "\n";
        for (const CabinetView& cab : sys.cabinets) {
            out << "  cabinet " << cab.cabinet << ": " << cab.slots.size() << " slots"
                << " (system-wide "
                << Range(cab.beginSlot + 1, cab.beginSlot + static_cast<int>(cab.slots.size()))
                << ", basic " << Range(cab.basicBegin, cab.basicEnd) << ", optional "
                << Range(cab.optBegin, cab.optEnd) << ")\n";
            std::vector<std::vector<std::string>> rows{{"SLOT", "CARD", "PORTS"}};
            // With --ports each port gets its own row, numbered from 1 within its slot. A slot
            // with no ports still gets one blank row, so every slot appears in the table.
            if (options.ports)
                rows[0] = {"SLOT", "CARD", "PORT", "PHYSICAL", "NUMBER", "INDEX", "KIND"};
            for (const SlotView& slot : cab.slots) {
                const std::string card =
                    slot.info.nCardType ? std::to_string(slot.info.nCardType) : "-";
                if (!options.ports) {
                    rows.push_back({std::to_string(slot.slot), card,
                                    slot.info.nCardType ? PortSummary(slot.info.ports) : ""});
                    continue;
                }
                if (slot.info.ports.empty())
                    rows.push_back({std::to_string(slot.slot), card, "", "", "", "", ""});
                int n = 0;
                for (const tagPortRecord& p : slot.info.ports)
                    rows.push_back({std::to_string(slot.slot), card, std::to_string(++n),
                                    std::to_string(p.nProperty[0]), std::to_string(p.nProperty[1]),
                                    std::to_string(p.nProperty[2]), PortKindName(p.nProperty[3])});
            }
            WriteTable(out, rows, "    ");
        }
    }
    // Virtual slots are listed once for all the systems read, after the cabinets.
    out << "virtual slots: " << virtualSlots.size() << "\n";
    if (!virtualSlots.empty()) {
        std::vector<std::vector<std::string>> rows{
            {"SYSTEM", "VSLOT", "PHYSICAL", "KIND", "CABINET", "SLOT"}};
        for (const tagVirtualSlotInfo& v : virtualSlots)
            rows.push_back({std::to_string(v.nSystemId), std::to_string(v.nVirtualSlot),
                            std::to_string(v.nPhysicalSlot), std::to_string(v.nFourth),
                            std::to_string(v.nCabinet), std::to_string(v.nSlot)});
        WriteTable(out, rows, "  ");
    }
    return kExitOk;
}

int RunAssignCard(const CardOptions& options, std::ostream& out) {
    // Card types run from 1 to 255, since card 0 is what remove-card passes to empty a slot. Ports
    // are parsed before ChangeCard loads the file, so a bad port item fails before the file is
    // loaded.
    if (options.card < 1 || options.card > 255)
        throw ToolError("invalid card type " + std::to_string(options.card) +
                        " (1 to 255; remove-card empties a slot)");
    const std::vector<tagPortRecord> ports = ParsePorts(options.ports);
    return ChangeCard(options, options.card, ports, out);
}

int RunRemoveCard(const CardOptions& options, std::ostream& out) {
    // Passes card 0 and no ports. An already empty slot is reported, and the file is not saved.
    return ChangeCard(options, 0, {}, out);
}

} // namespace ktspkg
