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
