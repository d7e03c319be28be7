// The navigation frame as pages use it: the page stack, the main screen's special rules, dialogs,
// the network-activity overlay and the help notification, driven through the frame's widgets.
#include "Application/Helpers/LocalizedText.h"
#include "Application/Navigation/BaseNavigationViewController.h"
#include "Application/Navigation/DialogOverViewController.h"
#include "Application/Navigation/LoadingViewController.h"
#include "Application/Navigation/NavigationPageViewController.h"
#include "Application/Navigation/PageData.h"
#include "Application/Navigation/Storyboard.h"
#include "ServerApi/AppNotificationCenter.h"
#include "Support/AlertWatcher.h"
#include "Support/EventLoop.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

namespace halvora::app {

// Test-only controllers: something that is no page, and a dialog of the test's own.
class NotAPage final : public QWidget { };
// TestDialog adds nothing to DialogOverViewController; it exists so that a dialog with an
// identifier other than the help dialog's can be opened.
class TestDialog final : public DialogOverViewController { };

} // namespace halvora::app

// NotAPage is registered as a Registration controller although it is not a page, so navigate and
// showDialog can be given an identifier whose controller has the wrong type.
HALVORA_STORYBOARD_CONTROLLER("Registration", "TestNotAPage", halvora::app::NotAPage)
HALVORA_STORYBOARD_CONTROLLER("Dialogs", "TestDialog", halvora::app::TestDialog)

namespace halvora::app {
namespace {

// Lists the stack's identifiers from the bottom up: the loading page comes first and the page on
// top last.
QStringList identifiers(const BaseNavigationViewController& frame)
{
    QStringList result;
    for (NavigationPageViewController* page : frame.pages()) {
        result.append(page->identifier());
    }
    return result;
}

using test::settle;

class NavigationFrameTest : public testing::Test {
protected:
    NavigationFrameTest()
    {
        frame->resize(640, 520);
        frame->show();
    }
    // settle() runs in the destructor body, before the members are destroyed, so deletions the
    // test queued are processed while the frame still exists.
    ~NavigationFrameTest() override { settle(); }

    // Counts the stacked pages that are visible; the tests expect only the top page to show.
    int visiblePages() const
    {
        int count = 0;
        for (NavigationPageViewController* page : frame->pages()) {
            count += page->isVisible() ? 1 : 0;
        }
        return count;
    }

