/*
 * Carries out system-extension requests through systemd. submitRequest queues each request on the
 * manager's queue, where a RequestRun connects to the service manager and subscribes. It then
 * enables and starts, stops and disables, or describes the configured unit. errorFor turns bus
 * failures into SystemExtensionError codes, and every outcome reaches the delegate through the
 * request's own queue. An extension's identity comes from bundles: those the application carries
 * under Contents/Library/SystemExtensions, and the one around the unit's ExecStart program.
 */
#include "Platform/SystemExtensionManager/SystemdExtensionManager.h"

#include "Platform/Bundle/Bundle.h"
#include "Platform/Error/Result.h"
#include "Platform/SystemExtensionManager/SystemExtensionError.h"
#include "Platform/SystemExtensionManager/SystemExtensionRequest.h"
#include "Platform/SystemExtensionManager/SystemExtensionRequestDelegate.h"
#include "Platform/Systemd/SystemdManagerClient.h"

#include <future>
#include <optional>
#include <system_error>

namespace halvora::platform {
namespace {

using Kind = SystemExtensionRequest::Kind;

SystemExtensionProperties propertiesOf(const Bundle& bundle, const std::string& identifier)
{
    SystemExtensionProperties properties;
    // The bundle's own identifier wins, and the requested one is used only when the bundle has
    // none. Missing versions become empty strings.
    properties.bundleIdentifier = bundle.bundleIdentifier().value_or(identifier);
    properties.bundleShortVersion = bundle.infoDictionary().string("CFBundleShortVersionString").value_or("");
    properties.bundleVersion = bundle.infoDictionary().string("CFBundleVersion").value_or("");
    properties.url = bundle.bundlePath();
    return properties;
}

// The extension bundle with the identifier among those the application carries.
std::optional<SystemExtensionProperties> carriedExtension(
    const std::filesystem::path& applicationBundle, const std::string& identifier)
{
    std::error_code error;
    // An error opening or walking the folder ends the search and gives nothing, just as a missing
    // folder does.
    for (std::filesystem::directory_iterator it(applicationBundle / "Contents/Library/SystemExtensions", error), end;
         !error && it != end; it.increment(error)) {
        // Entries whose names start with a dot are skipped.
        if (it->path().filename().string().starts_with(".")) {
            continue;
        }
        const Bundle bundle(it->path());
        // Compares an optional with the string, so a bundle without an identifier never matches.
        if (bundle.bundleIdentifier() == identifier) {
            return propertiesOf(bundle, identifier);
        }
    }
    return std::nullopt;
}

// The extension a unit runs: the bundle around the program of its ExecStart line
// (<bundle>/Contents/MacOS/<program>).
SystemExtensionProperties installedExtension(const std::filesystem::path& program, const std::string& identifier)
{
    // Goes three levels up from <bundle>/Contents/MacOS/<program>; for example,
    // /opt/x.app/Contents/MacOS/d gives /opt/x.app.
    const Bundle bundle(program.parent_path().parent_path().parent_path());
    // A program outside any bundle still gets a description: the requested identifier and the
    // program's own path.
    if (!bundle.hasInfoDictionary()) {
        SystemExtensionProperties properties;
        properties.bundleIdentifier = identifier;
        properties.url = program;
        return properties;
    }
    return propertiesOf(bundle, identifier);
}

Error errorFor(const dbus::BusFailure& failure, const std::string& what)
{
    const std::string text = what + ": " + failure.text();
    // The order of checks matters: polkit refusals come first, then missing units or files, then a
    // missing manager. A NoSuchUnit failure, for example, gives code 4.
    if (failure.is(SystemdManagerClient::kAccessDenied)
        || failure.is(SystemdManagerClient::kInteractiveAuthorizationRequired)) {
        return SystemExtensionError::make(SystemExtensionError::authorizationDenied, text);
    }
    if (failure.is(SystemdManagerClient::kNoSuchUnit) || failure.is(SystemdManagerClient::kFileNotFound)) {
        return SystemExtensionError::make(SystemExtensionError::extensionNotFound, text);
    }
    // A failure without a name is counted as the service manager being unavailable.
    if (failure.name.empty() || failure.is("org.freedesktop.DBus.Error.ServiceUnknown")
        || failure.is("org.freedesktop.DBus.Error.NameHasNoOwner")) {
        return SystemExtensionError::make(SystemExtensionError::serviceManagerUnavailable, text);
    }
    return SystemExtensionError::make(SystemExtensionError::unknown, text);
}

// One request's run on the manager's queue: its bus client and what it has told the delegate.
class RequestRun {
public:
    RequestRun(std::shared_ptr<SystemExtensionRequest> request, const SystemdExtensionManager::Options& options)
        : m_request(std::move(request))
        , m_options(options)
    {
    }

