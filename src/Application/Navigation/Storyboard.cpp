/*
 * Keeps one process-wide map from a storyboard name and identifier to a maker and a placeholder
 * flag. Registration writes the map. Instantiation looks up the pair, runs the maker and stamps
 * the identifier as the widget's object name, and the listings scan it.
 */
#include "Application/Navigation/Storyboard.h"

#include <map>
#include <string>
#include <utility>

namespace halvora::app {

namespace {

struct Entry {
    Storyboard::Maker maker;
    bool placeholder = false;
};

using Table = std::map<std::pair<std::string, QString>, Entry>;

// Made on first use, so registrations from any translation unit's static initialisation find it.
Table& table()
{
    static Table instance;
    return instance;
}

} // namespace

bool Storyboard::registerController(
    std::string_view storyboard, const QString& identifier, Maker maker, bool placeholder)
{
    auto key = std::make_pair(std::string(storyboard), identifier);
    auto found = table().find(key);
    // This skips only a placeholder arriving over a real maker. A real maker overwrites anything,
    // so of two real makers under one key the later registration wins.
    if (found != table().end() && placeholder && !found->second.placeholder) {
        return true;
    }
    table()[std::move(key)] = Entry { std::move(maker), placeholder };
    return true;
}

std::unique_ptr<QWidget> Storyboard::instantiateController(std::string_view storyboard, const QString& identifier)
{
    const auto found = table().find(std::make_pair(std::string(storyboard), identifier));
    // An entry whose maker is empty counts as unknown.
    if (found == table().end() || !found->second.maker) {
        return nullptr;
    }
    std::unique_ptr<QWidget> controller = found->second.maker();
    if (controller) {
        controller->setObjectName(identifier);
    }
    return controller;
}

std::unique_ptr<QWidget> Storyboard::instantiateController(StoryboardType type, const QString& identifier)
{
    return instantiateController(storyboardName(type), identifier);
}

QStringList Storyboard::identifiers(std::string_view storyboard)
{
    QStringList result;
    // A full scan of the map: an unknown storyboard name yields an empty list.
    for (const auto& [key, entry] : table()) {
        if (key.first == storyboard) {
            result.append(key.second);
        }
    }
    result.sort();
    return result;
}

bool Storyboard::isPlaceholder(std::string_view storyboard, const QString& identifier)
{
    const auto found = table().find(std::make_pair(std::string(storyboard), identifier));
    return found != table().end() && found->second.placeholder;
}

QStringList Storyboard::storyboardNames()
{
    return { QStringLiteral("Main"), QStringLiteral("Registration"), QStringLiteral("MainScreen"),
        QStringLiteral("Dialogs") };
}

} // namespace halvora::app
