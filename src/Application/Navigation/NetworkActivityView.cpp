#include "Application/Navigation/NetworkActivityView.h"

#include "Application/Helpers/LocalizedText.h"

#include <QGridLayout>
#include <QPainter>
#include <QProgressBar>
#include <QStyle>
#include <QToolButton>

namespace halvora::app {

NetworkActivityView::NetworkActivityView(QWidget* parent)
    : QWidget(parent)
    , m_progress(new QProgressBar(this))
    , m_closeButton(new QToolButton(this))
{
    setObjectName(QStringLiteral("networkActivityView"));
    m_progress->setObjectName(QStringLiteral("networkActivityProgress"));
    m_progress->setTextVisible(false);
    m_progress->setFixedWidth(160);
    m_progress->setRange(0, 1);
    m_progress->setAccessibleName(localizedText("macos_loading_accessibility"));
    m_closeButton->setObjectName(QStringLiteral("networkActivityCloseButton"));
    m_closeButton->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    m_closeButton->setAutoRaise(true);
    m_closeButton->setAccessibleName(localizedText("macos_close_button"));
    m_closeButton->setToolTip(localizedText("macos_close_button"));
    connect(m_closeButton, &QToolButton::clicked, this, &NetworkActivityView::closeClicked);

    auto* layout = new QGridLayout(this);
    layout->addWidget(m_closeButton, 0, 1, Qt::AlignRight | Qt::AlignTop);
    layout->addWidget(m_progress, 1, 0, 1, 2, Qt::AlignCenter);
    layout->setRowStretch(1, 1);
    layout->setColumnStretch(0, 1);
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

void NetworkActivityView::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 102));
}

} // namespace halvora::app
