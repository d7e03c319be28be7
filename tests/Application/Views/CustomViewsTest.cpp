// The custom views as layouts use them: RoundView's designable properties, TextInputView's key
// routing, and AnimationView playing the bundle's animation between its two markers.
#include "Application/Views/AnimationView.h"
#include "Application/Views/BaseViewBackgroundColor.h"
#include "Application/Views/LottiePlayerView.h"
#include "Application/Views/RoundView.h"
#include "Application/Views/TextInputView.h"

#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <set>

namespace halvora::app {
namespace {

TEST(RoundViewTest, UnsetColoursReadBackAsWindowBackgroundAndClear)
{
    RoundView view;
    EXPECT_EQ(view.backgroundColor(), view.palette().color(QPalette::Window));
    EXPECT_EQ(view.borderColor(), QColor(Qt::transparent));
    EXPECT_EQ(view.cornerRadius(), 0);
    EXPECT_EQ(view.borderWidth(), 0);

    // By name, as a Designer file sets them.
    EXPECT_TRUE(view.setProperty("backgroundColor", QColor("#336699")));
    EXPECT_TRUE(view.setProperty("cornerRadius", 12.5));
    EXPECT_TRUE(view.setProperty("borderWidth", 2.0));
    EXPECT_TRUE(view.setProperty("borderColor", QColor(Qt::red)));
    EXPECT_EQ(view.property("backgroundColor").value<QColor>(), QColor("#336699"));
    EXPECT_EQ(view.property("cornerRadius").toDouble(), 12.5);
    EXPECT_EQ(view.property("borderWidth").toDouble(), 2.0);
    EXPECT_EQ(view.property("borderColor").value<QColor>(), QColor(Qt::red));

    // Setting an invalid QColor clears the value, so both getters fall back to the defaults the
    // test read at its start: the palette's Window colour for the background and transparent for
    // the border.
    view.setBackgroundColor(QColor());
    view.setBorderColor(QColor());
    EXPECT_EQ(view.backgroundColor(), view.palette().color(QPalette::Window));
    EXPECT_EQ(view.borderColor(), QColor(Qt::transparent));
}

TEST(RoundViewTest, PaintsItsBackgroundInsideTheRoundedCorners)
{
    RoundView view;
    view.resize(40, 40);
    view.setBackgroundColor(Qt::blue);
    view.setCornerRadius(16);
    QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Only DrawChildren is passed, not DrawWindowBackground, so nothing fills the widget's
    // rectangle first and the image's transparent fill survives wherever the view paints nothing.
    // With a 40x40 view and radius 16, pixel (0,0) lies outside the rounded corner and (20,20)
    // lies well inside it.
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren); // no window background
    EXPECT_EQ(image.pixelColor(20, 20), QColor(Qt::blue));
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << "the corner stays clear";
}

// Logs each delegate call in order as "insert:<text>" or "delete", so one list comparison checks
// both the sequence and the content.
class RecordingDelegate final : public TextInputViewDelegate {
public:
    void didInsertText(const QString& text) override { events.append(QStringLiteral("insert:") + text); }
    void didDeleteBackward() override { events.append(QStringLiteral("delete")); }
    QStringList events;
};

// Records the key presses that reach it after the view's own handling.
class KeyRecorder final : public QWidget {
public:
    QList<int> keys;

protected:
    void keyPressEvent(QKeyEvent* event) override { keys.append(event->key()); }
};

TEST(TextInputViewTest, PassesTextAndBackspaceToTheDelegateAndThenOnToItsParent)
{
    KeyRecorder parent;
    auto* view = new TextInputView(&parent);
    EXPECT_EQ(view->focusPolicy(), Qt::StrongFocus) << "reachable by keyboard";

    // No delegate is set yet, so this checks that the view still passes the press on to its
    // parent.
    QTest::keyClick(view, Qt::Key_Backspace);
    EXPECT_EQ(parent.keys, QList<int> { Qt::Key_Backspace }) << "without a delegate the press still goes on";

    auto delegate = std::make_shared<RecordingDelegate>();
    view->setTextDelegate(delegate);
    QTest::keyClicks(view, "4");
    QTest::keyClick(view, Qt::Key_Backspace);
    QTest::keyClick(view, Qt::Key_Shift); // no text: nothing for the delegate
    EXPECT_EQ(delegate->events, (QStringList { "insert:4", "delete" }));
    // Four presses reached the parent: the first Backspace, then "4", Backspace and Shift. Each
    // press goes on to the parent whether or not the delegate took it.
    EXPECT_EQ(parent.keys.size(), 4);
}

class AnimationViewTest : public testing::Test {
protected:
    // Shows the window so the player can run. The shield is a child of the animation view, and the
    // tests expect the player to be centred on it.
    AnimationViewTest()
    {
        window.resize(400, 400);
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(animation = new AnimationView(&window));
        shield = new QWidget(animation);
        shield->setGeometry(30, 50, 80, 60);
        window.show();
    }

