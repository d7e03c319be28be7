#include "Application/Registration/PhoneNumberTextField.h"

#include "Application/Registration/DigitCharacters.h"

#include <QEvent>
#include <QFocusEvent>

#include <algorithm>
#include <optional>
#include <string>

namespace halvora::app {
namespace {

// Lengths count Unicode scalars, so a digit outside the BMP takes one place like any other.
qsizetype scalarCount(const QString& text)
{
    return static_cast<qsizetype>(text.toStdU32String().size());
}

// The pasted number's national digits, in the script the user pasted them in when the library's
// ASCII digits are the last of them (it only ever drops a calling code or a trunk prefix).
QString inScriptOfPaste(const QString& pasted, const std::string& nationalNumber)
{
    std::u32string digits;
    for (const char32_t character : pasted.toStdU32String()) {
        if (isDecimalDigit(character)) {
            digits.push_back(character);
        }
    }
    const QString national = QString::fromStdString(nationalNumber);
    const QString ascii = withAsciiDigits(QString::fromStdU32String(digits));
    if (!national.isEmpty() && ascii.endsWith(national)) {
        return QString::fromStdU32String(digits.substr(digits.size() - national.toStdU32String().size()));
    }
    return national;
}

// The signs written between the digits of one number: blanks, dashes, dots, slashes and brackets,
// as in "+43 (0)664 123-45/67".
bool isNumberPunctuation(char32_t character)
{
    switch (character) {
    case U'\t':
    case U'.':
    case U'/':
    case U'(':
    case U')':
    case U'[':
    case U']':
    case U'\u2212': // the minus sign
    case U'\uFF0E': // the full-width forms of . / ( ) [ ]
    case U'\uFF0F':
    case U'\uFF08':
    case U'\uFF09':
    case U'\uFF3B':
    case U'\uFF3D':
        return true;
    default:
        break;
    }
    const QChar::Category category = QChar::category(character);
    return category == QChar::Separator_Space || category == QChar::Punctuation_Dash;
}

// Longer than this, a run of digits and signs is no one phone number, however it is written.
constexpr std::size_t kLongestWrittenNumber = 64;

// The one number a pasted text holds: the run from its first digit (or a plus sign before it) to
// its last digit, across the signs written between digits and without invisible format
// characters (a soft hyphen, a direction mark); words and other signs end a run. Nothing when
// the paste holds no digit, two runs with digits, a plus sign after a digit of its run, or a run
// too long to be one number.
std::optional<QString> onlyNumberIn(const QString& pasted)
{
    std::u32string number;
    std::u32string run;
    bool runHasDigit = false;
    int numbers = 0;
    const auto endRun = [&] {
        if (runHasDigit) {
            while (!isDecimalDigit(run.back())) {
                run.pop_back();
            }
            number = run;
            ++numbers;
        }
        run.clear();
        runHasDigit = false;
    };
    for (const char32_t character : pasted.toStdU32String()) {
        if (isDecimalDigit(character)) {
            runHasDigit = true;
            run.push_back(character);
        } else if (character == U'+') {
            if (runHasDigit) {
                return std::nullopt;
            }
            run.push_back(character);
        } else if (!run.empty() && QChar::category(character) == QChar::Other_Format) {
            continue;
        } else if (!run.empty() && isNumberPunctuation(character)) {
            run.push_back(character);
        } else {
            endRun();
        }
        if (numbers > 1 || run.size() > kLongestWrittenNumber) {
            return std::nullopt;
        }
    }
    endRun();
    if (numbers != 1) {
        return std::nullopt;
    }
    return QString::fromStdU32String(number);
}

} // namespace

PhoneNumberTextField::PhoneNumberTextField(QWidget* parent)
    : QLineEdit(parent)
{
    // Only the user's edits are masked: texts the field or the page write are masked already.
    connect(this, &QLineEdit::textEdited, this, &PhoneNumberTextField::textDidChange);
}

void PhoneNumberTextField::resetToMask()
{
    setText(m_prefix + QLatin1Char(' ') + m_placeChar.repeated(m_availableDigits));
    end(false);
    m_beforeAction.takeState(*this);
}

bool PhoneNumberTextField::event(QEvent* event)
{
    if (UserEdit::isUserAction(event->type())) {
        m_beforeAction.takeState(*this, event->type());
    }
    return QLineEdit::event(event);
}

void PhoneNumberTextField::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    const Qt::FocusReason reason = event->reason();
    if (reason != Qt::TabFocusReason && reason != Qt::BacktabFocusReason && reason != Qt::ShortcutFocusReason) {
        return;
    }
    // Reached by keyboard, the field selects what the user typed, so that typing replaces it; the
    // prefix and free places are no text of the user's.
    const qsizetype placesStart = m_prefix.size() + 1;
    const QString current = text();
    qsizetype typedEnd = current.size();
    while (typedEnd > placesStart && current.mid(typedEnd - m_placeChar.size(), m_placeChar.size()) == m_placeChar) {
        typedEnd -= m_placeChar.size();
    }
    if (current.startsWith(m_prefix) && typedEnd > placesStart) {
        setSelection(static_cast<int>(placesStart), static_cast<int>(typedEnd - placesStart));
    } else {
        end(false);
    }
}

