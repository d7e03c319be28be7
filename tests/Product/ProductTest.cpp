// The product's whole job, as a user meets it, in network namespaces made for the test (root only):
// activation through the service manager starts the real daemon program, the main screen's link
// sends the lists and switches, a phishing name is refused at once while a clean one connects, and
// the desktop gets one notification naming the blocked host (one a minute for the same host).

#include "Application/MainScreen/CategoriesGroup.h"
#include "Application/MainScreen/MainScreenLink.h"
#include "NetworkFilter/App/ExtensionFilter.h"
#include "Product/DaemonProgram.h"
#include "Product/ProductLab.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace halvora;
using namespace halvora::app;
using namespace halvora::test;
using namespace std::chrono_literals;

namespace {

nlohmann::json classifications()
{
    const auto answer = [](int statusCode, const char* threat, std::vector<std::string> categories) {
        nlohmann::json body { { "status_code", statusCode }, { "categories", categories } };
        if (threat != nullptr) {
            body["status_message"] = threat;
        }
        return nlohmann::json { { "body", body } };
    };
    return { { "phishing.example", answer(1, "phishing", {}) }, { "*", answer(0, nullptr, { "news" }) } };
}

class NoDelegate final : public ExtensionFilterDelegate {
    void extensionError(ExtensionFilterErrorType) override { }
};

} // namespace

TEST(ProductTest, ActivatedFilterRefusesAPhishingNameAndTellsTheUserOnce)
{
    if (const auto why = ProductLab::unavailable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const auto started = std::chrono::steady_clock::now();
    ProductLab lab(classifications());

    // Activation: the service manager enables and starts the daemon, the filter is enabled.
    auto filter = ExtensionFilter::create(std::make_shared<NoDelegate>());
    const auto installed
        = await<std::optional<platform::Error>>([&](auto done) { filter->installSystemExtension(std::move(done)); });
    ASSERT_TRUE(installed.has_value()) << lab.daemonLog();
    ASSERT_EQ(*installed, std::nullopt) << installed->value().description();
    const auto enabled
        = await<std::optional<platform::Error>>([&](auto done) { filter->enableFilter(std::move(done)); });
    ASSERT_TRUE(enabled.has_value());
    ASSERT_EQ(*enabled, std::nullopt);
    EXPECT_NE(lab.daemonLog().find("Filter started"), std::string::npos) << lab.daemonLog();

    // The main screen's link.
    MainScreenLink::Options options;
    options.notificationTitle = "Dangerous site blocked";
    options.notificationSubtitle = "Halvora ID";
    auto link = MainScreenLink::create(options);
    link->start();
    // The chain's last request. (No second client may connect meanwhile: the daemon prompts over
    // the newest connection, and forgets it when any connection ends.)
    ASSERT_TRUE(eventually([&] { return lab.daemonLog().find("update filterCategories 1") != std::string::npos; }))
        << lab.daemonLog();

    const auto phishing = lab.visit("phishing.example");
    EXPECT_FALSE(phishing.answered);
    EXPECT_EQ(phishing.error, ECONNRESET);
    const auto clean = lab.visit("clean.example");
    EXPECT_TRUE(clean.answered) << clean.error;
    EXPECT_EQ(lab.web().requestsFor("phishing.example"), 0u);
    EXPECT_EQ(lab.web().requestsFor("clean.example"), 1u);

    ASSERT_TRUE(eventually([&] { return !lab.notifyCalls().empty(); })) << lab.daemonLog();
    EXPECT_NE(lab.notifyCalls()[0].find("body=Halvora ID\\nphishing.example"), std::string::npos)
        << lab.notifyCalls()[0];
    EXPECT_EQ(lab.visit("phishing.example").error, ECONNRESET);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(lab.notifyCalls().size(), 1u) << "one notification a minute for the same host";
    EXPECT_EQ(lab.classifierRequests("phishing.example"), 1u) << "the second visit is answered from the cache";

    link.reset();
    const auto status = daemonStatus();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status,
        (FilterStatus { true, true, CategoriesGroup::malwareCategories(), CategoriesGroup::parentalCategories() }));

    std::cout
        << "Product run took "
        << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()
        << " ms\n";
}
