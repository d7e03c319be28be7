#pragma once
// What the warning page shows and does for its type: the description, the action label (or none:
// the label is removed) and what its button does. A plain value; any thread.

#include "Application/Activation/WarningViewControllerType.h"

#include <optional>
#include <string>

namespace halvora::app {

struct WarningPresentation {
    // An interface key to look up, or a text shown as it stands.
    struct Text {
        std::string value;
        bool isKey = true;
        bool operator==(const Text&) const = default;
    };
    enum class Action {
        activateNetworkExtension,
        printSetActionType, // prints "set action type"
    };

    Text description;
    std::optional<Text> actionLabel;
    Action action = Action::printSetActionType;

    // A page without a type shows placeholders.
    static WarningPresentation forType(std::optional<WarningViewControllerType> type);

    bool operator==(const WarningPresentation&) const = default;
};

} // namespace halvora::app
