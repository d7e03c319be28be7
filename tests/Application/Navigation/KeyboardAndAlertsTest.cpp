// What a keyboard and screen-reader user meets in the frame: where the focus is when a page
// appears, that every control shows its focus, Return, the masked fields reached with Tab, the
// focus after an alert, the alert's shape, the network-activity overlay's place, and the controls'
// accessible names.
#include "Application/Helpers/Alert.h"
#include "Application/Helpers/LocalizedText.h"
#include "Application/Helpers/UserPreferences.h"
#include "Application/Navigation/BaseNavigationViewController.h"
#include "Application/Navigation/DialogOverViewController.h"
#include "Application/Navigation/NavigationPageViewController.h"
#include "Application/Navigation/PageData.h"
#include "Application/Registration/CodeVerifyTextField.h"
#include "Application/Registration/PhoneNumberTextField.h"
#include "ServerApi/CVCountry.h"
#include "ServerApi/UserDefaultsServerApiKeys.h"
#include "Support/AlertCatcher.h"
#include "Support/PageDriving.h"

#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace halvora::app {
namespace {

using test::child;
using test::settle;

class KeyboardTest : public testing::Test {
protected:
    KeyboardTest()
    {
        // A fixed size gives every test the same layout, so the grabbed images and the geometry
        // checks compare like with like.
        frame->resize(640, 520);
        frame->show();
        // QApplication::focusWidget() only reports a widget while its window is active, so every
        // focus check below depends on this activation having taken effect.
        frame->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(frame.get()));
        settle();
    }
    ~KeyboardTest() override
    {
        // The frame is destroyed before settle() runs, so anything its destruction queues is
        // handled inside this test rather than in the next one.
        frame.reset();
        settle();
    }

    // Navigates in the registration storyboard and settles before returning the top page, so the
    // focus a page sets when it appears is already in place for the caller to check.
    NavigationPageViewController* show(const char* identifier, const QVariant& data = {})
    {
        frame->navigate(QString::fromLatin1(identifier), StoryboardType::registration, data);
        settle();
        return frame->topPage();
    }

    // The country's "+43" becomes the phone field's prefix: the phone test expects the field to
    // read "+43 " followed by digit places.
    static QVariant austria()
    {
        return PageData::make(PageData::kCountry, QVariant::fromValue(CVCountry { "AT", "Austria", "+43" }));
    }

    // Runs check on each registration page, the help dialog and the busy overlay, as a user meets them.
    template <typename Check> void onEveryPage(const Check& check)
    {
        // These three pages are shown without page data.
        for (const char* page : { "RegistrationWelcomeViewController", "RegistrationCoutriesViewController",
                 "RegistrationLanguageViewController" }) {
            check(show(page), page);
        }
        check(show("RegistrationPhoneNumberViewController", austria()), "phone page");
        check(show("RegistrationPhoneVerifyViewController", PageData::make(PageData::kPhoneNumber, "+43664")),
            "code page");
        // The dialog is closed before the overlay is shown, so the overlay run checks only the
        // overlay, which then lies over the code page.
        check(frame->showDialog("HelpViewController"), "help dialog");
        frame->closeDialog();
        frame->showNetworkActivity();
        check(frame->findChild<QWidget*>("networkActivityView"), "overlay");
    }

    std::unique_ptr<BaseNavigationViewController> frame = std::make_unique<BaseNavigationViewController>();
};

// Returns the focused widget's object name, or "<nothing>" when no widget has the focus, so
// comparisons never dereference null and failure messages stay readable.
std::string focusName()
{
    QWidget* focused = QApplication::focusWidget();
    return focused != nullptr ? focused->objectName().toStdString() : std::string("<nothing>");
}

TEST_F(KeyboardTest, EachPageFocusesItsFirstInputOrMainButtonWhenItAppears)
{
    struct Case {
        const char* page;
        QVariant data;
        const char* focused;
    };
    // Each row names a page, its page data and the object that must hold the focus once the page
    // is on top; the pages are pushed in this order onto one stack.
    for (const Case& row : {
             Case { "RegistrationWelcomeViewController", {}, "getStartedButton" },
             Case { "RegistrationCoutriesViewController", {}, "tableView" },
             Case { "RegistrationLanguageViewController", {}, "tableView" },
             Case { "RegistrationPhoneNumberViewController", austria(), "phoneTextField" },
             Case { "RegistrationPhoneVerifyViewController", PageData::make(PageData::kPhoneNumber, "+43664"),
                 "codeTextField" },
         }) {
        show(row.page, row.data);
        EXPECT_EQ(focusName(), row.focused) << row.page;
    }
    // Coming back, the page below has the focus again.
    frame->goBack();
    settle();
    EXPECT_EQ(focusName(), "phoneTextField");
}

