#pragma once
// The colour "BaseViewBackgroundColor" of the bundle: the background of the navigation frame and
// of the help dialog. Its light and dark values come from
// Contents/Resources/Colors/BaseViewBackgroundColor.colorset (JSON {"light": "#rrggbb", "dark": ...}),
// read once, thread-safely; each call picks the value for the palette given (dark when its window
// colour is dark). Without the resource the palette's own window colour serves, so a broken bundle
// still draws readable pages.

#include <QColor>
#include <QPalette>

namespace halvora::app {

QColor baseViewBackgroundColor(const QPalette& palette);
// With the application's palette.
QColor baseViewBackgroundColor();

bool isDarkPalette(const QPalette& palette);

} // namespace halvora::app
