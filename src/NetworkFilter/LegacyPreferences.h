#pragma once
// Kept for callers that still name the earlier preferences type; it holds nothing and does nothing.

namespace halvora {

class LegacyPreferences {
public:
    LegacyPreferences() = default;
};

} // namespace halvora
