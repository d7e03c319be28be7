/*
 * Loads the colour pair once into a function-local static and picks light or dark for each
 * palette, falling back to the palette's window colour.
 */
#include "Application/Views/BaseViewBackgroundColor.h"

#include "Platform/Bundle/Bundle.h"

#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <optional>

namespace halvora::app {

namespace {

struct ColorPair {
    QColor light;
    QColor dark;
};

std::optional<ColorPair> readColorSet()
{
    const platform::Bundle bundle = platform::Bundle::main();
    const auto path = bundle.pathForResource("BaseViewBackgroundColor", "colorset", "Colors");
    if (!path) {
        return std::nullopt;
    }
    QFile file(QString::fromStdString(path->string()));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // Unparsable JSON gives an empty object; a missing key gives an empty string and so an invalid
    // colour.
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    ColorPair pair { QColor(object.value(QStringLiteral("light")).toString()),
        QColor(object.value(QStringLiteral("dark")).toString()) };
    // One bad value discards both, so light and dark never come from different sources.
    if (!pair.light.isValid() || !pair.dark.isValid()) {
        return std::nullopt;
    }
    return pair;
}

const std::optional<ColorPair>& colorSet()
{
    // Initialised once, on first use, as C++ guarantees for function-local statics even across
    // threads.
    static const std::optional<ColorPair> pair = readColorSet();
    return pair;
}

} // namespace

bool isDarkPalette(const QPalette& palette)
{
    // Lightness runs from 0 to 255; a window colour of #303030 has lightness 48 and counts as
    // dark.
    return palette.color(QPalette::Window).lightness() < 128;
}

QColor baseViewBackgroundColor(const QPalette& palette)
{
    const auto& pair = colorSet();
    if (!pair) {
        return palette.color(QPalette::Window);
    }
    return isDarkPalette(palette) ? pair->dark : pair->light;
}

QColor baseViewBackgroundColor()
{
    return baseViewBackgroundColor(QApplication::palette());
}

} // namespace halvora::app
