#pragma once

#include "api/records.h"

#include <string>
#include <vector>

namespace ktspkg {

// Ports of a card given as KIND:FIRST-LAST items ("tel:1-8", "trunk:5",
// "other:1-2", or a kind number "3:1-4"; ranges and comma lists as in
// ParseNumberList). Each port number p becomes the record (position within
// the card from 1, p, p - 1, kind): physical id, port number, port index and
// kind (0 tel, 1 trunk, 3 other). Throws ToolError on a malformed item.
std::vector<tagPortRecord> ParsePorts(const std::vector<std::string>& specs);

// "tel", "trunk" or "other".
const char* PortKindName(int kind);

// "8: tel 1-8" (count, then runs of the same kind with consecutive numbers).
std::string PortSummary(const std::vector<tagPortRecord>& ports);

} // namespace ktspkg
