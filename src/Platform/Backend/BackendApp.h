#pragma once
// One configured backend: its options, the URL session that reaches it and the executor on which
// the backend layers (Identity, Functions) call their completions. The process has one default
// app, set by configureDefault() at start-up; configuring again replaces it for later users.
// An app is immutable once made; the default-app slot is guarded by a lock; any thread.

#include "Platform/Backend/BackendOptions.h"
#include "Platform/Dispatch/Executor.h"
#include "Platform/UrlSession/UrlSession.h"

#include <functional>
#include <memory>

namespace halvora::platform {

class BackendApp {
public:
    using Task = platform::Task;
    // Runs a completion: on the application's main queue, say. An empty executor runs completions
    // on the URL session's queue.
    using Executor = platform::Executor;

    BackendApp(BackendOptions options, std::shared_ptr<UrlSession> session, Executor callbackExecutor = {});

    const BackendOptions& options() const { return m_options; }
    UrlSession& session() const { return *m_session; }
    // Hands the task to the callback executor.
    void deliver(Task task) const;

    // Reads the backend configuration file and makes it the default app
    // (with the shared URL session). False, with the reason in problem, when the file is unusable;
    // the earlier default app then stays.
    static bool configureDefault(
        const std::filesystem::path& configurationFile, Executor callbackExecutor, std::string& problem);
    static void setDefault(std::shared_ptr<BackendApp> app);
    // Absent until configured.
    static std::shared_ptr<BackendApp> defaultApp();

private:
    const BackendOptions m_options;
    const std::shared_ptr<UrlSession> m_session;
    const Executor m_callbackExecutor;
};

} // namespace halvora::platform
