#pragma once
// Driving the application's pages as a user does in widget tests: find a named control, click it,
// click a row of a list, type (also characters of other scripts), paste from the clipboard, and let
// posted tasks and deferred deletions run. GUI thread.

#include "Support/EventLoop.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QListWidget>
#include <QString>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>

namespace halvora::test {

template <class T> T* child(QWidget* parent, const char* name)
{
    T* found = parent != nullptr ? parent->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    EXPECT_NE(found, nullptr) << name;
    return found;
}

inline void click(QWidget* parent, const char* button)
{
    if (auto* control = child<QAbstractButton>(parent, button)) {
        QTest::mouseClick(control, Qt::LeftButton);
    }
    settle();
}

inline void clickRow(QListWidget* table, int row)
{
    QListWidgetItem* item = table->item(row);
    ASSERT_NE(item, nullptr) << row;
    table->scrollToItem(item);
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualItemRect(item).center());
    settle();
}

// Types the text into the control, key by key; a character beyond ASCII comes as the text of a key
// event, as a keyboard layout of its script sends it.
inline void typeText(QWidget* control, const QString& text)
{
    for (const char32_t character : text.toStdU32String()) {
        if (character < 0x80) {
            QTest::keyClick(control, static_cast<char>(character));
        } else {
            QTest::sendKeyEvent(QTest::Click, control, Qt::Key_unknown,
                QString::fromStdU32String(std::u32string(1, character)), Qt::NoModifier);
        }
    }
}

// Puts the text on the clipboard and pastes it into the control with Ctrl+V.
inline void paste(QWidget* control, const QString& text)
{
    QApplication::clipboard()->setText(text);
    QTest::keyClick(control, Qt::Key_V, Qt::ControlModifier);
}

} // namespace halvora::test
