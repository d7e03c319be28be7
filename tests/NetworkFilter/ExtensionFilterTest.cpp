/*
 * Unit-tests ExtensionFilter with its collaborators replaced. A scripted system extension manager
 * stores requests and lets the test replay system callbacks on the last one. An in-memory filter
 * manager answers on its own serial queue and can hold saves at a gate or fail loads and saves.
 * The fixture's environment records each identity read in order and points the main bundle at a
 * temporary plist, with or without a bundle name. Tests drive install, uninstall, enable, disable,
 * setup and property requests, then check the ordered recorder events, the stored configuration
 * and the captured log lines.
 */
#include "NetworkFilter/App/ExtensionFilter.h"
#include "Platform/Dispatch/SerialQueue.h"
#include "Platform/FilterManager/FileFilterManager.h"
#include "Support/CapturingLogSink.h"
#include "Support/ErrorPrinting.h"
#include "Support/EventRecorder.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>

using namespace halvora;
using namespace halvora::platform;
using halvora::test::ScopedLogCapture;
using halvora::test::TempDir;
using namespace std::chrono_literals;

namespace {

constexpr const char* kIdentifier = "com.corvane.halvora-id.NetworkFilter";

using Recorder = halvora::test::EventRecorder;

// Maps each error type to its enumerator name, so recorded events read like "delegate
// requestDidFail". "?" covers a value outside the four enumerators.
std::string text(ExtensionFilterErrorType type)
{
    switch (type) {
    case ExtensionFilterErrorType::rebootRequired:
        return "rebootRequired";
    case ExtensionFilterErrorType::requestNeedsUserApproval:
        return "requestNeedsUserApproval";
    case ExtensionFilterErrorType::requestDidFail:
        return "requestDidFail";
    case ExtensionFilterErrorType::configurationDidFail:
        return "configurationDidFail";
    }
    return "?";
}

// Forwards every delegate error to the recorder as "delegate <name>". It is shared with the
// filter, which the release test checks through use_count.
class RecordingDelegate final : public ExtensionFilterDelegate {
public:
    explicit RecordingDelegate(Recorder& recorder)
        : m_recorder(recorder)
    {
    }
    void extensionError(ExtensionFilterErrorType type) override { m_recorder.add("delegate " + text(type)); }

private:
    Recorder& m_recorder;
};

// Builds a completion that records "<name> none" on success or "<name> <code>" on error, e.g.
// "completion 7". The recorder is captured by reference and must outlive every call; the name is
// copied.
ExtensionFilter::Completion recordCompletion(Recorder& recorder, const std::string& name = "completion")
{
    return [&recorder, name](std::optional<Error> error) {
        recorder.add(name + (error ? " " + std::to_string(error->code) : " none"));
    };
}

// Keeps the requests it is given; the test plays the system's callbacks on the last one.
class ScriptedSystemExtensionManager final : public SystemExtensionManager {
public:
    // Only stores the request; nothing is sent to the system until the test plays a callback.
    void submitRequest(std::shared_ptr<SystemExtensionRequest> request) override
    {
        m_requests.push_back(std::move(request));
    }

    std::size_t count() const { return m_requests.size(); }
    // Requires at least one submitted request. With several filters in one test, this is the
    // newest request of any of them.
    const SystemExtensionRequest& last() const { return *m_requests.back(); }

