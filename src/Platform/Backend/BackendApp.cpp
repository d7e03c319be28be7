/*
 * Holds one backend app's configuration and the process-wide default app. The default lives in a
 * function-local shared pointer that is read and replaced only under one mutex. Callers get their
 * own shared copy, so a replaced app lives on while anyone still holds it.
 */
#include "Platform/Backend/BackendApp.h"

#include <mutex>

namespace halvora::platform {
namespace {

std::mutex& defaultMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<BackendApp>& defaultSlot() // guarded by defaultMutex()
{
    static std::shared_ptr<BackendApp> app;
    return app;
}

} // namespace

BackendApp::BackendApp(BackendOptions options, std::shared_ptr<UrlSession> session, Executor callbackExecutor)
    : m_options(std::move(options))
    , m_session(std::move(session))
    , m_callbackExecutor(std::move(callbackExecutor))
{
}

void BackendApp::deliver(Task task) const
{
    // Without an executor, the task runs at once on the thread that called deliver.
    if (m_callbackExecutor) {
        m_callbackExecutor(std::move(task));
    } else {
        task();
    }
}

bool BackendApp::configureDefault(
    const std::filesystem::path& configurationFile, Executor callbackExecutor, std::string& problem)
{
    auto options = BackendOptions::fromFile(configurationFile);
    if (!options) {
        problem = std::move(options).error();
        return false;
    }
    // The default is replaced only after the file has been read successfully, so a bad file never
    // clears the current app.
    setDefault(std::make_shared<BackendApp>(std::move(*options), UrlSession::shared(), std::move(callbackExecutor)));
    return true;
}

void BackendApp::setDefault(std::shared_ptr<BackendApp> app)
{
    std::lock_guard lock(defaultMutex());
    defaultSlot() = std::move(app);
}

std::shared_ptr<BackendApp> BackendApp::defaultApp()
{
    std::lock_guard lock(defaultMutex());
    return defaultSlot();
}

} // namespace halvora::platform
