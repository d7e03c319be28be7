/*
 * Drives the country-choice page. On load it sets the label, reads the user's region from the
 * locale environment variables and asks the backend to call back when its country download
 * completes. Each appearance and each completed download rebuilds the table from the backend's
 * list, sorted by name, with one new cell per country and a search text of name and prefix. The
 * row of the user's region is shown but not chosen. Choosing a row opens the phone-number page
 * with that country as page data.
 */
#include "Application/Registration/RegistrationCoutriesViewController.h"

#include "Application/Helpers/LocalizedText.h"
#include "Application/Navigation/PageData.h"
#include "Application/Navigation/Storyboard.h"
#include "Application/Qt/OnMainQueue.h"
#include "Application/Registration/RegistrationCoutryTableCellView.h"
#include "Application/Registration/RegistrationTableView.h"
#include "Application/Registration/ScalarOrder.h"
#include "ServerApi/CVBackendFunctions.h"
#include "ServerApi/ServerApi.h"

#include "ui_RegistrationCoutriesViewController.h"

#include <QLabel>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iostream>

namespace halvora::app {

RegistrationCoutriesViewController::RegistrationCoutriesViewController(QWidget* parent)
    : NavigationPageViewController(parent)
    , m_ui(std::make_unique<Ui::RegistrationCoutriesViewController>())
{
    // setupUi creates the widgets, so it must run before the buttons and table view below are
    // used.
    m_ui->setupUi(this);
    setBackButton(m_ui->backButton);
    setHelpButton(m_ui->helpButton);
    // Row numbers index m_countriesList, which reloadCountries keeps in the same sorted order as
    // the table.
    connect(m_ui->tableView, &RegistrationTableView::rowChosen, this, &RegistrationCoutriesViewController::onRowChosen);
    setInitialFocusWidget(m_ui->tableView);
}

RegistrationCoutriesViewController::~RegistrationCoutriesViewController() = default;

namespace {

// The territory of a locale name, language[_territory][.codeset][@modifier], in upper case.
std::optional<std::string> territoryOf(const std::string& locale)
{
    // A name such as "de_AT.UTF-8@euro" gives "AT"; a name without an underscore, as "C", has no
    // territory.
    const auto underscore = locale.find('_');
    if (underscore == std::string::npos) {
        return std::nullopt;
    }
    std::string territory = locale.substr(underscore + 1);
    // With neither '.' nor '@', find_first_of gives npos and the whole rest is kept.
    territory = territory.substr(0, territory.find_first_of(".@"));
    // Only two letters or three digits are taken as a territory; "en_US1" gives "US1", which is
    // neither, so nothing.
    const bool letters = territory.size() == 2
        && std::all_of(territory.begin(), territory.end(), [](unsigned char c) { return std::isalpha(c); });
    const bool digits = territory.size() == 3
        && std::all_of(territory.begin(), territory.end(), [](unsigned char c) { return std::isdigit(c); });
    if (!letters && !digits) {
        return std::nullopt;
    }
    std::transform(
        territory.begin(), territory.end(), territory.begin(), [](unsigned char c) { return std::toupper(c); });
    return territory;
}

std::string environmentVariable(const char* name)
{
    // An unset variable reads as empty, so regionCodeFrom treats unset and empty alike.
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

} // namespace

std::optional<std::string> RegistrationCoutriesViewController::currentRegionCode()
{
    // regionCodeFrom takes the lookup as a function, so the same rules can run on variables from
    // another source.
    return regionCodeFrom(&environmentVariable);
}

std::optional<std::string> RegistrationCoutriesViewController::regionCodeFrom(
    const std::function<std::string(const char*)>& variable)
{
    // LC_ALL overrides every category, as in the C library.
    if (const std::string all = variable("LC_ALL"); !all.empty()) {
        // A set LC_ALL decides alone: without a territory it gives nothing, and no other variable
        // is read.
        return territoryOf(all);
    }
    // Desktops keep the user's region in the formats categories, the language in LANG and
    // LC_MESSAGES.
    for (const char* category : { "LC_TIME", "LC_MONETARY", "LC_NUMERIC", "LC_PAPER", "LC_MEASUREMENT", "LC_ADDRESS",
             "LC_TELEPHONE", "LC_NAME" }) {
        // The first category with a readable territory wins; one set to "C" or left unset falls
        // through to the next.
        if (auto territory = territoryOf(variable(category))) {
            return territory;
        }
    }
    return territoryOf(variable("LANG"));
}

void RegistrationCoutriesViewController::viewDidLoad()
{
    m_ui->selectCountryLabel->setText(localizedText("registration_select_your_country"));
    m_ui->tableView->setAccessibleName(m_ui->selectCountryLabel->text());
    // Read once per load; reloadCountries compares each country's code with it.
    m_regionCode = currentRegionCode();
    // Only the page loaded last is told; the step it posts finds the page gone if it was deleted.
    CVBackendFunctions::shared()->setCoutriesDownloadCompleted(
        onMainQueue(this, [](RegistrationCoutriesViewController& page) { page.reloadCountries(); }));
}

void RegistrationCoutriesViewController::viewWillAppear()
{
    // Rebuilt on each appearance, so the table shows the backend's latest list even if no download
    // completed since the last one.
    reloadCountries();
}

void RegistrationCoutriesViewController::reloadCountries()
{
    // The held list is replaced first, because the cells below and later row choices index this
    // copy.
    m_countriesList = CVBackendFunctions::shared()->countriesList();
    sortCountriesByName(m_countriesList);

    std::vector<RegistrationTableView::Row> rows;
    for (int row = 0; row < static_cast<int>(m_countriesList.size()); ++row) {
        RegistrationCoutryTableCellView* cell = viewForRow(row);
        // The search text is the shown name, a blank and the shown prefix, as in "Austria +43".
        rows.push_back({ cell, cell->coutryLabel()->text() + QLatin1Char(' ') + cell->prefixLabel()->text() });
    }
    m_ui->tableView->setRows(rows);

    const auto found = std::find_if(m_countriesList.begin(), m_countriesList.end(),
        [this](const CVCountry& country) { return country.countryCode == m_regionCode; });
    if (found != m_countriesList.end()) {
        // Scrolled to and focused for the keyboard, but not chosen.
        m_ui->tableView->showRow(static_cast<int>(found - m_countriesList.begin()));
    }
}

RegistrationCoutryTableCellView* RegistrationCoutriesViewController::viewForRow(int row)
{
    auto* cell = new RegistrationCoutryTableCellView;
    const CVCountry& country = m_countriesList[static_cast<std::size_t>(row)];
    // The name in the user's language comes from the country code, "en" when the country has none;
    // failing that the backend's own name is used, and failing both the label is empty.
    std::optional<std::string> name = ServerApi::localizedCountryName(country.countryCode.value_or("en"));
    if (!name) {
        name = country.countryName;
    }
    cell->coutryLabel()->setText(QString::fromStdString(name.value_or(std::string())));
    cell->prefixLabel()->setText(QString::fromStdString(country.phoneExtensionCode.value_or(std::string())));
    return cell;
}

void RegistrationCoutriesViewController::onRowChosen(int row)
{
    std::cout << row << std::endl;
    if (row < static_cast<int>(m_countriesList.size())) {
        // The country is copied into the page data under kCountry for the phone-number page.
        const CVCountry country = m_countriesList[static_cast<std::size_t>(row)];
        navigate(QStringLiteral("RegistrationPhoneNumberViewController"), StoryboardType::registration,
            PageData::make(PageData::kCountry, QVariant::fromValue(country)));
    }
}

} // namespace halvora::app

// Registers the class in the "Registration" storyboard under the name that navigate uses to create
// this page.
HALVORA_STORYBOARD_CONTROLLER(
    "Registration", "RegistrationCoutriesViewController", halvora::app::RegistrationCoutriesViewController)