    // Always targets the newest request. The closure holds its own shared_ptr so the request stays
    // alive until delivery, and the callback is skipped when the request's delegate is gone.
    template <class Callback> void play(Callback&& callback)
    {
        const auto request = m_requests.back();
        request->deliver([request, callback] {
            if (auto delegate = request->delegate()) {
                callback(*delegate, *request);
            }
        });
    }
    void needsApproval()
    {
        play([](SystemExtensionRequestDelegate& d, const SystemExtensionRequest& r) { d.requestNeedsUserApproval(r); });
    }
    void finish(SystemExtensionRequestResult result)
    {
        play([result](SystemExtensionRequestDelegate& d, const SystemExtensionRequest& r) {
            d.requestDidFinishWithResult(r, result);
        });
    }
    // The message "failure <code>" is what the filter's failure log lines quote, e.g. "failure 7".
    void fail(std::int64_t code, const std::string& domain = "OtherDomain")
    {
        play([=](SystemExtensionRequestDelegate& d, const SystemExtensionRequest& r) {
            d.requestDidFailWithError(r, Error { domain, code, "failure " + std::to_string(code) });
        });
    }

private:
    // Touched only from the test thread, so it is not locked.
    std::vector<std::shared_ptr<SystemExtensionRequest>> m_requests; // test thread only
};

// A filter manager in memory, answering on its own queue like the real one; saves can be held at a
// gate, loads and saves can be made to fail.
class FakeFilterManager final : public FilterManager {
public:
    // The error is read under the lock. The completion runs outside it, so it may call back into
    // the fake without deadlocking. On success, the manager's current configuration is replaced
    // with the stored one.
    void loadFromPreferences(Completion completion) override
    {
        m_queue.async([this, completion] {
            std::optional<Error> error;
            {
                std::lock_guard lock(m_mutex);
                error = m_loadError;
            }
            if (!error) {
                replaceConfiguration(stored());
            }
            completion(error);
        });
    }
    void saveToPreferences(Completion completion) override
    {
        // The configuration is copied when the save is queued, so later changes to the manager do
        // not alter what this save writes.
        m_queue.async([this, record = configuration(), completion] {
            std::optional<Error> error;
            {
                std::unique_lock lock(m_mutex);
                // The count and notify wake waitForSaveToStart. The wait then blocks this serial
                // queue while saves are held, so every later load or save queues behind it.
                ++m_savesStarted;
                m_changed.notify_all();
                m_changed.wait(lock, [&] { return !m_holdSaves; });
                error = m_saveError;
                if (!error) {
                    m_stored = record;
                }
            }
            completion(error);
        });
    }
    // Counts registrations so tests can see setup add an observer and destruction remove it. It is
    // atomic because these calls may come from any thread.
    ObserverToken addConfigurationObserver(platform::Executor queue, std::function<void()> handler) override
    {
        ++m_observers;
        return FilterManager::addConfigurationObserver(std::move(queue), std::move(handler));
    }
    void removeConfigurationObserver(ObserverToken token) override
    {
        --m_observers;
        FilterManager::removeConfigurationObserver(token);
    }

    void setStored(FilterConfiguration record)
    {
        std::lock_guard lock(m_mutex);
        m_stored = std::move(record);
    }
    FilterConfiguration stored() const
    {
        std::lock_guard lock(m_mutex);
        return m_stored;
    }
    void failLoads(std::optional<Error> error)
    {
        std::lock_guard lock(m_mutex);
        m_loadError = std::move(error);
    }
    void failSaves(std::optional<Error> error)
    {
        std::lock_guard lock(m_mutex);
        m_saveError = std::move(error);
    }
    // Releasing the hold notifies, so a save blocked in saveToPreferences resumes.
    void holdSaves(bool hold)
    {
        std::lock_guard lock(m_mutex);
        m_holdSaves = hold;
        m_changed.notify_all();
    }
    // Returns false if no save has started within 10 s. Any save since construction counts, not
    // only new ones.
    bool waitForSaveToStart()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 10s, [&] { return m_savesStarted > 0; });
    }
    int observers() const { return m_observers; }
    // Waits until everything queued so far has run.
    void drain()
    {
        // An empty synchronous task returns only after every earlier task, including its
        // completion, has finished on the serial queue.
        m_queue.sync([] {});
    }

private:
    mutable std::mutex m_mutex; // guards the fields below
    std::condition_variable m_changed;
    FilterConfiguration m_stored;
    std::optional<Error> m_loadError;
    std::optional<Error> m_saveError;
    bool m_holdSaves = false;
    int m_savesStarted = 0;
    std::atomic<int> m_observers { 0 };
    // Declared last so its queued tasks finish before the mutex and fields they use are destroyed.
    SerialQueue m_queue { "fake.filtermanager" }; // last: joined first
};