    // Closes the main screen's alert: no filter daemon answers its registration here.
    halvora::test::AlertWatcher alerts;
    std::unique_ptr<BaseNavigationViewController> frame = std::make_unique<BaseNavigationViewController>();
};

TEST_F(NavigationFrameTest, StartsOnTheLoadingPageAndPushesOtherPagesWithTheirData)
{
    ASSERT_EQ(identifiers(*frame), QStringList { "LoadingViewController" });
    EXPECT_NE(qobject_cast<LoadingViewController*>(frame->topPage()), nullptr);

    frame->navigate("RegistrationPhoneVerifyViewController", StoryboardType::registration,
        PageData::make(PageData::kPhoneNumber, QStringLiteral("+4915112345678")));
    ASSERT_EQ(identifiers(*frame), (QStringList { "LoadingViewController", "RegistrationPhoneVerifyViewController" }));
    NavigationPageViewController* top = frame->topPage();
    EXPECT_EQ(top->navigationController(), frame.get());
    EXPECT_EQ(PageData::value(top->data(), PageData::kPhoneNumber).toString(), "+4915112345678");
    EXPECT_EQ(visiblePages(), 1);
    EXPECT_TRUE(top->isVisible());
    // The page is laid out in the container, not in the whole frame; dialogs and the overlay, by
    // contrast, cover frame->rect().
    EXPECT_EQ(top->geometry(), frame->containerView()->rect()) << "the page fills the container";
}

TEST_F(NavigationFrameTest, TheMainScreenReplacesTheStackAndIsNotShownTwice)
{
    frame->navigate("RegistrationWelcomeViewController", StoryboardType::registration);
    frame->navigate("RegistrationActivateServicesViewController", StoryboardType::registration);
    frame->navigate("MainScreenViewController", StoryboardType::mainscreen);
    ASSERT_EQ(identifiers(*frame), QStringList { "MainScreenViewController" });
    // A QPointer becomes null if the page is deleted, so a replaced main screen makes the
    // comparisons below fail instead of reading freed memory.
    QPointer<NavigationPageViewController> mainScreen = frame->topPage();

    frame->navigate("MainScreenViewController", StoryboardType::mainscreen);
    EXPECT_EQ(frame->topPage(), mainScreen.data()) << "no second main screen";
    EXPECT_EQ(frame->pages().size(), 1U);

    frame->goBack();
    settle();
    EXPECT_EQ(frame->topPage(), mainScreen.data()) << "nothing to go back to";
    EXPECT_TRUE(mainScreen->isVisible());

    // The same identifier in another storyboard is not the main screen: it is pushed.
    frame->navigate("MainScreenViewController", StoryboardType::registration);
    // Registration has no page with this identifier, so the stack keeps its single main screen.
    EXPECT_EQ(frame->pages().size(), 1U) << "no such page in Registration: nothing new";
}

TEST_F(NavigationFrameTest, BackFromAPageShowsThePageBelowAndReleasesTheTopOne)
{
    frame->navigate("RegistrationWelcomeViewController", StoryboardType::registration);
    frame->navigate("RegistrationCoutriesViewController", StoryboardType::registration);
    QPointer<NavigationPageViewController> countries = frame->topPage();
    // The page's own back control pops it, from inside its own slot.
    auto* back = countries->findChild<QAbstractButton*>("backButton");
    ASSERT_NE(back, nullptr);
    QTest::mouseClick(back, Qt::LeftButton);
    // The popped page is expected to be gone only after settle(), since it is popped from within
    // its own button's slot.
    settle();
    EXPECT_TRUE(countries.isNull()) << "a popped page is released";
    EXPECT_EQ(identifiers(*frame), (QStringList { "LoadingViewController", "RegistrationWelcomeViewController" }));
    EXPECT_TRUE(frame->topPage()->isVisible());
    EXPECT_EQ(visiblePages(), 1);

    frame->goBack();
    // With only the loading page left, goBack leaves the stack unchanged.
    frame->goBack(); // only the loading page left: nothing happens
    settle();
    EXPECT_EQ(identifiers(*frame), QStringList { "LoadingViewController" });
    EXPECT_TRUE(frame->topPage()->isVisible());
}

TEST_F(NavigationFrameTest, TheLanguagePageOverTheMainScreenCountsAsTheMainScreen)
{
    EXPECT_FALSE(frame->isMainScreenShown());
    frame->navigate("RegistrationWelcomeViewController", StoryboardType::registration);
    frame->navigate("RegistrationLanguageViewController", StoryboardType::registration);
    EXPECT_FALSE(frame->isMainScreenShown()) << "language page over the welcome page";

    frame->navigate("MainScreenViewController", StoryboardType::mainscreen);
    EXPECT_TRUE(frame->isMainScreenShown());
    frame->navigate("RegistrationLanguageViewController", StoryboardType::registration);
    EXPECT_TRUE(frame->isMainScreenShown()) << "language page over the main screen";
    // The second language page lies over the first language page, not over the main screen.
    frame->navigate("RegistrationLanguageViewController", StoryboardType::registration);
    EXPECT_FALSE(frame->isMainScreenShown()) << "only the page just below counts";
}

TEST_F(NavigationFrameTest, AnIdentifierThatMakesNoPageDetachesTheTopPageAndShowsNothing)
{
    frame->navigate("RegistrationWelcomeViewController", StoryboardType::registration);
    NavigationPageViewController* welcome = frame->topPage();
    // Neither call changes the stack: TestNotAPage makes no page and NoSuchPage is not registered,
    // yet the welcome page is hidden, so no page is visible.
    frame->navigate("TestNotAPage", StoryboardType::registration);
    frame->navigate("NoSuchPage", StoryboardType::registration);
    EXPECT_EQ(identifiers(*frame), (QStringList { "LoadingViewController", "RegistrationWelcomeViewController" }));
    EXPECT_FALSE(welcome->isVisible());
    EXPECT_EQ(visiblePages(), 0);
}

TEST_F(NavigationFrameTest, ADialogReplacesTheOpenOneAndStaysOpenOverAReset)
{
    QPointer<DialogOverViewController> help = frame->showDialog("HelpViewController", QVariant(7));
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->presentingController(), frame.get());
    EXPECT_EQ(help->data().toInt(), 7);
    EXPECT_TRUE(help->isVisible());
    EXPECT_EQ(help->geometry(), frame->rect()) << "the dialog covers the whole frame";

