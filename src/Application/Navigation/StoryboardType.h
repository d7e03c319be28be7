#pragma once
// The page storyboards of the bundle, by their raw values, and the storyboard names they stand for.
// Overlay dialogs come from the storyboard "Dialogs", which has no case here. Constant; any thread.

#include <optional>
#include <string_view>

namespace halvora::app {

enum class StoryboardType {
    main,
    registration,
    mainscreen,
};

// "main", "registration", "mainscreen".
std::string_view rawValue(StoryboardType type);
std::optional<StoryboardType> storyboardTypeFromRawValue(std::string_view raw);
// "Main", "Registration", "MainScreen".
std::string_view storyboardName(StoryboardType type);

inline constexpr std::string_view kDialogsStoryboard = "Dialogs";

} // namespace halvora::app
