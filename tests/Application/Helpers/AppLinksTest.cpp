// The product's links from the bundle resource "Links", and opening one through the desktop's URL
// handler (a recording handler stands in for the browser).
#include "Application/Helpers/AppLinks.h"

#include "Support/AlertCatcher.h"
#include "Support/TempDir.h"

#include <QDesktopServices>
#include <QObject>
#include <QUrl>

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

namespace halvora::app {

// Receives the URLs that QDesktopServices would hand to the browser.
class RecordingUrlHandler : public QObject {
    Q_OBJECT

public:
    // Handlers are registered process-wide for https, http and file, so a file link would be
    // recorded too if openAppLink passed it on.
    RecordingUrlHandler()
    {
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open");
    }
    // Unregisters all three schemes so the tests that follow in the process reach the desktop's
    // own handling again.
    ~RecordingUrlHandler() override
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    }
    std::vector<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened.push_back(url); }
};

namespace {

class AppLinksTest : public ::testing::Test {
protected:
    // Each call writes to the same Links.app under the test's own temp dir, and the stream
    // truncates any earlier file. A null argument writes nothing and leaves an earlier file in
    // place, so the missing-resource case must come first in a test.
    platform::Bundle bundleWithLinks(const char* links)
    {
        const auto bundle = m_dir / "Links.app";
        std::filesystem::create_directories(bundle / "Contents/Resources");
        if (links != nullptr) {
            std::ofstream(bundle / "Contents/Resources/Links.plist") << links;
        }
        return platform::Bundle(bundle);
    }

    test::TempDir m_dir;
};

// Two web links and one file link, so the same resource serves the lookup, the failure alert and
// the scheme filter.
constexpr const char* kLinks = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>FAQ</key><string>https://example.test/faq</string>
  <key>Support</key><string>https://example.test/support</string>
  <key>Local</key><string>file:///etc/passwd</string>
</dict></plist>)";

TEST_F(AppLinksTest, ReadsTheDictionaryAndOpensAKeysLink)
{
    const AppLinks links(bundleWithLinks(kLinks));
    EXPECT_EQ(links.links().size(), 3u);
    EXPECT_EQ(links.links().at("FAQ"), "https://example.test/faq");

    RecordingUrlHandler browser;
    openAppLink("Support", links);
    openAppLink("TermsAndConditions", links); // not in the resource: nothing happens
    // ASSERT rather than EXPECT, because the next line indexes opened[0].
    ASSERT_EQ(browser.opened.size(), 1u);
    EXPECT_EQ(browser.opened[0], QUrl("https://example.test/support"));
}

// A desktop without a browser: the desktop's services answer that the link did not open.
class NoBrowser : public QObject {
    Q_OBJECT

public:
    // The named slot does not exist, so the handler's invocation fails and the link counts as not
    // opened.
    NoBrowser() { QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "noSuchMethod"); }
    ~NoBrowser() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }
};

TEST_F(AppLinksTest, ALinkThatCannotBeOpenedIsShownToTheUser)
{
    NoBrowser desktop;
    test::AlertCatcher alerts;
    openAppLink("FAQ", AppLinks(bundleWithLinks(kLinks)));
    ASSERT_EQ(alerts.count(), 1u);
    EXPECT_EQ(alerts.at(0).title, "Halvora ID");
    EXPECT_TRUE(alerts.at(0).message.contains("The link could not be opened")) << alerts.at(0).message.toStdString();
    // The alert's message ends with the link on a line of its own.
    EXPECT_TRUE(alerts.at(0).message.endsWith("\nhttps://example.test/faq")) << alerts.at(0).message.toStdString();
}

TEST_F(AppLinksTest, OnlyWebLinksOpen)
{
    RecordingUrlHandler browser;
    openAppLink("Local", AppLinks(bundleWithLinks(kLinks)));
    // The handler also accepts file URLs, so an empty list shows that openAppLink itself held back
    // the non-web link.
    EXPECT_TRUE(browser.opened.empty());
}

TEST_F(AppLinksTest, AMissingOrMalformedResourceGivesNoLinks)
{
    EXPECT_TRUE(AppLinks(bundleWithLinks(nullptr)).links().empty());
    EXPECT_TRUE(AppLinks(bundleWithLinks("not a property list")).links().empty());
    EXPECT_TRUE(
        AppLinks(bundleWithLinks(R"(<plist version="1.0"><array><string>x</string></array></plist>)")).links().empty());
    EXPECT_TRUE(AppLinks(bundleWithLinks(R"(<plist version="1.0"><dict>
        <key>FAQ</key><string>https://example.test/faq</string><key>Support</key><integer>1</integer>
        </dict></plist>)"))
                    .links()
                    .empty())
        << "one value that is not text spoils the whole dictionary";
}

TEST_F(AppLinksTest, TheShippedResourceHoldsTheThreeWebLinks)
{
    // Reaches the resource in the source tree from the test data folder, so this checks the file
    // the application ships.
    const auto source = std::filesystem::path(HALVORA_TEST_DATA_DIR) / "../../src/Application/Resources/Links.plist";
    const auto bundle = m_dir / "Shipped.app";
    std::filesystem::create_directories(bundle / "Contents/Resources");
    std::filesystem::copy_file(source, bundle / "Contents/Resources/Links.plist");
    const AppLinks links { platform::Bundle(bundle) };
    for (const char* key : { "FAQ", "Support", "TermsAndConditions" }) {
        ASSERT_TRUE(links.links().count(key)) << key;
        EXPECT_EQ(QUrl(QString::fromStdString(links.links().at(key))).scheme(), "https") << key;
    }
}

} // namespace
} // namespace halvora::app

#include "AppLinksTest.moc"