TEST_F(KeyboardTest, ClosingTheHelpDialogGivesTheFocusBackToThePage)
{
    show("RegistrationWelcomeViewController");
    DialogOverViewController* dialog = frame->showDialog("HelpViewController");
    ASSERT_NE(dialog, nullptr);
    settle();
    // isAncestorOf also fails when focusWidget() is null, so this checks both that something has
    // the focus and that it lies inside the dialog.
    EXPECT_TRUE(dialog->isAncestorOf(QApplication::focusWidget())) << focusName();
    // Escape goes to whatever holds the focus inside the dialog, as a user's key press would.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(focusName(), "getStartedButton");
}

TEST_F(KeyboardTest, AFocusedFlatControlShowsAFrameInTheHighlightColour)
{
    NavigationPageViewController* page = show("RegistrationWelcomeViewController");
    for (const char* name : { "languageButton", "helpButton", "termsButton" }) {
        auto* button = child<QPushButton>(page, name);
        ASSERT_TRUE(button->isFlat()) << name;
        const QImage unfocused = button->grab().toImage();
        button->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(button->hasFocus()) << name;
        const QImage focused = button->grab().toImage();
        EXPECT_NE(unfocused, focused) << name << ": focus changes no pixel";
        // grab() returns physical pixels, so the logical x of 1 is scaled: with a ratio of 2 the
        // sampled column is 2, and the row is the vertical middle of the image.
        const qreal scale = focused.devicePixelRatio();
        const QColor edge = focused.pixelColor(QPoint(static_cast<int>(1 * scale), focused.height() / 2));
        const QColor highlight = button->palette().color(QPalette::Active, QPalette::Highlight);
        // The hue difference must be under 20 degrees: with a highlight hue of 210, an edge hue of
        // 200 gives 10 and passes, while 240 gives 30 and fails.
        EXPECT_LT(std::abs(edge.hue() - highlight.hue()) % 360, 20) << name << ": " << edge.name().toStdString();
    }
}

TEST_F(KeyboardTest, TheCountryRowWithTheFocusShowsAFrame)
{
    NavigationPageViewController* page = show("RegistrationCoutriesViewController");
    auto* table = child<QListWidget>(page, "tableView");
    ASSERT_GT(table->count(), 1);
    ASSERT_TRUE(table->hasFocus());
    // NoUpdate moves the current row without selecting it, so the focus frame can be told apart
    // from a selection.
    table->setCurrentRow(0, QItemSelectionModel::NoUpdate);
    const QImage first = table->viewport()->grab().toImage();
    QTest::keyClick(table, Qt::Key_Down);
    EXPECT_EQ(table->currentRow(), 1);
    EXPECT_TRUE(table->selectedItems().isEmpty()) << "walking the list chooses nothing";
    const QImage second = table->viewport()->grab().toImage();
    EXPECT_NE(first, second) << "moving the focus to the next row changes no pixel";
    // Taking the focus away must change the drawing again, so the frame belongs to the focus and
    // not merely to the current row.
    table->clearFocus();
    EXPECT_NE(table->viewport()->grab().toImage(), second);
}

TEST_F(KeyboardTest, ReturnPressesThePagesMainButtonOrTheFocusedFlatControl)
{
    show("RegistrationWelcomeViewController");
    // Return goes to the focused widget, which on the welcome page is getStartedButton (checked in
    // the first test).
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTest::qWait(300); // the button's pressed look
    settle();
    ASSERT_EQ(frame->topPage()->identifier(), "RegistrationCoutriesViewController");

    auto* back = child<QPushButton>(frame->topPage(), "backButton");
    back->setFocus(Qt::TabFocusReason);
    QTest::keyClick(back, Qt::Key_Return);
    // qWaitFor polls with the event loop running until the page changes or it times out, because
    // the pop on Return is not in place as soon as keyClick returns.
    EXPECT_TRUE(QTest::qWaitFor([&] { return frame->topPage()->identifier() == "RegistrationWelcomeViewController"; }));
    settle();
    EXPECT_EQ(frame->topPage()->identifier(), "RegistrationWelcomeViewController");
}

