/*
 * Implements the filter manager over a JSON record file, with loads and saves queued one at a time
 * on the manager's serial queue. A save snapshots the in-memory configuration and writes it. It
 * notifies observers only when the stored record changed, then runs the after-change step, whose
 * failure becomes a configurationNotApplied error. Two blocking helpers ask the service manager
 * about the daemon's unit: awaitDaemon polls until the unit's status names the saved record's
 * fingerprint, and daemonFilters reads the state and status once the start has settled.
 */
#include "Platform/FilterManager/FileFilterManager.h"

#include "Platform/FilterConfiguration/FilterConfigurationStatus.h"
#include "Platform/Log/LogSink.h"
#include "Platform/Systemd/SystemdManagerClient.h"

#include <chrono>
#include <thread>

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
        // A file that was never saved loads as a default configuration without error, so it
        // replaces what was in memory as well.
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
        // Read before writing so the change test below can compare the stored record with the new
        // one; an unreadable or invalid previous file counts as a change.
        const auto previous = FilterConfiguration::load(m_options.path);
        if (auto saved = record.save(m_options.path); !saved) {
            if (completion) {
                completion(std::move(saved).error());
            }
            return;
        }
        if (previous.error || previous.configuration != record) {
            postConfigurationChange();
        }
        // Also for a record saved unchanged: the daemon says whether it acts on it now.
        std::optional<Error> notApplied;
        if (m_options.afterChange) {
            if (auto applied = m_options.afterChange(record); !applied) {
                const std::string text = "Filter configuration saved, not yet in effect: " + applied.error();
                logLine(text);
                notApplied
                    = Error { FilterConfiguration::kErrorDomain, FilterConfiguration::configurationNotApplied, text };
            }
        }
        if (completion) {
            completion(std::move(notApplied));
        }
    });
}

Result<void, std::string> FileFilterManager::awaitDaemon(const std::string& unit, const std::string& busAddress,
    const FilterConfiguration& saved, std::chrono::milliseconds limit)
{
    auto client = SystemdManagerClient::connect(busAddress);
    if (!client) {
        return Unexpected("Cannot reach the service manager to learn whether " + unit
            + " took the filter configuration up: " + client.error().text());
    }
    auto& manager = client.value();
    // The fingerprint is taken over toJson(), the same text save() writes, so it can match a
    // status written for that file.
    const std::string fingerprint = FilterConfiguration::fingerprint(saved.toJson());
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string lastStatus;
    for (;;) {
        const auto state = manager.activeState(unit);
        if (!state) {
            return Unexpected("Cannot read the state of " + unit + ": " + state.error().text());
        }
        // Only these four states count as running; "inactive" or "failed", for example, ends the
        // wait at once.
        const bool running = state.value() == "active" || state.value() == "reloading" || state.value() == "activating"
            || state.value() == "deactivating";
        if (!running) {
            if (saved.enabled) {
                return Unexpected(unit + " does not run (" + state.value() + "); an administrator has to start it");
            }
            return {}; // nothing filters, and the daemon reads the record when it starts
        }
        // While the unit is activating its status is not read, and the loop only waits for the
        // state to change or the deadline to pass.
        if (state.value() != "activating") {
            if (const auto text = manager.statusText(unit)) {
                lastStatus = text.value();
                const auto status = FilterConfigurationStatus::parse(lastStatus);
                // A status that does not parse, or names another fingerprint, means this record
                // has not been acted on yet, so the loop keeps polling.
                if (status && status->fingerprint == fingerprint) {
                    if (status->filtering == saved.enabled) {
                        return {};
                    }
                    return Unexpected(unit + " took the filter configuration up: " + lastStatus);
                }
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            // Limits under a second are shown in milliseconds and others in whole seconds rounded
            // down, so 1500 ms reads "1 s".
            const auto within = limit < std::chrono::seconds(1)
                ? std::to_string(limit.count()) + " ms"
                : std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " s";
            return Unexpected(unit + " did not take the filter configuration up within " + within + " (its status: \""
                + lastStatus + "\")");
        }
        // Polls every 100 ms. The deadline is checked after each poll, so even a zero limit reads
        // the state once.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

bool FileFilterManager::daemonFilters(
    const std::string& unit, const std::string& busAddress, std::chrono::milliseconds startLimit)
{
    auto client = SystemdManagerClient::connect(busAddress);
    if (!client) {
        return false;
    }
    auto& manager = client.value();
    // Waits for a start in progress to end, up to startLimit. After that, only "active" or
    // "reloading" can count as filtering.
    const auto state = manager.settledActiveState(unit, startLimit);
    if (!state || (state.value() != "active" && state.value() != "reloading")) {
        return false;
    }
    const auto text = manager.statusText(unit);
    const auto status = text ? FilterConfigurationStatus::parse(text.value()) : std::nullopt;
    return status && status->filtering;
}

} // namespace halvora::platform
