#pragma once
// Driving the application's pages as a user does in widget tests: find a named control, click it,
// click a row of a list, and let posted tasks and deferred deletions run. GUI thread.

#include "Support/EventLoop.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QListWidget>
#include <QString>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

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

} // namespace halvora::test
