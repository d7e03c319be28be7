#pragma once
// The country page of the sign-up flow: the backend function set's countries sorted by name and
// scrolled to the user's own region; choosing one sends the user to the phone-number page with it.
// The list is rebuilt on every appearance and whenever a backend country list arrives (the most
// recently loaded country page is the one told). GUI thread.

#include "Application/Navigation/NavigationPageViewController.h"
#include "ServerApi/CVCountry.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Ui {
class RegistrationCoutriesViewController;
}

namespace halvora::app {

class RegistrationCoutryTableCellView;

class RegistrationCoutriesViewController final : public NavigationPageViewController {
    Q_OBJECT

public:
    explicit RegistrationCoutriesViewController(QWidget* parent = nullptr);
    ~RegistrationCoutriesViewController() override;

    const std::vector<CVCountry>& countriesList() const { return m_countriesList; }
    const std::optional<std::string>& regionCode() const { return m_regionCode; }

    void reloadCountries();

    // The region of the user's locale: the territory of LC_ALL when it is set, else of the first
    // formats category (LC_TIME, LC_MONETARY, ...) that names one, else of LANG; absent when
    // none names one (C, POSIX, "en").
    static std::optional<std::string> currentRegionCode();
    // The same from the locale variables as `variable` gives them (empty when unset).
    static std::optional<std::string> regionCodeFrom(const std::function<std::string(const char*)>& variable);

protected:
    void viewDidLoad() override;
    void viewWillAppear() override;

private slots:
    void onRowChosen(int row);

private:
    RegistrationCoutryTableCellView* viewForRow(int row);

    std::unique_ptr<Ui::RegistrationCoutriesViewController> m_ui;
    std::vector<CVCountry> m_countriesList;
    std::optional<std::string> m_regionCode;
};

} // namespace halvora::app