TEST_F(KeyboardTest, AfterAFailedCodeCheckTheCodeFieldHasTheFocusAndTypingReplacesTheCode)
{
    // This program's backend is a closed port: Next ends in an alert.
    test::AlertCatcher alerts;
    NavigationPageViewController* page
        = show("RegistrationPhoneVerifyViewController", PageData::make(PageData::kPhoneNumber, "+43664"));
    // The field shows six places in two groups of three with a double space between the groups; an
    // unfilled place is "-" and filled ones are digits separated by spaces.
    auto* field = child<CodeVerifyTextField>(page, "codeTextField");
    QTest::keyClicks(field, "123");
    QTest::keyClick(field, Qt::Key_Return);
    // Waits until one alert has been caught; the focus and selection checks only hold once it has
    // been dismissed and control has come back to the page.
    ASSERT_TRUE(alerts.waitFor(1));
    settle();
    EXPECT_EQ(focusName(), "codeTextField");
    // The selection covers only the three typed digits and the spaces between them, not the
    // placeholders after them, so the next key press replaces exactly the code.
    EXPECT_EQ(field->selectedText(), "1 2 3") << "the typed code, not the free places";
    QTest::keyClicks(QApplication::focusWidget(), "4");
    EXPECT_EQ(field->text(), "4 - -  - - -") << "typing replaces the code";
    // internalStringValue holds only the digits, without the spaces and placeholders of the
    // display text.
    EXPECT_EQ(field->internalStringValue(), "4");
}

// Tab into a masked field selects what the user typed there, so that typing replaces it, and never
// the prefix or the placeholders.
TEST_F(KeyboardTest, ReachedWithTabTheMaskedFieldsSelectOnlyWhatWasTyped)
{
    NavigationPageViewController* codePage
        = show("RegistrationPhoneVerifyViewController", PageData::make(PageData::kPhoneNumber, "+43664"));
    auto* code = child<CodeVerifyTextField>(codePage, "codeTextField");
    auto* codeNext = child<QPushButton>(codePage, "nextButton");
    codeNext->setFocus(Qt::TabFocusReason);
    // Backtab from the Next button lands on the code field, which comes just before it in the tab
    // order.
    QTest::keyClick(codeNext, Qt::Key_Backtab);
    ASSERT_EQ(focusName(), "codeTextField");
    EXPECT_EQ(code->selectedText(), "") << "the empty field selects no placeholder";
    // The cursor is at the end of the display text, which counts the placeholders too.
    EXPECT_EQ(code->cursorPosition(), code->text().size());
    QTest::keyClicks(code, "1234");
    QTest::keyClick(code, Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    ASSERT_EQ(focusName(), "codeTextField");
    // After a Tab round trip the selection spans the typed "1234" as displayed, with the group
    // gap, and stops before the two free places.
    EXPECT_EQ(code->selectedText(), "1 2 3  4");
    QTest::keyClicks(code, "9");
    EXPECT_EQ(code->text(), "9 - -  - - -");

    NavigationPageViewController* phonePage = show("RegistrationPhoneNumberViewController", austria());
    auto* phone = child<PhoneNumberTextField>(phonePage, "phoneTextField");
    auto* phoneNext = child<QPushButton>(phonePage, "nextButton");
    phoneNext->setFocus(Qt::TabFocusReason);
    QTest::keyClick(phoneNext, Qt::Key_Backtab);
    ASSERT_EQ(focusName(), "phoneTextField");
    EXPECT_EQ(phone->selectedText(), "");
    QTest::keyClicks(phone, "66");
    // The prefix "+43 " takes four characters and nine digit places follow: two typed digits and
    // seven dashes here.
    EXPECT_EQ(phone->text(), "+43 66-------") << "typing after Tab keeps the prefix";
    QTest::keyClick(phone, Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    ASSERT_EQ(focusName(), "phoneTextField");
    EXPECT_EQ(phone->selectedText(), "66");
    QTest::keyClicks(phone, "7");
    // The selected "66" is replaced by "7", leaving one digit and eight dashes after the prefix.
    EXPECT_EQ(phone->text(), "+43 7--------") << "typing replaces the typed digits";
}

// Every control that takes the focus looks different with it (Fusion draws none on push buttons,
// the default one included, nor on frameless text fields): each is grabbed without and with the
// focus that Tab gives it.
TEST_F(KeyboardTest, EveryControlThatTakesTheFocusShowsIt)
{
    // Languages to list, forgotten when the test ends, however it ends.
    struct Languages {
        // Puts two language codes into the shared preferences for the length of the test; the
        // destructor removes them even when an assertion ends the test body early.
        Languages()
        {
            UserPreferences::defaults()->set(
                UserDefaultsServerApiKeys::availableLanguages, std::vector<std::string> { "de", "en" });
        }
        ~Languages() { UserPreferences::defaults()->removeObject(UserDefaultsServerApiKeys::availableLanguages); }
    } languages;
    // For each visible, enabled descendant that Tab can reach, the widget is grabbed once without
    // and once with Tab focus, and the two images must differ; each root must yield at least one
    // such control.
    const auto check = [](QWidget* root, const char* where) {
        int checked = 0;
        for (QWidget* widget : root->findChildren<QWidget*>()) {
            // isVisibleTo(root) judges visibility relative to the root, so a widget counts if it
            // would show whenever the root does. The mask test keeps StrongFocus and WheelFocus,
            // which include the Tab bit, and drops ClickFocus and NoFocus.
            if (!widget->isVisibleTo(root) || !widget->isEnabled()
                || (widget->focusPolicy() & Qt::TabFocus) != Qt::TabFocus) {
                continue;
            }
            // settle() after each focus change lets any repaint the change triggers run before the
            // grab.
            widget->clearFocus();
            settle();
            const QImage without = widget->grab().toImage();
            widget->setFocus(Qt::TabFocusReason);
            settle();
            const QImage with = widget->grab().toImage();
            EXPECT_NE(without, with) << where << " " << widget->objectName().toStdString()
                                     << ": focus changes no pixel";
            ++checked;
        }
        EXPECT_GT(checked, 0) << where;
    };
    onEveryPage(check);
}

TEST_F(KeyboardTest, TheNetworkActivityPanelCoversNothingTheUserTyped)
{
    NavigationPageViewController* page = show("RegistrationPhoneNumberViewController", austria());
    auto* field = child<PhoneNumberTextField>(page, "phoneTextField");
    frame->showNetworkActivity();
    settle();
    auto* panel = frame->findChild<QWidget*>("networkActivityPanel");
    ASSERT_NE(panel, nullptr);
    // Both rectangles are mapped into frame coordinates, because the field and the panel have
    // different parents and their own geometries are not comparable.
    const QRect fieldInFrame(field->mapTo(frame.get(), QPoint(0, 0)), field->size());
    const QRect panelInFrame(panel->mapTo(frame.get(), QPoint(0, 0)), panel->size());
    EXPECT_FALSE(fieldInFrame.intersects(panelInFrame));
    auto* close = child<QPushButton>(frame.get(), "networkActivityCloseButton");
    EXPECT_EQ(close->text(), localizedText("macos_close_button"));
    EXPECT_GE(close->height(), 32);
    // The close button takes the focus when the overlay appears, so Return closes it at once.
    EXPECT_EQ(focusName(), "networkActivityCloseButton");
    QTest::keyClick(close, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !frame->isNetworkActivityShown(); }));
    settle();
    EXPECT_FALSE(frame->isNetworkActivityShown());
    // Once the overlay is gone, the focus goes back to the field the user was typing in.
    EXPECT_EQ(focusName(), "phoneTextField");
}