    QPointer<DialogOverViewController> other = frame->showDialog("TestDialog");
    settle();
    // The replaced dialog is expected to be deleted by the time settle() returns.
    EXPECT_TRUE(help.isNull()) << "the old dialog is removed before the new one shows";
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(frame->dialogOverViewController(), other.data());

    frame->navigate("MainScreenViewController", StoryboardType::mainscreen);
    // resetToLoadingPage leaves only the loading page on the stack but keeps the open dialog.
    frame->resetToLoadingPage();
    settle();
    EXPECT_EQ(identifiers(*frame), QStringList { "LoadingViewController" });
    EXPECT_EQ(frame->dialogOverViewController(), other.data());
    EXPECT_TRUE(other->isVisible());

    // Not a dialog: the open one is closed and nothing is shown.
    EXPECT_EQ(frame->showDialog("TestNotAPage"), nullptr);
    settle();
    EXPECT_TRUE(other.isNull());
    EXPECT_EQ(frame->dialogOverViewController(), nullptr);
}

TEST_F(NavigationFrameTest, TheDialogClosesWithItsControlAndWithEscape)
{
    QPointer<DialogOverViewController> dialog = frame->showDialog("HelpViewController");
    auto* close = dialog->findChild<QAbstractButton*>("closeButton");
    ASSERT_NE(close, nullptr);
    QTest::mouseClick(close, Qt::LeftButton);
    settle();
    EXPECT_TRUE(dialog.isNull());

    // The fixture only shows the frame; it is activated here before the Escape key is sent.
    frame->activateWindow();
    dialog = frame->showDialog("HelpViewController");
    QTest::keyClick(dialog.data(), Qt::Key_Escape);
    settle();
    EXPECT_TRUE(dialog.isNull());
}

TEST_F(NavigationFrameTest, TheNetworkActivityOverlayCoversThePageAndItsCloseControlHidesIt)
{
    EXPECT_FALSE(frame->isNetworkActivityShown());
    frame->showDialog("HelpViewController");
    frame->showNetworkActivity();
    EXPECT_TRUE(frame->isNetworkActivityShown());
    auto* overlay = frame->findChild<QWidget*>("networkActivityView");
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->geometry(), frame->rect());
    const QObjectList children = frame->children();
    // Qt keeps a widget's children in stacking order, with the topmost last, so a higher index
    // means the overlay is drawn over the dialog.
    EXPECT_GT(children.indexOf(overlay), children.indexOf(frame->dialogOverViewController()))
        << "the overlay lies over the dialog";
    auto* close = overlay->findChild<QPushButton*>("networkActivityCloseButton");
    ASSERT_NE(close, nullptr);
    QTest::mouseClick(close, Qt::LeftButton);
    // The overlay hides as soon as the click is handled, with no event processing in between.
    EXPECT_FALSE(frame->isNetworkActivityShown());
}

// The overlay belongs to the page that was on top when it came: while it is up, that page and a
// dialog over it take no input; when the page leaves the top (back, a new page, a reset), the
// overlay goes with it and the next page is usable.
TEST_F(NavigationFrameTest, TheNetworkActivityOverlayDisablesWhatItCoversAndGoesWithItsPage)
{
    // The container is fetched afresh at each check rather than held once for the whole loop.
    const auto container = [&] { return frame->containerView(); };
    for (const char* leaving : { "back", "new page", "reset" }) {
        // Labels each failure with the way the page left the top, since all three share the same
        // assertions.
        SCOPED_TRACE(leaving);
        frame->navigate("RegistrationWelcomeViewController", StoryboardType::registration);
        frame->navigate("RegistrationCoutriesViewController", StoryboardType::registration);
        NavigationPageViewController* busy = frame->topPage();
        frame->showNetworkActivity();
        // The dialog is opened after the overlay and is still expected to be disabled.
        frame->showDialog("HelpViewController");
        EXPECT_FALSE(container()->isEnabled());
        EXPECT_FALSE(busy->isEnabled());
        EXPECT_FALSE(frame->dialogOverViewController()->isEnabled()) << "a dialog under the overlay too";
        frame->closeDialog();

        // leaving is a const char*, so it is wrapped in std::string; comparing the raw pointers
        // with == would compare addresses.
        if (std::string(leaving) == "back") {
            frame->goBack();
        } else if (std::string(leaving) == "new page") {
            frame->navigate("RegistrationLanguageViewController", StoryboardType::registration);
        } else {
            frame->resetToLoadingPage();
        }
        settle();
        EXPECT_FALSE(frame->isNetworkActivityShown());
        EXPECT_TRUE(container()->isEnabled());
        EXPECT_TRUE(frame->topPage()->isEnabled());
        // Each pass starts again from the loading page, so the next pass builds the same stack.
        frame->resetToLoadingPage();
    }

    // Hidden by its own page, the page is usable again.
    frame->navigate("RegistrationWelcomeViewController", StoryboardType::registration);
    frame->showNetworkActivity();
    // The page that showed the overlay hides it without leaving the top, and its container is
    // enabled again.
    frame->hideNetworkActivity();
    EXPECT_TRUE(container()->isEnabled());
}

