#pragma once
// Shows keyboard focus on the flat controls (flat push buttons, auto-raised tool buttons), which
// the desktop styles draw without any frame: while such a control has focus, a rounded frame in
// the palette's highlight colour is drawn over it, so it follows light and dark. Return and Enter
// press the focused control, as Space does. One per navigation frame, which watches each page and
// dialog it shows. Main queue.

#include <QObject>

class QWidget;

namespace halvora::app {

class FocusFrame final : public QObject {
    Q_OBJECT

public:
    explicit FocusFrame(QObject* parent = nullptr);

    // Watches every flat control inside the widget (the widget included); watching twice is harmless.
    void watch(QWidget* root);

    static bool isFlatControl(const QWidget* widget);
    // The frame around a focused control (or around the area of one, such as a list's row), in
    // the widget's palette. Called while the widget paints.
    static void paint(QWidget& widget);
    static void paint(QWidget& widget, const QRect& area);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace halvora::app
