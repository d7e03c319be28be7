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
        // Runs on the manager's queue after a save that changed the record; its error is logged.
        // An error there does not fail the save: the record is stored and applies at the next start.
        std::function<Result<void, std::string>()> afterChange;
    };

    explicit FileFilterManager(Options options);
    ~FileFilterManager() override;

    void loadFromPreferences(Completion completion) override;
    void saveToPreferences(Completion completion) override;

    // The after-change step of the daemon's record: restarts the unit, when it runs, over the bus at
    // `busAddress` (empty: the system bus), so that it reads the new record; a stopped daemon reads
    // it when it starts. polkit may ask the user.
    static Result<void, std::string> restartUnitIfRunning(const std::string& unit, const std::string& busAddress);

private:
    const Options m_options;
    SerialQueue m_queue { "halvora.filtermanager" }; // last: joined first
};

} // namespace halvora::platform
