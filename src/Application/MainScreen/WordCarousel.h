#pragma once
// The main screen's word carousel: the label fades out, takes the next word, fades in, and the next
// fade-out starts at once, so the word changes every two fades. The first word shown is the one at
// index 1: the label starts with the text it was designed with. Runs until the carousel (a child of
// the screen) is destroyed. Main queue only.

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <chrono>
#include <functional>

class QGraphicsOpacityEffect;
class QLabel;

namespace halvora::app {

class WordCarousel final : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kFadeDuration { 1500 };

    WordCarousel(QLabel* label, QStringList words, QObject* parent, std::chrono::milliseconds fade = kFadeDuration);

    // One cycle: fade out, the next word, fade in, then the next cycle.
    void animateCarousel();

    // The index of the next word to show.
    int currentIndex() const { return m_currentIndex; }

private:
    void fade(qreal to, std::function<void()> then);
    void showNextWord();

    QPointer<QLabel> m_label;
    QPointer<QGraphicsOpacityEffect> m_opacity; // owned by the label
    const QStringList m_words;
    const std::chrono::milliseconds m_fade;
    int m_currentIndex = 1;
};

} // namespace halvora::app
