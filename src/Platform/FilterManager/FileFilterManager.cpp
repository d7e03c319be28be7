#include "Platform/FilterManager/FileFilterManager.h"

#include "Platform/Log/LogSink.h"
#include "Platform/Systemd/SystemdManagerClient.h"

#include <chrono>

namespace halvora::platform {

FileFilterManager::FileFilterManager(Options options)
    : m_options(std::move(options))
{
}

FileFilterManager::~FileFilterManager() = default;

void FileFilterManager::loadFromPreferences(Completion completion)
{
    m_queue.async([this, completion = std::move(completion)] {
        auto loaded = FilterConfiguration::load(m_options.path);
        if (loaded.error) {
            // The configuration in memory stays as it was.
            if (completion) {
                completion(loaded.error);
            }
            return;
        }
        replaceConfiguration(std::move(loaded.configuration));
        if (completion) {
            completion(std::nullopt);
        }
    });
}

void FileFilterManager::saveToPreferences(Completion completion)
{
    // The record as it stands now, not as it may stand once the queue gets to it.
    m_queue.async([this, record = configuration(), completion = std::move(completion)] {
        const auto previous = FilterConfiguration::load(m_options.path);
        if (auto saved = record.save(m_options.path); !saved) {
            if (completion) {
                completion(std::move(saved).error());
            }
            return;
        }
        std::optional<Error> notApplied;
        if (previous.error || previous.configuration != record) {
            postConfigurationChange();
            if (m_options.afterChange) {
                if (auto changed = m_options.afterChange(record); !changed) {
                    const std::string text = "Filter configuration saved, not yet in effect: " + changed.error();
                    logLine(text);
                    notApplied = Error { FilterConfiguration::kErrorDomain,
                        FilterConfiguration::configurationNotApplied, text };
                }
            }
        }
        if (completion) {
            completion(std::move(notApplied));
        }
    });
}

namespace {

// Runs one job call of the unit and waits for its end; the error names what was tried.
Result<void, std::string> runJob(SystemdManagerClient& client, const Result<std::string, dbus::BusFailure>& job,
    const std::string& what, const std::string& unit)
{
    if (!job) {
        return Unexpected("Cannot " + what + " " + unit + ": " + job.error().text());
    }
    const auto result = client.waitForJob(job.value(), std::chrono::seconds(90));
    if (!result) {
        return Unexpected(
            "Lost the service manager while waiting to " + what + " " + unit + ": " + result.error().text());
    }
    if (result.value() != "done") {
        return Unexpected("Could not " + what + " " + unit + ": the job ended with '" + result.value() + "'");
    }
    return {};
}

} // namespace

Result<void, std::string> FileFilterManager::applyToDaemon(
    const std::string& unit, const std::string& busAddress, const FilterConfiguration& saved)
{
    auto client = SystemdManagerClient::connect(busAddress);
    auto subscribed = client ? client.value().subscribe() : Unexpected(client.error());
    if (!subscribed) {
        return Unexpected("Cannot reach the service manager to reload " + unit + ": " + subscribed.error().text());
    }
    auto& manager = client.value();
    manager.allowInteractiveAuthorization(true);
    if (saved.enabled) {
        if (auto started = runJob(manager, manager.startUnit(unit), "start", unit); !started) {
            return started;
        }
    } else {
        const auto state = manager.activeState(unit);
        if (!state) {
            return Unexpected("Cannot read the state of " + unit + ": " + state.error().text());
        }
        if (state.value() != "active" && state.value() != "reloading") {
            return {}; // not running: nothing filters, and it reads the record when it starts
        }
    }
    return runJob(manager, manager.reloadUnit(unit), "reload", unit);
}

} // namespace halvora::platform
