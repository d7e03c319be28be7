/*
 * Each outbound flow is judged in the same order. Its host and URL are extracted, local and
 * allow-listed names pass at once, and BlockingDecision answers either straight away
 * (immediateVerdict) or through AnswerCells with a bounded wait (handleOutboundData). A blocked
 * flow goes to handlePromptBlocked, which asks AlertsManager whether to alert and then prompts
 * through the IPC endpoint. The ProviderCommunication calls map a type or option name to a
 * settings key, update FilterState for the keys it holds, and write the store. create() must
 * finish building the object before start() runs, because start() hands out weak_from_this.
 */
#include "NetworkFilter/Daemon/NetworkFilter.h"

#include "NetworkFilter/Daemon/AllowList.h"
#include "NetworkFilter/Daemon/ClassifierConfiguration.h"
#include "NetworkFilter/Shared/CVLog.h"
#include "NetworkFilter/Shared/CategoryList.h"
#include "NetworkFilter/Shared/FatalError.h"
#include "NetworkFilter/Shared/FilterStatusFunction.h"
#include "NetworkFilter/Shared/SettingsKey.h"

#include <condition_variable>
#include <mutex>

namespace halvora {
namespace {

FilterState::CategorySet toSet(const std::vector<std::string>& names)
{
    return FilterState::CategorySet(names.begin(), names.end());
}

// The answer to one flow's classification, shared by the flow that waits for it and whichever
// thread delivers it. An answer may come after the flow stopped waiting: each side holds the cells,
// so they live until both are done, and they are written and read whole under their own lock, so a
// late answer is never half seen.
class AnswerCells {
public:
    struct Answer {
        bool blocked = false;
        bool parental = false;
        std::optional<std::vector<std::string>> categories;
    };

    // The answer and the flag are set under the lock; notify_all comes after the unlock, so a
    // woken waiter does not block again on the mutex.
    void deliver(bool blocked, bool parental, std::vector<std::string> categories)
    {
        {
            std::lock_guard lock(m_mutex);
            m_answer = { blocked, parental, std::move(categories) };
            m_delivered = true;
        }
        m_signal.notify_all();
    }

