/*
 * Each colour is kept as an optional, so an invalid colour clears it, and each setter schedules a
 * repaint with update(). paintEvent draws only when there is a background, or a border colour with
 * a positive width; it builds one rounded path inset by half the border width, fills it, then
 * strokes it.
 */
#include "Application/Views/RoundView.h"

#include <QPainter>
#include <QPainterPath>

namespace halvora::app {

RoundView::RoundView(QWidget* parent)
    : QWidget(parent)
{
}

QColor RoundView::backgroundColor() const
{
    return m_backgroundColor.value_or(palette().color(QPalette::Window));
}

void RoundView::setBackgroundColor(const QColor& color)
{
    m_backgroundColor = color.isValid() ? std::optional<QColor>(color) : std::nullopt;
    update();
}

void RoundView::setCornerRadius(double radius)
{
    m_cornerRadius = radius;
    update();
}

void RoundView::setBorderWidth(double width)
{
    m_borderWidth = width;
    update();
}

QColor RoundView::borderColor() const
{
    return m_borderColor.value_or(QColor(Qt::transparent));
}

void RoundView::setBorderColor(const QColor& color)
{
    m_borderColor = color.isValid() ? std::optional<QColor>(color) : std::nullopt;
    update();
}

void RoundView::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    if (!m_backgroundColor && !(m_borderColor && m_borderWidth > 0)) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The border lies inside the bounds, as a layer's border does.
    const double inset = m_borderWidth / 2;
    const QRectF bounds = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    QPainterPath path;
    // The radius shrinks by the inset so the stroke's outer edge keeps the set radius: radius 8
    // with border 4 gives inset 2 and path radius 6, and the stroke reaches out to 8. A border
    // wider than twice the radius clamps to 0, which gives square corners.
    const double radius = std::max(0.0, m_cornerRadius - inset);
    path.addRoundedRect(bounds, radius, radius);
    if (m_backgroundColor) {
        painter.fillPath(path, *m_backgroundColor);
    }
    if (m_borderColor && m_borderWidth > 0) {
        painter.strokePath(path, QPen(*m_borderColor, m_borderWidth));
    }
}

} // namespace halvora::app
