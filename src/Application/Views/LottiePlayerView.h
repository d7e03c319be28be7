#pragma once
// The vector-animation player: renders a Lottie animation (rlottie) into an image at the widget's
// device pixel ratio, one frame per tick of a timer at the animation's frame rate. Plays a range
// given by two named markers (the end marker's frame included), once or looping; aspect fit; pauses
// while hidden and goes on where it was when shown again. Its size hint is the animation's own
// size. Main queue.

#include <QImage>
#include <QTimer>
#include <QWidget>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace rlottie {
class Animation;
}

namespace halvora::app {

class LottiePlayerView final : public QWidget {
    Q_OBJECT

public:
    enum class ContentMode {
        aspectFit,
        scaleToFill,
    };
    enum class LoopMode {
        playOnce,
        loop,
    };
    enum class BackgroundBehavior {
        stop,
        pauseAndRestore,
    };

    // The animation from a file; without one (or unreadable) the player draws nothing.
    explicit LottiePlayerView(const std::string& path, QWidget* parent = nullptr);
    ~LottiePlayerView() override;

    bool hasAnimation() const { return m_animation != nullptr; }
    void setContentMode(ContentMode mode) { m_contentMode = mode; }
    void setLoopMode(LoopMode mode) { m_loopMode = mode; }
    void setBackgroundBehavior(BackgroundBehavior behavior) { m_backgroundBehavior = behavior; }

    // The frame at which the marker starts; nothing for an unknown marker.
    std::optional<std::size_t> markerFrame(const std::string& marker) const;
    // Plays from the start of one marker to the start of the other, that frame included. An
    // unknown marker plays nothing.
    void play(const std::string& fromMarker, const std::string& toMarker);
    void stop();

    bool isPlaying() const { return m_timer.isActive(); }
    std::size_t currentFrame() const { return m_currentFrame; }
    std::size_t totalFrames() const;
    // The last frame drawn (device pixels).
    const QImage& renderedFrame() const { return m_image; }

    QSize sizeHint() const override;

signals:
    void frameChanged(std::size_t frame);
    void finished();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void tick();
    void renderCurrentFrame();
    QRect targetRect() const;

    std::unique_ptr<rlottie::Animation> m_animation;
    QTimer m_timer;
    ContentMode m_contentMode = ContentMode::aspectFit;
    LoopMode m_loopMode = LoopMode::playOnce;
    BackgroundBehavior m_backgroundBehavior = BackgroundBehavior::pauseAndRestore;
    std::size_t m_fromFrame = 0;
    std::size_t m_toFrame = 0;
    std::size_t m_currentFrame = 0;
    bool m_pausedByHide = false;
    QImage m_image;
};

} // namespace halvora::app
