#pragma once
// The base of every page of the navigation frame. The frame sets the page's navigationController
// and data before it first shows the page. Subclasses are Foo.{h,cpp,ui} and fill in the life-cycle
// hooks: viewDidLoad() once, at the first show (the data is set by then), viewWillAppear() and
// viewDidAppear() at every show; the window coming back from being minimised is no new appearance.
// The base connects the page's back and help controls (setBackButton, setHelpButton) and names
// them; when the page loads, its labels get room for the glyphs that reach past their font's line
// (GlyphRoom). Main queue.

#include "Application/Navigation/StoryboardType.h"

#include <QPointer>
#include <QVariant>
#include <QWidget>

class QAbstractButton;

namespace halvora::app {

class BaseNavigationViewController;
class FramedActivationHost;

class NavigationPageViewController : public QWidget {
    Q_OBJECT
    // The activation steps reach the frame through their page's helpers.
    friend class FramedActivationHost;

public:
    explicit NavigationPageViewController(QWidget* parent = nullptr);
    ~NavigationPageViewController() override;

    BaseNavigationViewController* navigationController() const;
    void setNavigationController(BaseNavigationViewController* controller);
    const QVariant& data() const { return m_data; }
    void setData(QVariant data) { m_data = std::move(data); }

    // The storyboard identifier the page was made from (its object name).
    QString identifier() const { return objectName(); }

    // Return and Enter press the page's main button, wherever the focus is on the page (a focused
    // button presses itself).
    QAbstractButton* defaultButton() const;
    void setDefaultButton(QAbstractButton* button);
    // The control that has the focus when the page appears: its first input or its main button.
    // Without one, the first control of the page's tab order.
    void setInitialFocusWidget(QWidget* widget) { m_initialFocusWidget = widget; }
    // Called by the frame each time the page is shown, and when a dialog or the network-activity
    // overlay above it goes.
    void focusInitialControl();

public slots:
    // The frame, if set, goes back one page.
    virtual void onBackClicked();
    // The frame, if set, shows the help dialog.
    virtual void onShowHelp();

protected:
    // The life-cycle hooks; each does nothing here.
    virtual void viewDidLoad() { }
    virtual void viewWillAppear() { }
    virtual void viewDidAppear() { }
    // Runs viewDidLoad() unless it has run: for a slot that may come before the first show.
    void loadViewIfNeeded();

    // The base connects the control to onBackClicked() or onShowHelp() and, when the page loads,
    // gives it the localised "Back" or "Help" (a control that shows a picture keeps it and gets the
    // text as its accessible name and tool tip).
    enum class Look { text, picture };
    void setBackButton(QAbstractButton* button);
    void setHelpButton(QAbstractButton* button, Look look = Look::text);

    // The frame's steps, left out when the page is in no frame.
    void navigate(const QString& identifier, StoryboardType storyboard, const QVariant& data = {});
    void showNetworkActivity();
    void hideNetworkActivity();

    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPointer<BaseNavigationViewController> m_navigationController;
    QPointer<QAbstractButton> m_defaultButton;
    QPointer<QWidget> m_initialFocusWidget;
    QPointer<QAbstractButton> m_backButton;
    QPointer<QAbstractButton> m_helpButton;
    Look m_helpLook = Look::text;
    QVariant m_data;
    bool m_loaded = false;
};

} // namespace halvora::app
