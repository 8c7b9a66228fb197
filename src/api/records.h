#pragma once

#include <string>
#include <vector>

// One port of a card as it crosses the API: the port's properties 0 to 3 and a
// fifth value that only the front end reads and writes.
struct tagPortRecord {
    int nProperty[4] = {0, 0, 0, 0};
    int nUser = 0;
};

// The card description of one slot: card type first, then fields only the
// front end uses, then the card's ports.
struct tagSlotInfo {
    int nCardType = 0;
    int nUser[4] = {0, 0, 0, 0};
    std::vector<tagPortRecord> ports;
};

// One virtual slot: system id, virtual slot number, physical slot number
// (counted from 1 over all cabinets of the system), a fourth value, cabinet
// number (from 1) and slot number within the cabinet (from 1).
struct tagVirtualSlotInfo {
    int nSystemId = 0;
    int nVirtualSlot = 0;
    int nPhysicalSlot = 0;
    int nFourth = 0;
    int nCabinet = 0;
    int nSlot = 0;
};

// One differing row of the "90-26" table: command number, the value in the
// database and the value in the connected system.
struct tagPRG9026Info {
    int nPRG = 0;
    int nDatabaseValue = 0;
    int nSystemValue = 0;
};
