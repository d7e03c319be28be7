#include "NetworkFilter/Daemon/AllowList.h"

namespace halvora {
namespace {

// Plain lower-case names without a leading "*" or ".". Kept in this order: the classification
// service first, then this product, the system, and the services around it.
constexpr std::array<std::string_view, 33> kEntries {
    // The classification service: its host, its parent domain, its operator's other web domain.
    "classifier.corvane.com",
    "corvane.com",
    "corvane.net",
    // This product's own site.
    "halvora.id",
    // The distribution and desktop: package archives and security updates, store and content
    // delivery, Ubuntu's domain with its Chinese edition's, a name under Canonical's own top-level
    // domain, fleet management and live patching (canonical.com), firmware updates.
    "debian.org",
    "debian.net",
    "ubuntu.com",
    "ubuntukylin.com",
    "nic.ubuntu",
    "canonical.com",
    "launchpadcontent.net",
    "snapcraft.io",
    "snapcraftcontent.com",
    "flathub.org",
    "gnome.org",
    "cdn.fwupd.org",
    // Cloud hosting and content-delivery networks (edge names).
    "akamaiedge.net",
    "akamai.net",
    "edgekey.net",
    "fastly.net",
    "cloudfront.net",
    "azureedge.net",
    // The office suite's vendor: main domain, office domain, sign-in.
    "microsoft.com",
    "office.com",
    "login.microsoftonline.com",
    // One certificate authority: international and Chinese domains (certificate status checks).
    "globalsign.com",
    "globalsign.cn",
    // E-mail delivery.
    "sendgrid.net",
    // The default browser's service host (settings, push, sync).
    "services.mozilla.com",
    // Remote support.
    "teamviewer.com",
    // Code snippets.
    "gist.githubusercontent.com",
    // Browser static content and connectivity checks, browser update downloads.
    "gstatic.com",
    "mozilla.net",
};

} // namespace

const std::array<std::string_view, 33>& AllowList::entries()
{
    return kEntries;
}

bool AllowList::contains(std::string_view host)
{
    for (const std::string_view entry : kEntries) {
        if (host.size() == entry.size()) {
            if (host == entry) {
                return true;
            }
        } else if (host.size() > entry.size() && host.ends_with(entry) && host[host.size() - entry.size() - 1] == '.') {
            return true;
        }
    }
    return false;
}

} // namespace halvora
