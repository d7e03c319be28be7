#pragma once
// A view that takes keyboard focus and passes key presses to its delegate: Backspace as a backward
// deletion, anything with text as inserted text; the press then goes on to the base handling (and
// so up to the parent). The delegate is held strongly. Main queue.

#include "Application/Views/TextInputViewDelegate.h"

#include <QWidget>

#include <memory>

namespace halvora::app {

class TextInputView : public QWidget {
    Q_OBJECT

public:
    explicit TextInputView(QWidget* parent = nullptr);

    const std::shared_ptr<TextInputViewDelegate>& textDelegate() const { return m_textDelegate; }
    void setTextDelegate(std::shared_ptr<TextInputViewDelegate> delegate) { m_textDelegate = std::move(delegate); }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::shared_ptr<TextInputViewDelegate> m_textDelegate;
};

} // namespace halvora::app
