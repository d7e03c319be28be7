#pragma once
// Whether a label shows every glyph of its text whole. A label clips what it draws to its own
// rectangle, and in some fonts (DejaVu Sans) the marks of capitals such as "Ü", "É" or "Î" reach
// above the font's ascent, past a label laid out at its size hint. GUI thread.
//
//   EXPECT_TRUE(test::labelHoldsItsGlyphs(*label));

#include <QImage>
#include <QLabel>
#include <QMargins>
#include <QPalette>
#include <QPixmap>
#include <QString>

#include <gtest/gtest.h>

#include <algorithm>

namespace halvora::test {

// The text is drawn again by a twin of the label (its font, text, format, alignment, wrapping,
// margins and width) whose rectangle has room on every side: the twin lays the text out as the
// label does, word-wrapped or selectable lines included, and any ink in that room is ink the label
// cuts off. The failure says how many pixels go on each side.
inline testing::AssertionResult labelHoldsItsGlyphs(const QLabel& label)
{
    const int room = std::max(label.fontMetrics().height(), 8);
    QLabel twin;
    twin.setFont(label.font());
    twin.setTextFormat(label.textFormat());
    twin.setAlignment(label.alignment());
    twin.setWordWrap(label.wordWrap());
    twin.setMargin(label.margin());
    twin.setIndent(label.indent());
    twin.setTextInteractionFlags(label.textInteractionFlags());
    twin.setLayoutDirection(label.layoutDirection());
    twin.setText(label.text());
    QPalette inkOnWhite = label.palette();
    for (const QPalette::ColorRole role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText }) {
        inkOnWhite.setColor(role, Qt::black);
    }
    inkOnWhite.setColor(QPalette::Window, Qt::white);
    twin.setPalette(inkOnWhite);
    twin.setAutoFillBackground(true);
    twin.setContentsMargins(label.contentsMargins() + QMargins(room, room, room, room));
    twin.resize(label.size() + QSize(2 * room, 2 * room));

    const QImage image = twin.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const qreal scale = image.devicePixelRatio();
    // The label's own rectangle in the twin's image, in device pixels.
    const int left = qRound(room * scale);
    const int top = left;
    const int right = qRound((room + label.width()) * scale);
    const int bottom = qRound((room + label.height()) * scale);
    int cutAbove = 0;
    int cutBelow = 0;
    int cutLeft = 0;
    int cutRight = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qRed(line[x]) == 255 && qGreen(line[x]) == 255 && qBlue(line[x]) == 255) {
                continue;
            }
            cutAbove = std::max(cutAbove, top - y);
            cutBelow = std::max(cutBelow, y + 1 - bottom);
            cutLeft = std::max(cutLeft, left - x);
            cutRight = std::max(cutRight, x + 1 - right);
        }
    }
    if (cutAbove == 0 && cutBelow == 0 && cutLeft == 0 && cutRight == 0) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << label.objectName().toStdString() << " \"" << label.text().toStdString()
                                       << "\" (" << label.width() << "x" << label.height() << ", "
                                       << label.font().toString().toStdString()
                                       << ") cuts pixels off its glyphs: " << cutAbove << " above, " << cutBelow
                                       << " below, " << cutLeft << " left, " << cutRight << " right";
}

} // namespace halvora::test