    void run()
    {
        // Every error from perform reaches the delegate as one failure callback. Successes notify
        // from inside perform.
        if (auto done = perform(); !done) {
            notify([error = std::move(done).error()](SystemExtensionRequestDelegate& delegate,
                       const SystemExtensionRequest& request) { delegate.requestDidFailWithError(request, error); });
        }
    }

private:
    template <class F> void notify(F&& callback)
    {
        // The request is captured by shared_ptr so it lives until the queued task runs. The
        // delegate is locked only then, and a delegate already gone gets nothing.
        m_request->deliver([request = m_request, callback = std::forward<F>(callback)]() mutable {
            if (auto delegate = request->delegate()) {
                callback(*delegate, *request);
            }
        });
    }

    void finish(SystemExtensionRequestResult result)
    {
        notify([result](SystemExtensionRequestDelegate& delegate, const SystemExtensionRequest& request) {
            delegate.requestDidFinishWithResult(request, result);
        });
    }

    Result<void, Error> perform()
    {
        std::optional<SystemExtensionProperties> carried;
        // Activation first checks that the application carries the extension, so a missing bundle
        // fails before any systemd call is made.
        if (m_request->kind() == Kind::activation) {
            carried = carriedExtension(m_options.applicationBundle, m_request->identifier());
            if (!carried) {
                return Unexpected(SystemExtensionError::make(SystemExtensionError::extensionNotFound,
                    "No system extension " + m_request->identifier() + " in "
                        + (m_options.applicationBundle / "Contents/Library/SystemExtensions").string()));
            }
        }
        auto connected = SystemdManagerClient::connect(m_options.busAddress);
        if (!connected) {
            return Unexpected(errorFor(connected.error(), "Cannot reach the service manager"));
        }
        // The client is kept in the run so that later guarded calls and job waits share its
        // timeouts and subscription.
        m_client.emplace(std::move(connected).value());
        m_client->setTimeouts(m_options.callTimeout, m_options.authorizationTimeout);
        // Subscribing happens before any job is created. A failure here ends the request with the
        // same message as failing to reach the manager.
        if (auto subscribed = m_client->subscribe(); !subscribed) {
            return Unexpected(errorFor(subscribed.error(), "Cannot reach the service manager"));
        }
        switch (m_request->kind()) {
        case Kind::activation:
            return activate(*carried);
        case Kind::deactivation:
            return deactivate();
        case Kind::properties:
            return describe();
        }
        // Reached only with a Kind value outside the enum.
        return {};
    }

    // Runs a call that polkit may guard. The first time polkit would have to ask the user, the
    // delegate is told and the call goes again, now allowing polkit to ask.
    template <class Call> auto guarded(Call&& call)
    {
        auto result = call();
        // Only the first InteractiveAuthorizationRequired failure triggers a retry. Interactive
        // authorization then stays allowed for later calls on this client, since nothing turns it
        // off.
        if (!m_askedForApproval && failed(result, SystemdManagerClient::kInteractiveAuthorizationRequired)) {
            m_askedForApproval = true;
            notify([](SystemExtensionRequestDelegate& delegate, const SystemExtensionRequest& request) {
                delegate.requestNeedsUserApproval(request);
            });
            m_client->allowInteractiveAuthorization(true);
            result = call();
        }
        return result;
    }

