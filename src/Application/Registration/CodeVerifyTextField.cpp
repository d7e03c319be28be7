#include "Application/Registration/CodeVerifyTextField.h"

#include "Application/Registration/DigitCharacters.h"

#include <QEvent>
#include <QFocusEvent>

#include <algorithm>
#include <optional>
#include <string>

namespace halvora::app {
namespace {

// A blank or a dash, which may stand between two digits of a code ("123 456", "123-456").
bool isCodeSeparator(char32_t character)
{
    const QChar::Category category = QChar::category(character);
    return category == QChar::Separator_Space || category == QChar::Punctuation_Dash || character == U'\u2212';
}

// The one code a pasted text holds: its one run of exactly six digits, where one blank or dash
// may stand between two digits. Runs of other lengths (the 2 of "2FA", a validity of "10"
// minutes, a phone number) are no code; nothing when no run has six digits, or more than one has.
std::optional<QString> onlyCodeIn(const QString& pasted)
{
    const std::u32string text = pasted.toStdU32String();
    std::u32string code;
    int codes = 0;
    std::u32string run;
    const auto endRun = [&] {
        if (run.size() == CodeVerifyTextField::kPlaces) {
            code = run;
            ++codes;
        }
        run.clear();
    };
    for (std::size_t index = 0; index < text.size(); ++index) {
        const char32_t character = text[index];
        if (isDecimalDigit(character)) {
            run.push_back(character);
            continue;
        }
        const bool joinsDigits
            = !run.empty() && isCodeSeparator(character) && index + 1 < text.size() && isDecimalDigit(text[index + 1]);
        if (!joinsDigits) {
            endRun();
        }
    }
    endRun();
    if (codes != 1) {
        return std::nullopt;
    }
    return QString::fromStdU32String(code);
}

} // namespace

CodeVerifyTextField::CodeVerifyTextField(QWidget* parent)
    : QLineEdit(parent)
{
    setText(formattedCode(QString()));
    m_beforeAction.takeState(*this);
    // Only the user's edits are masked: the texts the field writes are masked already.
    connect(this, &QLineEdit::textEdited, this, &CodeVerifyTextField::textDidChange);
}

QString CodeVerifyTextField::formattedCode(const QString& characters)
{
    const std::u32string scalars = characters.toStdU32String();
    std::u32string text;
    for (std::size_t place = 0; place < kPlaces; ++place) {
        if (place == 3) {
            text += U"  ";
        } else if (place > 0) {
            text += U' ';
        }
        text += place < scalars.size() ? scalars[place] : U'-';
    }
    return QString::fromStdU32String(text);
}

void CodeVerifyTextField::selectTypedCode()
{
    const std::size_t typed = std::min<std::size_t>(m_internalStringValue.toStdU32String().size(), kPlaces);
    if (typed == 0) {
        deselect();
        end(false);
        return;
    }
    // The text up to the last typed place, in UTF-16 units as the field counts them.
    const std::u32string shown = text().toStdU32String();
    const std::size_t lastPlace = (typed - 1) * 2 + (typed > 3 ? 1 : 0);
    const QString typedText = QString::fromStdU32String(shown.substr(0, std::min(lastPlace + 1, shown.size())));
    setSelection(0, static_cast<int>(typedText.size()));
}

bool CodeVerifyTextField::event(QEvent* event)
{
    if (UserEdit::isUserAction(event->type())) {
        m_beforeAction.takeState(*this, event->type());
    }
    return QLineEdit::event(event);
}

void CodeVerifyTextField::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    const Qt::FocusReason reason = event->reason();
    if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason) {
        selectTypedCode();
    }
}

void CodeVerifyTextField::textDidChange(const QString& text)
{
    // A paste gives the code it holds, or nothing. An input method's commit is typed, as keys are.
    const UserEdit::Edit edit = m_beforeAction.editTo(text);
    if (m_beforeAction.isPaste(edit)) {
        if (const std::optional<QString> code = onlyCodeIn(edit.inserted)) {
            m_internalStringValue = *code;
            setText(formattedCode(m_internalStringValue));
        } else {
            m_beforeAction.restore(*this);
            emit pastedTextWithoutCode();
        }
        m_beforeAction.takeState(*this);
        return;
    }

    // Deleting at the end leaves a trailing blank; the deleted character was then a placeholder
    // (fewer than six typed), so the last typed one goes instead.
    const bool endsWithBlank = text.endsWith(QLatin1Char(' '));
    QString filtered = keepingDigitsAndPlus(text);
    if (endsWithBlank && m_internalStringValue.toStdU32String().size() < kPlaces && !filtered.isEmpty()) {
        std::u32string scalars = filtered.toStdU32String();
        scalars.pop_back();
        filtered = QString::fromStdU32String(scalars);
    }
    m_internalStringValue = filtered;
    setText(formattedCode(m_internalStringValue));
    m_beforeAction.takeState(*this);
}

} // namespace halvora::app