TEST_F(KeyboardTest, EveryControlHasANameAScreenReaderCanSay)
{
    const auto check = [](QWidget* root, const char* where) {
        QList<QWidget*> widgets = root->findChildren<QWidget*>();
        for (QWidget* widget : widgets) {
            // Unlike the focus check, this one does not skip disabled widgets: a control greyed
            // out by the overlay still needs a name.
            if (!widget->isVisibleTo(root) || (widget->focusPolicy() & Qt::TabFocus) != Qt::TabFocus) {
                continue;
            }
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
            // An ASSERT inside the lambda only returns from the lambda, so a failure here skips
            // the remaining widgets of that root and onEveryPage carries on with the next one.
            ASSERT_NE(accessible, nullptr);
            const QString name = accessible->text(QAccessible::Name).trimmed();
            EXPECT_FALSE(name.isEmpty()) << where << " " << widget->objectName().toStdString();
            EXPECT_NE(name, "?") << where << " " << widget->objectName().toStdString();
        }
    };
    onEveryPage(check);
}

TEST(AlertTest, TheTitleStandsOnceAndTheSentenceFitsOnOneLine)
{
    const QString sentence = QStringLiteral("The phone number is not valid. Please check it.");
    QString windowTitle;
    QString text;
    QString informative;
    int width = 0;
    int lines = 0;
    // A zero-delay timer fires once showAlert's modal loop is running, so the box can be inspected
    // while it is open and then closed through its first button, which lets showAlert return.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        windowTitle = box->windowTitle();
        text = box->text();
        informative = box->informativeText();
        width = box->width();
        for (QLabel* label : box->findChildren<QLabel*>()) {
            if (label->text() == sentence) {
                // Label height divided by line spacing counts the lines: a height of 17 with a
                // spacing of 17 gives 1, while 34 gives 2. If no label's text equals the sentence,
                // lines stays 0 and the final check fails.
                lines = label->height() / label->fontMetrics().lineSpacing();
            }
        }
        box->buttons().first()->click();
    });
    EXPECT_TRUE(showAlert(QStringLiteral("Halvora ID"), sentence));
    EXPECT_EQ(windowTitle, "Halvora ID");
    EXPECT_EQ(text, sentence) << "the title is not repeated in the box";
    EXPECT_TRUE(informative.isEmpty());
    EXPECT_GE(width, 360);
    EXPECT_EQ(lines, 1);
}

} // namespace
} // namespace halvora::app
