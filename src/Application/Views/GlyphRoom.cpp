#include "Application/Views/GlyphRoom.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QPixmap>

#include <algorithm>

namespace halvora::app {
namespace {

// The letters of the interface's languages (English, German, French, Romanian) that reach highest
// and lowest: capitals with a mark above, letters with a mark below, and the usual descenders.
const QString& tallestLetters()
{
    static const QString letters = QStringLiteral("ÀÂÄÇÉÈÊËÎÏÔÖÙÛÜŸĂȘȚçșțgjpqy");
    return letters;
}

} // namespace

GlyphRoom::GlyphRoom(QLabel& label)
    : QObject(&label)
    , m_label(label)
    , m_ownMargins(label.contentsMargins())
{
    setObjectName(QStringLiteral("glyphRoom"));
    label.installEventFilter(this);
    fit();
}

void GlyphRoom::give(QWidget& root)
{
    QList<QLabel*> labels = root.findChildren<QLabel*>();
    if (auto* label = qobject_cast<QLabel*>(&root)) {
        labels.prepend(label);
    }
    for (QLabel* label : labels) {
        const bool picture = !label->pixmap().isNull() || label->movie() != nullptr;
        if (!picture && label->findChild<GlyphRoom*>(QString(), Qt::FindDirectChildrenOnly) == nullptr) {
            new GlyphRoom(*label); // owned by the label
        }
    }
}

void GlyphRoom::fit()
{
    const QFontMetrics metrics(m_label.font(), &m_label);
    // The letters' extent with the baseline at 0, where a line holds the rows from -ascent to
    // descent - 1.
    const QRect glyphs = metrics.boundingRect(tallestLetters());
    const int above = -metrics.ascent() - glyphs.top();
    const int below = glyphs.bottom() + 1 - metrics.descent();
    QMargins margins = m_ownMargins;
    margins.setTop(std::max(m_ownMargins.top(), above - m_label.margin()));
    margins.setBottom(std::max(m_ownMargins.bottom(), below - m_label.margin()));
    if (margins != m_label.contentsMargins()) {
        m_label.setContentsMargins(margins);
    }
}

bool GlyphRoom::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &m_label && event->type() == QEvent::FontChange) {
        fit();
    }
    return QObject::eventFilter(watched, event);
}

} // namespace halvora::app