class ExtensionFilterFixture : public ::testing::Test {
protected:
    // The application's bundle, with or without a "CFBundleName".
    ExtensionFilter::Environment environment(std::shared_ptr<FilterManager> filterManager, bool withBundleName = true)
    {
        // Named and unnamed bundles use separate directories, so both variants can exist in one
        // test's directory.
        const auto bundle = dir / (withBundleName ? "Named.app" : "Unnamed.app");
        std::filesystem::create_directories(bundle / "Contents");
        std::ofstream(bundle / "Contents/Info.plist")
            << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>CFBundleIdentifier</key><string>com.corvane.halvora-id</string>)"
            << (withBundleName ? "<key>CFBundleName</key><string>Halvora ID</string>" : "") << "</dict></plist>";
        ExtensionFilter::Environment result;
        result.systemExtensionManager = systemExtensions;
        result.filterManager = std::move(filterManager);
        // Each identity closure appends its name when called, so a test can check both the order
        // and the count of reads.
        result.extensionIdentifier = [this] {
            identityReads.push_back("identifier");
            return std::string(kIdentifier);
        };
        result.machServiceName = [this] {
            identityReads.push_back("mach service");
            return std::string("V7K2QZ9D4M.group.com.corvane.halvora-id");
        };
        result.extensionDisplayName = [this] {
            identityReads.push_back("display name");
            return std::string("Halvora ID Network Filter");
        };
        // The path is captured by value, so the closure does not depend on the fixture's locals.
        result.mainBundle = [bundle] { return Bundle(bundle); };
        return result;
    }

    std::shared_ptr<ExtensionFilter> makeFilter(
        std::shared_ptr<FilterManager> filterManager, bool withBundleName = true)
    {
        return ExtensionFilter::create(delegate, environment(std::move(filterManager), withBundleName));
    }

    ScopedLogCapture log;
    TempDir dir;
    Recorder recorder;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>(recorder);
    // Shared by every filter a test creates, so its request list spans all of them.
    std::shared_ptr<ScriptedSystemExtensionManager> systemExtensions
        = std::make_shared<ScriptedSystemExtensionManager>();
    std::shared_ptr<FakeFilterManager> fake = std::make_shared<FakeFilterManager>();
    std::vector<std::string> identityReads;
};

// Waits until the manager has run everything queued before: its queue is serial.
void settle(FilterManager& manager)
{
    std::promise<void> done;
    // The promise is captured by reference; the wait has no timeout and returns only once the
    // completion has run.
    manager.loadFromPreferences([&](std::optional<Error>) { done.set_value(); });
    done.get_future().wait();
}

// The configuration an activation saves: enabled, with this provider configuration and the given
// description.
FilterConfiguration enabledRecord(std::optional<std::string> description)
{
    FilterConfiguration record;
    record.enabled = true;
    record.providerConfiguration = FilterProviderConfiguration { true, false, std::nullopt };
    record.localizedDescription = std::move(description);
    return record;
}

} // namespace

TEST(ExtensionFilterTypesTest, RawValues)
{
    // Raw values 0 through 3 round-trip, and 1 is requestNeedsUserApproval. 4, -1 and both int64
    // extremes map to nullopt.
    for (std::int64_t raw = 0; raw <= 3; ++raw) {
        ASSERT_TRUE(extensionFilterErrorTypeFromRawValue(raw).has_value());
        EXPECT_EQ(static_cast<std::int64_t>(*extensionFilterErrorTypeFromRawValue(raw)), raw);
    }
    EXPECT_EQ(extensionFilterErrorTypeFromRawValue(1), ExtensionFilterErrorType::requestNeedsUserApproval);
    for (const std::int64_t raw : { std::int64_t { 4 }, std::int64_t { -1 }, INT64_MIN, INT64_MAX }) {
        EXPECT_EQ(extensionFilterErrorTypeFromRawValue(raw), std::nullopt) << raw;
    }
    EXPECT_EQ(systemExtensionRequestTypeFromRawValue("activation"), SystemExtensionRequestType::activation);
    EXPECT_EQ(systemExtensionRequestTypeFromRawValue("deactivation"), SystemExtensionRequestType::deactivation);
    // Request type names are matched case-sensitively.
    EXPECT_EQ(systemExtensionRequestTypeFromRawValue("Activation"), std::nullopt);
    EXPECT_EQ(rawValue(SystemExtensionRequestType::deactivation), "deactivation");
}

