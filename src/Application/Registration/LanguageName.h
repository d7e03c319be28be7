#pragma once
// Language names for the language page: each language named in its own language, from ICU's
// locale data, capitalised word by word. Pure functions; any thread.

#include <QString>

#include <optional>
#include <string>

namespace halvora::app {

// The name of the language code in a locale made from the same code ("de" gives "Deutsch");
// absent when ICU has no name for it.
std::optional<QString> languageNameInItself(const std::string& code);

// Each word begins with an upper-case letter and goes on in lower case.
QString capitalisedWords(const QString& text);

} // namespace halvora::app
