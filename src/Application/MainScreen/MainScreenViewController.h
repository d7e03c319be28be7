#pragma once
// The page a signed-in user sees while the content filter is on: says the computer is protected,
// plays the shield animation (on appearing, each time the application becomes active, and on its
// button) and rotates the four threat words. Each time one loads it brings the filter daemon in
// line over its link (MainScreenLink: register, status, lists and switches where they differ),
// shows an alert when the daemon refuses the registration, turns blocked flows into desktop
// notifications and registers the application as a login item.
//
// The link is the object the connection exports and keeps; it holds nothing of the page, and its
// one way back (the registration alert) hops to the main queue and looks for the page there. The
// page closes the link when it goes, which ends the connection. The carousel is a child of the
// page. Main queue only.

#include "Application/Navigation/NavigationPageViewController.h"
#include "NetworkFilter/App/ExtensionFilterDelegate.h"

#include <QStringList>

#include <memory>

namespace Ui {
class MainScreenViewController;
}

namespace halvora::app {

class MainScreenLink;
class WordCarousel;

class MainScreenViewController : public NavigationPageViewController, public ExtensionFilterDelegate {
    Q_OBJECT

public:
    explicit MainScreenViewController(QWidget* parent = nullptr);
    ~MainScreenViewController() override;

    const QStringList& carouselWords() const { return m_carouselWords; }
    MainScreenLink& link() { return *m_link; }

    // Nothing in the application makes a filter object for the main screen: logged only.
    void extensionError(ExtensionFilterErrorType type) override;

public slots:
    void onPlayAnimationClicked();
    void onShowSettingsFilterClicked();
    void animateCarousel();

protected:
    void viewDidLoad() override;
    void viewDidAppear() override;

private:
    void viewDidBecomeActive();
    void playShieldAnimation();

    std::unique_ptr<Ui::MainScreenViewController> m_ui;
    const QStringList m_carouselWords;
    std::shared_ptr<MainScreenLink> m_link;
    WordCarousel* m_carousel = nullptr; // a child of the page
};

} // namespace halvora::app
