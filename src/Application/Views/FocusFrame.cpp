#include "Application/Views/FocusFrame.h"

#include <QAbstractButton>
#include <QEvent>
#include <QKeyEvent>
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

void FocusFrame::watch(QWidget* root)
{
    if (root == nullptr) {
        return;
    }
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* widget : widgets) {
        if (isFlatControl(widget)) {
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
    painter.drawRoundedRect(QRectF(area).adjusted(1.0, 1.0, -1.0, -1.0), 4.0, 4.0);
}

bool FocusFrame::eventFilter(QObject* watched, QEvent* event)
{
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr || !isFlatControl(widget)) {
        return false;
    }
    switch (event->type()) {
    case QEvent::Paint:
        if (!widget->hasFocus()) {
            return false;
        }
        // The control paints itself first; the frame goes on top.
        static_cast<QObject*>(widget)->event(event);
        paint(*widget);
        return true;
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent*>(event)->key();
        auto* button = qobject_cast<QAbstractButton*>(widget);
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