TEST_F(NavigationFrameTest, TheHelpNotificationOpensTheHelpDialog)
{
    AppNotificationCenter::defaultCenter()->post("com.corvane.onShowHelpScreen");
    // The help dialog is checked only after settle(); the direct call in the next test is checked
    // at once.
    settle();
    ASSERT_NE(frame->dialogOverViewController(), nullptr);
    EXPECT_EQ(frame->dialogOverViewController()->identifier(), "HelpViewController");
}

TEST_F(NavigationFrameTest, ThePageHelpActionOpensTheHelpDialog)
{
    frame->navigate("RegistrationWelcomeViewController", StoryboardType::registration);
    frame->topPage()->onShowHelp();
    ASSERT_NE(frame->dialogOverViewController(), nullptr);
    EXPECT_EQ(frame->dialogOverViewController()->identifier(), "HelpViewController");
}

// A stand-in page, told apart from a real one by its type.
class PlaceholderPage final : public NavigationPageViewController {
    Q_OBJECT

public:
    using NavigationPageViewController::NavigationPageViewController;
};

TEST(StoryboardTest, ARealControllerReplacesItsPlaceholderInEitherOrder)
{
    // The factories return owning pointers. The two page types are told apart with qobject_cast,
    // which needs Q_OBJECT and hence the moc include at the end of the file.
    auto placeholder = [] { return std::make_unique<PlaceholderPage>(); };
    auto real = [] { return std::make_unique<NavigationPageViewController>(); };
    // The trailing true registers a placeholder. For TestOrderA the placeholder comes first and
    // for TestOrderB the real controller does, and in both orders the real one is expected to win.
    Storyboard::registerController("Registration", "TestOrderA", placeholder, true);
    Storyboard::registerController("Registration", "TestOrderA", real);
    Storyboard::registerController("Registration", "TestOrderB", real);
    Storyboard::registerController("Registration", "TestOrderB", placeholder, true);
    for (const char* identifier : { "TestOrderA", "TestOrderB" }) {
        auto made = Storyboard::instantiateController(StoryboardType::registration, identifier);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(qobject_cast<PlaceholderPage*>(made.get()), nullptr) << identifier;
        EXPECT_FALSE(Storyboard::isPlaceholder("Registration", identifier));
        // The instantiated controller's object name is set to its identifier.
        EXPECT_EQ(made->objectName(), identifier);
    }
    EXPECT_EQ(Storyboard::instantiateController("Dialogs", "NoSuchDialog"), nullptr);
    // Every page the application names exists in its storyboard, real or placeholder.
    EXPECT_TRUE(Storyboard::identifiers("MainScreen").contains("WarningViewController"));
    EXPECT_TRUE(Storyboard::identifiers("Main").contains("LoadingViewController"));
}

TEST(LocalizedTextTest, TheTranslationTableFirstThenTheBundleThenTheKey)
{
    const std::map<std::string, std::string> empty;
    // With an empty table the bundle's English text is used, and a key found nowhere comes back
    // unchanged.
    EXPECT_EQ(localizedText("macos_back_button", empty), "Back") << "the bundle's English text";
    EXPECT_EQ(localizedText("no_such_key_anywhere", empty), "no_such_key_anywhere");
    const std::map<std::string, std::string> table { { "macos_back_button", "Zurück" } };
    EXPECT_EQ(localizedText("macos_back_button", table), QString::fromUtf8("Zurück"));
    // The table wins only for the keys it holds; any other key falls back to the bundle.
    EXPECT_EQ(localizedText("macos_close_button", table), "Close") << "a key the table lacks";
    // No download yet: the shared table is empty and every text is the bundle's.
    EXPECT_EQ(localizedText("macos_close_button"), "Close");
}

} // namespace
} // namespace halvora::app

#include "NavigationFrameTest.moc"
