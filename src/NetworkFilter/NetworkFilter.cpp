/*
 * Builds the daemon's filter, wires it to the IPC endpoint and loads the block lists and switches
 * from the settings table. It answers the application's calls by mapping type or option names to
 * settings keys. Creation must end with start(), which needs the object already owned by a
 * shared_ptr because it hands out weak_from_this; the constructor only checks the store. Blocked
 * flows reach handlePromptBlocked, which asks the AlertsManager whether to prompt and then calls
 * the application through the endpoint.
 */
#include "NetworkFilter/NetworkFilter.h"

#include "NetworkFilter/CVLog.h"
#include "NetworkFilter/CategoryList.h"
#include "NetworkFilter/FatalError.h"
#include "NetworkFilter/FilterStatusFunction.h"
#include "NetworkFilter/SettingsKey.h"

namespace halvora {
namespace {

// Duplicate names in the list collapse into one set entry.
FilterState::CategorySet toSet(const std::vector<std::string>& names)
{
    return FilterState::CategorySet(names.begin(), names.end());
}

} // namespace

std::shared_ptr<NetworkFilter> NetworkFilter::create()
{
    return create(std::make_unique<Database>(), AlertsManager::systemNow);
}

std::shared_ptr<NetworkFilter> NetworkFilter::create(std::unique_ptr<Database> database, AlertsManager::Clock clock)
{
    // Uses new rather than make_shared because the constructor is private.
    std::shared_ptr<NetworkFilter> filter(new NetworkFilter(std::move(database), std::move(clock)));
    filter->start();
    return filter;
}

NetworkFilter::NetworkFilter(std::unique_ptr<Database> database, AlertsManager::Clock clock)
    : m_database(std::move(database))
    , m_ipcConnection(std::make_shared<IPCConnection>())
    , m_alertsManager(std::make_shared<AlertsManager>(std::move(clock)))
{
    if (!m_database || m_database->connection() == nullptr) {
        fatalError("Database is missing", "init()");
    }
}

void NetworkFilter::start()
{
    m_ipcConnection->setDelegate(weak_from_this());
    m_ipcConnection->startListener();
    loadFilterState();
}

NetworkFilter::~NetworkFilter()
{
    m_ipcConnection->setDelegate({});
    m_ipcConnection->stopListener();
}

void NetworkFilter::loadFilterState()
{
    FilterState::Values values;
    if (auto text = m_database->settingsTableGet(SettingsKey::blockingCategories)) {
        values.blockingCategories = toSet(CategoryList::split(*text));
    }
    if (auto text = m_database->settingsTableGet(SettingsKey::blockingMalware)) {
        values.blockingMalware = toSet(CategoryList::split(*text));
    }
    const auto malware = m_database->settingsTableGetInt(SettingsKey::filterMalware);
    // A missing or non-positive value means off; e.g. 0 or -1 is off and 2 is on.
    values.filterMalware = malware && *malware > 0;
    const auto categories = m_database->settingsTableGetInt(SettingsKey::filterCategories);
    values.filterCategories = categories && *categories > 0;
    // All four values are swapped in together. A list setting that is absent leaves that field as
    // Values constructs it.
    m_filterState.replaceAll(std::move(values));
}

void NetworkFilter::registerApp(BoolReply reply)
{
    CVLog("App has registered", __FILE__, "register(_:)");
    reply(true);
}

void NetworkFilter::isAlive(BoolReply reply)
{
    reply(true);
}

void NetworkFilter::setListWithType(const std::string& type, const std::vector<std::string>& list, BoolReply reply)
{
    // An unknown type name gets false without touching the filter state or the store.
    const auto key = settingsKey(type);
    if (!key) {
        reply(false);
        return;
    }
    // The running filter takes the list before, and whatever becomes of, the store write.
    if (*key == SettingsKey::blockingCategories) {
        m_filterState.setBlockingCategories(toSet(list));
    } else if (*key == SettingsKey::blockingMalware) {
        m_filterState.setBlockingMalware(toSet(list));
    }
    // The reply reports only the store write. Known keys other than the two block lists are stored
    // but not applied.
    reply(m_database->settingsTableSet(*key, CategoryList::join(list)));
}

void NetworkFilter::getListWithType(const std::string& type, ListReply reply)
{
    const auto key = settingsKey(type);
    if (!key) {
        reply(std::nullopt);
        return;
    }
    const auto text = m_database->settingsTableGet(*key);
    // An unset key answers an absent list, not an empty one.
    if (!text) {
        reply(std::nullopt);
        return;
    }
    reply(CategoryList::split(*text));
}

void NetworkFilter::setWithOption(const std::string& option, bool enabled, BoolReply reply)
{
    const auto key = settingsKey(option);
    if (!key) {
        reply(false);
        return;
    }
    // Stored as the text 1 or 0, which isEnabledWithOption reads back as an integer and treats as
    // on when it is above zero.
    reply(m_database->settingsTableSet(*key, enabled ? "1" : "0"));
}

void NetworkFilter::isEnabledWithOption(const std::string& option, BoolReply reply)
{
    const auto key = settingsKey(option);
    if (!key) {
        reply(false);
        return;
    }
    const auto value = m_database->settingsTableGetInt(*key);
    reply(value && *value > 0);
}

void NetworkFilter::getStatus(TextReply reply)
{
    reply(FilterStatusFunction::encode(*m_database));
}

void NetworkFilter::handlePromptBlocked(const std::string& hostname, const std::optional<std::string>& url,
    bool parental, const std::vector<std::string>& categories)
{
    static constexpr std::string_view funcName = "handlePromptBlocked(hostname:url:parental:categories:)";
    if (!m_ipcConnection->currentConnection()) {
        // Nothing is remembered: the first block after the application connects is announced.
        CVLog("[" + hostname + "] Cannot prompt user because the app isn't registered", __FILE__, funcName);
        return;
    }
    // The rate limit is keyed by the URL when one is given, else by the hostname, so two URLs on
    // one host are limited separately.
    const std::string key = url.value_or(hostname);
    const double now = m_alertsManager->now();
    const std::weak_ptr<IPCConnection> endpoint = m_ipcConnection;
    // The callback captures copies and a weak endpoint, so it stays valid if it runs after this
    // call returns or after the endpoint is released.
    m_alertsManager->shouldAlert(key, now, [endpoint, hostname, url, parental, categories](bool alert) {
        if (!alert) {
            CVLog("Blocked " + hostname + " but not alerting", __FILE__, funcName);
            return;
        }
        const auto flow = makeFlowDictionary(hostname, url, parental, categories);
        // If the endpoint is gone by then, the prompt is skipped without a log line.
        if (const auto ipc = endpoint.lock()) {
            ipc->promptUser(flow, [](bool success) {
                CVLog(std::string("completion success ") + (success ? "Y" : "N"), __FILE__, funcName);
            });
        }
    });
}

} // namespace halvora