    template <class T> static bool failed(const Result<T, dbus::BusFailure>& result, const char* name)
    {
        // A successful result never counts as failed.
        return !result && result.error().is(name);
    }

    Result<void, Error> runJob(const Result<std::string, dbus::BusFailure>& job, const std::string& what)
    {
        if (!job) {
            return Unexpected(errorFor(job.error(), "Cannot " + what + " " + m_options.unitName));
        }
        const auto result = m_client->waitForJob(job.value(), m_options.jobTimeout);
        if (!result) {
            return Unexpected(errorFor(
                result.error(), "Lost the service manager while waiting to " + what + " " + m_options.unitName));
        }
        // Any end state other than "done", for example "failed" or "canceled", gives startFailed,
        // even when the job was a stop.
        if (result.value() != "done") {
            return Unexpected(SystemExtensionError::make(SystemExtensionError::startFailed,
                "Could not " + what + " " + m_options.unitName + ": the job ended with '" + result.value() + "'"));
        }
        return {};
    }

    Result<void, Error> activate(const SystemExtensionProperties& carried)
    {
        const std::string& unit = m_options.unitName;
        // An enabled unit is not enabled again: that would be one more question for an administrator.
        const auto fileState = m_client->unitFileState(unit);
        // A failed state read also leads to enabling, so an unreadable file state never skips that
        // step.
        if (!fileState || fileState.value() != "enabled") {
            if (auto enabled = guarded([&] { return m_client->enableUnitFiles({ unit }); }); !enabled) {
                return Unexpected(errorFor(enabled.error(), "Cannot enable " + unit));
            }
        }
        const auto state = m_client->activeState(unit);
        if (!state) {
            return Unexpected(errorFor(state.error(), "Cannot read the state of " + unit));
        }
        // A unit that is activating or reloading counts as running, so no second start job is
        // queued. A failed or inactive unit gets a start job.
        const bool running = state.value() == "active" || state.value() == "activating" || state.value() == "reloading";
        if (!running) {
            if (auto started = runJob(guarded([&] { return m_client->startUnit(unit); }), "start"); !started) {
                return started;
            }
            finish(SystemExtensionRequestResult::completed);
            return {};
        }
        SystemExtensionProperties existing;
        existing.bundleIdentifier = m_request->identifier();
        // Without a readable ExecStart program, the existing extension is described by its
        // identifier alone.
        if (const auto program = m_client->execStartProgram(unit); program && program.value()) {
            existing = installedExtension(*program.value(), m_request->identifier());
        }
        // The unit file was enabled above if it was not already, so the existing extension is
        // reported as enabled.
        existing.isEnabled = true;
        if (askReplacement(existing, carried) != SystemExtensionReplacementAction::replace) {
            return Unexpected(SystemExtensionError::make(SystemExtensionError::requestCanceled,
                "The replacement of the running " + m_request->identifier() + " was refused"));
        }
        // The package manager replaces the program and restarts the unit; the running daemon takes
        // the configuration saved after the activation up by itself. Nothing is asked of systemd.
        finish(SystemExtensionRequestResult::completed);
        return {};
    }

    // Asks the delegate on the request's queue and waits for its answer; no delegate, or no answer
    // in time, cancels.
    SystemExtensionReplacementAction askReplacement(
        const SystemExtensionProperties& existing, const SystemExtensionProperties& replacement)
    {
        // The promise is shared because the task may run after this function has already returned
        // on a timeout. That late answer is then simply dropped.
        auto answer = std::make_shared<std::promise<SystemExtensionReplacementAction>>();
        auto answered = answer->get_future();
        m_request->deliver([request = m_request, answer, existing, replacement] {
            const auto delegate = request->delegate();
            // Without a delegate the answer is cancel, so activate fails with requestCanceled.
            answer->set_value(delegate ? delegate->actionForReplacingExtension(*request, existing, replacement)
                                       : SystemExtensionReplacementAction::cancel);
        });
        // With an empty queue the task has already run inline above, so the future is ready at
        // once.
        if (answered.wait_for(m_options.answerTimeout) != std::future_status::ready) {
            return SystemExtensionReplacementAction::cancel;
        }
        return answered.get();
    }