    // Plays the opening to its end; answers the distinct frames it drew and how many.
    std::set<QByteArray> playToTheEnd(LottiePlayerView& player)
    {
        std::set<QByteArray> frames;
        // The lambda captures the local set by reference. The disconnect after playback keeps it
        // from firing into a destroyed set. Storing each frame's raw bytes in a set counts
        // identical pictures only once.
        QObject::connect(&player, &LottiePlayerView::frameChanged, &player, [&](std::size_t) {
            const QImage& image = player.renderedFrame();
            frames.insert(QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()));
        });
        animation->playOpeningAnimation(shield);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !player.isPlaying(); }, 10000));
        QObject::disconnect(&player, &LottiePlayerView::frameChanged, &player, nullptr);
        return frames;
    }

    QWidget window;
    AnimationView* animation = nullptr;
    QWidget* shield = nullptr;
};

TEST_F(AnimationViewTest, PlaysTheOpeningOnceBetweenItsMarkersCentredOnTheGivenView)
{
    LottiePlayerView& player = *animation->animationView();
    ASSERT_TRUE(player.hasAnimation()) << "the bundle carries CirclesAnimation";
    // Both markers are optional lookups. They are asserted present and ordered before any frame
    // arithmetic uses them.
    const auto start = player.markerFrame("ProtectOpenStart");
    const auto end = player.markerFrame("ProtectOpenEnd");
    ASSERT_TRUE(start && end);
    ASSERT_LT(*start, *end);

    const auto frames = playToTheEnd(player);
    EXPECT_GT(frames.size(), 10U) << "the opening draws different pictures as it goes";
    EXPECT_EQ(player.currentFrame(), *end) << "it stops on the end marker's frame";
    // The end marker lies before the last frame, so stopping here shows that playback ends at the
    // marker rather than at the end of the animation.
    EXPECT_LT(player.currentFrame(), player.totalFrames() - 1) << "and not at the animation's end";
    EXPECT_EQ(player.size(), player.sizeHint()) << "the player keeps its own size";
    EXPECT_EQ(player.geometry().center(), shield->geometry().center());

    // Again: from the start marker once more.
    animation->playOpeningAnimation(shield);
    // Checked at once, without waiting: a second call jumps straight back to the start marker and
    // is already playing.
    EXPECT_EQ(player.currentFrame(), *start);
    EXPECT_TRUE(player.isPlaying());
}

TEST_F(AnimationViewTest, PausesWhileHiddenAndGoesOnWhenShown)
{
    LottiePlayerView& player = *animation->animationView();
    animation->playOpeningAnimation(shield);
    // Waiting until a few frames have passed makes sure the hide interrupts the animation in the
    // middle of playing, not before it starts.
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.currentFrame() > 3; }, 5000));
    window.hide();
    EXPECT_FALSE(player.isPlaying());
    const auto pausedAt = player.currentFrame();
    // The 100 ms idle wait shows that the frame does not advance while the window is hidden.
    QTest::qWait(100);
    EXPECT_EQ(player.currentFrame(), pausedAt);
    window.show();
    EXPECT_TRUE(player.isPlaying());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !player.isPlaying(); }, 10000));
    // After it is shown again, playback resumes from where it paused and still stops on the end
    // marker's frame.
    EXPECT_EQ(player.currentFrame(), *player.markerFrame("ProtectOpenEnd"));
}

// Neither expected value is the palette's own Window colour. The function returns one fixed colour
// for the light palette and a different one for the dark palette.
TEST(BaseViewBackgroundColorTest, LightAndDarkValuesFollowThePalette)
{
    QPalette light;
    light.setColor(QPalette::Window, QColor("#efefef"));
    QPalette dark;
    dark.setColor(QPalette::Window, QColor("#202020"));
    EXPECT_EQ(baseViewBackgroundColor(light), QColor("#f4f6f9"));
    EXPECT_EQ(baseViewBackgroundColor(dark), QColor("#1d2026"));
}

} // namespace
} // namespace halvora::app
