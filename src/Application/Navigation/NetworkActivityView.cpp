#include "Application/Navigation/NetworkActivityView.h"

#include "Application/Helpers/LocalizedText.h"
#include "Application/Views/BaseViewBackgroundColor.h"
#include "Application/Views/GlyphRoom.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace halvora::app {

NetworkActivityView::NetworkActivityView(QWidget* parent)
    : QWidget(parent)
    , m_panel(new QFrame(this))
    , m_progress(new QProgressBar(m_panel))
    , m_label(new QLabel(m_panel))
    , m_closeButton(new QPushButton(m_panel))
{
    setObjectName(QStringLiteral("networkActivityView"));
    m_panel->setObjectName(QStringLiteral("networkActivityPanel"));
    m_panel->setFrameShape(QFrame::StyledPanel);
    m_progress->setObjectName(QStringLiteral("networkActivityProgress"));
    m_progress->setTextVisible(false);
    m_progress->setMinimumWidth(120);
    m_progress->setRange(0, 1);
    m_progress->setAccessibleName(localizedText("macos_loading_accessibility"));
    m_label->setObjectName(QStringLiteral("networkActivityLabel"));
    m_label->setText(localizedText("macos_loading_accessibility"));
    m_closeButton->setObjectName(QStringLiteral("networkActivityCloseButton"));
    m_closeButton->setText(localizedText("macos_close_button"));
    m_closeButton->setAccessibleName(localizedText("macos_close_button"));
    // Return presses it, as Space does.
    m_closeButton->setAutoDefault(true);
    m_closeButton->setMinimumSize(96, 32);
    connect(m_closeButton, &QPushButton::clicked, this, &NetworkActivityView::closeClicked);

    auto* row = new QHBoxLayout(m_panel);
    row->setContentsMargins(16, 10, 10, 10);
    row->setSpacing(12);
    row->addWidget(m_label);
    row->addWidget(m_progress, 1);
    row->addWidget(m_closeButton);
    GlyphRoom::give(*this);

    // The panel along the bottom edge, where pages keep no input.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 0, 24, 16);
    layout->addStretch(1);
    layout->addWidget(m_panel);
    applyPanelBackground();
}

void NetworkActivityView::setActive(bool active)
{
    // An empty range makes the bar indeterminate: Qt animates it only then.
    m_progress->setRange(0, active ? 0 : 1);
    setVisible(active);
    if (active) {
        raise();
        // Keyboard focus leaves the page below, which the overlay covers.
        m_closeButton->setFocus(Qt::OtherFocusReason);
    }
}

void NetworkActivityView::applyPanelBackground()
{
    QPalette colours = m_panel->palette();
    colours.setColor(QPalette::Window, baseViewBackgroundColor(palette()));
    m_panel->setPalette(colours);
    m_panel->setAutoFillBackground(true);
}

void NetworkActivityView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The panel's colour has a light and a dark value: follow the desktop when it switches.
    if (event->type() == QEvent::PaletteChange) {
        applyPanelBackground();
    }
}

void NetworkActivityView::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 102));
}

} // namespace halvora::app
