// A signed-in user whose ID token the service refuses while this computer still counts it fresh
// (the clock was set back after the token came, or the service ended it early) stays signed in:
// the main screen at every activation, where the sign-up came one activation later.
#include "RoutingFixture.h"

using namespace halvora;
using namespace halvora::test;
using namespace std::chrono_literals;

namespace {

class RefusedIdTokenRoutingTest : public RoutingFixture { };

TEST_F(RefusedIdTokenRoutingTest, TheMainScreenStaysAtEveryActivation)
{
    signIn("+40700000151");
    setFilterEnabled(true);
    launch();
    activate();
    ASSERT_EQ(stack(), QStringList { "MainScreenViewController" });

    for (const char* refusal : { "expireIdTokens", "forgetIdTokens" }) {
        SCOPED_TRACE(refusal);
        m_emulator.control("POST", refusal);
        for (int activation = 0; activation < 2; ++activation) {
            m_clock->advance(61s); // past the throttle: each activation checks
            activate();
            EXPECT_EQ(stack(), QStringList { "MainScreenViewController" });
            EXPECT_EQ(m_delegate->presentedScreenType(), app::PresentedScreenType::main);
        }
    }
    EXPECT_TRUE(m_identity->currentUser().has_value());
    EXPECT_EQ(m_defaults->string(UserDefaultsServerApiKeys::userPhoneNumber), "+40700000151");
    EXPECT_EQ(loginChecks(), 5u);
}

} // namespace
