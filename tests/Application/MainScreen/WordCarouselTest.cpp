// The word carousel on a real label: the words it shows, in order, from the design-time text on.

#include "Application/MainScreen/WordCarousel.h"
#include "Support/EventLoop.h"

#include <gtest/gtest.h>

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

using namespace halvora::app;
using namespace halvora::test;
using namespace std::chrono_literals;

namespace {

// Records the label's text each time it is shown again with a new word.
class ShownWords final : public QObject {
public:
    explicit ShownWords(QLabel* label)
        : m_label(label)
    {
        label->installEventFilter(this);
    }
    // Returns false, so the label still handles its own Show event.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_label && event->type() == QEvent::Show) {
            words.push_back(m_label->text());
        }
        return false;
    }
    QStringList words;

private:
    QLabel* m_label;
};

} // namespace

TEST(WordCarouselTest, ShowsTheWordsFromTheSecondOnInARingAndStopsWithItsScreen)
{
    QWidget screen;
    auto* label = new QLabel("design-time text", &screen);
    auto* layout = new QVBoxLayout(&screen);
    layout->addWidget(label);
    screen.show();
    ShownWords shown(label);

    const QStringList words { "Malware", "Phishing", "Fraud", "Unwanted apps" };
    // A 5 ms interval lets the six words below arrive well within the test's patience.
    auto* carousel = new WordCarousel(label, words, &screen, 5ms);
    // The label starts with its design-time text, not the first word, so the ring begins at index
    // 1.
    EXPECT_EQ(carousel->currentIndex(), 1);
    carousel->animateCarousel();
    // Starting the animation changes nothing at once; the first word comes on a later turn of the
    // loop.
    EXPECT_EQ(label->text(), "design-time text");
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.words.size() >= 6; }, kPatience))
        << shown.words.join(", ").toStdString();
    // From index 1 the ring wraps after the fourth word: Phishing, Fraud, Unwanted apps, then
    // Malware, Phishing, Fraud.
    EXPECT_EQ(
        shown.words.mid(0, 6), (QStringList { "Phishing", "Fraud", "Unwanted apps", "Malware", "Phishing", "Fraud" }));

    delete carousel;
    const auto count = shown.words.size();
    // 50 ms covers about ten 5 ms intervals, which is ample time for a word to appear if the
    // carousel were still running.
    spinFor(50ms);
    EXPECT_EQ(shown.words.size(), count) << "no word after the carousel is gone";
}
