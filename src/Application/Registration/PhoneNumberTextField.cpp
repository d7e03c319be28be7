#include "Application/Registration/PhoneNumberTextField.h"

#include "Application/Registration/DigitCharacters.h"

#include <QEvent>
#include <QFocusEvent>

#include <algorithm>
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
        if (character != U'+' && isDigitOrPlus(character)) {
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

// A pasted text up to its last digit: the words after a number in a sentence are none of it.
QString upToLastDigit(const QString& pasted)
{
    std::u32string scalars = pasted.toStdU32String();
    while (!scalars.empty() && (scalars.back() == U'+' || !isDigitOrPlus(scalars.back()))) {
        scalars.pop_back();
    }
    return QString::fromStdU32String(scalars);
}

bool isUserAction(QEvent::Type type)
{
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::InputMethod:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Drop:
    case QEvent::ContextMenu:
        return true;
    default:
        return false;
    }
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
    m_beforeAction = currentState();
}

PhoneNumberTextField::State PhoneNumberTextField::currentState() const
{
    return { text(), static_cast<int>(selectionStart()), static_cast<int>(selectionLength()),
        static_cast<int>(cursorPosition()) };
}

bool PhoneNumberTextField::event(QEvent* event)
{
    if (isUserAction(event->type())) {
        m_beforeAction = currentState();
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

PhoneNumberTextField::Edit PhoneNumberTextField::editFrom(const QString& after) const
{
    const State& before = m_beforeAction;
    const int start = before.selectionLength > 0 ? before.selectionStart : before.cursor;
    const int removed = before.selectionLength;
    const qsizetype inserted = after.size() - (before.text.size() - removed);
    if (inserted >= 0 && start >= 0 && start + removed <= before.text.size()
        && after.left(start) == before.text.left(start)
        && after.mid(start + inserted) == before.text.mid(start + removed)) {
        return { start, removed, after.mid(start, inserted) };
    }
    // Not one replacement of the selection (a drag within the field, an input method's own
    // edit): what lies between the parts the two texts begin and end with.
    qsizetype head = 0;
    while (head < before.text.size() && head < after.size() && before.text[head] == after[head]) {
        ++head;
    }
    qsizetype tail = 0;
    while (tail < before.text.size() - head && tail < after.size() - head
        && before.text[before.text.size() - 1 - tail] == after[after.size() - 1 - tail]) {
        ++tail;
    }
    return { static_cast<int>(head), static_cast<int>(before.text.size() - head - tail),
        after.mid(head, after.size() - head - tail) };
}

void PhoneNumberTextField::textDidChange(const QString& text)
{
    const Edit edit = editFrom(text);
    // A paste (or an input method's word) puts in more than one character at once.
    if (scalarCount(edit.inserted) > 1) {
        maskPaste(edit);
        m_beforeAction = currentState();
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
    m_beforeAction = currentState();
}

void PhoneNumberTextField::maskPaste(const Edit& edit)
{
    const State& before = m_beforeAction;
    // The digits that stay around the paste; the prefix is the field's own and stays whatever the
    // paste replaced.
    QString keptBefore;
    QString keptAfter;
    if (before.text.startsWith(m_prefix)) {
        const int placesStart = static_cast<int>(m_prefix.size()) + 1;
        if (edit.start > placesStart) {
            keptBefore = keepingDigitsAndPlus(before.text.mid(placesStart, edit.start - placesStart));
        }
        keptAfter = keepingDigitsAndPlus(before.text.mid(std::max(edit.start + edit.removed, placesStart)));
    }
    const QString callingCode = withAsciiDigits(keepingDigitsAndPlus(m_prefix)).remove(QLatin1Char('+'));
    const PhoneNumberUtility::PastedNumber reading
        = m_phoneNumberUtility.readPastedNumber(upToLastDigit(edit.inserted).toStdString(), m_regionCode.toStdString(),
            callingCode.toStdString(), keptBefore.isEmpty() && keptAfter.isEmpty());

    QString pasted;
    switch (reading.kind) {
    case PhoneNumberUtility::PastedNumber::Kind::otherCountry:
        // Another country's number would go out under this prefix: the field stays as it was,
        // with the user's own text and selection.
        setText(before.text);
        if (before.selectionLength > 0) {
            setSelection(before.selectionStart, before.selectionLength);
        } else {
            setCursorPosition(before.cursor);
        }
        emit pastedNumberOfAnotherCountry(QString::fromStdString(reading.callingCode));
        return;
    case PhoneNumberUtility::PastedNumber::Kind::ownCountry:
        pasted = inScriptOfPaste(edit.inserted, reading.nationalNumber);
        break;
    case PhoneNumberUtility::PastedNumber::Kind::asTyped:
        pasted = keepingDigitsAndPlus(edit.inserted);
        break;
    }
    writePlaces((keptBefore + pasted + keptAfter).toStdU32String());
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
