#pragma once
// The language page: the languages of the stored translation template, sorted by code and each
// named in its own language. A choice is stored, its texts loaded, and the change announced once
// ("com.corvane.change.language"); the application then rebuilds its pages. The page never
// navigates. It installs the backend function set's translation-download callback, so a finished
// download refreshes the list of the page loaded last. GUI thread.

#include "Application/Navigation/NavigationPageViewController.h"

#include <memory>
#include <string>
#include <vector>

namespace Ui {
class RegistrationLanguageViewController;
}

namespace halvora::app {

class RegistrationCoutryTableCellView;

class RegistrationLanguageViewController final : public NavigationPageViewController {
    Q_OBJECT

public:
    explicit RegistrationLanguageViewController(QWidget* parent = nullptr);
    ~RegistrationLanguageViewController() override;

    const std::vector<std::string>& languagesList() const { return m_languagesList; }

    void reloadLanguages();

protected:
    void viewDidLoad() override;
    void viewWillAppear() override;

private slots:
    void onRowChosen(int row);

private:
    RegistrationCoutryTableCellView* viewForRow(int row);

    std::unique_ptr<Ui::RegistrationLanguageViewController> m_ui;
    std::vector<std::string> m_languagesList;
};

} // namespace halvora::app
