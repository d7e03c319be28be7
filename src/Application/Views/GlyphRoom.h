#pragma once
// Room inside a label for the glyphs that reach past its font's line: in DejaVu Sans (Debian's
// default) the marks of capitals such as "Ü", "É" or "Î" stand above the font's ascent and the
// comma of "ș" below its descent, while a label laid out at its size hint is one line high and clips
// what it draws to its own rectangle. The room is what the letters of the interface's languages need
// in the label's font, whatever text the label shows now (the texts come with the translations), so
// a font that needs none leaves the label as it was. It lies in the label's top and bottom contents
// margins; padding the label has of its own (contents margins, its margin) counts towards it. It
// follows the font when that changes (the desktop's font). Labels that show a picture get none.
// Main queue.

#include <QMargins>
#include <QObject>

class QEvent;
class QLabel;
class QWidget;

namespace halvora::app {

class GlyphRoom final : public QObject {
    Q_OBJECT

public:
    // Every label inside the widget (the widget included) gets its room; giving twice is harmless.
    static void give(QWidget& root);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit GlyphRoom(QLabel& label);
    void fit();

    QLabel& m_label; // the parent, which owns this
    const QMargins m_ownMargins; // the label's contents margins before it had room
};

} // namespace halvora::app
