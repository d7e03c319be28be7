/*
 * Implements the first page of the "Main" storyboard: it builds its generated form, names the
 * progress indicator for assistive technology, and titles its window on each appearance.
 */
#include "Application/Navigation/LoadingViewController.h"

#include "Application/Helpers/BundleInfo.h"
#include "Application/Helpers/LocalizedText.h"
#include "Application/Navigation/Storyboard.h"

#include "ui_LoadingViewController.h"

namespace halvora::app {

LoadingViewController::LoadingViewController(QWidget* parent)
    : NavigationPageViewController(parent)
    , m_ui(std::make_unique<Ui::LoadingViewController>())
{
    m_ui->setupUi(this);
    m_ui->progress->setAccessibleName(localizedText("macos_loading_accessibility"));
}

LoadingViewController::~LoadingViewController() = default;

void LoadingViewController::viewWillAppear()
{
    // window() returns the page itself when it has no parent, so the title is set only when the
    // page sits inside another window.
    if (QWidget* host = window(); host != nullptr && host != this) {
        host->setWindowTitle(QString::fromStdString(bundleDisplayName()));
    }
}

} // namespace halvora::app

// Registers the page under "LoadingViewController" in "Main" during static initialisation.
HALVORA_STORYBOARD_CONTROLLER("Main", "LoadingViewController", halvora::app::LoadingViewController)
