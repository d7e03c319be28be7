/*
 * Runs the window's page stack and its overlays. navigate() makes a page through the storyboards,
 * hides the old top and pushes the new page; the main screen instead clears the stack and becomes
 * its only entry. goBack() and resetToLoadingPage() pop or empty the stack, and the pages they
 * remove are hidden and deleted later. One dialog covering the whole frame and the
 * network-activity overlay sit above the container. While the overlay is up, the container and the
 * dialog are disabled, and the widget that had the focus is remembered so it can get it back. Help
 * requests posted through the notification center open the help dialog on the main thread.
 */
#include "Application/Navigation/BaseNavigationViewController.h"

#include "Application/Navigation/DialogOverViewController.h"
#include "Application/Navigation/NavigationPageViewController.h"
#include "Application/Navigation/NetworkActivityView.h"
#include "Application/Navigation/Storyboard.h"
#include "Application/Views/BaseViewBackgroundColor.h"
#include "Application/Views/FocusFrame.h"

#include <QApplication>

#include <QMetaObject>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>

namespace halvora::app {

namespace {

// Compared with page identifiers: the main screen is the stack root, and the language page may sit
// on top of it.
const QString kMainScreen = QStringLiteral("MainScreenViewController");
const QString kLanguagePage = QStringLiteral("RegistrationLanguageViewController");
const QString kLoadingPage = QStringLiteral("LoadingViewController");
// The notification name the constructor observes in order to open the help dialog.
constexpr std::string_view kShowHelpScreen = "com.corvane.onShowHelpScreen";

// Deleted once control is back in the event loop: the page may be running one of its own slots.
void release(NavigationPageViewController* page)
{
    if (page != nullptr) {
        page->hide();
        page->deleteLater();
    }
}

} // namespace

BaseNavigationViewController::BaseNavigationViewController(QWidget* parent)
    : QWidget(parent)
    , m_containerView(new QWidget(this))
    , m_networkActivityView(new NetworkActivityView(this))
    , m_focusFrame(new FocusFrame(this))
{
    setObjectName(QStringLiteral("BaseNavigationViewController"));
    m_containerView->setObjectName(QStringLiteral("containerView"));

    // The stack starts with the loading page, pushed from the constructor.
    navigate(kLoadingPage, StoryboardType::main);

    m_networkActivityView->hide();
    m_focusFrame->watch(m_networkActivityView);
    connect(m_networkActivityView, &NetworkActivityView::closeClicked, this,
        &BaseNavigationViewController::onNetworkActivityCloseClicked);

    // weakSelf becomes null once the frame is destroyed, so a notification that arrives later is
    // dropped.
    QPointer<BaseNavigationViewController> weakSelf(this);
    m_helpObservation = AppNotificationCenter::defaultCenter()->addObserver(std::string(kShowHelpScreen), [weakSelf] {
        // Observers run on the posting thread; the dialog is shown on the main queue.
        if (weakSelf) {
            // AutoConnection queues the call when the notification is posted from another thread,
            // and calls it directly when posted on the main thread.
            QMetaObject::invokeMethod(
                weakSelf.data(), &BaseNavigationViewController::onShowHelpScreen, Qt::AutoConnection);
        }
    });
    // Sizes the container, the pages and the overlays to the frame's current rect; resizeEvent
    // does this again on every resize.
    layoutOverlays();
}

BaseNavigationViewController::~BaseNavigationViewController() = default;

void BaseNavigationViewController::navigate(
    const QString& identifier, StoryboardType storyboard, const QVariant& pageData)
{
    // Only the main screen from the mainscreen storyboard counts. Navigating to it while it is
    // already on top does nothing, so the page already shown is kept.
    const bool isMainScreen = storyboard == StoryboardType::mainscreen && identifier == kMainScreen;
    if (NavigationPageViewController* top = topPage()) {
        if (isMainScreen && top->identifier() == kMainScreen) {
            return;
        }
        // The old top is only hidden; it stays in the stack for goBack(), unless the main-screen
        // branch below releases it.
        detach(top);
    }
    // The overlay belongs to the page that was on top: a new page is not busy.
    endNetworkActivity();

    std::unique_ptr<QWidget> made = Storyboard::instantiateController(storyboard, identifier);
    // If the widget made is not a page, the unique_ptr deletes it and nothing is pushed.
    auto* page = qobject_cast<NavigationPageViewController*>(made.get());
    if (page == nullptr) {
        return;
    }
    made.release(); // owned by the container from here on
    page->setNavigationController(this);
    page->setData(pageData);
    // attach() reparents the page into the container, so from here on Qt's parent tree owns it.
    attach(page);

    // The new main screen is attached first, then every earlier page is released, so the stack
    // ends with the main screen alone; [loading, language], for example, becomes [main screen].
    if (isMainScreen) {
        for (const QPointer<NavigationPageViewController>& earlier : m_listPageViewControllers) {
            release(earlier.data());
        }
        m_listPageViewControllers.clear();
    }
    m_listPageViewControllers.emplace_back(page);
}

void BaseNavigationViewController::goBack()
{
    // The bottom page is never popped: with one page, or none, goBack() does nothing.
    if (m_listPageViewControllers.size() <= 1) {
        return;
    }
    // The popped page is hidden and deleted later, so a page may call goBack() from one of its own
    // slots.
    release(m_listPageViewControllers.back().data());
    m_listPageViewControllers.pop_back();
    endNetworkActivity();
    if (NavigationPageViewController* top = topPage()) {
        // Shows and raises the page that was hidden when it was covered; it takes the focus only
        // if no dialog or overlay is up.
        attach(top);
    }
}

DialogOverViewController* BaseNavigationViewController::showDialog(
    const QString& identifier, const QVariant& dialogData)
{
    // Only one dialog exists at a time: the open one is hidden and deleted later before the new
    // one is made.
    closeDialog();
    std::unique_ptr<QWidget> made = Storyboard::instantiateController(kDialogsStoryboard, identifier);
    auto* dialog = qobject_cast<DialogOverViewController*>(made.get());
    if (dialog == nullptr) {
        return nullptr;
    }
    made.release(); // owned by the frame from here on
    dialog->setPresentingController(this);
    dialog->setData(dialogData);
    // Parented to the frame, not to the container, so the dialog covers the whole frame and stays
    // through page changes.
    dialog->setParent(this);
    dialog->setGeometry(rect());
    dialog->show();
    dialog->raise();
    // If the overlay is up, it is raised back above the new dialog and the dialog starts disabled,
    // matching what setUnderOverlayEnabled(false) does.
    if (!m_networkActivityView->isHidden()) {
        m_networkActivityView->raise();
        dialog->setEnabled(false);
    }
    m_focusFrame->watch(dialog);
    m_dialogOverViewController = dialog;
    // Under the overlay the focus is left alone; hideNetworkActivity() gives it back later.
    if (!m_networkActivityView->isVisible()) {
        focusTopmost();
    }
    // The dialog's minimum size now counts in minimumSizeHint().
    updateGeometry();
    return dialog;
}

void BaseNavigationViewController::closeDialog()
{
    if (m_dialogOverViewController) {
        DialogOverViewController* dialog = m_dialogOverViewController.data();
        // Cleared first, so that focusTopmost() below falls back to the top page.
        m_dialogOverViewController.clear();
        // Read before hide(), because hiding the dialog moves the focus out of it.
        const bool hadFocus = dialog->isAncestorOf(QApplication::focusWidget());
        dialog->hide();
        dialog->deleteLater(); // it may be closing itself from its own slot
        if (hadFocus && !m_networkActivityView->isVisible()) {
            focusTopmost();
        }
    }
}

void BaseNavigationViewController::resetToLoadingPage()
{
    // Every page, hidden ones included, is hidden and deleted later before the loading page is
    // pushed onto the empty stack.
    for (const QPointer<NavigationPageViewController>& page : m_listPageViewControllers) {
        release(page.data());
    }
    m_listPageViewControllers.clear();
    endNetworkActivity();
    navigate(kLoadingPage, StoryboardType::main);
}

bool BaseNavigationViewController::isMainScreenShown() const
{
    // pages() leaves out entries whose page has already been destroyed.
    const std::vector<NavigationPageViewController*> stack = pages();
    if (stack.empty()) {
        return false;
    }
    // The language page opened over the main screen still counts as the main screen: [main,
    // language] answers true, [loading, language] answers false.
    if (stack.back()->identifier() == kLanguagePage && stack.size() > 1) {
        return stack[stack.size() - 2]->identifier() == kMainScreen;
    }
    return stack.back()->identifier() == kMainScreen;
}

void BaseNavigationViewController::showNetworkActivity()
{
    // The focus is recorded only when the overlay first appears, and only if the focused widget is
    // inside the frame, so a second call does not overwrite it.
    if (m_networkActivityView->isHidden()) {
        QWidget* focused = QApplication::focusWidget();
        m_focusBeforeNetworkActivity = isAncestorOf(focused) ? focused : nullptr;
    }
    m_networkActivityView->setActive(true);
    // The page and the dialog under the overlay take neither focus, keys nor clicks meanwhile.
    setUnderOverlayEnabled(false);
}

void BaseNavigationViewController::hideNetworkActivity()
{
    if (m_networkActivityView->isHidden()) {
        return;
    }
    // Checked before the overlay is hidden, since hiding it moves the focus away.
    const bool hadFocus = m_networkActivityView->isAncestorOf(QApplication::focusWidget());
    setUnderOverlayEnabled(true);
    m_networkActivityView->setActive(false);
    // If the focus was not in the overlay, it stays where it is.
    if (!hadFocus) {
        return;
    }
    QWidget* before = m_focusBeforeNetworkActivity.data();
    // The remembered widget gets the focus back only if it still exists, is visible and is
    // enabled; otherwise the dialog or the top page takes it.
    if (before != nullptr && before->isVisible() && before->isEnabled()) {
        before->setFocus(Qt::OtherFocusReason);
    } else {
        focusTopmost();
    }
}

void BaseNavigationViewController::endNetworkActivity()
{
    // The page that comes next takes the focus as it appears.
    m_focusBeforeNetworkActivity.clear();
    setUnderOverlayEnabled(true);
    m_networkActivityView->setActive(false);
}

void BaseNavigationViewController::setUnderOverlayEnabled(bool enabled)
{
    m_containerView->setEnabled(enabled);
    if (m_dialogOverViewController) {
        m_dialogOverViewController->setEnabled(enabled);
    }
}

bool BaseNavigationViewController::isNetworkActivityShown() const
{
    return !m_networkActivityView->isHidden();
}

std::vector<NavigationPageViewController*> BaseNavigationViewController::pages() const
{
    std::vector<NavigationPageViewController*> result;
    for (const QPointer<NavigationPageViewController>& page : m_listPageViewControllers) {
        if (page) {
            result.push_back(page.data());
        }
    }
    return result;
}

NavigationPageViewController* BaseNavigationViewController::topPage() const
{
    // Searches from the end and skips destroyed entries, so the top is the last page still alive.
    for (auto it = m_listPageViewControllers.rbegin(); it != m_listPageViewControllers.rend(); ++it) {
        if (*it) {
            return it->data();
        }
    }
    return nullptr;
}

DialogOverViewController* BaseNavigationViewController::dialogOverViewController() const
{
    return m_dialogOverViewController.data();
}

void BaseNavigationViewController::onNetworkActivityCloseClicked()
{
    hideNetworkActivity();
}

void BaseNavigationViewController::onShowHelpScreen()
{
    showDialog(QStringLiteral("HelpViewController"));
}

QSize BaseNavigationViewController::minimumSizeHint() const
{
    QSize size(0, 0);
    if (NavigationPageViewController* top = topPage()) {
        // Both the top page's hint and its explicit minimum count: a hint of 400x300 and a minimum
        // of 500x200 give 500x300.
        size = size.expandedTo(top->minimumSizeHint()).expandedTo(top->minimumSize());
    }
    if (m_dialogOverViewController) {
        size = size.expandedTo(m_dialogOverViewController->minimumSizeHint());
    }
    return size;
}

QSize BaseNavigationViewController::sizeHint() const
{
    QSize size = minimumSizeHint();
    if (NavigationPageViewController* top = topPage()) {
        size = size.expandedTo(top->sizeHint());
    }
    return size;
}

void BaseNavigationViewController::paintEvent(QPaintEvent* event)
{
    // Painted, not set once: the colour follows the palette when the desktop turns dark or light.
    QPainter painter(this);
    painter.fillRect(rect(), baseViewBackgroundColor(palette()));
    QWidget::paintEvent(event);
}

void BaseNavigationViewController::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutOverlays();
}

