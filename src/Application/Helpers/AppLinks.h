#pragma once
// The product's named web links ("FAQ", "Support", "TermsAndConditions"), read from the bundle
// resource "Links.plist", a dictionary of texts. Made fresh for each use; a value, any thread.

#include "Platform/Bundle/Bundle.h"

#include <map>
#include <string>

namespace halvora::app {

class AppLinks {
public:
    // The links of the main bundle.
    AppLinks();
    // The links of the bundle. A missing resource gives none; an unreadable one, or one that is not
    // a dictionary of texts, gives none and prints why to standard output.
    explicit AppLinks(const platform::Bundle& bundle);

    const std::map<std::string, std::string>& links() const { return m_links; }

private:
    std::map<std::string, std::string> m_links;
};

// Opens the main bundle's link for the key in the desktop's default browser; a key without a
// link does nothing. When the desktop cannot open it (no browser), an alert says so and shows the
// address. Runs on the GUI thread.
void openAppLink(const std::string& key);
void openAppLink(const std::string& key, const AppLinks& appLinks);

} // namespace halvora::app
