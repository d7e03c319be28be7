#pragma once
// Kept for callers that still name the earlier preferences type; it holds nothing and does nothing
// (stateless, any thread).

namespace halvora {

class LegacyPreferences {
public:
    LegacyPreferences() = default;
};

} // namespace halvora
