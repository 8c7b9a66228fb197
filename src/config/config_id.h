#pragma once

#include "memory/data_id.h"

// The hardware configuration image of one system.
class CConfigID : public CDataID {
  public:
    CConfigID(const wchar_t* name, const wchar_t* identity) : CDataID(name, identity) {}
};

// Configuration images of several linked systems, keyed by system id.
class CBalticConfigID : public CConfigID {
  public:
    CBalticConfigID(const wchar_t* name, const wchar_t* identity) : CConfigID(name, identity) {}
};

// The virtual-slot records of the configuration.
class CVirtualSlotID : public CDataID {
  public:
    CVirtualSlotID(const wchar_t* name, const wchar_t* identity) : CDataID(name, identity) {}
};
