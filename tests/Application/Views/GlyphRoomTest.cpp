// The room labels get for their glyphs: a label laid out at its size hint keeps every glyph of the
// interface's letters whole in each size and weight of the desktop's font, one line or wrapped,
// also after its font changes; padding of its own counts as room, and a picture gets none.
#include "Application/Views/GlyphRoom.h"
#include "Support/EventLoop.h"
#include "Support/LabelGlyphs.h"

#include <QLabel>
#include <QPixmap>
#include <QWidget>

#include <gtest/gtest.h>

namespace halvora::app {
namespace {

using test::labelHoldsItsGlyphs;
using test::settle;

const QString kTallAndDeep = QStringLiteral("Ärger Écran Înapoi Șir Über ţară çà gjpqy");

TEST(GlyphRoomTest, LabelsAtTheirSizeHintHoldTheirGlyphsInEverySizeAndAfterAFontChange)
{
    QWidget window;
    auto* line = new QLabel(kTallAndDeep, &window);
    auto* wrapped = new QLabel(kTallAndDeep + QLatin1Char(' ') + kTallAndDeep, &window);
    wrapped->setWordWrap(true);
    for (QLabel* label : { line, wrapped }) {
        label->setAlignment(Qt::AlignCenter);
    }
    GlyphRoom::give(window);
    GlyphRoom::give(window); // once is enough; twice changes nothing
    window.show();

    // Each font reaches the labels as a font change, as the desktop's would.
    for (int points = 7; points <= 28; ++points) {
        for (const bool bold : { false, true }) {
            QFont font = window.font();
            font.setPointSize(points);
            font.setBold(bold);
            window.setFont(font);
            settle();
            // No room to spare, as a layout gives it: exactly as high as it asks to be.
            line->resize(line->sizeHint());
            wrapped->resize(line->width() * 2 / 3, wrapped->heightForWidth(line->width() * 2 / 3));
            for (const QLabel* label : { line, wrapped }) {
                EXPECT_TRUE(labelHoldsItsGlyphs(*label)) << points << (bold ? " bold" : "");
            }
        }
    }
    EXPECT_EQ(line->findChildren<GlyphRoom*>().size(), 1);
}

TEST(GlyphRoomTest, PaddingOfItsOwnCountsAndPicturesGetNone)
{
    QWidget window;
    window.setFont(QFont(window.font().family(), 9));
    auto* padded = new QLabel(kTallAndDeep, &window);
    padded->setMargin(8);
    padded->setContentsMargins(1, 0, 2, 0);
    auto* picture = new QLabel(&window);
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::red);
    picture->setPixmap(pixmap);
    GlyphRoom::give(window);

    EXPECT_EQ(padded->contentsMargins(), QMargins(1, 0, 2, 0)) << "the margin holds the glyphs";
    EXPECT_EQ(picture->contentsMargins(), QMargins());
    EXPECT_TRUE(picture->findChildren<GlyphRoom*>().isEmpty());
}

} // namespace
} // namespace halvora::app
