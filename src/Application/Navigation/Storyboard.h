#pragma once
// A storyboard: the factory that makes a page or dialog of the bundle by its identifier. Each page
// registers its own identifier from its own .cpp with HALVORA_STORYBOARD_CONTROLLER, so adding a
// page adds files and edits none. A maker may be registered as a placeholder (a stand-in for a page
// not built yet); a real controller registered under the same identifier replaces it, whatever the
// order of registration.
//
// The table is filled during static initialisation (before main) and only read afterwards; reads
// take no lock. The application's objects are linked whole (an object library), so no
// registration is dropped by the linker.

#include "Application/Navigation/StoryboardType.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <string_view>

namespace halvora::app {

class Storyboard final {
public:
    using Maker = std::function<std::unique_ptr<QWidget>()>;

    Storyboard() = delete;

    // Adds a maker under (storyboard, identifier). A placeholder never replaces a real maker; a
    // real maker replaces a placeholder. Returns true, so that it can initialise a static.
    static bool registerController(
        std::string_view storyboard, const QString& identifier, Maker maker, bool placeholder = false);

    // A new controller of that identifier, its object name set to the identifier; nothing for an
    // unknown identifier.
    static std::unique_ptr<QWidget> instantiateController(std::string_view storyboard, const QString& identifier);
    static std::unique_ptr<QWidget> instantiateController(StoryboardType type, const QString& identifier);

    // Every identifier of the storyboard, sorted; and whether one is (still) a placeholder.
    static QStringList identifiers(std::string_view storyboard);
    static bool isPlaceholder(std::string_view storyboard, const QString& identifier);
    // "Main", "Registration", "MainScreen", "Dialogs".
    static QStringList storyboardNames();
};

} // namespace halvora::app

// Registers Class (default-constructible) under Identifier in the storyboard named StoryboardName
// ("Main", "Registration", "MainScreen" or "Dialogs"). Use once per page, at global scope, in the
// page's .cpp: HALVORA_STORYBOARD_CONTROLLER("Registration", "RegistrationWelcomeViewController",
// halvora::app::RegistrationWelcomeViewController)
#define HALVORA_STORYBOARD_CONCAT_(a, b) a##b
#define HALVORA_STORYBOARD_NAME_(line) HALVORA_STORYBOARD_CONCAT_(kStoryboardRegistration, line)
#define HALVORA_STORYBOARD_CONTROLLER(StoryboardName, Identifier, Class)                                               \
    namespace {                                                                                                        \
    [[maybe_unused]] const bool HALVORA_STORYBOARD_NAME_(__LINE__) = ::halvora::app::Storyboard::registerController(   \
        StoryboardName, QStringLiteral(Identifier), [] { return std::make_unique<Class>(); });                         \
    }
