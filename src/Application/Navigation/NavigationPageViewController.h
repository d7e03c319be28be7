#pragma once
// The base of every page of the navigation frame. The frame sets the page's navigationController
// and data before it first shows the page. Subclasses are Foo.{h,cpp,ui}; their .ui connects the
// back and help controls to onBackClicked() and onShowHelp(). Main queue.

#include <QPointer>
#include <QVariant>
#include <QWidget>

class QAbstractButton;

namespace halvora::app {

class BaseNavigationViewController;

class NavigationPageViewController : public QWidget {
    Q_OBJECT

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
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPointer<BaseNavigationViewController> m_navigationController;
    QPointer<QAbstractButton> m_defaultButton;
    QPointer<QWidget> m_initialFocusWidget;
    QVariant m_data;
};

} // namespace halvora::app
