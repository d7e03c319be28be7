#pragma once
// The frame's first page: shown until routing chooses a screen, and again while the language
// changes. When shown in a window it titles the window with the bundle's display name. Main queue.

#include "Application/Navigation/NavigationPageViewController.h"

#include <memory>

namespace Ui {
class LoadingViewController;
}

namespace halvora::app {

class LoadingViewController final : public NavigationPageViewController {
    Q_OBJECT

public:
    explicit LoadingViewController(QWidget* parent = nullptr);
    ~LoadingViewController() override;

protected:
    // Names the window after the application.
    void viewWillAppear() override;

private:
    std::unique_ptr<Ui::LoadingViewController> m_ui;
};

} // namespace halvora::app
