#pragma once
// The help dialog, laid over any page: the application's name and version, the phone number the
// user signed up with, the FAQ, support and terms links, the way to the language page, and
// sign-out (which it only announces: "com.corvane.user.signout"). Its texts are set once, when it
// is first shown. GUI thread.

#include "Application/Navigation/DialogOverViewController.h"

#include <memory>

namespace Ui {
class HelpViewController;
}

namespace halvora::app {

class HelpViewController final : public DialogOverViewController {
    Q_OBJECT

public:
    explicit HelpViewController(QWidget* parent = nullptr);
    ~HelpViewController() override;

public slots:
    void faqsClicked();
    void supportChatClicked();
    void onChangeLanguageClicked();
    void onSignOutClicked();
    void termsConditionsClicked();

protected:
    void viewDidLoad() override;
    void changeEvent(QEvent* event) override;

private:
    void applyPanelBackground();
    void applyLinkStyle();

    std::unique_ptr<Ui::HelpViewController> m_ui;
};

} // namespace halvora::app
