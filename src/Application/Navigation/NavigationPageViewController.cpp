/*
 * Implements the page base. It keeps the frame and the page's special controls in QPointers, so a
 * deleted one reads as null and the frame calls are then skipped. The first show not raised by the
 * window system loads the page: it labels the back and help buttons, calls viewDidLoad() and then
 * GlyphRoom. Every such show then runs viewWillAppear() and viewDidAppear(). Return and Enter
 * reach the default button through keyPressEvent().
 */
#include "Application/Navigation/NavigationPageViewController.h"

#include "Application/Helpers/LocalizedText.h"
#include "Application/Navigation/BaseNavigationViewController.h"
#include "Application/Navigation/InitialFocus.h"
#include "Application/Views/GlyphRoom.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QShowEvent>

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
    // Qualified to reach the free function, which this member's name hides; a null preferred
    // widget, unset or deleted, makes it fall back to the tab order.
    app::focusInitialControl(*this, m_initialFocusWidget.data());
}

void NavigationPageViewController::setBackButton(QAbstractButton* button)
{
    m_backButton = button;
    // The label is applied later, in loadViewIfNeeded(), so a button set after the first show gets
    // no text from the base.
    connect(button, &QAbstractButton::clicked, this, &NavigationPageViewController::onBackClicked);
}

void NavigationPageViewController::setHelpButton(QAbstractButton* button, Look look)
{
    m_helpButton = button;
    m_helpLook = look;
    connect(button, &QAbstractButton::clicked, this, &NavigationPageViewController::onShowHelp);
}

void NavigationPageViewController::loadViewIfNeeded()
{
    if (m_loaded) {
        return;
    }
    // Set before viewDidLoad(), so a hook that calls loadViewIfNeeded() again returns at once.
    m_loaded = true;
    if (m_backButton) {
        m_backButton->setText(localizedText("macos_back_button"));
    }
    if (m_helpButton && m_helpLook == Look::text) {
        m_helpButton->setText(localizedText("macos_help_button"));
    } else if (m_helpButton) {
        // Read by name, not as the "?" or the picture it shows.
        m_helpButton->setAccessibleName(localizedText("macos_help_button"));
        m_helpButton->setToolTip(localizedText("macos_help_button"));
    }
    viewDidLoad();
    // After the page's own set-up, which may give a label a picture.
    GlyphRoom::give(*this);
}

void NavigationPageViewController::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The window coming back from being minimised is no new appearance of the page.
    if (event->spontaneous()) {
        return;
    }
    // Loading comes first, so viewWillAppear() can rely on what viewDidLoad() set up.
    loadViewIfNeeded();
    viewWillAppear();
    viewDidAppear();
}

void NavigationPageViewController::navigate(const QString& identifier, StoryboardType storyboard, const QVariant& data)
{
    if (m_navigationController) {
        m_navigationController->navigate(identifier, storyboard, data);
    }
}

void NavigationPageViewController::showNetworkActivity()
{
    if (m_navigationController) {
        m_navigationController->showNetworkActivity();
    }
}

void NavigationPageViewController::hideNetworkActivity()
{
    if (m_navigationController) {
        m_navigationController->hideNetworkActivity();
    }
}

void NavigationPageViewController::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // isVisibleTo(this) ignores whether the page itself is shown. A hidden or disabled default
    // button leaves the key to QWidget's handling.
    if (enter && m_defaultButton && m_defaultButton->isVisibleTo(this) && m_defaultButton->isEnabled()) {
        // Shows the press briefly, then emits clicked, as a mouse click would.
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
