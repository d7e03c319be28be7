/*
 * Maps a warning type to its description, its optional action label and its action. A missing type
 * yields literal placeholder texts, shown as they stand and never looked up.
 */
#include "Application/Activation/WarningPresentation.h"

namespace halvora::app {

WarningPresentation WarningPresentation::forType(std::optional<WarningViewControllerType> type)
{
    if (!type) {
        return { { "Set view type before presenting", false }, Text { "Action Button", false },
            Action::printSetActionType };
    }
    switch (*type) {
    case WarningViewControllerType::deactivatedServices:
        return { { "macos_warning_activate_services_description_label", true },
            Text { "macos_warning_activate_services_action_button", true }, Action::activateNetworkExtension };
    case WarningViewControllerType::installApp:
        return { { "macos_warning_install_app_description_label", true }, std::nullopt, Action::printSetActionType };
    }
    // Reached only by a value outside the listed cases, for example one cast from an unknown raw
    // number; such a value gets the placeholders.
    return forType(std::nullopt);
}

} // namespace halvora::app