TEST_F(ExtensionFilterFixture, CreationReadsTheExtensionIdentityInOrderAndLogsIt)
{
    const auto filter = makeFilter(fake);
    EXPECT_EQ(identityReads, (std::vector<std::string> { "identifier", "mach service", "display name" }));
    EXPECT_EQ(log->lines(),
        std::vector<std::string> { "CVLog> init(delegate:) ### INITIALIZED Halvora ID Network Filter "
                                   "com.corvane.halvora-id.NetworkFilter V7K2QZ9D4M.group.com.corvane.halvora-id" });
    // The approval counter starts at 1, and there is no request type before any request.
    EXPECT_EQ(filter->requestNeedsUserApprovalCount(), 1);
    EXPECT_EQ(filter->systemExtensionRequestType(), std::nullopt);
    EXPECT_EQ(filter->delegate(), delegate);

    // An empty completion is accepted. The activation request names the filter itself as its
    // delegate.
    filter->installSystemExtension({});
    ASSERT_EQ(systemExtensions->count(), 1U);
    EXPECT_EQ(systemExtensions->last().kind(), SystemExtensionRequest::Kind::activation);
    EXPECT_EQ(systemExtensions->last().identifier(), kIdentifier);
    EXPECT_EQ(systemExtensions->last().delegate(), filter);
    EXPECT_EQ(filter->systemExtensionRequestType(), SystemExtensionRequestType::activation);
    EXPECT_TRUE(log->contains("CVLog> installSystemExtension(_:) ### INSTALL ExtensionFilter"));
}

TEST_F(ExtensionFilterFixture, TheFirstApprovalCallbackIsPassedOverAndEveryLaterOneReported)
{
    const auto filter = makeFilter(fake);
    filter->installSystemExtension(recordCompletion(recorder));
    // The first callback takes the counter from 1 to 0 and tells no one. Each later one reaches
    // the delegate, and the counter stays at 0.
    systemExtensions->needsApproval();
    EXPECT_TRUE(recorder.events().empty());
    EXPECT_EQ(filter->requestNeedsUserApprovalCount(), 0);
    systemExtensions->needsApproval();
    systemExtensions->needsApproval();
    EXPECT_EQ(recorder.events(),
        (std::vector<std::string> { "delegate requestNeedsUserApproval", "delegate requestNeedsUserApproval" }));
    EXPECT_EQ(filter->requestNeedsUserApprovalCount(), 0);
    EXPECT_TRUE(log->contains("CVLog> requestNeedsUserApproval(_:) ### Filter Manager: Extension "
                              "com.corvane.halvora-id.NetworkFilter requires user approval "));
}

// A completed activation, and a failure with code 3 in any domain while activating, end with the
// configuration enabled and saved in the record file, then the installation completion.
TEST_F(ExtensionFilterFixture, ActivationEndsWithTheEnabledConfigurationSavedThenTheCompletion)
{
    struct Case {
        const char* name;
        std::function<void(ScriptedSystemExtensionManager&)> play;
        const char* function;
    };
    const std::vector<Case> cases = {
        { "completed", [](auto& m) { m.finish(SystemExtensionRequestResult::completed); },
            "request(_:didFinishWithResult:)" },
        { "code 3", [](auto& m) { m.fail(3, "halvora.platform.SystemExtensionErrorDomain"); },
            "request(_:didFailWithError:)" },
        { "code 3 other domain", [](auto& m) { m.fail(3, "NSCocoaErrorDomain"); }, "request(_:didFailWithError:)" },
    };
    // Each case gets a fresh directory and a real FileFilterManager. The filter is replaced each
    // time, and last() is this case's request. Clearing the log drops the creation line.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir configuration;
        const auto path = configuration / "filter-configuration.json";
        Recorder installed;
        const auto manager = std::make_shared<FileFilterManager>(FileFilterManager::Options { path, {} });
        auto filter = makeFilter(manager);
        log->clear();
        filter->installSystemExtension(recordCompletion(installed));
        c.play(*systemExtensions);
        EXPECT_EQ(installed.waitFor(1), std::vector<std::string> { "completion none" });
        // After the completion, any task the manager still has queued is waited out before the
        // file is read.
        settle(*manager);
        EXPECT_EQ(FilterConfiguration::load(path).configuration, enabledRecord("Halvora ID Network Filter"));
        EXPECT_EQ(filter->systemExtensionRequestType(), std::nullopt);
        const auto lines = log->lines();
        const std::vector<std::string> expectedTail {
            std::string("CVLog> ") + c.function + " ### Filter Manager: start extension",
            "CVLog> enableFilter(_:) ### Halvora ID Network Filter",
            "CVLog> updateFilterManager(_:completion:) ### Filter Manager: saved",
        };
        // The size guard makes the three-line tail slice valid.
        ASSERT_GE(lines.size(), 4U);
        EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()), expectedTail);
    }
    EXPECT_TRUE(recorder.events().empty()) << "the delegate hears nothing of a successful activation";
}