void PhoneNumberTextField::textDidChange(const QString& text)
{
    const UserEdit::Edit edit = m_beforeAction.editTo(text);
    // A paste is read whole; an input method's commit is typed, as keys are, whatever it holds.
    if (m_beforeAction.isPaste(edit)) {
        maskPaste(edit);
        m_beforeAction.takeState(*this);
        return;
    }

    // A text one place short with a free last place means the user deleted at the end: the
    // deleted character was a placeholder, so the last typed digit goes instead. A character
    // typed over a selection shortens the text too, but deletes nothing of its own.
    const bool deletedAtEnd = edit.inserted.isEmpty() && m_lastChar == m_placeChar
        && scalarCount(text) - scalarCount(m_prefix) - 1 < static_cast<qsizetype>(m_availableDigits);

    if (!text.startsWith(m_prefix)) {
        resetToMask();
        return;
    }
    std::u32string digits = keepingDigitsAndPlus(text.mid(m_prefix.size())).toStdU32String();
    if (deletedAtEnd && !digits.empty()) {
        digits.pop_back();
    }
    writePlaces(std::move(digits));
    m_beforeAction.takeState(*this);
}

void PhoneNumberTextField::maskPaste(const UserEdit::Edit& edit)
{
    const QString& before = m_beforeAction.textBefore();
    // The digits that stay around the paste; the prefix is the field's own and stays whatever the
    // paste replaced.
    QString keptBefore;
    QString keptAfter;
    if (before.startsWith(m_prefix)) {
        const int placesStart = static_cast<int>(m_prefix.size()) + 1;
        if (edit.start > placesStart) {
            keptBefore = keepingDigitsAndPlus(before.mid(placesStart, edit.start - placesStart));
        }
        keptAfter = keepingDigitsAndPlus(before.mid(std::max(edit.start + edit.removed, placesStart)));
    }

    const std::optional<QString> number = onlyNumberIn(edit.inserted);
    if (!number) {
        m_beforeAction.restore(*this);
        emit pastedTextNotOneNumber();
        return;
    }
    const QString prefixDigits = keepingDigitsAndPlus(m_prefix);
    const QString callingCode = withAsciiDigits(prefixDigits).remove(QLatin1Char('+'));
    const PhoneNumberUtility::PastedNumber reading = m_phoneNumberUtility.readPastedNumber(number->toStdString(),
        m_regionCode.toStdString(), callingCode.toStdString(), keptBefore.isEmpty() && keptAfter.isEmpty());

    QString digits;
    switch (reading.kind) {
    case PhoneNumberUtility::PastedNumber::Kind::severalNumbers:
        m_beforeAction.restore(*this);
        emit pastedTextNotOneNumber();
        return;
    case PhoneNumberUtility::PastedNumber::Kind::otherCountry:
        // Another country's number would go out under this prefix: the field stays as it was,
        // with the user's own text and selection.
        m_beforeAction.restore(*this);
        emit pastedNumberOfAnotherCountry(QString::fromStdString(reading.callingCode));
        return;
    case PhoneNumberUtility::PastedNumber::Kind::ownCountry:
        // A whole number of the country is the number, whatever was typed around it.
        digits = inScriptOfPaste(*number, reading.nationalNumber);
        break;
    case PhoneNumberUtility::PastedNumber::Kind::asTyped: {
        const QString pasted = keepingDigitsAndPlus(*number);
        // A plus sign may only begin the number that is sent, as it does in a field without a
        // prefix when nothing stands before the paste; anywhere else it would go out among digits.
        const bool beginsNumber
            = prefixDigits.isEmpty() && keptBefore.isEmpty() && pasted.lastIndexOf(QLatin1Char('+')) == 0;
        if (pasted.contains(QLatin1Char('+')) && !beginsNumber) {
            m_beforeAction.restore(*this);
            emit pastedTextNotOneNumber();
            return;
        }
        digits = keptBefore + pasted + keptAfter;
        break;
    }
    }
    // Cut to the places, the number would be another one.
    if (scalarCount(digits) > m_availableDigits) {
        m_beforeAction.restore(*this);
        emit pastedNumberTooLong(m_availableDigits);
        return;
    }
    writePlaces(digits.toStdU32String());
}

void PhoneNumberTextField::writePlaces(std::u32string digits)
{
    if (digits.size() > static_cast<std::size_t>(m_availableDigits)) {
        digits.resize(static_cast<std::size_t>(m_availableDigits));
    }
    const int freePlaces = m_availableDigits - static_cast<int>(digits.size());
    setText(m_prefix + QLatin1Char(' ') + QString::fromStdU32String(digits) + m_placeChar.repeated(freePlaces));
    // The last place holds a typed character only when every place is taken.
    m_lastChar
        = freePlaces > 0 || digits.empty() ? m_placeChar : QString::fromStdU32String(digits.substr(digits.size() - 1));
    end(false);
}

} // namespace halvora::app
