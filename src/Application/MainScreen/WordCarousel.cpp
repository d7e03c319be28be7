/*
 * Fades a label out and back in through a QPropertyAnimation on the label's
 * QGraphicsOpacityEffect, changing the text between the two fades. Each cycle starts from the
 * previous one's finished callback, not from a timer.
 */
#include "Application/MainScreen/WordCarousel.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPropertyAnimation>

namespace halvora::app {

WordCarousel::WordCarousel(QLabel* label, QStringList words, QObject* parent, std::chrono::milliseconds fade)
    : QObject(parent)
    , m_label(label)
    , m_words(std::move(words))
    , m_fade(fade)
{
    Q_ASSERT(label != nullptr);
    auto* opacity = new QGraphicsOpacityEffect(label); // the label takes it over
    opacity->setOpacity(1.0);
    label->setGraphicsEffect(opacity);
    m_opacity = opacity;
}

void WordCarousel::fade(qreal to, std::function<void()> then)
{
    if (!m_opacity) {
        return;
    }
    // Parented to the carousel and deleted when stopped; the carousel is the finished slot's
    // context, so no callback runs once the carousel is gone.
    auto* animation = new QPropertyAnimation(m_opacity, "opacity", this);
    animation->setDuration(static_cast<int>(m_fade.count()));
    animation->setEndValue(to);
    connect(animation, &QPropertyAnimation::finished, this, std::move(then));
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void WordCarousel::animateCarousel()
{
    // Also guards the word lookup below; with a fixed list an index at the end is never kept.
    if (m_currentIndex >= m_words.size()) {
        return;
    }
    fade(0.0, [this] { showNextWord(); });
}

void WordCarousel::showNextWord()
{
    if (!m_label || !m_opacity) {
        return;
    }
    m_label->setHidden(true);
    m_opacity->setOpacity(0.0);
    // at() stays in range because of the guard in animateCarousel and the wrap below.
    m_label->setText(m_words.at(m_currentIndex));
    m_label->setHidden(false);
    const auto count = m_words.size();
    fade(1.0, [this, count] {
        if (m_opacity) {
            m_opacity->setOpacity(1.0);
        }
        animateCarousel();
        // Advanced only after the next fade-out has started, and showNextWord reads it only once
        // that fade ends. With four words and a start at 1, the words shown are 1, 2, 3, 0, 1.
        if (++m_currentIndex >= count) {
            m_currentIndex = 0;
        }
    });
}

} // namespace halvora::app
