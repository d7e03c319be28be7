#include "Application/Registration/CodeVerifyTextField.h"

#include "Application/Registration/DigitCharacters.h"

#include <QFocusEvent>

#include <algorithm>
#include <string>

namespace halvora::app {

CodeVerifyTextField::CodeVerifyTextField(QWidget* parent)
    : QLineEdit(parent)
{
    setText(formattedCode(QString()));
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
}

} // namespace halvora::app
