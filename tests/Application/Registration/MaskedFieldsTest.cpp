// The two masked sign-up fields driven as a user drives them: keys typed into the widget, an input
// method's composing and committing, Delete, the caret moved into the prefix, paste. Each row
// starts from the field as its page sets it up; only a refused paste makes the field signal (and
// its page show an alert). How pasted numbers and codes are read, refused and said, and what the
// backend receives, is in tests/SignUp.
#include "Application/Registration/CodeVerifyTextField.h"
#include "Application/Registration/PhoneNumberTextField.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <ostream>

namespace halvora::app {
namespace {

template <class Field> using Action = std::function<void(Field&)>;

// Builds an action that types text one character at a time as key events, so each character goes
// through the field's key handling instead of being set as text.
template <class Field> Action<Field> type(const QString& text)
{
    return [text](Field& field) {
        for (const QChar character : text) {
            // A character below 0x80 can be handed to keyClick as a char, from which QTest derives
            // the key and its text. For example, '6' becomes a press of the 6 key with text "6".
            if (character.unicode() < 0x80) {
                QTest::keyClick(&field, character.toLatin1());
            } else {
                // A key of another script: the event carries the character as its text.
                QTest::sendKeyEvent(QTest::Click, &field, Qt::Key_unknown, QString(character), Qt::NoModifier);
            }
        }
    };
}

// Builds an action that presses one key with optional modifiers. The rows use Backspace, Home and
// Delete, and Ctrl+A to select the whole field.
template <class Field> Action<Field> press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    return [key, modifiers](Field& field) { QTest::keyClick(&field, key, modifiers); };
}

// Builds an action that pastes through the application clipboard and Ctrl+V, so the field's own
// paste handling runs. Each paste replaces whatever the clipboard held before.
template <class Field> Action<Field> paste(const QString& text)
{
    return [text](Field& field) {
        QApplication::clipboard()->setText(text);
        QTest::keyClick(&field, Qt::Key_V, Qt::ControlModifier);
    };
}

// What an input method sends while the user composes: the text shown at the caret, not yet the
// field's.
template <class Field> Action<Field> compose(const QString& preedit)
{
    return [preedit](Field& field) {
        // A preedit event with no attributes. The rows expect it to leave text() unchanged until a
        // commit follows.
        QInputMethodEvent event(preedit, {});
        QCoreApplication::sendEvent(&field, &event);
    };
}

// What an input method commits, as a composing keyboard does at the end of a group (a full-width
// "１２３", a word), ending the composition.
template <class Field> Action<Field> commit(const QString& text)
{
    return [text](Field& field) {
        // A default event has an empty preedit, so it carries only the commit string and ends any
        // composition shown at the caret.
        QInputMethodEvent event;
        event.setCommitString(text);
        QCoreApplication::sendEvent(&field, &event);
    };
}

// Combines several actions into one that runs them in order. The list is copied into a vector
// because the array behind an initializer_list dies with the expression that creates it, while the
// lambda runs later, in the test body.
template <class Field> Action<Field> then(std::initializer_list<Action<Field>> actions)
{
    return [steps = std::vector<Action<Field>>(actions)](Field& field) {
        for (const auto& step : steps) {
            step(field);
        }
    };
}

// A test name made of the row's words.
template <class Row> std::string caseName(const ::testing::TestParamInfo<Row>& row)
{
    // Googletest accepts only letters, digits and underscores in parameter names, so every other
    // character becomes '_'. For example, "a plus sign takes a place" becomes
    // "a_plus_sign_takes_a_place". Names must therefore stay distinct after this mapping.
    std::string name = row.param.name;
    for (char& c : name) {
        // The cast keeps isalnum defined for bytes above 0x7F, which would be negative as plain
        // char.
        c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return name;
}

// One phone row: prefix and places build the starting mask, act is what the user does, and the
// remaining fields are what the field must show afterwards.
struct PhoneCase {
    const char* name;
    QString prefix;
    int places;
    Action<PhoneNumberTextField> act;
    QString expected;
    // What lastChar() must return after the act. The rows expect "-" while any place is still
    // free, and the last digit once every place is filled.
    QString expectedLastChar;
    // Counted across all three refusal signals together, so a refused row passes whichever of them
    // it emits, as long as exactly one is emitted.
    bool refused = false; // the field says a paste was refused
};

// Lets googletest print a row by its name in failure messages instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, const PhoneCase& row)
{
    return out << row.name;
}

class PhoneNumberTextFieldTest : public ::testing::TestWithParam<PhoneCase> { };

TEST_P(PhoneNumberTextFieldTest, MasksWhatTheUserDoes)
{
    const PhoneCase& row = GetParam();
    // Prefix and places are set before resetToMask, which builds the mask from them. The field is
    // then shown and focused as it is on its page.
    PhoneNumberTextField field;
    field.setPrefix(row.prefix);
    field.setAvailableDigits(row.places);
    field.resetToMask();
    field.show();
    field.setFocus();
    // The spies connect after setup and before the act, so only signals caused by the act are
    // counted.
    QSignalSpy notOneNumber(&field, &PhoneNumberTextField::pastedTextNotOneNumber);
    QSignalSpy otherCountry(&field, &PhoneNumberTextField::pastedNumberOfAnotherCountry);
    QSignalSpy tooLong(&field, &PhoneNumberTextField::pastedNumberTooLong);

    row.act(field);

    EXPECT_EQ(field.text(), row.expected);
    EXPECT_EQ(field.lastChar(), row.expectedLastChar);
    EXPECT_EQ(notOneNumber.count() + otherCountry.count() + tooLong.count(), row.refused ? 1 : 0);
    // Holds for every row, including those that press Home or select everything before typing or
    // pasting.
    EXPECT_EQ(field.cursorPosition(), field.text().size()) << "the caret stays at the end";
}

using P = PhoneNumberTextField;
const QString kAt = QStringLiteral("+43");
const QString kDe = QStringLiteral("+49");

// The starting mask is the prefix, a blank, and one '-' per place: with 9 places, "+43 ---------".
// Typing "664" fills three places from the left, giving "+43 664------". The pasted fragment "4
// 123 456" after "66" fills exactly the 9 places, whereas "4 123 456 789" would need 12 and is
// refused whole.
INSTANTIATE_TEST_SUITE_P(UserActions, PhoneNumberTextFieldTest,
    ::testing::Values(PhoneCase { "nothing typed shows the empty mask", kAt, 9, [](P&) {}, "+43 ---------", "-" },
        PhoneCase { "digits take the free places from the left", kAt, 9, type<P>("664"), "+43 664------", "-" },
        PhoneCase { "the last free place takes the last digit", kAt, 9, type<P>("664123456"), "+43 664123456", "6" },
        PhoneCase {
            "a digit when every place is full changes nothing", kAt, 9, type<P>("6641234567"), "+43 664123456", "6" },
        PhoneCase { "letters and other signs are dropped", kAt, 9, type<P>("6a6-4 x"), "+43 664------", "-" },
        PhoneCase { "Delete with free places removes the last digit", kAt, 9,
            then<P>({ type<P>("664"), press<P>(Qt::Key_Backspace) }), "+43 66-------", "-" },
        PhoneCase { "Delete with every place full removes the last digit", kAt, 9,
            then<P>({ type<P>("664123456"), press<P>(Qt::Key_Backspace) }), "+43 66412345-", "-" },
        PhoneCase { "Delete on the empty mask keeps the mask", kAt, 9,
            then<P>({ type<P>("6"), press<P>(Qt::Key_Backspace), press<P>(Qt::Key_Backspace) }), "+43 ---------", "-" },
        PhoneCase { "deleting a character of the prefix empties the mask", kAt, 9,
            then<P>({ type<P>("664"), press<P>(Qt::Key_Home), press<P>(Qt::Key_Delete) }), "+43 ---------", "-" },
        PhoneCase { "typing over a selected prefix empties the mask", kAt, 9,
            then<P>({ type<P>("664"), press<P>(Qt::Key_A, Qt::ControlModifier), type<P>("5") }), "+43 ---------", "-" },
        PhoneCase { "a pasted fragment fills the places", kAt, 9, then<P>({ type<P>("66"), paste<P>("4 123 456") }),
            "+43 664123456", "6" },
        PhoneCase { "a pasted fragment beyond the places is refused, not cut", kAt, 9,
            then<P>({ type<P>("66"), paste<P>("4 123 456 789") }), "+43 66-------", "-", true },
        PhoneCase { "a number pasted over the whole field keeps the prefix", kAt, 9,
            then<P>({ type<P>("99"), press<P>(Qt::Key_A, Qt::ControlModifier), paste<P>("664 123456") }),
            "+43 664123456", "6" },
        PhoneCase { "the own code typed by hand takes places", kDe, 11, type<P>("+49"), "+49 +49--------", "-" },
        PhoneCase { "a plus sign takes a place", kAt, 9, type<P>("+1"), "+43 +1-------", "-" },
        PhoneCase { "Arabic-Indic digits count as digits", kAt, 9, type<P>(QStringLiteral("\u0666\u0666\u0664")),
            QStringLiteral("+43 \u0666\u0666\u0664------"), "-" },
        PhoneCase { "digits an input method commits are typed", kAt, 9, commit<P>("664"), "+43 664------", "-" },
        PhoneCase { "full-width digits an input method commits take places", kAt, 9,
            commit<P>(QStringLiteral("\uFF16\uFF16\uFF14")), QStringLiteral("+43 \uFF16\uFF16\uFF14------"), "-" },
        PhoneCase { "digits composed and then committed are typed", kAt, 9,
            then<P>({ compose<P>("6"), compose<P>("66"), commit<P>("66"), compose<P>("4"), commit<P>("4") }),
            "+43 664------", "-" },
        PhoneCase { "a word an input method commits is dropped", kAt, 9, then<P>({ type<P>("66"), commit<P>("Handy") }),
            "+43 66-------", "-" },
        PhoneCase { "committed digits beyond the places are dropped as typed ones are", kAt, 9,
            commit<P>("66412345678"), "+43 664123456", "6" },
        PhoneCase { "a digit beyond the BMP takes one place", kAt, 3, paste<P>(QStringLiteral("1\U0001D7D8")),
            QStringLiteral("+43 1\U0001D7D8-"), "-" },
        PhoneCase { "without places the field shows the prefix and a blank", kAt, 0, type<P>("5"), "+43 ", "-" },
        PhoneCase { "without a prefix the places follow a blank", QString(), 11, type<P>("12"), " 12---------", "-" }),
    caseName<PhoneCase>);

// No show or focus is needed here, because keyClicks delivers its events straight to the widget.
// With 2 places, "12" fills both, so lastChar() becomes "2". resetToMask then restores "+43 --"
// but keeps that "2".
TEST(PhoneNumberTextFieldSetup, ResetToMaskKeepsTheLastCharacter)
{
    PhoneNumberTextField field;
    field.setPrefix(kAt);
    field.setAvailableDigits(2);
    field.resetToMask();
    QTest::keyClicks(&field, "12");
    ASSERT_EQ(field.lastChar(), "2");
    field.resetToMask();
    EXPECT_EQ(field.text(), "+43 --");
    EXPECT_EQ(field.lastChar(), "2");
}

// One code row. expected is the shown mask of six places, and expectedInternal is every accepted
// character, which can be longer than what is shown.
struct CodeCase {
    const char* name;
    Action<CodeVerifyTextField> act;
    QString expected;
    QString expectedInternal;
    bool refused = false; // the field says a paste was refused
};

std::ostream& operator<<(std::ostream& out, const CodeCase& row)
{
    return out << row.name;
}

class CodeVerifyTextFieldTest : public ::testing::TestWithParam<CodeCase> { };

TEST_P(CodeVerifyTextFieldTest, MasksWhatTheUserDoes)
{
    const CodeCase& row = GetParam();
    CodeVerifyTextField field;
    field.show();
    field.setFocus();
    field.end(false);
    // Connected after setup so that only a refusal caused by the act is counted.
    QSignalSpy refusals(&field, &CodeVerifyTextField::pastedTextWithoutCode);

    row.act(field);

    EXPECT_EQ(field.text(), row.expected);
    EXPECT_EQ(field.internalStringValue(), row.expectedInternal);
    EXPECT_EQ(refusals.count(), row.refused ? 1 : 0);
}

using C = CodeVerifyTextField;

// The six places show as two groups of three: places are split by a blank, the groups by two
// blanks, so "1234" shows as "1 2 3  4 - -". A seventh digit is kept in internalStringValue but
// not shown. Backspace after seven digits leaves "12345", dropping both the sixth and the seventh.
// The same "12" counts as typed when an input method commits it, but as a refused paste when
// pasted.
INSTANTIATE_TEST_SUITE_P(UserActions, CodeVerifyTextFieldTest,
    ::testing::Values(CodeCase { "nothing typed shows six free places", [](C&) {}, "- - -  - - -", "" },
        CodeCase { "digits take the places three and three", type<C>("1234"), "1 2 3  4 - -", "1234" },
        CodeCase { "letters and other signs are dropped", type<C>("1a2."), "1 2 -  - - -", "12" },
        CodeCase { "Delete with free places removes the last digit",
            then<C>({ type<C>("123"), press<C>(Qt::Key_Backspace) }), "1 2 -  - - -", "12" },
        CodeCase { "Delete with six shown removes the sixth",
            then<C>({ type<C>("123456"), press<C>(Qt::Key_Backspace) }), "1 2 3  4 5 -", "12345" },
        CodeCase { "a seventh digit is kept but not shown", type<C>("1234567"), "1 2 3  4 5 6", "1234567" },
        CodeCase { "Delete after seven drops the sixth and beyond",
            then<C>({ type<C>("1234567"), press<C>(Qt::Key_Backspace) }), "1 2 3  4 5 -", "12345" },
        CodeCase { "Delete on the empty mask keeps it", press<C>(Qt::Key_Backspace), "- - -  - - -", "" },
        CodeCase { "a plus sign takes a place", type<C>("+12"), "+ 1 2  - - -", "+12" },
        CodeCase { "Arabic-Indic digits count as digits", type<C>(QStringLiteral("\u0661\u0662")),
            QStringLiteral("\u0661 \u0662 -  - - -"), QStringLiteral("\u0661\u0662") },
        CodeCase { "digits an input method commits are typed", commit<C>("123"), "1 2 3  - - -", "123" },
        CodeCase { "full-width digits an input method commits take places",
            commit<C>(QStringLiteral("\uFF11\uFF12\uFF13")), QStringLiteral("\uFF11 \uFF12 \uFF13  - - -"),
            QStringLiteral("\uFF11\uFF12\uFF13") },
        CodeCase { "two digits an input method commits are no refused paste", commit<C>("12"), "1 2 -  - - -", "12" },
        CodeCase { "two digits pasted are refused", paste<C>("12"), "- - -  - - -", "", true },
        CodeCase { "digits composed and then committed are typed",
            then<C>({ type<C>("1"), compose<C>("2"), compose<C>("23"), commit<C>("23") }), "1 2 3  - - -", "123" },
        CodeCase { "a word an input method commits is dropped", then<C>({ type<C>("1"), commit<C>("code") }),
            "1 - -  - - -", "1" },
        CodeCase { "seven committed digits show as six", commit<C>("1234567"), "1 2 3  4 5 6", "1234567" }),
    caseName<CodeCase>);

} // namespace
} // namespace halvora::app
