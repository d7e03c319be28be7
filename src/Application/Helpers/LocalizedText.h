#pragma once
// String.localizedText: the interface text for a key. The downloaded translation table
// (CVBackendFunctions::shared().translationList()) when it is not empty and holds the key; else the
// main bundle's English base table (Contents/Resources/en.lproj/Localizable.strings); else the key
// itself. Pages look their texts up this way each time they fill a label. Main queue (the table
// belongs to it); the bundle's table is read once, thread-safely.

#include <QString>

#include <map>
#include <string>
#include <string_view>

namespace halvora::app {

QString localizedText(std::string_view key);

// The same lookup over a given translation table (the standard form passes the shared one's).
QString localizedText(std::string_view key, const std::map<std::string, std::string>& translationList);

// The main bundle's base table: the texts the application carries.
const std::map<std::string, std::string>& bundleLocalizedStrings();

} // namespace halvora::app
