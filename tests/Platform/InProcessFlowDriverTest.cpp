/*
 * Tests InProcessFlowDriver with a provider that peeks at the first outbound bytes of each flow.
 * play runs a flow through the provider's new-flow and outbound-data handlers and returns the
 * final verdict, and settings the provider applies show up in the driver. startFilter is called
 * after the driver is made, and the test reads both the applied settings and an injected apply
 * failure back through that call.
 */
#include "Platform/ContentFilter/InProcessFlowDriver.h"

#include <gtest/gtest.h>

#include <vector>

using namespace halvora::platform;

namespace {

// Asks for the first 4 outbound bytes and drops flows whose bytes start with "bad".
class PeekingProvider final : public FilterProvider {
public:
    void startFilter(Completion completion) override
    {
        apply(FilterSettings { { FilterRule {} }, FilterAction::Allow }, completion);
    }
    void stopFilter(StopReason, std::function<void()> completion) override { completion(); }
    NewFlowVerdict handleNewFlow(const FilterFlow& flow) override
    {
        // Flows to host "skip" are allowed at once, so their data never reaches
        // handleOutboundData; other flows are filtered, and the test shows the handler then gets
        // at most 4 outbound bytes.
        return flow.remoteHostname == "skip" ? NewFlowVerdict::allow() : NewFlowVerdict::filterData(false, 0, true, 4);
    }
    DataVerdict handleOutboundData(const FilterFlow&, std::size_t, std::span<const std::uint8_t> bytes) override
    {
        lastSeen.assign(bytes.begin(), bytes.end());
        return std::string(bytes.begin(), bytes.end()).rfind("bad", 0) == 0 ? DataVerdict::Drop : DataVerdict::Allow;
    }
    std::vector<std::uint8_t> lastSeen;
};

std::vector<std::uint8_t> bytes(std::string_view text)
{
    return { text.begin(), text.end() };
}

} // namespace

TEST(InProcessFlowDriverTest, ShowsOnlyThePeekedBytesAndAppliesSettings)
{
    PeekingProvider provider;
    InProcessFlowDriver driver(provider);
    // Starts non-empty, so a completion that never runs fails the nullopt check.
    std::optional<std::string> startError = "not called";
    provider.startFilter([&](auto error) { startError = error; });
    EXPECT_EQ(startError, std::nullopt);
    ASSERT_TRUE(driver.appliedSettings().has_value());
    EXPECT_EQ(driver.appliedSettings()->rules.size(), 1u);

    EXPECT_EQ(driver.play({}, bytes("bad request")), DataVerdict::Drop);
    // Only the first 4 bytes of "bad request" are shown: "bad " with its trailing space.
    EXPECT_EQ(provider.lastSeen, bytes("bad "));
    EXPECT_EQ(driver.play({}, bytes("ok")), DataVerdict::Allow);
    // A 2-byte flow, shorter than the peek, is shown whole.
    EXPECT_EQ(provider.lastSeen, bytes("ok"));
    FilterFlow skipped;
    skipped.remoteHostname = "skip";
    // Allowed at the new-flow step, so the "bad" bytes are never looked at.
    EXPECT_EQ(driver.play(skipped, bytes("bad")), DataVerdict::Allow);

    // From here each apply fails with this text, which reaches startFilter's completion as its
    // error.
    driver.failApplyWith("kernel said no");
    provider.startFilter([&](auto error) { startError = error; });
    EXPECT_EQ(startError, "kernel said no");
}
