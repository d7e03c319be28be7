/*
 * Loads the bundle's Links.plist into a map from key to address and opens one entry in the desktop
 * browser. The map is kept only when the whole file reads and every value is text. The
 * one-argument openAppLink builds a fresh AppLinks on each call, so the file is read again each
 * time a link is pressed.
 */
#include "Application/Helpers/AppLinks.h"

#include "Application/Helpers/Alert.h"
#include "Application/Helpers/BundleInfo.h"
#include "Application/Helpers/LocalizedText.h"
#include "Platform/Bundle/PropertyList.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

namespace halvora::app {

AppLinks::AppLinks()
    : AppLinks(platform::Bundle::main())
{
}

AppLinks::AppLinks(const platform::Bundle& bundle)
{
    const auto path = bundle.pathForResource("Links", "plist");
    if (!path) {
        return;
    }
    // Binary mode hands the bytes to the property-list parser unchanged.
    std::ifstream file(*path, std::ios::binary);
    std::ostringstream bytes;
    if (file) {
        bytes << file.rdbuf();
    }
    // The read goes through the buffer and leaves the stream's state as opening left it, so this
    // catches a file that did not open.
    if (!file) {
        std::cout << "Could not read " << path->string() << ": " << std::strerror(errno) << std::endl;
        return;
    }
    const auto value = platform::PropertyList::parse(bytes.str());
    const auto* dictionary = value ? value->asDictionary() : nullptr;
    if (dictionary == nullptr) {
        std::cout << "Links: the data is not a property-list dictionary." << std::endl;
        return;
    }
    // The links collect in a local map that is moved in only at the end, so one non-text value
    // leaves m_links empty rather than partly filled.
    std::map<std::string, std::string> links;
    for (const auto& [key, entry] : *dictionary) {
        const auto* text = entry.asString();
        if (text == nullptr) {
            std::cout << "Links: the value of \"" << key << "\" is not text." << std::endl;
            return;
        }
        links.emplace(key, *text);
    }
    m_links = std::move(links);
}

void openAppLink(const std::string& key)
{
    openAppLink(key, AppLinks());
}

void openAppLink(const std::string& key, const AppLinks& appLinks)
{
    // An unknown key returns silently, with no alert.
    const auto link = appLinks.links().find(key);
    if (link == appLinks.links().end()) {
        return;
    }
    // Only web links leave the application: the resource is ours, but a browser is the one place
    // any of them may open.
    const QUrl url(QString::fromStdString(link->second), QUrl::StrictMode);
    // StrictMode rejects malformed text instead of repairing it; any scheme other than http or
    // https, such as "file" or "mailto", is dropped without a message.
    if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))) {
        return;
    }
    if (QDesktopServices::openUrl(url)) {
        std::cout << "default browser was successfully opened" << std::endl;
        return;
    }
    // A desktop without a browser: the user learns it and gets the address to open elsewhere.
    showAppAlert(localizedText("macos_link_could_not_be_opened") + QLatin1Char('\n') + url.toString());
}

} // namespace halvora::app
