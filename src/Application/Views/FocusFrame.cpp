/*
 * Draws a highlight-coloured rounded frame over chosen controls while they have focus, and lets
 * Return or Enter press flat buttons, all through one event filter that watch installs on each
 * control.
 */
#include "Application/Views/FocusFrame.h"

#include <QAbstractButton>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPen>
#include <QPushButton>
#include <QToolButton>

namespace halvora::app {

FocusFrame::FocusFrame(QObject* parent)
    : QObject(parent)
{
}

bool FocusFrame::isFlatControl(const QWidget* widget)
{
    if (const auto* push = qobject_cast<const QPushButton*>(widget)) {
        return push->isFlat();
    }
    if (const auto* tool = qobject_cast<const QToolButton*>(widget)) {
        return tool->autoRaise();
    }
    return false;
}

bool FocusFrame::needsFocusFrame(const QWidget* widget)
{
    // Every push button qualifies, flat or not; a tool button qualifies only when auto-raised.
    if (isFlatControl(widget) || qobject_cast<const QPushButton*>(widget) != nullptr) {
        return true;
    }
    const auto* field = qobject_cast<const QLineEdit*>(widget);
    return field != nullptr && !field->hasFrame();
}

void FocusFrame::watch(QWidget* root)
{
    if (root == nullptr) {
        return;
    }
    // Only widgets that exist now are covered; controls added later need another watch call.
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* widget : widgets) {
        if (needsFocusFrame(widget)) {
            // Removing first keeps a single installation when the same widget is watched again.
            widget->removeEventFilter(this);
            widget->installEventFilter(this);
        }
    }
}

void FocusFrame::paint(QWidget& widget)
{
    paint(widget, widget.rect());
}

void FocusFrame::paint(QWidget& widget, const QRect& area)
{
    QPainter painter(&widget);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(widget.palette().color(QPalette::Active, QPalette::Highlight));
    pen.setWidthF(2.0);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // A 2-pixel pen centred on a rectangle inset by 1 keeps the whole stroke inside the area.
    painter.drawRoundedRect(QRectF(area).adjusted(1.0, 1.0, -1.0, -1.0), 4.0, 4.0);
}

bool FocusFrame::eventFilter(QObject* watched, QEvent* event)
{
    auto* widget = qobject_cast<QWidget*>(watched);
    // Checked again, as a control may have stopped qualifying since watch, for instance a button
    // whose flat state changed.
    if (widget == nullptr || !needsFocusFrame(widget)) {
        return false;
    }
    switch (event->type()) {
    // The widget's own handler is reached through QObject, where event() is public, and returning
    // true keeps it from painting a second time without the frame.
    case QEvent::Paint: {
        if (!widget->hasFocus()) {
            return false;
        }
        // The control paints itself first; the frame goes on top, inside a button's own outline
        // (the default button's is already in the highlight colour).
        static_cast<QObject*>(widget)->event(event);
        const bool framedButton = qobject_cast<QPushButton*>(widget) != nullptr && !isFlatControl(widget);
        paint(*widget, framedButton ? widget->rect().adjusted(2, 2, -2, -2) : widget->rect());
        return true;
    }
    case QEvent::KeyPress: {
        if (!isFlatControl(widget)) {
            return false;
        }
        const int key = static_cast<QKeyEvent*>(event)->key();
        auto* button = qobject_cast<QAbstractButton*>(widget);
        // Only Return and Enter on an enabled button are taken; every other key reaches the button
        // as usual.
        if (button != nullptr && (key == Qt::Key_Return || key == Qt::Key_Enter) && button->isEnabled()) {
            button->animateClick();
            return true;
        }
        return false;
    }
    default:
        return false;
    }
}

} // namespace halvora::app
