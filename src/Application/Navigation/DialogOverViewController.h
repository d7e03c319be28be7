#pragma once
// The base of the overlay dialogs (storyboard "Dialogs"): a widget laid over the whole frame. It
// paints a dimmed scrim; the subclass's .ui puts its panel on it. Esc, like the .ui's close control
// given to setCloseButton(), closes the frame's current dialog. Subclasses fill in the life-cycle
// hooks as pages do: viewDidLoad() at the first show, viewWillAppear() and viewDidAppear() at every
// show that is not the window coming back. Its labels get room for their glyphs at the first show,
// as a page's do. Main queue.

#include <QPointer>
#include <QVariant>
#include <QWidget>

class QAbstractButton;

namespace halvora::app {

class BaseNavigationViewController;

class DialogOverViewController : public QWidget {
    Q_OBJECT

public:
    explicit DialogOverViewController(QWidget* parent = nullptr);
    ~DialogOverViewController() override;

    BaseNavigationViewController* presentingController() const;
    void setPresentingController(BaseNavigationViewController* controller);
    const QVariant& data() const { return m_data; }
    void setData(QVariant data) { m_data = std::move(data); }

    QString identifier() const { return objectName(); }

    // The control that has the focus when the dialog appears; without one, the first control of
    // the dialog's tab order.
    void setInitialFocusWidget(QWidget* widget) { m_initialFocusWidget = widget; }
    void focusInitialControl();

public slots:
    // When presented, the frame closes its current dialog.
    virtual void onCloseClicked();

protected:
    virtual void viewDidLoad() { }
    virtual void viewWillAppear() { }
    virtual void viewDidAppear() { }
    // The base connects the control to onCloseClicked() and, when the dialog loads, gives it the
    // localised "Close".
    void setCloseButton(QAbstractButton* button);

    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<BaseNavigationViewController> m_presentingController;
    QVariant m_data;
    QPointer<QWidget> m_initialFocusWidget;
    QPointer<QAbstractButton> m_closeButton;
    bool m_loaded = false;
};

} // namespace halvora::app