    // Waits until the answer is delivered or the limit has passed, then reads what the cells hold;
    // whether the wait ended by the answer or by the limit makes no difference.
    Answer waitAndRead(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(m_mutex);
        // The predicate covers an answer delivered before the wait starts and spurious wakeups. If
        // the limit passes with no answer, m_answer keeps its defaults: blocked false and no
        // categories, so the flow is allowed.
        m_signal.wait_for(lock, limit, [this] { return m_delivered; });
        return m_answer;
    }

private:
    std::mutex m_mutex; // guards m_answer and m_delivered
    std::condition_variable m_signal;
    Answer m_answer;
    bool m_delivered = false;
};

} // namespace

std::shared_ptr<NetworkFilter> NetworkFilter::create()
{
    // Only the database is supplied; the clock, the classifier (made from the bundle) and the wait
    // keep their defaults.
    Options options;
    options.database = std::make_unique<Database>();
    return create(std::move(options));
}

std::shared_ptr<NetworkFilter> NetworkFilter::create(std::unique_ptr<Database> database, AlertsManager::Clock clock)
{
    Options options;
    options.database = std::move(database);
    options.clock = std::move(clock);
    return create(std::move(options));
}

std::shared_ptr<NetworkFilter> NetworkFilter::create(Options options)
{
    // The constructor is private, so make_shared cannot reach it. start() runs only after the
    // shared_ptr exists, because weak_from_this is empty inside the constructor.
    std::shared_ptr<NetworkFilter> filter(new NetworkFilter(std::move(options)));
    filter->start();
    return filter;
}

NetworkFilter::NetworkFilter(Options options)
    : m_database(std::move(options.database))
    , m_ipcConnection(std::make_shared<IPCConnection>())
    , m_alertsManager(std::make_shared<AlertsManager>(std::move(options.clock)))
    , m_classifier(std::move(options.classifier))
    , m_classificationWait(options.classificationWait)
{
    // Both a missing database object and one without an open connection stop the process.
    if (!m_database || m_database->connection() == nullptr) {
        fatalError("Database is missing", "init()");
    }
    if (!m_classifier) {
        m_classifier = std::make_unique<ClassifierApi>(ClassifierConfiguration::fromMainBundle().endpoint);
    }
    // Built last because it takes m_filterState, the database and *m_classifier, which must all be
    // set by now.
    m_blockingDecision = std::make_unique<BlockingDecision>(m_filterState, m_database, *m_classifier);
}

void NetworkFilter::start()
{
    // The delegate is set before the listener starts, so even the first accepted connection
    // exports this filter. loadFilterState runs after the listener has started.
    m_ipcConnection->setDelegate(weak_from_this());
    m_ipcConnection->startListener();
    loadFilterState();
}

NetworkFilter::~NetworkFilter()
{
    m_ipcConnection->setDelegate({});
    m_ipcConnection->stopListener();
}

void NetworkFilter::setApiLicense(std::string_view key)
{
    // The classifier's answer becomes the active flag; the release store pairs with the acquire
    // load in filterIsActive.
    m_filterIsActive.store(m_classifier->setClientIdentifier(key), std::memory_order_release);
}

platform::FilterSettings NetworkFilter::getFilterSettings()
{
    // No network and a zero prefix on both ends, so the rule matches every remote and local
    // address.
    platform::NetworkRule networkRule;
    networkRule.remoteNetwork = std::nullopt;
    networkRule.remotePrefix = 0;
    networkRule.localNetwork = std::nullopt;
    networkRule.localPrefix = 0;
    networkRule.protocol = platform::NetworkRule::Protocol::Any;
    networkRule.direction = platform::NetworkRule::Direction::Outbound;

    platform::FilterSettings settings;
    settings.rules.push_back({ networkRule, platform::FilterAction::FilterData });
    settings.defaultAction = platform::FilterAction::Allow;
    return settings;
}

HostnameExtraction::Result NetworkFilter::extractHostnameAndUrl(
    const platform::FilterFlow& flow, std::span<const std::uint8_t> data)
{
    return HostnameExtraction::extractHostnameAndUrl(flow, data);
}

void NetworkFilter::shouldBlock(std::string_view key, BlockingDecision::CompletionHandler completionHandler) const
{
    m_blockingDecision->shouldBlock(key, std::move(completionHandler));
}

namespace {

// Names that pass without a lookup.
bool passesUnlooked(const std::string& host)
{
    // For example, "printer._tcp.local", "1.0.168.192.in-addr.arpa", "localhost" (it has no dot)
    // and an empty host pass. An empty host is what extraction yields when it finds no name.
    return host.empty() || host.ends_with("_tcp.local") || host.ends_with("in-addr.arpa")
        || host.find('.') == std::string::npos || AllowList::contains(host);
}

} // namespace

std::optional<platform::DataVerdict> NetworkFilter::immediateVerdict(
    const platform::FilterFlow& flow, std::span<const std::uint8_t> readBytes)
{
    using platform::DataVerdict;
    if (!filterIsActive()) {
        return DataVerdict::Allow;
    }
    const auto [host, url] = extractHostnameAndUrl(flow, readBytes);
    if (passesUnlooked(host)) {
        return DataVerdict::Allow;
    }
    // The URL is the lookup key when there is one, else the host. An absent answer means the
    // classification service must be asked.
    auto answer = m_blockingDecision->answerAtOnce(url ? *url : host);
    if (!answer) {
        return std::nullopt;
    }
    if (!answer->blocked) {
        return DataVerdict::Allow;
    }
    handlePromptBlocked(host, url, answer->parental, answer->categories);
    return DataVerdict::Drop;
}

platform::DataVerdict NetworkFilter::handleOutboundData(
    const platform::FilterFlow& flow, std::size_t /*readBytesStartOffset*/, std::span<const std::uint8_t> readBytes)
{
    using platform::DataVerdict;
    if (!filterIsActive()) {
        return DataVerdict::Allow;
    }
    const auto [host, url] = extractHostnameAndUrl(flow, readBytes);
    if (passesUnlooked(host)) {
        return DataVerdict::Allow;
    }

    // A reference into the copies bound above, so it stays valid for the whole function.
    const std::string& key = url ? *url : host;
    auto cells = std::make_shared<AnswerCells>();
    // The callback holds its own shared_ptr to the cells. An answer that comes after this flow has
    // returned still writes into live cells, which are freed once the callback is released.
    shouldBlock(key, [cells](bool blocked, bool parental, std::vector<std::string> categories) {
        cells->deliver(blocked, parental, std::move(categories));
    });
    // Past the limit the flow goes on as allowed; the lookup runs on and its answer is still cached.
    const AnswerCells::Answer answer = cells->waitAndRead(m_classificationWait);
    if (!answer.blocked) {
        return DataVerdict::Allow;
    }
    if (answer.categories) {
        handlePromptBlocked(host, url, answer.parental, *answer.categories);
    }
    return DataVerdict::Drop;
}

void NetworkFilter::loadFilterState()
{
    FilterState::Values values;
    // A setting missing from the store leaves that value at its default in Values.
    if (auto text = m_database->settingsTableGet(SettingsKey::blockingCategories)) {
        values.blockingCategories = toSet(CategoryList::split(*text));
    }
    if (auto text = m_database->settingsTableGet(SettingsKey::blockingMalware)) {
        values.blockingMalware = toSet(CategoryList::split(*text));
    }
    values.filterMalware = m_database->switchIsOn(SettingsKey::filterMalware);
    values.filterCategories = m_database->switchIsOn(SettingsKey::filterCategories);
    // All four values are handed to the filter state in one call.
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
    // An unknown type changes nothing and replies false.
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
    // A known key that is neither list key is only stored. The reply carries the store's result,
    // even though the in-memory list has already changed.
    reply(m_database->settingsTableSet(*key, CategoryList::join(list)));
}

void NetworkFilter::getListWithType(const std::string& type, ListReply reply)
{
    const auto key = settingsKey(type);
    if (!key) {
        reply(std::nullopt);
        return;
    }
    // A key with nothing stored replies absent rather than an empty list.
    const auto text = m_database->settingsTableGet(*key);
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
    // The running filter takes the switch at once, like a list, whatever becomes of the store write.
    if (*key == SettingsKey::filterMalware) {
        m_filterState.setFilterMalware(enabled);
    } else if (*key == SettingsKey::filterCategories) {
        m_filterState.setFilterCategories(enabled);
    }
    // Stored as "1" or "0"; isEnabledWithOption reads it back through switchIsOn.
    reply(m_database->settingsTableSet(*key, enabled ? "1" : "0"));
}

void NetworkFilter::isEnabledWithOption(const std::string& option, BoolReply reply)
{
    const auto key = settingsKey(option);
    if (!key) {
        reply(false);
        return;
    }
    // An unknown option answers false, the same as a switch that is off.
    reply(m_database->switchIsOn(*key));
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
    const std::string key = url.value_or(hostname);
    // The rate limiter's slot is keyed by the URL, else the host, at the current time of the
    // injected clock.
    const double now = m_alertsManager->now();
    // Held weakly, so an alert decision still pending neither keeps the endpoint alive nor prompts
    // after it is gone.
    const std::weak_ptr<IPCConnection> endpoint = m_ipcConnection;
    // Everything the callback needs is captured by value, since it may run after this call has
    // returned. funcName is static, so it needs no capture.
    m_alertsManager->shouldAlert(key, now, [endpoint, hostname, url, parental, categories](bool alert) {
        if (!alert) {
            CVLog("Blocked " + hostname + " but not alerting", __FILE__, funcName);
            return;
        }
        const auto flow = makeFlowDictionary(hostname, url, parental, categories);
        if (const auto ipc = endpoint.lock()) {
            // The answer is only logged; promptUser also reports true when the prompt could not be
            // delivered.
            ipc->promptUser(flow, [](bool success) {
                CVLog(std::string("completion success ") + (success ? "Y" : "N"), __FILE__, funcName);
            });
        }
    });
}

} // namespace halvora
