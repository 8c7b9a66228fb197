/*
 * Test double for the default target: it keeps every value write and configuration hand-over in
 * order, answers key counts from its counts map and gives the model field as the model code.
 */
#pragma once

#include "lists/defaults.h"
#include "platform/error.h"
#include "platform/variant.h"

#include <array>
#include <map>
#include <string>
#include <vector>

// A default target that records every write and configuration hand-over and
// knows the key counts of the commands it is given.
class CRecordingTarget : public CDefaultTarget {
  public:
    struct Write {
        std::wstring prg;
        int k1, k2, k3;
        bool hasText;
        std::wstring text;
        bool hasValue;
        CVariant value;
    };
    struct Config {
        int cabinet, slot, id;
        std::vector<tagDefaultPort> ports;
    };

    // A null command name is stored as empty text. hasText and hasValue tell a null text or value
    // apart from an empty one, and the value is copied into the record.
    int SetDefaultValue(const wchar_t* prg, int k1, int k2, int k3, const wchar_t* text,
                        const CVariant* value) override {
        writes.push_back({prg ? prg : L"", k1, k2, k3, text != nullptr, text ? text : L"",
                          value != nullptr, value ? *value : CVariant()});
        return 1;
    }
    // An unknown command sets IDS_PKG_ARG_NO_PRG with the name and the incoming keys and returns
    // 0, leaving the keys unchanged; a known one overwrites all three.
    int GetPRGKeyRange(const wchar_t* prg, int& k1, int& k2, int& k3) const override {
        const auto it = counts.find(prg ? prg : L"");
        if (it == counts.end()) {
            CError::Instance()->SetErrorArgI(L"IDS_PKG_ARG_NO_PRG", prg, k1, k2, k3);
            return 0;
        }
        k1 = it->second[0];
        k2 = it->second[1];
        k3 = it->second[2];
        return 1;
    }
    int GetModelCode() const override { return model; }
    int SetDefaultConfig(int cabinet, int slot, int id,
                         const std::vector<tagDefaultPort>& ports) override {
        configs.push_back({cabinet, slot, id, ports});
        return 1;
    }

    // (k1, k2, k3) of every write, in order.
    std::vector<std::array<int, 3>> Keys() const {
        std::vector<std::array<int, 3>> keys;
        for (const Write& w : writes)
            keys.push_back({w.k1, w.k2, w.k3});
        return keys;
    }

    std::map<std::wstring, std::array<int, 3>> counts;
    // -1 until a test sets it.
    int model = -1;
    std::vector<Write> writes;
    std::vector<Config> configs;
};
