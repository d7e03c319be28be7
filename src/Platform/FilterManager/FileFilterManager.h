#pragma once
// The filter manager over the record file that the daemon reads. Loads and saves run one at a time
// on the manager's serial queue, where their completions are called; a save that changes the stored
// record tells the observers, and every save then runs the after-change step (which learns whether
// the running daemon acts on the record: also on one saved unchanged, as the filter may have gone
// off meanwhile, with the daemon's rules removed by another program).

#include "Platform/Dispatch/SerialQueue.h"
#include "Platform/Error/Result.h"
#include "Platform/FilterManager/FilterManager.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace halvora::platform {

class FileFilterManager final : public FilterManager {
public:
    struct Options {
        std::filesystem::path path;
        // Runs on the manager's queue after every save, with the record saved. Its error is logged
        // and fails the save (configurationNotApplied); the record stays stored and applies when
        // the daemon next reads it.
        std::function<Result<void, std::string>(const FilterConfiguration& saved)> afterChange;
    };

    explicit FileFilterManager(Options options);
    ~FileFilterManager() override;

    void loadFromPreferences(Completion completion) override;
    void saveToPreferences(Completion completion) override;

    // The after-change step of the daemon's record, over the bus at `busAddress` (empty: the system
    // bus), with no call that needs a right: the daemon takes a saved record up by itself (it
    // watches the record's folder). Waits, up to `limit`, until the unit's status says that the
    // daemon acted on this very record (FilterConfigurationStatus, by the fingerprint of the bytes
    // saved) and answers whether it filters as the record says. A unit that does not run is fine
    // for a disabled record (nothing filters) and an error for an enabled one: only an
    // administrator starts the unit (the warning page's activation asks for one).
    static Result<void, std::string> awaitDaemon(const std::string& unit, const std::string& busAddress,
        const FilterConfiguration& saved, std::chrono::milliseconds limit = std::chrono::seconds(20));

    // Whether the daemon filters now, asked over the bus at `busAddress` (empty: the system bus)
    // with no call that needs a right: its unit is active (or reloading) and its status says the
    // filter is on. False when the unit does not run, when its status says the filter is off (not
    // enabled, its rules could not be installed or put back after another program removed them),
    // when the status is not the daemon's, and when the service manager cannot be asked. While the
    // unit is starting the answer waits for the start to end, up to `startLimit`. Blocks.
    static bool daemonFilters(const std::string& unit, const std::string& busAddress,
        std::chrono::milliseconds startLimit = std::chrono::seconds(60));

private:
    const Options m_options;
    SerialQueue m_queue { "halvora.filtermanager" }; // last: joined first
};

} // namespace halvora::platform
