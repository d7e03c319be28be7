#pragma once
// The navigation frame: the content of the main window. Keeps the page stack (top last; only the top
// page is shown in the container, the others stay hidden children of it), lays one overlay dialog
// over the frame on request, and covers everything with the dimmed network-activity overlay while a
// backend request runs. Pages and dialogs are made by identifier through the storyboards.
//
// Qt's parent tree owns pages and dialogs; pages that leave the stack are deleted later, so that a
// page may pop itself from its own slot. Main queue only.

#include "Application/Navigation/StoryboardType.h"

#include "ServerApi/AppNotificationCenter.h"

#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <vector>

namespace halvora::app {

class DialogOverViewController;
class FocusFrame;
class NavigationPageViewController;
class NetworkActivityView;

class BaseNavigationViewController : public QWidget {
    Q_OBJECT

public:
    explicit BaseNavigationViewController(QWidget* parent = nullptr);
    ~BaseNavigationViewController() override;

    // Shows the page; the main screen replaces the stack, any other page is pushed.
    void navigate(const QString& identifier, StoryboardType storyboard, const QVariant& data = {});
    void goBack();
    // Closes any open dialog, then shows the dialog; answers it, or nothing when the identifier
    // does not make a dialog.
    DialogOverViewController* showDialog(const QString& identifier, const QVariant& data = {});
    // Removes the dialog shown, if any.
    void closeDialog();
    // Empties the stack and shows the loading page; an open dialog stays open.
    void resetToLoadingPage();
    virtual bool isMainScreenShown() const;

    void showNetworkActivity();
    void hideNetworkActivity();
    bool isNetworkActivityShown() const;

    // The page stack, bottom first.
    std::vector<NavigationPageViewController*> pages() const;
    NavigationPageViewController* topPage() const;
    DialogOverViewController* dialogOverViewController() const;
    QWidget* containerView() const { return m_containerView; }

public slots:
    void onNetworkActivityCloseClicked();
    void onShowHelpScreen();

    // The top page's and the dialog's, so that the window never clips them.
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void attach(NavigationPageViewController* page);
    void detach(NavigationPageViewController* page);
    void layoutOverlays();
    // The focus goes to the dialog's first control, else the top page's.
    void focusTopmost();
    // The top page leaves: its overlay goes with it.
    void endNetworkActivity();
    void setUnderOverlayEnabled(bool enabled);

    QWidget* m_containerView = nullptr;
    NetworkActivityView* m_networkActivityView = nullptr;
    FocusFrame* m_focusFrame = nullptr;
    // What had the focus when the network-activity overlay came; it gets it back when it goes.
    QPointer<QWidget> m_focusBeforeNetworkActivity;
    std::vector<QPointer<NavigationPageViewController>> m_listPageViewControllers;
    QPointer<DialogOverViewController> m_dialogOverViewController;
    AppNotificationCenter::Observation m_helpObservation;
};

} // namespace halvora::app