TEST_F(ExtensionFilterFixture, CompletionOrCode3AfterADeactivationRequestChangesNothing)
{
    const auto filter = makeFilter(fake);
    // Switching to a deactivation keeps this completion stored, but success or code 3 on a
    // deactivation must not call it.
    filter->installSystemExtension(recordCompletion(recorder)); // a stored completion that must stay uncalled
    filter->uninstallSystemExtension();
    EXPECT_EQ(systemExtensions->last().kind(), SystemExtensionRequest::Kind::deactivation);
    EXPECT_EQ(filter->systemExtensionRequestType(), SystemExtensionRequestType::deactivation);
    // Code 3 on a deactivation clears the request type without enabling or saving anything.
    systemExtensions->fail(3);
    EXPECT_EQ(filter->systemExtensionRequestType(), std::nullopt);
    filter->uninstallSystemExtension();
    systemExtensions->finish(SystemExtensionRequestResult::completed);
    // Lets any save the fake has queued finish, so an unexpected save would show in the stored
    // record.
    fake->drain();
    EXPECT_TRUE(recorder.events().empty());
    EXPECT_EQ(fake->stored(), FilterConfiguration());
    EXPECT_FALSE(log->contains("start extension"));
}

TEST_F(ExtensionFilterFixture, OtherFailuresTellTheDelegateThenTheStoredCompletion)
{
    const auto filter = makeFilter(fake);
    filter->installSystemExtension(recordCompletion(recorder));
    // Code 7 outside the activation success path: the delegate hears requestDidFail first, then
    // the stored completion gets 7.
    systemExtensions->fail(7, "halvora.platform.SystemExtensionErrorDomain");
    EXPECT_EQ(recorder.events(), (std::vector<std::string> { "delegate requestDidFail", "completion 7" }));
    EXPECT_EQ(filter->systemExtensionRequestType(), std::nullopt);
    EXPECT_TRUE(log->contains(
        "CVLog> request(_:didFailWithError:) ### Filter Manager: System extension request failed: failure 7"));

    // A deactivation's failure goes the same way, to the completion of the last installation.
    filter->uninstallSystemExtension();
    // The deactivation's failure adds the delegate event and the stored completion again, so the
    // completion with code 1 is the fourth event.
    systemExtensions->fail(1);
    EXPECT_EQ(recorder.events().size(), 4U);
    EXPECT_EQ(recorder.events()[3], "completion 1");
}

TEST_F(ExtensionFilterFixture, RebootPendingTellsTheDelegateAndLeavesTheInstallationOpen)
{
    const auto filter = makeFilter(fake);
    filter->installSystemExtension(recordCompletion(recorder));
    // A pending reboot tells the delegate but neither calls the completion nor clears the
    // activation type.
    systemExtensions->finish(SystemExtensionRequestResult::willCompleteAfterReboot);
    fake->drain();
    EXPECT_EQ(recorder.events(), std::vector<std::string> { "delegate rebootRequired" });
    EXPECT_EQ(filter->systemExtensionRequestType(), SystemExtensionRequestType::activation);
    EXPECT_TRUE(log->contains("Filter Manager: didFinishWithResult willCompleteAfterReboot"));

    // The request still counts as an activation when it completes later.
    systemExtensions->finish(SystemExtensionRequestResult::completed);
    // The later success takes the usual enable-and-save path. It waits because the completion
    // follows an asynchronous save.
    EXPECT_EQ(recorder.waitFor(2), (std::vector<std::string> { "delegate rebootRequired", "completion none" }));
}

