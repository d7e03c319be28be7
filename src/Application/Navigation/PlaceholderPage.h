#pragma once
// Stand-ins for the pages and the dialog the application names but that are not built: each shows
// its identifier, so that routing can be followed on screen, and tests tell them apart by type.
// A real controller registered under the same identifier replaces its stand-in. Main queue.

#include "Application/Navigation/DialogOverViewController.h"
#include "Application/Navigation/NavigationPageViewController.h"

class QLabel;

namespace halvora::app {

class PlaceholderPage final : public NavigationPageViewController {
    Q_OBJECT

public:
    explicit PlaceholderPage(QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLabel* m_label = nullptr;
};

class PlaceholderDialog final : public DialogOverViewController {
    Q_OBJECT

public:
    explicit PlaceholderDialog(QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLabel* m_label = nullptr;
};

} // namespace halvora::app