void BaseNavigationViewController::attach(NavigationPageViewController* page)
{
    // Also used by goBack() for a page that is already a child of the container; reparenting to
    // the same parent keeps the page there.
    page->setParent(m_containerView);
    page->setGeometry(m_containerView->rect());
    page->show();
    page->raise();
    m_focusFrame->watch(page);
    updateGeometry();
    // Under an open dialog or the overlay, the focus stays where it is.
    if (!m_dialogOverViewController && !m_networkActivityView->isVisible()) {
        page->focusInitialControl();
    }
}

void BaseNavigationViewController::focusTopmost()
{
    if (m_dialogOverViewController) {
        DialogOverViewController* dialog = m_dialogOverViewController.data();
        // A dialog that already holds the focus keeps it on whichever control has it.
        if (!dialog->isAncestorOf(QApplication::focusWidget())) {
            dialog->focusInitialControl();
        }
    } else if (NavigationPageViewController* top = topPage()) {
        top->focusInitialControl();
    }
}

void BaseNavigationViewController::detach(NavigationPageViewController* page)
{
    // Hidden only: the page stays a child of the container and stays in the stack.
    page->hide();
}

void BaseNavigationViewController::layoutOverlays()
{
    // Pages fill the container, while the dialog and the overlay fill the whole frame. Hidden
    // pages are sized too, so they fit when goBack() shows them again.
    m_containerView->setGeometry(rect());
    if (NavigationPageViewController* top = topPage()) {
        top->setGeometry(m_containerView->rect());
    }
    for (NavigationPageViewController* page : pages()) {
        page->setGeometry(m_containerView->rect());
    }
    if (m_dialogOverViewController) {
        m_dialogOverViewController->setGeometry(rect());
    }
    m_networkActivityView->setGeometry(rect());
}

} // namespace halvora::app
