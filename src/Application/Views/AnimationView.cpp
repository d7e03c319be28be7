/*
 * Hosts one player child at its intrinsic size and keeps it centred on this view or on another
 * widget of the same window, re-centring on this view's resizes and on the other widget's moves
 * and resizes.
 */
#include "Application/Views/AnimationView.h"

#include "Application/Views/LottiePlayerView.h"
#include "Platform/Bundle/Bundle.h"

#include <QEvent>

namespace halvora::app {

namespace {

std::string animationPath()
{
    const auto path = platform::Bundle::main().pathForResource("CirclesAnimation", "json");
    // Empty when the resource is missing, which leaves the player without an animation.
    return path ? path->string() : std::string();
}

} // namespace

AnimationView::AnimationView(QWidget* parent)
    : QWidget(parent)
    , m_animationView(new LottiePlayerView(animationPath(), this))
{
    m_animationView->setObjectName(QStringLiteral("animationView"));
    m_animationView->setContentMode(LottiePlayerView::ContentMode::aspectFit);
    m_animationView->setLoopMode(LottiePlayerView::LoopMode::playOnce);
    m_animationView->setBackgroundBehavior(LottiePlayerView::BackgroundBehavior::pauseAndRestore);
    m_animationView->resize(m_animationView->sizeHint());
}

AnimationView::~AnimationView() = default;

void AnimationView::playOpeningAnimation(QWidget* centeredOn)
{
    // The filter moves off the previous target, so only the current one triggers re-centring; a
    // null target centres on this view.
    if (m_centeredOn) {
        m_centeredOn->removeEventFilter(this);
    }
    m_centeredOn = centeredOn;
    if (m_centeredOn) {
        m_centeredOn->installEventFilter(this);
    }
    centre();
    m_animationView->play("ProtectOpenStart", "ProtectOpenEnd");
}

bool AnimationView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_centeredOn && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
        centre();
    }
    // Moves and resizes are observed, never consumed.
    return QWidget::eventFilter(watched, event);
}

void AnimationView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    centre();
}

void AnimationView::centre()
{
    // The player keeps its own size; its centre follows the other view's centre.
    QRect frame(QPoint(0, 0), m_animationView->sizeHint());
    QPoint centre = rect().center();
    // A widget in another window cannot be mapped through this one, so the view's own centre
    // serves. Example: a 200 × 100 player in a 400 × 300 view centres on (199, 149) and lands with
    // its top-left at (100, 100).
    if (m_centeredOn && m_centeredOn->window() == window()) {
        centre = m_centeredOn->mapTo(window(), m_centeredOn->rect().center());
        centre = mapFrom(window(), centre);
    }
    frame.moveCenter(centre);
    m_animationView->setGeometry(frame);
}

} // namespace halvora::app
