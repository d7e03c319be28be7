#include "Application/Navigation/DialogOverViewController.h"

#include "Application/Navigation/BaseNavigationViewController.h"

#include <QKeySequence>
#include <QPainter>
#include <QShortcut>

namespace halvora::app {

DialogOverViewController::DialogOverViewController(QWidget* parent)
    : QWidget(parent)
{
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, &DialogOverViewController::onCloseClicked);
}

DialogOverViewController::~DialogOverViewController() = default;

BaseNavigationViewController* DialogOverViewController::presentingController() const
{
    return m_presentingController.data();
}

void DialogOverViewController::setPresentingController(BaseNavigationViewController* controller)
{
    m_presentingController = controller;
}

void DialogOverViewController::focusInitialControl()
{
    if (m_initialFocusWidget && m_initialFocusWidget->isVisibleTo(this) && m_initialFocusWidget->isEnabled()) {
        m_initialFocusWidget->setFocus(Qt::OtherFocusReason);
        return;
    }
    for (QWidget* next = nextInFocusChain(); next != nullptr && next != this; next = next->nextInFocusChain()) {
        if (isAncestorOf(next) && next->isVisibleTo(this) && next->isEnabled()
            && (next->focusPolicy() & Qt::TabFocus) == Qt::TabFocus) {
            next->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

void DialogOverViewController::onCloseClicked()
{
    if (m_presentingController) {
        m_presentingController->closeDialog();
    }
}

void DialogOverViewController::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 102));
}

} // namespace halvora::app
