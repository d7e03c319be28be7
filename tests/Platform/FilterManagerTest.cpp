#include "Platform/FilterConfiguration/FilterConfiguration.h"
#include "Platform/FilterConfiguration/FilterConfigurationStatus.h"
#include "Platform/FilterManager/FileFilterManager.h"
#include "Platform/Xpc/UniqueFd.h"
#include "Support/CapturingLogSink.h"
#include "Support/ErrorPrinting.h"
#include "Support/PrivateBus.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <future>

using namespace halvora::platform;
using halvora::test::readText;
using halvora::test::ScopedEnv;
using halvora::test::TempDir;

namespace {

FilterConfiguration enabledRecord()
{
    FilterConfiguration record;
    record.enabled = true;
    record.localizedDescription = "Halvora ID Network Filter";
    record.providerConfiguration = FilterProviderConfiguration { true, false, std::nullopt };
    return record;
}

// Runs a manager operation and waits for its completion.
std::optional<Error> wait(FilterManager& manager, void (FilterManager::*operation)(FilterManager::Completion))
{
    std::promise<std::optional<Error>> done;
    (manager.*operation)([&](std::optional<Error> error) { done.set_value(std::move(error)); });
    return done.get_future().get();
}

} // namespace

TEST(FilterConfigurationTest, SavedRecordReadsBackWholeWithMode0644AndNoTemporaryLeft)
{
    TempDir dir;
    const auto path = dir / "etc/halvora-id/filter-configuration.json"; // directories made on the way
    ASSERT_TRUE(enabledRecord().save(path).has_value());

    const auto loaded = FilterConfiguration::load(path);
    EXPECT_EQ(loaded.error, std::nullopt);
    EXPECT_EQ(loaded.configuration, enabledRecord());
    struct stat info { };
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644U);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);
    EXPECT_NE(readText(path).find("\"enabled\": true"), std::string::npos) << readText(path);

    // A second save replaces the first.
    FilterConfiguration off;
    ASSERT_TRUE(off.save(path).has_value());
    EXPECT_EQ(FilterConfiguration::load(path).configuration, off);
}

TEST(FilterConfigurationTest, MissingFileIsTheDisabledRecordAndBadFilesSayWhy)
{
    TempDir dir;
    const auto missing = FilterConfiguration::load(dir / "none.json");
    EXPECT_EQ(missing.error, std::nullopt);
    EXPECT_FALSE(missing.configuration.enabled);

    struct Case {
        const char* text;
        const char* problem;
    };
    const Case cases[] = {
        { "", "not a JSON object" },
        { "[true]", "not a JSON object" },
        { R"({"enabled": "yes"})", "\"enabled\" is not a boolean" },
        { R"({"enabled": true, "localizedDescription": 3})", "\"localizedDescription\" is not a text" },
        { R"({"enabled": true, "providerConfiguration": []})", "\"providerConfiguration\" is not an object" },
        { R"({"enabled": true, "providerConfiguration": {"filterSockets": 1}})", "\"filterSockets\" is not a boolean" },
    };
    for (const auto& c : cases) {
        std::ofstream(dir / "bad.json", std::ios::trunc) << c.text;
        const auto loaded = FilterConfiguration::load(dir / "bad.json");
        ASSERT_TRUE(loaded.error.has_value()) << c.text;
        EXPECT_EQ(loaded.error->code, FilterConfiguration::configurationInvalid);
        EXPECT_NE(loaded.error->localizedDescription.find(c.problem), std::string::npos)
            << loaded.error->localizedDescription;
        EXPECT_FALSE(loaded.configuration.enabled) << "a bad record never switches the filter on";
    }

    // Keys from a newer writer are passed over.
    std::ofstream(dir / "newer.json", std::ios::trunc) << R"({"version": 2, "enabled": true, "colour": "blue"})";
    EXPECT_TRUE(FilterConfiguration::load(dir / "newer.json").configuration.enabled);

    // A huge file is refused before it is read.
    std::ofstream(dir / "huge.json", std::ios::trunc) << std::string(100000, ' ') << "{}";
    EXPECT_EQ(FilterConfiguration::load(dir / "huge.json").error->code, FilterConfiguration::configurationInvalid);
}

