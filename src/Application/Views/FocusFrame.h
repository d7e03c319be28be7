#pragma once
// Shows keyboard focus on the controls that the desktop styles draw without any sign of it: flat
// push buttons and auto-raised tool buttons, push buttons (Fusion draws a focused push button, even
// the default one, as an unfocused one) and text fields without a frame. While such a control has
// focus, a rounded frame in the palette's highlight colour is drawn over it (inside a button's own
// outline), so it follows light and dark. Return and Enter press a focused flat control, as Space
// does. One per navigation frame, which watches each page and dialog it shows. Main queue.

#include <QObject>

class QWidget;

namespace halvora::app {

class FocusFrame final : public QObject {
    Q_OBJECT

public:
    explicit FocusFrame(QObject* parent = nullptr);

    // Watches every such control inside the widget (the widget included); watching twice is harmless.
    void watch(QWidget* root);

    static bool isFlatControl(const QWidget* widget);
    // The controls that get the frame: the flat ones, push buttons and frameless text fields.
    static bool needsFocusFrame(const QWidget* widget);
    // The frame around a focused control (or around the area of one, such as a list's row), in
    // the widget's palette. Called while the widget paints.
    static void paint(QWidget& widget);
    static void paint(QWidget& widget, const QRect& area);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace halvora::app
