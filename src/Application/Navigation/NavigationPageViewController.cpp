#include "Application/Navigation/NavigationPageViewController.h"

#include "Application/Navigation/BaseNavigationViewController.h"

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