// The daemon (root) reads the record from a folder that the product's group may write, so what
// stands there is outside input: a link to a file only root may read (which here would switch the
// filter on), a FIFO, a file under a lease, a file that keeps growing. None is read as a record, none
// is named by a fingerprint, and none makes the reading wait.
TEST(FilterConfigurationTest, OddThingsWhereTheRecordGoesAreNeitherReadNorWaitedFor)
{
    TempDir dir;
    const auto path = dir / "filter-configuration.json";
    const auto rootOnly = dir / "root-only";
    ASSERT_TRUE(enabledRecord().save(rootOnly).has_value());
    std::filesystem::permissions(rootOnly, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    UniqueFd leaseHolder;

    struct Case {
        const char* what;
        std::function<void()> make;
        const char* problem;
    };
    const Case cases[] = {
        { "a symbolic link to a root-only file", [&] { std::filesystem::create_symlink(rootOnly, path); },
            "a symbolic link, which is not followed" },
        { "a symbolic link to nothing (not a missing record)",
            [&] { std::filesystem::create_symlink(dir / "nothing", path); }, "a symbolic link" },
        { "a hard link to a root-only file", [&] { std::filesystem::create_hard_link(rootOnly, path); },
            "a file with other names (hard links)" },
        { "a FIFO without a writer", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0666), 0); },
            "not a regular file but a FIFO" },
        { "a directory", [&] { std::filesystem::create_directory(path); }, "not a regular file but a directory" },
        { "a sparse file larger than the bound",
            [&] {
                std::ofstream { path };
                std::filesystem::resize_file(path, 1 << 30);
            },
            "larger than 65536 bytes" },
        { "a file under another program's write lease",
            [&] {
                ASSERT_TRUE(enabledRecord().save(path).has_value());
                leaseHolder.reset(open(path.c_str(), O_RDONLY | O_CLOEXEC));
                ASSERT_EQ(fcntl(leaseHolder.get(), F_SETLEASE, F_WRLCK), 0) << std::strerror(errno);
            },
            "held by another program (a lease)" },
    };
    // The lease holder is told of the open that breaks the lease by SIGIO, which ends a process.
    struct sigaction ignore {
    }, previous {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGIO, &ignore, &previous);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(path);
        c.make();
        auto loading = std::async(std::launch::async, [&] { return FilterConfiguration::load(path); });
        if (loading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "the reading waits";
            const UniqueFd writer(open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)); // ends a FIFO's wait
            leaseHolder.reset(); // and a lease given up
        }
        const auto loaded = loading.get();
        leaseHolder.reset();
        ASSERT_TRUE(loaded.error.has_value());
        EXPECT_NE(loaded.error->localizedDescription.find(c.problem), std::string::npos)
            << loaded.error->localizedDescription;
        EXPECT_NE(loaded.error->code, FilterConfiguration::permissionDenied);
        EXPECT_FALSE(loaded.configuration.enabled);
        EXPECT_EQ(loaded.fingerprint, "");
    }
    sigaction(SIGIO, &previous, nullptr);

    // A file that holds more than its size says, as one that grows while it is read does: the reading
    // stops one byte past the bound. (procfs files say they are empty.)
    const auto growing = FilterConfiguration::load("/proc/kallsyms");
    ASSERT_TRUE(growing.error.has_value());
    EXPECT_NE(growing.error->localizedDescription.find("larger than 65536 bytes"), std::string::npos)
        << growing.error->localizedDescription;
    EXPECT_EQ(growing.fingerprint, "");

    // What the record's own writer may do stays fine: a file of one name, in place or renamed.
    ASSERT_TRUE(enabledRecord().save(path.parent_path() / "other.json").has_value());
    std::filesystem::remove_all(path);
    std::filesystem::rename(path.parent_path() / "other.json", path);
    EXPECT_TRUE(FilterConfiguration::load(path).configuration.enabled);
}

