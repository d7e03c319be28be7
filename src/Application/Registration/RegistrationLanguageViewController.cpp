/*
 * Fills the language list from the stored list of available language codes, sorted, with one cell
 * per code naming the language in that language itself, and rebuilds it on every appearance and
 * after every stored translation download. The download callback is installed when the view loads
 * and is posted back to the GUI thread for this page. Choosing a row stores that language through
 * the backend function set and posts the change-language notification; the page itself never moves
 * on.
 */
#include "Application/Registration/RegistrationLanguageViewController.h"

#include "Application/Helpers/LocalizedText.h"
#include "Application/Helpers/UserPreferences.h"
#include "Application/Navigation/Storyboard.h"
#include "Application/Qt/OnMainQueue.h"
#include "Application/Registration/LanguageName.h"
#include "Application/Registration/RegistrationCoutryTableCellView.h"
#include "Application/Registration/RegistrationTableView.h"
#include "Application/Registration/ScalarOrder.h"
#include "ServerApi/AppNotificationCenter.h"
#include "ServerApi/CVBackendFunctions.h"
#include "ServerApi/UserDefaultsServerApiKeys.h"

#include "ui_RegistrationLanguageViewController.h"

#include <QLabel>

namespace halvora::app {

RegistrationLanguageViewController::RegistrationLanguageViewController(QWidget* parent)
    : NavigationPageViewController(parent)
    , m_ui(std::make_unique<Ui::RegistrationLanguageViewController>())
{
    m_ui->setupUi(this);
    setBackButton(m_ui->backButton);
    setHelpButton(m_ui->helpButton);
    connect(m_ui->tableView, &RegistrationTableView::rowChosen, this, &RegistrationLanguageViewController::onRowChosen);
    setInitialFocusWidget(m_ui->tableView);
}

RegistrationLanguageViewController::~RegistrationLanguageViewController() = default;

void RegistrationLanguageViewController::viewDidLoad()
{
    m_ui->selectLanguageLabel->setText(localizedText("registration_choose_language"));
    // The list's accessible name is read back from the label, so the label's text has to be set
    // first.
    m_ui->tableView->setAccessibleName(m_ui->selectLanguageLabel->text());
    // The callback outlives the page's time on screen until the next language page replaces it;
    // the step it posts finds the page gone if it was deleted.
    CVBackendFunctions::shared()->setTranslationDownloadCompleted(
        onMainQueue(this, [](RegistrationLanguageViewController& page, bool stored) {
            // A download that was not stored leaves the list as it is.
            if (stored) {
                page.reloadLanguages();
            }
        }));
}

void RegistrationLanguageViewController::viewWillAppear()
{
    reloadLanguages();
}

void RegistrationLanguageViewController::reloadLanguages()
{
    // When no list is stored the table is simply emptied rather than failing.
    m_languagesList = sortedLanguageCodes(UserPreferences::defaults()
                                              ->stringArray(UserDefaultsServerApiKeys::availableLanguages)
                                              .value_or(std::vector<std::string> {}));

    std::vector<RegistrationTableView::Row> rows;
    for (int row = 0; row < static_cast<int>(m_languagesList.size()); ++row) {
        // Each reload builds fresh cells; setRows hands them to the list, which replaces the
        // previous rows.
        RegistrationCoutryTableCellView* cell = viewForRow(row);
        // The accessible text is read from the cell after viewForRow named it, so a code ICU
        // cannot name reads as the layout's default text.
        rows.push_back({ cell, cell->coutryLabel()->text() });
    }
    m_ui->tableView->setRows(rows);
}

RegistrationCoutryTableCellView* RegistrationLanguageViewController::viewForRow(int row)
{
    auto* cell = new RegistrationCoutryTableCellView;
    const std::string& code = m_languagesList[static_cast<std::size_t>(row)];
    // A code ICU cannot name leaves the cell as the layout made it.
    if (const auto name = languageNameInItself(code)) {
        cell->coutryLabel()->setText(capitalisedWords(*name));
        // Language rows show no dialling prefix, so the prefix label is emptied.
        cell->prefixLabel()->setText(QString());
    }
    return cell;
}

void RegistrationLanguageViewController::onRowChosen(int row)
{
    // A row beyond the end of the list is ignored.
    if (row < static_cast<int>(m_languagesList.size())) {
        // A copy rather than a reference into the list, so the value does not depend on the list
        // lasting through the calls below.
        const std::string code = m_languagesList[static_cast<std::size_t>(row)];
        CVBackendFunctions::shared()->setSelectedLanguage(code);
        AppNotificationCenter::defaultCenter()->post(AppNotificationCenter::changeLanguage);
    }
}

} // namespace halvora::app

HALVORA_STORYBOARD_CONTROLLER(
    "Registration", "RegistrationLanguageViewController", halvora::app::RegistrationLanguageViewController)
