#include "Application/Navigation/NavigationPageViewController.h"

#include "Application/Navigation/BaseNavigationViewController.h"

#include <QAbstractButton>
#include <QKeyEvent>

namespace halvora::app {

NavigationPageViewController::NavigationPageViewController(QWidget* parent)
    : QWidget(parent)
{
}

NavigationPageViewController::~NavigationPageViewController() = default;

BaseNavigationViewController* NavigationPageViewController::navigationController() const
{
    return m_navigationController.data();
}

void NavigationPageViewController::setNavigationController(BaseNavigationViewController* controller)
{
    m_navigationController = controller;
}

QAbstractButton* NavigationPageViewController::defaultButton() const
{
    return m_defaultButton.data();
}

void NavigationPageViewController::setDefaultButton(QAbstractButton* button)
{
    m_defaultButton = button;
}

void NavigationPageViewController::focusInitialControl()
{
    if (m_initialFocusWidget && m_initialFocusWidget->isVisibleTo(this) && m_initialFocusWidget->isEnabled()) {
        m_initialFocusWidget->setFocus(Qt::OtherFocusReason);
        return;
    }
    // The page's tab order: the first control after the page that lies inside it.
    for (QWidget* next = nextInFocusChain(); next != nullptr && next != this; next = next->nextInFocusChain()) {
        if (isAncestorOf(next) && next->isVisibleTo(this) && next->isEnabled()
            && (next->focusPolicy() & Qt::TabFocus) == Qt::TabFocus) {
            next->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

void NavigationPageViewController::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && m_defaultButton && m_defaultButton->isVisibleTo(this) && m_defaultButton->isEnabled()) {
        m_defaultButton->animateClick();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void NavigationPageViewController::onBackClicked()
{
    if (m_navigationController) {
        m_navigationController->goBack();
    }
}

void NavigationPageViewController::onShowHelp()
{
    if (m_navigationController) {
        m_navigationController->showDialog(QStringLiteral("HelpViewController"));
    }
}

} // namespace halvora::app