TEST(FilterConfigurationTest, StoredPathFollowsConfigurationDirectoryElseEtc)
{
    {
        ScopedEnv directory("CONFIGURATION_DIRECTORY", "/tmp/conf-a:/tmp/conf-b");
        EXPECT_EQ(FilterConfiguration::storedPath(), std::filesystem::path("/tmp/conf-a/filter-configuration.json"));
    }
    ScopedEnv directory("CONFIGURATION_DIRECTORY", "relative");
    EXPECT_EQ(FilterConfiguration::storedPath(), std::filesystem::path("/etc/halvora-id/filter-configuration.json"));

    // What the daemon reads at start.
    TempDir dir;
    ScopedEnv here("CONFIGURATION_DIRECTORY", dir.path().string());
    EXPECT_FALSE(FilterConfiguration::loadStored().configuration.enabled);
    ASSERT_TRUE(enabledRecord().save(FilterConfiguration::storedPath()).has_value());
    EXPECT_TRUE(FilterConfiguration::loadStored().configuration.enabled);
}

// The daemon names the record it acted on in its status by the fingerprint of the bytes it read;
// the application compares that with the fingerprint of the bytes it saved.
TEST(FilterConfigurationTest, TheDaemonsStatusNamesTheRecordByTheFingerprintOfItsBytes)
{
    TempDir dir;
    const auto path = dir / "filter-configuration.json";
    ASSERT_TRUE(enabledRecord().save(path).has_value());
    const auto fingerprint = FilterConfiguration::load(path).fingerprint;
    EXPECT_EQ(fingerprint, FilterConfiguration::fingerprint(enabledRecord().toJson()));
    EXPECT_EQ(fingerprint.size(), 16U);
    EXPECT_NE(fingerprint, FilterConfiguration::fingerprint(FilterConfiguration().toJson()));
    EXPECT_EQ(FilterConfiguration::load(dir / "none.json").fingerprint, "") << "nothing read";
    std::ofstream(dir / "bad.json") << R"({"enabled": tru)";
    EXPECT_EQ(FilterConfiguration::load(dir / "bad.json").fingerprint, "") << "bytes that are no record name nothing";

    const std::vector<std::pair<FilterConfigurationStatus, std::string>> texts {
        { { true, fingerprint, {} }, "Filter on (configuration " + fingerprint + ")" },
        { { false, "none", "no filter configuration" }, "Filter off (configuration none): no filter configuration" },
        { { false, fingerprint, "its rule could not be installed: a: b" },
            "Filter off (configuration " + fingerprint + "): its rule could not be installed: a: b" },
    };
    for (const auto& [status, text] : texts) {
        EXPECT_EQ(status.text(), text);
        EXPECT_EQ(FilterConfigurationStatus::parse(text), status) << text;
    }
    // A detail the service manager would refuse or that would not read on one line is made one.
    // (é's two bytes stand at the 400th and 401st.)
    const FilterConfigurationStatus long_ { false, "none", "a\nb" + std::string(396, 'x') + "é and more" };
    const auto text = long_.text();
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text, "Filter off (configuration none): a b" + std::string(396, 'x') + "…");
    EXPECT_TRUE(text.ends_with("x…")) << "cut before the two bytes of é";
    EXPECT_TRUE(FilterConfigurationStatus::parse(text).has_value());
    for (const char* other : { "", "Starting", "Filter on (configuration )", "Filter on (configuration a) b",
             "Filter on", "Filtering (configuration a)" }) {
        EXPECT_FALSE(FilterConfigurationStatus::parse(other).has_value()) << other;
    }
}

TEST(FilterConfigurationTest, SaveWithoutPermissionFailsClearlyAndLeavesTheOldRecord)
{
    TempDir dir;
    const auto directory = dir / "etc";
    std::filesystem::create_directories(directory);
    chmod(dir.path().c_str(), 0755);
    chmod(directory.c_str(), 0755);
    const auto path = directory / "filter-configuration.json";
    ASSERT_TRUE(FilterConfiguration().save(path).has_value());

    // As an ordinary user (root may write anywhere), in a child process.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        if (geteuid() == 0) {
            if (setgid(65534) != 0 || setuid(65534) != 0) {
                _exit(3);
            }
        } else if (chmod(directory.c_str(), 0555) != 0) {
            _exit(4);
        }
        const auto saved = enabledRecord().save(path);
        const std::string text
            = saved ? "saved" : std::to_string(saved.error().code) + " " + saved.error().localizedDescription;
        (void)!write(pipeFds[1], text.data(), text.size());
        _exit(0);
    }
    close(pipeFds[1]);
    std::string answer;
    char buffer[512];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    chmod(directory.c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(answer,
        "5 Cannot save the filter configuration: Cannot create a temporary file for " + path.string()
            + ": Permission denied");
    EXPECT_FALSE(FilterConfiguration::load(path).configuration.enabled);

    // A path that cannot be a file at all.
    std::ofstream(dir / "plain") << "x";
    const auto saved = enabledRecord().save(dir / "plain/filter-configuration.json");
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().code, FilterConfiguration::configurationReadWriteFailed);
    EXPECT_NE(saved.error().localizedDescription.find("Not a folder"), std::string::npos)
        << saved.error().localizedDescription;
}

