// The way out of a damaged record of the secret store: the alert names the record's file and sends
// the user to Help, which opens over the loading page; its sign-out removes the secret and the
// record, forgets the preferences as any sign-out does and shows the sign-up; the next sign-in
// chooses its store as a first start does: files, as no Secret Service answers here.
#include "RoutingFixture.h"

#include "Application/Navigation/DialogOverViewController.h"
#include "Platform/Files/AtomicFile.h"
#include "Platform/SecretStore/ChosenSecretStore.h"
#include "Platform/SecretStore/SecretServiceStore.h"
#include "Support/PageDriving.h"

#include <fstream>

using namespace halvora;
using namespace halvora::test;
using namespace std::chrono_literals;

namespace {

class DamagedRecordSignOutTest : public RoutingFixture { };

TEST_F(DamagedRecordSignOutTest, TheAlertNamesTheRecordAndHelpsSignOutClearIt)
{
    if (platform::SecretServiceStore::isAvailable()) {
        GTEST_SKIP() << "a Secret Service answers on this session bus: the desktop's keyring is not the test's";
    }
    const auto folder = m_dir.path() / "identity";
    const auto record = platform::ChosenSecretStore::recordFile(folder);
    const std::string service = "com.example.keyring";
    // A sign-in an earlier start kept in files, and its record damaged since.
    platform::FileSecretStore files(service, folder);
    ASSERT_TRUE(files.store("user.halvora-test", "an old sign-in").has_value());
    std::ofstream(record) << "Secret Service\n";
    m_defaults->set(UserDefaultsServerApiKeys::userPhoneNumber, platform::PropertyValue("+40700000134"));
    m_defaults->set(UserDefaultsServerApiKeys::selectedLanguage, platform::PropertyValue("de"));
    m_identity = platform::Identity::create(m_app, std::make_shared<platform::ChosenSecretStore>(service, folder));
    // The help dialog announces sign-out on the application's centre, which the program's
    // delegate observes; this one observes the test's.
    const auto forward
        = AppNotificationCenter::defaultCenter()->addObserver(std::string(AppNotificationCenter::userSignOut),
            [this] { m_notifications->post(AppNotificationCenter::userSignOut); });

    launch();
    activate();
    ASSERT_EQ(m_alerts.alerts.size(), 1u);
    EXPECT_EQ(m_alerts.alerts[0],
        "Halvora ID | The record of the secret store is damaged (" + record.string()
            + "), so Halvora ID cannot read your sign-in. Signing out in Help clears it; then sign in again. | OK");
    EXPECT_TRUE(
        m_log->contains("startAndIngnoreOtherCallsFor loggedIn unknown: the record of the secret store is damaged"));
    EXPECT_EQ(stack(), QStringList { "LoadingViewController" }) << "no sign-up for a user who may be signed in";
    app::DialogOverViewController* help = frame().dialogOverViewController();
    ASSERT_NE(help, nullptr) << "the loading page has no way to Help: it opens";
    EXPECT_EQ(help->identifier(), "HelpViewController");
    EXPECT_TRUE(std::filesystem::exists(record)) << "nothing is cleared before the user signs out";

    click(help, "signOutButton");
    EXPECT_EQ(stack(), (QStringList { "LoadingViewController", "RegistrationWelcomeViewController" }));
    EXPECT_EQ(frame().dialogOverViewController(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(record));
    EXPECT_FALSE(std::filesystem::exists(files.fileFor("user.halvora-test")));
    EXPECT_EQ(m_defaults->string(UserDefaultsServerApiKeys::userPhoneNumber), std::nullopt);
    EXPECT_EQ(m_defaults->string(UserDefaultsServerApiKeys::selectedLanguage), "en");

    // The next sign-in is kept where a first start puts it, and the next check finds it.
    signIn("+40700000135");
    EXPECT_EQ(platform::AtomicFile::read(record), "file\n");
    m_clock->advance(61s);
    activate();
    EXPECT_TRUE(m_log->contains("startAndIngnoreOtherCallsFor loggedIn true"));
    EXPECT_EQ(m_alerts.alerts.size(), 1u);
}

} // namespace
