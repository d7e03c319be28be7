// A signed-in user whose keyring does not open (its Secret Service is activatable on the session
// bus but does not start) is not taken for signed out: the application says so instead of showing
// the sign-up, keeps the stored identity, and checks again the next time it becomes active.
#include "RoutingFixture.h"

#include "Platform/Files/AtomicFile.h"
#include "Platform/SecretStore/ChosenSecretStore.h"
#include "Support/PrivateBus.h"

#include <fstream>

using namespace halvora;
using namespace halvora::test;

namespace {

// A session bus whose keyring is activatable but does not start. Named as the session bus before
// the routing fixture starts its threads: they, and GLib's bus thread, read it to the end.
class KeyringThatDoesNotStart {
protected:
    PrivateBus m_bus { std::vector<PrivateBus::ActivatableName> { { "org.freedesktop.secrets", "/bin/false" } } };
    ProcessEnv m_sessionBus { "DBUS_SESSION_BUS_ADDRESS", m_bus.address() };
};

class KeyringRoutingTest : public KeyringThatDoesNotStart, public RoutingFixture { };

TEST_F(KeyringRoutingTest, AKeyringThatDoesNotOpenIsSaidAndCheckedAgainNotTakenForSignedOut)
{
    ASSERT_TRUE(m_bus.ready()) << m_bus.daemonError();
    // An earlier start signed in and kept the sign-in in the keyring.
    const auto folder = m_dir.path() / "identity";
    ASSERT_TRUE(platform::AtomicFile::write(platform::ChosenSecretStore::recordFile(folder), "secret service\n"));
    m_defaults->set(UserDefaultsServerApiKeys::userPhoneNumber, platform::PropertyValue("+40700000131"));
    m_identity = platform::Identity::create(m_app, platform::SecretStore::standard("com.example.keyring", folder));

    launch();
    activate();
    EXPECT_EQ(stack(), QStringList { "LoadingViewController" }) << "no sign-up for a user who may be signed in";
    EXPECT_EQ(m_delegate->presentedScreenType(), app::PresentedScreenType::none);
    ASSERT_EQ(m_alerts.alerts.size(), 1u);
    EXPECT_EQ(m_alerts.alerts[0],
        "Halvora ID | Your sign-in is kept in the desktop's keyring, which could not be opened. Unlock the keyring "
        "(or start its service), then come back to Halvora ID: it looks again each time its window becomes "
        "active. | OK");
    EXPECT_TRUE(m_log->contains("startAndIngnoreOtherCallsFor loggedIn unknown: the keyring could not be opened"));
    EXPECT_EQ(m_defaults->string(UserDefaultsServerApiKeys::userPhoneNumber), "+40700000131");

    // Becoming active again within the minute of the throttle: a check that could not answer does
    // not count, so the keyring is tried again at once.
    activate();
    EXPECT_EQ(m_alerts.alerts.size(), 2u);
    EXPECT_EQ(stack(), QStringList { "LoadingViewController" });
    EXPECT_EQ(m_defaults->string(UserDefaultsServerApiKeys::userPhoneNumber), "+40700000131");
}

// A keyring user whose record of the chosen store is damaged (written over by an editor on another
// system, cut, or replaced) is not taken for signed out either: the record is there, so no other
// store is chosen in its place, and an alert names the damaged record. Files were the fallback,
// where a keyring user's sign-in is not: the user was shown signed out, and the next sign-in went
// to files.
struct DamagedRecordCase {
    const char* name;
    std::string contents;
    bool folderInItsPlace = false;
};

void PrintTo(const DamagedRecordCase& c, std::ostream* out)
{
    *out << c.name;
}

class DamagedRecordRoutingTest : public RoutingFixture, public testing::WithParamInterface<DamagedRecordCase> { };

TEST_P(DamagedRecordRoutingTest, IsTheKeyringAlertNeverFiles)
{
    const DamagedRecordCase& c = GetParam(); // without a session bus (ApplicationTestMain)
    const auto folder = m_dir.path() / "identity";
    const auto record = platform::ChosenSecretStore::recordFile(folder);
    if (c.folderInItsPlace) {
        std::filesystem::create_directories(record);
    } else {
        std::filesystem::create_directories(folder);
        std::ofstream(record, std::ios::binary) << c.contents;
    }
    m_defaults->set(UserDefaultsServerApiKeys::userPhoneNumber, platform::PropertyValue("+40700000132"));
    m_identity = platform::Identity::create(m_app, platform::SecretStore::standard("com.example.keyring", folder));

    launch();
    activate();
    EXPECT_EQ(stack(), QStringList { "LoadingViewController" }) << "no sign-up for a user who may be signed in";
    ASSERT_EQ(m_alerts.alerts.size(), 1u);
    EXPECT_NE(m_alerts.alerts[0].find("The record of the secret store is damaged (" + record.string() + ")"),
        std::string::npos)
        << m_alerts.alerts[0];
    EXPECT_EQ(m_defaults->string(UserDefaultsServerApiKeys::userPhoneNumber), "+40700000132");
    activate(); // looked at again
    EXPECT_EQ(m_alerts.alerts.size(), 2u);

    // A sign-in made now is refused by the store, not written to files.
    std::optional<bool> signedIn;
    const std::string phone = "+40700000133";
    m_functionSet->sendVerificationCode(phone, [](bool, std::optional<std::string>) {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_emulator.lastSmsCode(phone).empty(); }, 20000));
    std::optional<std::string> token;
    m_functionSet->verifyCode(phone, m_emulator.lastSmsCode(phone),
        [&](std::optional<std::string> t, std::optional<std::string>) { token = t.value_or(""); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return token.has_value(); }, 20000));
    m_functionSet->signIn(*token, [&](bool ok, std::optional<std::string>) { signedIn = ok; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return signedIn.has_value(); }, 20000));
    EXPECT_FALSE(*signedIn);
    std::vector<std::string> secretFiles;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.path().extension() == ".secret") {
            secretFiles.push_back(entry.path().string());
        }
    }
    EXPECT_EQ(secretFiles, std::vector<std::string> {});
    if (!c.folderInItsPlace) {
        EXPECT_EQ(platform::AtomicFile::read(record), c.contents) << "the record is left as it was";
    }
}

INSTANTIATE_TEST_SUITE_P(SignInStore, DamagedRecordRoutingTest,
    testing::Values(DamagedRecordCase { "CrLf", "secret service\r\n" },
        DamagedRecordCase { "OtherLetterCase", "Secret Service\n" }, DamagedRecordCase { "Empty", "" },
        DamagedRecordCase { "NulBytes", std::string(4, '\0') }, DamagedRecordCase { "Folder", "", true }),
    [](const testing::TestParamInfo<DamagedRecordCase>& param) { return std::string(param.param.name); });

} // namespace
