#pragma once
// The filter manager over the record file that the daemon reads at start. Loads and saves run one
// at a time on the manager's serial queue, where their completions are called; a save that changes
// the stored record tells the observers and then runs the after-change step (which makes a running
// daemon take the new record).

#include "Platform/Dispatch/SerialQueue.h"
#include "Platform/Error/Result.h"
#include "Platform/FilterManager/FilterManager.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace halvora::platform {

class FileFilterManager final : public FilterManager {
public:
    struct Options {
        std::filesystem::path path;
        // Runs on the manager's queue after a save that changed the record, with the record saved.
        // Its error is logged and fails the save (configurationNotApplied); the record stays stored
        // and applies when the daemon next reads it.
        std::function<Result<void, std::string>(const FilterConfiguration& saved)> afterChange;
    };

    explicit FileFilterManager(Options options);
    ~FileFilterManager() override;

    void loadFromPreferences(Completion completion) override;
    void saveToPreferences(Completion completion) override;

    // The after-change step of the daemon's record, over the bus at `busAddress` (empty: the system
    // bus). An enabled record: starts the unit (nothing happens to a running one), then reloads it,
    // so that it rereads the record and installs its rule. A disabled one: reloads the unit when it
    // runs, so that it takes its rule down. Never restarts or stops the unit: the person at the desk
    // may start and reload it, nothing more. polkit may ask the user.
    static Result<void, std::string> applyToDaemon(
        const std::string& unit, const std::string& busAddress, const FilterConfiguration& saved);

private:
    const Options m_options;
    SerialQueue m_queue { "halvora.filtermanager" }; // last: joined first
};

} // namespace halvora::platform