TEST_F(ExtensionFilterFixture, AnInstalledExtensionIsAlwaysReplacedWhateverTheVersions)
{
    const auto filter = makeFilter(fake);
    filter->installSystemExtension({});
    // Older, newer and equal installed versions all give replace. The log shows version and build
    // for each side, e.g. "version 1.0 30 with version 2.0 20".
    for (const auto& [installed, offered] :
        std::vector<std::pair<std::string, std::string>> { { "1.0", "2.0" }, { "3.0", "2.0" }, { "2.0", "2.0" } }) {
        SystemExtensionProperties existing { kIdentifier, installed, "30", "/old", true, false, false };
        SystemExtensionProperties replacement { kIdentifier, offered, "20", "/new", false, false, false };
        EXPECT_EQ(filter->actionForReplacingExtension(systemExtensions->last(), existing, replacement),
            SystemExtensionReplacementAction::replace);
        EXPECT_TRUE(log->contains("CVLog> request(_:actionForReplacingExtension:withExtension:) ### Filter Manager: "
                                  "Replacing extension com.corvane.halvora-id.NetworkFilter version "
            + installed + " 30 with version " + offered + " 20\n"));
    }
}

TEST_F(ExtensionFilterFixture, WithoutABundleNameTheConfigurationIsEnabledAndItsDescriptionKept)
{
    // The stored description comes from before activation. With no bundle name it survives the
    // enable, and no enableFilter line is logged.
    FilterConfiguration before;
    before.localizedDescription = "Set elsewhere";
    fake->setStored(before);
    const auto filter = makeFilter(fake, false);
    filter->installSystemExtension(recordCompletion(recorder));
    systemExtensions->finish(SystemExtensionRequestResult::completed);
    EXPECT_EQ(recorder.waitFor(1), std::vector<std::string> { "completion none" });
    EXPECT_EQ(fake->stored(), enabledRecord("Set elsewhere"));
    EXPECT_FALSE(log->contains("enableFilter(_:)"));
}

TEST_F(ExtensionFilterFixture, AFilterObjectReleasedWhileItsSaveRunsTellsNobody)
{
    // Holding saves parks the fake's queue inside the save, so the filter can be released while
    // that save is mid-flight.
    fake->holdSaves(true);
    auto filter = makeFilter(fake);
    filter->installSystemExtension(recordCompletion(recorder));
    systemExtensions->finish(SystemExtensionRequestResult::completed);
    ASSERT_TRUE(fake->waitForSaveToStart());
    std::weak_ptr<ExtensionFilter> watched = filter;
    filter.reset();
    // The pending save must not keep the filter alive. use_count 1 shows the filter's reference to
    // the delegate went with it.
    EXPECT_TRUE(watched.expired()) << "nothing but its owner may keep a filter object alive";
    EXPECT_EQ(delegate.use_count(), 1) << "the delegate goes with it";

    // Releasing the hold lets the save finish. It is stored and logged, but no completion or
    // delegate is left to hear it.
    fake->holdSaves(false);
    fake->drain();
    EXPECT_EQ(fake->stored(), enabledRecord("Halvora ID Network Filter")) << "the save still completes";
    EXPECT_TRUE(log->contains("Filter Manager: saved"));
    EXPECT_TRUE(recorder.events().empty());
}

TEST_F(ExtensionFilterFixture, AFailedLoadOrSaveAfterActivationTellsTheDelegateThenTheCompletion)
{
    struct Case {
        bool failLoad;
        const char* logLine;
    };
    // One case fails the load, the other the save; each uses a fresh fake and delegate, so events
    // do not mix. In the load case no save runs at all.
    for (const auto& c : { Case { true, "Filter Manager: load error Error Domain=D Code=9 \"broken\"" },
             Case { false, "Filter Manager: save error Error Domain=D Code=9 \"broken\"" } }) {
        SCOPED_TRACE(c.logLine);
        auto manager = std::make_shared<FakeFilterManager>();
        if (c.failLoad) {
            manager->failLoads(Error { "D", 9, "broken" });
        } else {
            manager->failSaves(Error { "D", 9, "broken" });
        }
        Recorder events;
        auto eventDelegate = std::make_shared<RecordingDelegate>(events);
        const auto filter = ExtensionFilter::create(eventDelegate, environment(manager));
        filter->installSystemExtension(recordCompletion(events));
        systemExtensions->finish(SystemExtensionRequestResult::completed);
        // Either way the same code 9 reaches the delegate as configurationDidFail, then the
        // completion. The stored record never becomes enabled.
        EXPECT_EQ(events.waitFor(2), (std::vector<std::string> { "delegate configurationDidFail", "completion 9" }));
        EXPECT_TRUE(log->contains(std::string("CVLog> updateFilterManager(_:completion:) ### ") + c.logLine));
        EXPECT_FALSE(manager->stored().enabled);
    }
}

