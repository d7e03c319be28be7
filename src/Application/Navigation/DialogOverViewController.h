#pragma once
// The base of the overlay dialogs (storyboard "Dialogs"): a widget laid over the whole frame. It
// paints a dimmed scrim; the subclass's .ui puts its panel on it. Esc, like the .ui's close control
// connected to onCloseClicked(), closes the frame's current dialog. Main queue.

#include <QPointer>
#include <QVariant>
#include <QWidget>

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
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<BaseNavigationViewController> m_presentingController;
    QVariant m_data;
    QPointer<QWidget> m_initialFocusWidget;
};

} // namespace halvora::app
