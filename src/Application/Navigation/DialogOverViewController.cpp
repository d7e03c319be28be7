/*
 * Implements the base of the overlay dialogs. An Escape shortcut and an optional close button both
 * call onCloseClicked(), which asks the presenting frame to close its current dialog. showEvent()
 * runs viewDidLoad() once, then viewWillAppear() and viewDidAppear() on each show that the
 * application itself causes. paintEvent() draws the dimmed scrim over the frame.
 */
#include "Application/Navigation/DialogOverViewController.h"

#include "Application/Helpers/LocalizedText.h"
#include "Application/Navigation/BaseNavigationViewController.h"
#include "Application/Navigation/InitialFocus.h"
#include "Application/Views/GlyphRoom.h"

#include <QAbstractButton>
#include <QShowEvent>

#include <QKeySequence>
#include <QPainter>
#include <QShortcut>

namespace halvora::app {

DialogOverViewController::DialogOverViewController(QWidget* parent)
    : QWidget(parent)
{
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // With WidgetWithChildrenShortcut, Escape fires only while the focus is inside the dialog, so
    // pressing Escape elsewhere in the window does not close it.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, &DialogOverViewController::onCloseClicked);
}

DialogOverViewController::~DialogOverViewController() = default;

BaseNavigationViewController* DialogOverViewController::presentingController() const
{
    return m_presentingController.data();
}

void DialogOverViewController::setPresentingController(BaseNavigationViewController* controller)
{
    m_presentingController = controller;
}

void DialogOverViewController::focusInitialControl()
{
    app::focusInitialControl(*this, m_initialFocusWidget.data());
}

void DialogOverViewController::setCloseButton(QAbstractButton* button)
{
    m_closeButton = button;
    connect(button, &QAbstractButton::clicked, this, &DialogOverViewController::onCloseClicked);
}

void DialogOverViewController::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous shows come from the window system, such as the window being restored, and do not
    // rerun the hooks.
    if (event->spontaneous()) {
        return;
    }
    if (!m_loaded) {
        m_loaded = true;
        if (m_closeButton) {
            m_closeButton->setText(localizedText("macos_close_button"));
        }
        viewDidLoad();
        // Runs once, after the subclass's viewDidLoad() has set up its labels.
        GlyphRoom::give(*this);
    }
    viewWillAppear();
    viewDidAppear();
}

void DialogOverViewController::onCloseClicked()
{
    // A dialog that was never presented has no frame, so closing it does nothing.
    if (m_presentingController) {
        m_presentingController->closeDialog();
    }
}

void DialogOverViewController::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    QPainter painter(this);
    // An alpha of 102 out of 255 is black at about 40 percent, painted after the base widget's own
    // paint.
    painter.fillRect(rect(), QColor(0, 0, 0, 102));
}

} // namespace halvora::app