// A save whose after-change step fails still stores the record, but reports that it is not in
// effect: the caller must not take the filter for on.
TEST(FileFilterManagerTest, LoadChangeSaveTellsObserversOnlyOnChangesAndRunsTheAfterChangeStepOnEverySave)
{
    halvora::test::ScopedLogCapture log;
    TempDir dir;
    const auto path = dir / "filter-configuration.json";
    std::atomic<int> afterChange { 0 };
    std::atomic<bool> lastSavedEnabled { false };
    FileFilterManager manager({ path, [&](const FilterConfiguration& saved) -> Result<void, std::string> {
                                   ++afterChange;
                                   lastSavedEnabled = saved.enabled;
                                   if (saved.enabled) {
                                       return Unexpected(std::string("the daemon is not running"));
                                   }
                                   return {};
                               } });
    std::atomic<int> changes { 0 };
    const auto token = manager.addConfigurationObserver({}, [&] { ++changes; });

    ASSERT_EQ(wait(manager, &FilterManager::loadFromPreferences), std::nullopt);
    EXPECT_FALSE(manager.isEnabled());
    manager.setEnabled(true);
    manager.setLocalizedDescription("Halvora ID Network Filter");
    manager.setProviderConfiguration(FilterProviderConfiguration { true, false, std::nullopt });
    const auto notApplied = wait(manager, &FilterManager::saveToPreferences);
    ASSERT_TRUE(notApplied.has_value());
    EXPECT_EQ(notApplied->domain, FilterConfiguration::kErrorDomain);
    EXPECT_EQ(notApplied->code, FilterConfiguration::configurationNotApplied);
    EXPECT_NE(notApplied->localizedDescription.find("the daemon is not running"), std::string::npos);
    EXPECT_EQ(FilterConfiguration::load(path).configuration, enabledRecord());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(afterChange, 1);
    EXPECT_TRUE(lastSavedEnabled);
    EXPECT_TRUE(log->contains("Filter configuration saved, not yet in effect: the daemon is not running"));

    // The same record again: no change, nobody told; but whether it is in effect is asked again,
    // as the filter may have gone off meanwhile.
    EXPECT_NE(wait(manager, &FilterManager::saveToPreferences), std::nullopt);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(afterChange, 2);

    // A second manager sees what the first saved; a removed observer hears nothing more.
    FileFilterManager other({ path, {} });
    ASSERT_EQ(wait(other, &FilterManager::loadFromPreferences), std::nullopt);
    EXPECT_EQ(other.configuration(), enabledRecord());
    manager.removeConfigurationObserver(token);
    manager.setEnabled(false);
    ASSERT_EQ(wait(manager, &FilterManager::saveToPreferences), std::nullopt);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(afterChange, 3);
    EXPECT_FALSE(lastSavedEnabled);
}

TEST(FileFilterManagerTest, FailedLoadKeepsTheConfigurationAndFailedSaveReportsIt)
{
    TempDir dir;
    std::ofstream(dir / "filter-configuration.json") << "{broken";
    FileFilterManager manager({ dir / "filter-configuration.json", {} });
    manager.setEnabled(true);
    const auto loadError = wait(manager, &FilterManager::loadFromPreferences);
    ASSERT_TRUE(loadError.has_value());
    EXPECT_EQ(loadError->domain, FilterConfiguration::kErrorDomain);
    EXPECT_TRUE(manager.isEnabled());

    std::ofstream(dir / "plain") << "x";
    FileFilterManager unwritable({ dir / "plain/filter-configuration.json", {} });
    const auto saveError = wait(unwritable, &FilterManager::saveToPreferences);
    ASSERT_TRUE(saveError.has_value());
    EXPECT_EQ(saveError->code, FilterConfiguration::configurationReadWriteFailed);
}
