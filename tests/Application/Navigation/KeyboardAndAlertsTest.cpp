// What a keyboard and screen-reader user meets in the frame: where the focus is when a page
// appears, the focus frame of the flat controls, Return, the focus after an alert, the alert's
// shape, the network-activity overlay's place, and the controls' accessible names.
#include "Application/Helpers/Alert.h"
#include "Application/Helpers/LocalizedText.h"
#include "Application/Navigation/BaseNavigationViewController.h"
#include "Application/Navigation/DialogOverViewController.h"
#include "Application/Navigation/NavigationPageViewController.h"
#include "Application/Navigation/PageData.h"
#include "Application/Registration/CodeVerifyTextField.h"
#include "Application/Registration/PhoneNumberTextField.h"
#include "ServerApi/CVCountry.h"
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
        frame->resize(640, 520);
        frame->show();
        frame->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(frame.get()));
        settle();
    }
    ~KeyboardTest() override
    {
        frame.reset();
        settle();
    }

    NavigationPageViewController* show(const char* identifier, const QVariant& data = {})
    {
        frame->navigate(QString::fromLatin1(identifier), StoryboardType::registration, data);
        settle();
        return frame->topPage();
    }

    static QVariant austria()
    {
        return PageData::make(PageData::kCountry, QVariant::fromValue(CVCountry { "AT", "Austria", "+43" }));
    }

    std::unique_ptr<BaseNavigationViewController> frame = std::make_unique<BaseNavigationViewController>();
};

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
    EXPECT_TRUE(dialog->isAncestorOf(QApplication::focusWidget())) << focusName();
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
        const qreal scale = focused.devicePixelRatio();
        const QColor edge = focused.pixelColor(QPoint(static_cast<int>(1 * scale), focused.height() / 2));
        const QColor highlight = button->palette().color(QPalette::Active, QPalette::Highlight);
        EXPECT_LT(std::abs(edge.hue() - highlight.hue()) % 360, 20) << name << ": " << edge.name().toStdString();
    }
}

TEST_F(KeyboardTest, TheCountryRowWithTheFocusShowsAFrame)
{
    NavigationPageViewController* page = show("RegistrationCoutriesViewController");
    auto* table = child<QListWidget>(page, "tableView");
    ASSERT_GT(table->count(), 1);
    ASSERT_TRUE(table->hasFocus());
    table->setCurrentRow(0, QItemSelectionModel::NoUpdate);
    const QImage first = table->viewport()->grab().toImage();
    QTest::keyClick(table, Qt::Key_Down);
    EXPECT_EQ(table->currentRow(), 1);
    EXPECT_TRUE(table->selectedItems().isEmpty()) << "walking the list chooses nothing";
    const QImage second = table->viewport()->grab().toImage();
    EXPECT_NE(first, second) << "moving the focus to the next row changes no pixel";
    table->clearFocus();
    EXPECT_NE(table->viewport()->grab().toImage(), second);
}

TEST_F(KeyboardTest, ReturnPressesThePagesMainButtonOrTheFocusedFlatControl)
{
    show("RegistrationWelcomeViewController");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTest::qWait(300); // the button's pressed look
    settle();
    ASSERT_EQ(frame->topPage()->identifier(), "RegistrationCoutriesViewController");

    auto* back = child<QPushButton>(frame->topPage(), "backButton");
    back->setFocus(Qt::TabFocusReason);
    QTest::keyClick(back, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return frame->topPage()->identifier() == "RegistrationWelcomeViewController"; }));
    settle();
    EXPECT_EQ(frame->topPage()->identifier(), "RegistrationWelcomeViewController");
}

TEST_F(KeyboardTest, AfterAnAlertAboutTheCodeTheCodeFieldHasTheFocusAgain)
{
    // This program's backend is a closed port: Next ends in an alert.
    test::AlertCatcher alerts;
    NavigationPageViewController* page
        = show("RegistrationPhoneVerifyViewController", PageData::make(PageData::kPhoneNumber, "+43664"));
    auto* field = child<CodeVerifyTextField>(page, "codeTextField");
    QTest::keyClicks(field, "123");
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(alerts.waitFor(1));
    settle();
    EXPECT_EQ(focusName(), "codeTextField");
    QTest::keyClicks(QApplication::focusWidget(), "4");
    EXPECT_EQ(field->text(), "1 2 3  4 - -") << "typing goes into the field";
}

TEST_F(KeyboardTest, TheNetworkActivityPanelCoversNothingTheUserTyped)
{
    NavigationPageViewController* page = show("RegistrationPhoneNumberViewController", austria());
    auto* field = child<PhoneNumberTextField>(page, "phoneTextField");
    frame->showNetworkActivity();
    settle();
    auto* panel = frame->findChild<QWidget*>("networkActivityPanel");
    ASSERT_NE(panel, nullptr);
    const QRect fieldInFrame(field->mapTo(frame.get(), QPoint(0, 0)), field->size());
    const QRect panelInFrame(panel->mapTo(frame.get(), QPoint(0, 0)), panel->size());
    EXPECT_FALSE(fieldInFrame.intersects(panelInFrame));
    auto* close = child<QPushButton>(frame.get(), "networkActivityCloseButton");
    EXPECT_EQ(close->text(), localizedText("macos_close_button"));
    EXPECT_GE(close->height(), 32);
    EXPECT_EQ(focusName(), "networkActivityCloseButton");
    QTest::keyClick(close, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !frame->isNetworkActivityShown(); }));
    settle();
    EXPECT_FALSE(frame->isNetworkActivityShown());
    EXPECT_EQ(focusName(), "phoneTextField");
}

TEST_F(KeyboardTest, EveryControlHasANameAScreenReaderCanSay)
{
    const auto check = [](QWidget* root, const char* where) {
        QList<QWidget*> widgets = root->findChildren<QWidget*>();
        for (QWidget* widget : widgets) {
            if (!widget->isVisibleTo(root) || (widget->focusPolicy() & Qt::TabFocus) != Qt::TabFocus) {
                continue;
            }
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
            ASSERT_NE(accessible, nullptr);
            const QString name = accessible->text(QAccessible::Name).trimmed();
            EXPECT_FALSE(name.isEmpty()) << where << " " << widget->objectName().toStdString();
            EXPECT_NE(name, "?") << where << " " << widget->objectName().toStdString();
        }
    };
    for (const char* page : { "RegistrationWelcomeViewController", "RegistrationCoutriesViewController",
             "RegistrationLanguageViewController" }) {
        check(show(page), page);
    }
    check(show("RegistrationPhoneNumberViewController", austria()), "phone page");
    check(show("RegistrationPhoneVerifyViewController", PageData::make(PageData::kPhoneNumber, "+43664")), "code page");
    check(frame->showDialog("HelpViewController"), "help dialog");
    frame->showNetworkActivity();
    check(frame->findChild<QWidget*>("networkActivityView"), "overlay");
}

TEST(AlertTest, TheTitleStandsOnceAndTheSentenceFitsOnOneLine)
{
    const QString sentence = QStringLiteral("The phone number is not valid. Please check it.");
    QString windowTitle;
    QString text;
    QString informative;
    int width = 0;
    int lines = 0;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        windowTitle = box->windowTitle();
        text = box->text();
        informative = box->informativeText();
        width = box->width();
        for (QLabel* label : box->findChildren<QLabel*>()) {
            if (label->text() == sentence) {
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
