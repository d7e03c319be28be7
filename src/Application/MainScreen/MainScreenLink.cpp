/*
 * Drives the startup exchange with the filter daemon as a chain of callbacks, each step sent from
 * the reply to the previous one. The chain registers, fetches the status, replaces the malware and
 * parental lists where they differ, then turns on the malware and parental switches. Registration
 * goes straight to the IPC client; the later steps go through m_requests, so a wrapper given in
 * the options sees each of them. Each continuation is wrapped by weakly, so it runs only while the
 * link exists and close has not been called.
 */
#include "Application/MainScreen/MainScreenLink.h"

#include "Application/MainScreen/CategoriesGroup.h"
#include "NetworkFilter/App/CVLocalNotification.h"
#include "NetworkFilter/Shared/CVLog.h"
#include "NetworkFilter/Shared/FilterStatusFunction.h"

namespace halvora::app {
namespace {

// The dictionary as the log shows it: ["key": "value", ...].
std::string describe(const FlowDictionary& dictionary)
{
    // An empty dictionary is written as "[:]"; otherwise the entries follow the dictionary's
    // iteration order, so {hostname: a.b} becomes ["hostname": "a.b"].
    if (dictionary.empty()) {
        return "[:]";
    }
    std::string text = "[";
    for (const auto& [key, value] : dictionary) {
        // A size above one means at least one entry already follows the opening bracket, so a
        // separator is needed.
        if (text.size() > 1) {
            text += ", ";
        }
        text += "\"" + key + "\": \"" + value + "\"";
    }
    return text + "]";
}

} // namespace

std::shared_ptr<MainScreenLink> MainScreenLink::create(Options options)
{
    return std::make_shared<MainScreenLink>(Passkey {}, std::move(options));
}

MainScreenLink::MainScreenLink(Passkey, Options options)
    : m_options(std::move(options))
{
    Requests standard;
    // The standard requests forward to this link's own client and capture the raw pointer, so they
    // may only be called while the link exists.
    standard.getStatus = [this](auto completion) { m_ipcClient.getStatus(std::move(completion)); };
    standard.updateList = [this](SettingsKey key, const std::vector<std::string>& list, auto completion) {
        m_ipcClient.updateList(key, list, std::move(completion));
    };
    standard.update = [this](SettingsKey option, bool enabled, auto completion) {
        m_ipcClient.update(option, enabled, std::move(completion));
    };
    // A wrapper's result replaces the standard set entirely, so it has to supply all three
    // functions.
    m_requests = m_options.wrapRequests ? m_options.wrapRequests(std::move(standard)) : std::move(standard);
}

template <class Step> auto MainScreenLink::weakly(Step step)
{
    // weak_from_this works only when the object is owned by a shared_ptr, which create guarantees
    // through the passkey constructor; a reply that arrives after the last owner has let go, or
    // after close, is discarded.
    return [weak = weak_from_this(), step = std::move(step)](auto&&... arguments) {
        if (const auto link = weak.lock(); link && !link->m_closed) {
            step(*link, std::forward<decltype(arguments)>(arguments)...);
        }
    };
}

void MainScreenLink::start()
{
    // The client receives a strong reference to this link as its exported object.
    m_ipcClient.registerWithDelegate(
        shared_from_this(), weakly([](MainScreenLink& link, bool registered) { link.registerCompletion(registered); }));
}

void MainScreenLink::close()
{
    // The flag is set before stopping, so a reply that races with stop is already ignored by
    // weakly.
    m_closed = true;
    m_ipcClient.stop();
}

void MainScreenLink::registerCompletion(bool registered)
{
    if (!registered) {
        CVLog("IPC could not register.", __FILE__, "viewDidLoad()");
        if (m_options.registrationFailed) {
            m_options.registrationFailed();
        }
        return;
    }
    m_requests.getStatus(
        weakly([](MainScreenLink& link, std::optional<std::string> text) { link.statusCompletion(text); }));
}

void MainScreenLink::statusCompletion(const std::optional<std::string>& text)
{
    // A report that does not decode ends the chain; nothing is sent.
    if (const auto status = FilterStatusFunction::decode(text)) {
        syncBlockLists(*status);
    }
}

void MainScreenLink::syncBlockLists(const FilterStatus& status)
{
    // Ordered comparison: the same names in another order are sent again.
    if (status.listMalware != CategoriesGroup::malwareCategories()) {
        m_requests.updateList(SettingsKey::blockingMalware, CategoriesGroup::malwareCategories(),
            weakly([status](MainScreenLink& link, bool stored) { link.malwareListCompletion(status, stored); }));
        // The parental list is compared only after the malware list's reply, so at most one
        // request is in flight at a time.
        return;
    }
    syncParentalList(status);
}

void MainScreenLink::malwareListCompletion(const FilterStatus& status, bool stored)
{
    if (!stored) {
        // The parental list waits for the next load; the switches do not.
        enableFilterOptions(status);
        return;
    }
    syncParentalList(status);
}

void MainScreenLink::syncParentalList(const FilterStatus& status)
{
    if (status.listParental == CategoriesGroup::parentalCategories()) {
        enableFilterOptions(status);
        return;
    }
    // The success flag of the parental reply is ignored; the switches are handled either way.
    m_requests.updateList(SettingsKey::blockingCategories, CategoriesGroup::parentalCategories(),
        weakly([status](MainScreenLink& link, bool) { link.enableFilterOptions(status); }));
}

void MainScreenLink::enableFilterOptions(const FilterStatus& status)
{
    // Switches are handled in order, using the status read at the start: both off gives two
    // updates, malware before parental; malware on and parental off gives one; both on sends
    // nothing.
    if (!status.filterMalware) {
        m_requests.update(SettingsKey::filterMalware, true,
            weakly([status](MainScreenLink& link, bool) { link.malwareOptionCompletion(status); }));
    } else if (!status.filterParental) {
        // The reply is dropped through a no-op callback that does not go through weakly; this ends
        // the chain.
        m_requests.update(SettingsKey::filterCategories, true, [](bool) {});
    }
}

void MainScreenLink::malwareOptionCompletion(const FilterStatus& status)
{
    // The decision uses the earlier status, not a fresh one, so the parental switch is sent
    // whether or not the malware update succeeded.
    if (!status.filterParental) {
        m_requests.update(SettingsKey::filterCategories, true, [](bool) {});
    }
}

void MainScreenLink::promptUser(const FlowDictionary& aboutFlow, std::function<void(bool)> responseHandler)
{
    CVLog(describe(aboutFlow), __FILE__, "promptUser(aboutFlow:responseHandler:)");
    // A flow without "hostname" produces a notification with empty text.
    const auto host = aboutFlow.find("hostname");
    CVLocalNotification::sendNotification(m_options.notificationTitle, m_options.notificationSubtitle,
        host != aboutFlow.end() ? host->second : std::string());
    // The handler gets true right after the notification is posted, whatever the user does with
    // it.
    if (responseHandler) {
        responseHandler(true);
    }
}

} // namespace halvora::app
