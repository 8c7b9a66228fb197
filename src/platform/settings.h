#pragma once

#include <map>
#include <string>

// The machine settings that the original platform kept in the registry and in
// the profile (WIN.INI): entries of one text file, "settings.txt" in the
// application folder (KtsAppFolderNarrow()).
//
// File format (UTF-8):
// - one "key=value" entry per line; whitespace around key and value is
//   trimmed, a trailing '\r' is dropped;
// - lines whose first non-blank character is '#' are comments; blank lines
//   and lines without '=' or with an empty key are skipped; there are no
//   end-of-line comments (a '#' after '=' belongs to the value);
// - keys are compared ignoring ASCII case, as registry and profile names are;
//   when a key appears twice the last entry wins.
//
// Entries in use:
// - "ProtocolBackdoor": the registry string behind the ids (8032, 8039), see
//   HRegistryWrapper. A secret: it must never be written to any log.
// - "LogRequestData": the profile integer of section "Baltic" (the file has no
//   sections); read as CSettings::Instance()->GetInt("LogRequestData", 0).
class CSettings {
  public:
    static CSettings* Instance();
    static void Destroy();

    CSettings(const CSettings&) = delete;
    CSettings& operator=(const CSettings&) = delete;

    // Re-reads settings.txt from the current application folder. A missing
    // file leaves no entries. Non-zero when the file was read.
    int Reload();
    // Replaces the entries with those of the given file (tests, tools).
    int LoadFile(const std::string& path);

    // Non-zero when the key exists (an empty value counts as found); out gets
    // the value then and is left alone otherwise.
    int GetString(const std::wstring& key, std::wstring& out) const;
    // The value as a decimal int (optional sign); defaultValue when the key is
    // missing or its value is not entirely a number within the int range.
    int GetInt(const std::wstring& key, int defaultValue) const;

  private:
    CSettings();

    struct LessNoCase {
        bool operator()(const std::wstring& a, const std::wstring& b) const;
    };

    static CSettings* s_instance;
    std::map<std::wstring, std::wstring, LessNoCase> m_values;
};

// Registry roots. The settings file holds every root's values alike; the root
// is kept for the callers' sake.
enum HRegistryRoot { HRegistryCurrentUser = 1, HRegistryLocalMachine = 2 };

// Reads registry strings named by a pair of ids (registry key id, value id).
// Each known pair maps to one settings key:
//
//   key id | value id | settings key
//   -------+----------+--------------------
//     8032 |     8039 | "ProtocolBackdoor"
//
// Unknown pairs are never found.
class HRegistryWrapper {
  public:
    HRegistryWrapper(HRegistryRoot root, int access);

    // Non-zero when the pair is known and its settings key exists; out gets
    // the value then and is left alone otherwise.
    int GetStringValue(int keyId, int valueId, std::wstring& out) const;

    // The settings key of an id pair, or null for an unknown pair.
    static const wchar_t* SettingsKey(int keyId, int valueId);

    HRegistryRoot Root() const { return m_root; }
    int Access() const { return m_access; }

  private:
    HRegistryRoot m_root;
    int m_access;
};
