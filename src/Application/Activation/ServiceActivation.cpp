#include "Application/Activation/ServiceActivation.h"

#include "Application/Qt/OnMainQueue.h"
#include "NetworkFilter/Shared/CVLog.h"

#include <functional>

namespace halvora::app {

// The filter object's delegate: passes what it is told on to the steps, on the main queue, while
// they exist. Made on the main queue, with the steps.
class ServiceActivation::Delegate final : public ExtensionFilterDelegate {
public:
    explicit Delegate(ServiceActivation* steps)
        : m_extensionError(onMainQueue(
            steps, [](ServiceActivation& alive, ExtensionFilterErrorType type) { alive.extensionError(type); }))
    {
    }

    void extensionError(ExtensionFilterErrorType type) override { m_extensionError(type); }

private:
    const std::function<void(ExtensionFilterErrorType)> m_extensionError;
};

ServiceActivation::ServiceActivation(ActivationHost& host, ExtensionFilter::Environment environment, QObject* parent)
    : QObject(parent)
    , m_host(host)
    , m_extensionFilter(ExtensionFilter::create(std::make_shared<Delegate>(this), std::move(environment)))
{
}

ServiceActivation::~ServiceActivation()
{
    closeSettingsAlert();
}

void ServiceActivation::closeSettingsAlert()
{
    if (m_settingsAlert) {
        m_settingsAlert->close();
    }
}

void ServiceActivation::activateNetworkExtension()
{
    m_host.showNetworkActivity();
    CVLog("activateNetworkExtension", __FILE__, "activateNetworkExtension()");
    m_extensionFilter->installSystemExtension(onMainQueue(this,
        [](ServiceActivation& steps, const std::optional<platform::Error>& error) { steps.installCompletion(error); }));
}

void ServiceActivation::installCompletion(const std::optional<platform::Error>& error)
{
    CVLog("installSystemExtension " + (error ? error->description() : std::string("nil")), __FILE__,
        "activateNetworkExtension()");
    // The request has ended: the approval it waited for no longer applies.
    closeSettingsAlert();
    if (error) {
        m_host.hideNetworkActivity();
        m_host.showErrorAlert(QString::fromStdString(error->localizedDescription));
        return;
    }
    // The overlay stays up while the filter is enabled.
    m_extensionFilter->enableFilter(
        onMainQueue(this, [](ServiceActivation& steps, const std::optional<platform::Error>& outcome) {
            steps.enableCompletion(outcome);
        }));
}

void ServiceActivation::enableCompletion(const std::optional<platform::Error>& error)
{
    m_host.hideNetworkActivity();
    if (error) {
        m_host.showErrorAlert(QString::fromStdString(error->localizedDescription));
        return;
    }
    m_host.showMainScreen();
}

void ServiceActivation::extensionError(ExtensionFilterErrorType type)
{
    // Reboot-pending, failed requests and configurations come with the completions or not at all.
    // Linux has no approval pane to open, and the request is already being asked again with the
    // desktop's authentication dialog: a new request would only queue a duplicate. The overlay
    // stays up meanwhile; one alert at a time.
    if (type == ExtensionFilterErrorType::requestNeedsUserApproval
        && (!m_settingsAlert || !m_settingsAlert->isVisible())) {
        m_settingsAlert = m_host.showOpenSettingsAlert();
    }
}

} // namespace halvora::app
