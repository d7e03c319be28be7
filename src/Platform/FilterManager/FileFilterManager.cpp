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
        if (previous.error || previous.configuration != record) {
            postConfigurationChange();
            if (m_options.afterChange) {
                if (auto changed = m_options.afterChange(); !changed) {
                    logLine("Filter configuration saved, not yet in effect: " + changed.error());
                }
            }
        }
        if (completion) {
            completion(std::nullopt);
        }
    });
}

Result<void, std::string> FileFilterManager::restartUnitIfRunning(
    const std::string& unit, const std::string& busAddress)
{
    auto client = SystemdManagerClient::connect(busAddress);
    auto subscribed = client ? client.value().subscribe() : Unexpected(client.error());
    if (!subscribed) {
        return Unexpected("Cannot reach the service manager to restart " + unit + ": " + subscribed.error().text());
    }
    client.value().allowInteractiveAuthorization(true);
    const auto job = client.value().tryRestartUnit(unit);
    if (!job) {
        return Unexpected("Cannot restart " + unit + ": " + job.error().text());
    }
    const auto result = client.value().waitForJob(job.value(), std::chrono::seconds(90));
    if (!result) {
        return Unexpected("Lost the service manager while restarting " + unit + ": " + result.error().text());
    }
    if (result.value() != "done") {
        return Unexpected("Restarting " + unit + " ended with '" + result.value() + "'");
    }
    return {};
}

} // namespace halvora::platform
