#pragma once
// Receives what a TextInputView is typed: text, or a backward deletion. Main queue.

#include <QString>

namespace halvora::app {

class TextInputViewDelegate {
public:
    virtual ~TextInputViewDelegate() = default;
    virtual void didInsertText(const QString& text) = 0;
    virtual void didDeleteBackward() = 0;
};

} // namespace halvora::app
