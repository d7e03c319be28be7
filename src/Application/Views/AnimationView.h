#pragma once
// The host of the vector-animation player with the bundle's "CirclesAnimation": aspect fit, played
// once, paused while hidden. playOpeningAnimation(centeredOn:) centres the player (at its own size)
// on another view and plays from the marker "ProtectOpenStart" to "ProtectOpenEnd", end frame
// included; playing again starts again at the start marker. Created from Designer files (the parent
// constructor). Main queue.

#include <QPointer>
#include <QWidget>

namespace halvora::app {

class LottiePlayerView;

class AnimationView : public QWidget {
    Q_OBJECT

public:
    explicit AnimationView(QWidget* parent = nullptr);
    ~AnimationView() override;

    LottiePlayerView* animationView() const { return m_animationView; }

    void playOpeningAnimation(QWidget* centeredOn);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void centre();

    LottiePlayerView* m_animationView = nullptr;
    QPointer<QWidget> m_centeredOn;
};

} // namespace halvora::app
