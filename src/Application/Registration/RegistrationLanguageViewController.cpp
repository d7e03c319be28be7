#include "Application/Registration/RegistrationLanguageViewController.h"

#include "Application/Helpers/LocalizedText.h"
#include "Application/Helpers/UserPreferences.h"
#include "Application/Navigation/Storyboard.h"
#include "Application/Qt/MainQueue.h"
#include "Application/Registration/LanguageName.h"
#include "Application/Registration/RegistrationCoutryTableCellView.h"
#include "Application/Registration/ScalarOrder.h"
#include "ServerApi/AppNotificationCenter.h"
#include "ServerApi/CVBackendFunctions.h"
#include "ServerApi/UserDefaultsServerApiKeys.h"

#include "ui_RegistrationLanguageViewController.h"

#include <QLabel>
#include <QPointer>
#include <QShowEvent>

namespace halvora::app {

RegistrationLanguageViewController::RegistrationLanguageViewController(QWidget* parent)
    : NavigationPageViewController(parent)
    , m_ui(std::make_unique<Ui::RegistrationLanguageViewController>())
{
    m_ui->setupUi(this);
    connect(m_ui->backButton, &QPushButton::clicked, this, &RegistrationLanguageViewController::onBackClicked);
    connect(m_ui->helpButton, &QPushButton::clicked, this, &RegistrationLanguageViewController::onShowHelp);
    connect(m_ui->tableView, &QListWidget::itemSelectionChanged, this,
        &RegistrationLanguageViewController::tableViewSelectionDidChange);
    setInitialFocusWidget(m_ui->tableView);
}

RegistrationLanguageViewController::~RegistrationLanguageViewController() = default;

void RegistrationLanguageViewController::showEvent(QShowEvent* event)
{
    NavigationPageViewController::showEvent(event);
    if (event->spontaneous()) {
        return;
    }
    if (!m_loaded) {
        m_loaded = true;
        viewDidLoad();
    }
    reloadLanguages();
}

void RegistrationLanguageViewController::viewDidLoad()
{
    m_ui->backButton->setText(localizedText("macos_back_button"));
    m_ui->helpButton->setText(localizedText("macos_help_button"));
    m_ui->selectLanguageLabel->setText(localizedText("registration_choose_language"));
    m_ui->tableView->setAccessibleName(m_ui->selectLanguageLabel->text());
    // The callback outlives the page's time on screen until the next language page replaces it;
    // the step it posts finds the page gone if it was deleted.
    CVBackendFunctions::shared()->setTranslationDownloadCompleted([page = QPointer(this)](bool stored) {
        if (!stored) {
            return;
        }
        mainQueue()([page] {
            if (page) {
                page->reloadLanguages();
            }
        });
    });
}

void RegistrationLanguageViewController::reloadLanguages()
{
    m_languagesList = sortedLanguageCodes(UserPreferences::defaults()
                                              ->stringArray(UserDefaultsServerApiKeys::availableLanguages)
                                              .value_or(std::vector<std::string> {}));

    QListWidget& table = *m_ui->tableView;
    const QSignalBlocker quiet(table);
    table.clear();
    for (int row = 0; row < static_cast<int>(m_languagesList.size()); ++row) {
        auto* item = new QListWidgetItem(&table);
        RegistrationCoutryTableCellView* cell = viewForRow(row);
        item->setSizeHint(cell->sizeHint());
        item->setData(Qt::AccessibleTextRole, cell->coutryLabel()->text());
        table.setItemWidget(item, cell);
    }
}

RegistrationCoutryTableCellView* RegistrationLanguageViewController::viewForRow(int row)
{
    auto* cell = new RegistrationCoutryTableCellView;
    const std::string& code = m_languagesList[static_cast<std::size_t>(row)];
    // A code ICU cannot name leaves the cell as the layout made it.
    if (const auto name = languageNameInItself(code)) {
        cell->coutryLabel()->setText(capitalisedWords(*name));
        cell->prefixLabel()->setText(QString());
    }
    return cell;
}

void RegistrationLanguageViewController::tableViewSelectionDidChange()
{
    QListWidget& table = *m_ui->tableView;
    const QModelIndexList selected = table.selectionModel()->selectedRows();
    if (!selected.isEmpty()) {
        int index = selected.first().row();
        for (const QModelIndex& entry : selected) {
            index = std::min(index, entry.row());
        }
        if (index < static_cast<int>(m_languagesList.size())) {
            const std::string code = m_languagesList[static_cast<std::size_t>(index)];
            CVBackendFunctions::shared()->setSelectedLanguage(code);
            AppNotificationCenter::defaultCenter()->post(AppNotificationCenter::changeLanguage);
        }
    }
    // The deselection's own selection change finds nothing selected and only deselects.
    table.clearSelection();
}

} // namespace halvora::app

HALVORA_STORYBOARD_CONTROLLER(
    "Registration", "RegistrationLanguageViewController", halvora::app::RegistrationLanguageViewController)
