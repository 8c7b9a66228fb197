#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Hash of a command or element name for the lookup tables keyed by name.
// Names are short ("10-29"): an FNV-1a pass over their characters costs less
// than the general string hash. Transparent, so a table keyed by
// std::wstring is searched with a view of the caller's text, uncopied.
struct KtsNameHash {
    using is_transparent = void;
    size_t operator()(std::wstring_view name) const noexcept {
        uint64_t hash = 14695981039346656037ULL;
        for (wchar_t c : name) {
            hash ^= static_cast<uint32_t>(c);
            hash *= 1099511628211ULL;
        }
        return static_cast<size_t>(hash);
    }
};