    Result<void, Error> deactivate()
    {
        const std::string& unit = m_options.unitName;
        // Stops the unit before disabling it. A failed stop returns early and leaves the unit file
        // enabled.
        if (auto stopped = runJob(guarded([&] { return m_client->stopUnit(unit); }), "stop"); !stopped) {
            return stopped;
        }
        if (auto disabled = guarded([&] { return m_client->disableUnitFiles({ unit }); }); !disabled) {
            return Unexpected(errorFor(disabled.error(), "Cannot disable " + unit));
        }
        finish(SystemExtensionRequestResult::completed);
        return {};
    }

    Result<void, Error> describe()
    {
        const std::string& unit = m_options.unitName;
        const auto fileState = m_client->unitFileState(unit);
        if (!fileState) {
            return Unexpected(errorFor(fileState.error(), "Cannot read the state of " + unit));
        }
        SystemExtensionProperties properties;
        // Properties come from the running program's bundle first, then from the carried bundle,
        // and otherwise hold just the identifier. A unit with no ExecStart program and no carried
        // bundle, for example, gives only the identifier and the enabled flag.
        if (const auto program = m_client->execStartProgram(unit); program && program.value()) {
            properties = installedExtension(*program.value(), m_request->identifier());
        } else if (auto carried = carriedExtension(m_options.applicationBundle, m_request->identifier())) {
            properties = *carried;
        } else {
            properties.bundleIdentifier = m_request->identifier();
        }
        // Only the exact state "enabled" counts; "enabled-runtime" or "static", for example, read
        // as disabled.
        properties.isEnabled = fileState.value() == "enabled";
        notify([list = std::vector { properties }](SystemExtensionRequestDelegate& delegate,
                   const SystemExtensionRequest& request) { delegate.requestFoundProperties(request, list); });
        return {};
    }

    std::shared_ptr<SystemExtensionRequest> m_request;
    // Held by reference: the manager's options must outlive the run, which holds because each run
    // ends inside the manager's run().
    const SystemdExtensionManager::Options& m_options;
    std::optional<SystemdManagerClient> m_client;
    bool m_askedForApproval = false;
};

} // namespace

SystemdExtensionManager::SystemdExtensionManager(Options options)
    : m_options(std::move(options))
{
}

SystemdExtensionManager::~SystemdExtensionManager()
{
    m_stopping = true; // requests still queued are dropped; the running one ends within its time limits
}

void SystemdExtensionManager::submitRequest(std::shared_ptr<SystemExtensionRequest> request)
{
    // The task captures this, so the manager must stay alive until its queued tasks have run.
    // m_stopping is checked when the task runs, not when it is submitted.
    m_queue.async([this, request = std::move(request)] {
        if (!m_stopping) {
            run(request);
        }
    });
}

bool SystemdExtensionManager::unitIsActive(
    const std::string& unit, const std::string& busAddress, std::chrono::milliseconds startLimit)
{
    auto client = SystemdManagerClient::connect(busAddress);
    if (!client) {
        return false;
    }
    const auto state = client.value().settledActiveState(unit, startLimit);
    // Only "active" or "reloading" count. An "activating", "failed" or unreadable state, or a
    // failed connection, all give false.
    return state && (state.value() == "active" || state.value() == "reloading");
}

void SystemdExtensionManager::run(const std::shared_ptr<SystemExtensionRequest>& request)
{
    // Each request gets a fresh RequestRun, so neither the approval flag nor the bus client
    // carries over from one request to the next.
    RequestRun(request, m_options).run();
}

} // namespace halvora::platform