TEST_F(ExtensionFilterFixture, EnableAndDisableReportOnlyToTheirCompletions)
{
    const auto filter = makeFilter(fake);
    filter->enableFilter(recordCompletion(recorder, "enable"));
    EXPECT_EQ(recorder.waitFor(1), std::vector<std::string> { "enable none" });
    EXPECT_TRUE(fake->stored().enabled);
    // Disabling keeps the provider configuration and the description and clears only enabled, as
    // the comparison below shows.
    filter->disableFilter(recordCompletion(recorder, "disable"));
    EXPECT_EQ(recorder.waitFor(2)[1], "disable none");
    EXPECT_EQ(fake->stored(), [] {
        auto r = enabledRecord("Halvora ID Network Filter");
        r.enabled = false;
        return r;
    }());

    fake->failSaves(Error { "D", 5, "denied" });
    filter->enableFilter(recordCompletion(recorder, "enable"));
    EXPECT_EQ(recorder.waitFor(3)[2], "enable 5");
    // With both loads and saves failing, disable reports 6, the load's code, so the load runs and
    // fails before any save.
    fake->failLoads(Error { "D", 6, "unreadable" });
    filter->disableFilter(recordCompletion(recorder, "disable"));
    EXPECT_EQ(
        recorder.waitFor(4), (std::vector<std::string> { "enable none", "disable none", "enable 5", "disable 6" }));
}

TEST_F(ExtensionFilterFixture, SetupLoadsRegistersTheObserverAndDestructionRemovesIt)
{
    fake->setStored(enabledRecord("x"));
    auto filter = makeFilter(fake);
    // The fake's stored record is read only by a load, so until setup runs the filter still sees
    // the default.
    EXPECT_FALSE(filter->isEnabled()) << "isEnabled() reads what was loaded, and nothing was yet";
    filter->setup(recordCompletion(recorder, "setup"));
    EXPECT_EQ(recorder.waitFor(1), std::vector<std::string> { "setup none" });
    EXPECT_TRUE(filter->isEnabled());
    EXPECT_TRUE(filter->observer().has_value());
    EXPECT_EQ(fake->observers(), 1);
    // Until the load's completion returns it holds the filter, so resetting earlier would not
    // destroy it.
    fake->drain(); // the load's completion holds the filter object until it returns
    filter.reset();
    // Destroying the filter removed its observer, bringing the count back to 0.
    EXPECT_EQ(fake->observers(), 0);

    // A failed load: the completion hears it, no observer.
    fake->failLoads(Error { "D", 2, "gone" });
    filter = makeFilter(fake);
    filter->setup(recordCompletion(recorder, "setup"));
    // A failed load gives its code to the completion, logs the error's message and registers no
    // observer.
    EXPECT_EQ(recorder.waitFor(2)[1], "setup 2");
    EXPECT_FALSE(filter->observer().has_value());
    EXPECT_EQ(fake->observers(), 0);
    EXPECT_TRUE(log->contains("CVLog> setup(_:) ### Failed to load the filter configuration: gone"));
}

TEST_F(ExtensionFilterFixture, PropertiesAreOnlyLogged)
{
    const auto filter = makeFilter(fake);
    filter->systemExtensionProperties();
    // A properties request leaves the request type unset, unlike activation and deactivation.
    EXPECT_EQ(systemExtensions->last().kind(), SystemExtensionRequest::Kind::properties);
    EXPECT_EQ(filter->systemExtensionRequestType(), std::nullopt);
    systemExtensions->play([](SystemExtensionRequestDelegate& d, const SystemExtensionRequest& r) {
        d.requestFoundProperties(
            r, { SystemExtensionProperties { kIdentifier, "1.0", "10", "/x", true, false, false } });
    });
    // Found properties are only logged, as "<identifier> (<version>/<build>) at <path>, enabled".
    // The delegate hears nothing.
    EXPECT_TRUE(log->contains(
        "CVLog> request(_:foundProperties:) ### [<com.corvane.halvora-id.NetworkFilter (1.0/10) at /x, enabled>]"));
    EXPECT_TRUE(recorder.events().empty());
}
