#pragma once
// The activation steps: the two steps the activation and warning pages run when their button is
// pressed (each page's m_steps). The filter check that routing runs before the main screen is
// another class, ActiveService. The steps: ask the system
// to activate the filter daemon, then enable the content filter once more, with the overlay up from
// the press until a step fails or both succeed. A failure shows its description and leaves the page
// as it was; success shows the main screen. An approval callback (from the second on) shows the
// settings alert. It comes while the request is being asked again interactively (the desktop's
// authentication dialog is up), so the alert does not wait for its answer and asking again is left
// out: either button only closes it, and it closes when the request ends.
//
// Owned by its page (m_steps; or by a QObject parent). It owns the filter object, whose delegate is
// held strongly by the filter object: that delegate holds the steps only weakly, so page, steps and
// filter object go together when the page is released. Completions arrive on the filter manager's
// queue and hop to the main queue (onMainQueue): once the steps are gone they do nothing. Main
// queue only.

#include "Application/Activation/ActivationHost.h"
#include "NetworkFilter/App/ExtensionFilter.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

namespace halvora::app {

class ServiceActivation final : public QObject {
    Q_OBJECT

public:
    ServiceActivation(ActivationHost& host, ExtensionFilter::Environment environment, QObject* parent);
    ~ServiceActivation() override;

    // From the press: overlay, activation request, then enabling.
    void activateNetworkExtension();

    const std::shared_ptr<ExtensionFilter>& extensionFilter() const { return m_extensionFilter; }

private:
    class Delegate;

    void installCompletion(const std::optional<platform::Error>& error);
    void enableCompletion(const std::optional<platform::Error>& error);
    void extensionError(ExtensionFilterErrorType type);
    void closeSettingsAlert();

    ActivationHost& m_host;
    std::shared_ptr<ExtensionFilter> m_extensionFilter;
    QPointer<QWidget> m_settingsAlert; // while it is open
};

} // namespace halvora::app
