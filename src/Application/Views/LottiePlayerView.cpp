/*
 * Plays an rlottie animation between two markers on a QTimer. tick advances one frame per
 * interval, renderCurrentFrame draws that frame into a cached image at device resolution, and
 * paintEvent copies the image. Hiding stops the timer; with pauseAndRestore, showing resumes from
 * the frame it stopped on.
 */
#include "Application/Views/LottiePlayerView.h"

#include <QPainter>

#include <rlottie.h>

#include <algorithm>
#include <cmath>

namespace halvora::app {

LottiePlayerView::LottiePlayerView(const std::string& path, QWidget* parent)
    : QWidget(parent)
    , m_animation(path.empty() ? nullptr : rlottie::Animation::loadFromFile(path))
{
    setAttribute(Qt::WA_TranslucentBackground);
    m_timer.setTimerType(Qt::PreciseTimer);
    if (m_animation) {
        const double rate = m_animation->frameRate() > 0 ? m_animation->frameRate() : 30;
        // At 30 frames per second the interval is lround(33.3) = 33 ms; a non-positive rate counts
        // as 30.
        m_timer.setInterval(static_cast<int>(std::lround(1000.0 / rate)));
    }
    connect(&m_timer, &QTimer::timeout, this, &LottiePlayerView::tick);
    resize(sizeHint());
}

LottiePlayerView::~LottiePlayerView() = default;

std::size_t LottiePlayerView::totalFrames() const
{
    return m_animation ? m_animation->totalFrame() : 0;
}

std::optional<std::size_t> LottiePlayerView::markerFrame(const std::string& marker) const
{
    if (!m_animation) {
        return std::nullopt;
    }
    for (const auto& [name, start, end] : m_animation->markers()) {
        (void)end;
        if (name == marker) {
            // The first marker with that name wins; its start frame, clamped at 0, serves for
            // either end of a range.
            return static_cast<std::size_t>(std::max(0, start));
        }
    }
    return std::nullopt;
}

void LottiePlayerView::play(const std::string& fromMarker, const std::string& toMarker)
{
    const auto from = markerFrame(fromMarker);
    const auto to = markerFrame(toMarker);
    if (!from || !to || totalFrames() == 0) {
        return;
    }
    // Both ends are clamped into the animation: with 120 frames, markers at 150 and 30 give from
    // 119 and to clamp(30, 119, 119) = 119, a single still frame.
    m_fromFrame = std::min(*from, totalFrames() - 1);
    m_toFrame = std::clamp(*to, m_fromFrame, totalFrames() - 1);
    m_currentFrame = m_fromFrame;
    m_pausedByHide = false;
    renderCurrentFrame();
    // A single frame without looping is only rendered: no timer runs and finished is not emitted.
    if (m_toFrame > m_fromFrame || m_loopMode == LoopMode::loop) {
        if (isVisible()) {
            m_timer.start();
        } else {
            m_pausedByHide = true; // starts when shown
        }
    }
}

void LottiePlayerView::stop()
{
    m_timer.stop();
    m_pausedByHide = false;
}

QSize LottiePlayerView::sizeHint() const
{
    if (!m_animation) {
        return { 0, 0 };
    }
    std::size_t width = 0;
    std::size_t height = 0;
    m_animation->size(width, height);
    return { static_cast<int>(width), static_cast<int>(height) };
}

void LottiePlayerView::tick()
{
    if (m_currentFrame >= m_toFrame) {
        if (m_loopMode == LoopMode::loop) {
            m_currentFrame = m_fromFrame;
        } else {
            m_timer.stop();
            emit finished();
            return;
        }
    } else {
        ++m_currentFrame;
    }
    renderCurrentFrame();
    // Example: from 10 to 12 with playOnce renders 11, then 12, then stops and emits finished on
    // that same tick, so the end frame is shown.
    if (m_currentFrame >= m_toFrame && m_loopMode == LoopMode::playOnce) {
        m_timer.stop();
        emit finished();
    }
}

void LottiePlayerView::renderCurrentFrame()
{
    const QRect target = targetRect();
    if (!m_animation || target.isEmpty()) {
        return;
    }
    const qreal ratio = devicePixelRatioF();
    const QSize pixels(
        static_cast<int>(std::ceil(target.width() * ratio)), static_cast<int>(std::ceil(target.height() * ratio)));
    // Reallocated only when the size in device pixels changes: 200 × 100 at ratio 1.5 needs 300 ×
    // 150.
    if (m_image.size() != pixels) {
        m_image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    }
    m_image.fill(Qt::transparent);
    rlottie::Surface surface(reinterpret_cast<std::uint32_t*>(m_image.bits()), static_cast<std::size_t>(pixels.width()),
        static_cast<std::size_t>(pixels.height()), static_cast<std::size_t>(m_image.bytesPerLine()));
    // The last argument keeps the aspect ratio, true only for aspectFit.
    m_animation->renderSync(m_currentFrame, surface, m_contentMode == ContentMode::aspectFit);
    // Marks the image as high-resolution, so drawImage paints it at the widget's logical size.
    m_image.setDevicePixelRatio(ratio);
    emit frameChanged(m_currentFrame);
    update();
}

QRect LottiePlayerView::targetRect() const
{
    return rect();
}

void LottiePlayerView::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    if (m_image.isNull()) {
        return;
    }
    QPainter painter(this);
    painter.drawImage(targetRect().topLeft(), m_image);
}

void LottiePlayerView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_pausedByHide) {
        m_pausedByHide = false;
        // Re-rendered first, since the size or pixel ratio may have changed while hidden; playback
        // resumes from the current frame.
        renderCurrentFrame();
        m_timer.start();
    }
}

void LottiePlayerView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (m_timer.isActive()) {
        m_timer.stop();
        // With any other behaviour the animation stays stopped until play is called again.
        m_pausedByHide = m_backgroundBehavior == BackgroundBehavior::pauseAndRestore;
    }
}

} // namespace halvora::app
