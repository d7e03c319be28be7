// A signed-in user whose keyring does not open (its Secret Service is activatable on the session
// bus but does not start) is not taken for signed out: the application says so instead of showing
// the sign-up, keeps the stored identity, and checks again the next time it becomes active.
#include "RoutingFixture.h"

#include "Platform/Files/AtomicFile.h"
#include "Platform/SecretStore/ChosenSecretStore.h"
#include "Support/PrivateBus.h"

using namespace halvora;
using namespace halvora::test;

namespace {

class SignInStoreRoutingTest : public RoutingFixture { };

TEST_F(SignInStoreRoutingTest, AKeyringThatDoesNotOpenIsSaidAndCheckedAgainNotTakenForSignedOut)
{
    PrivateBus bus(std::vector<PrivateBus::ActivatableName> { { "org.freedesktop.secrets", "/bin/false" } });
    ASSERT_TRUE(bus.ready()) << bus.daemonError();
    ScopedEnv sessionBus("DBUS_SESSION_BUS_ADDRESS", bus.address());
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

} // namespace
