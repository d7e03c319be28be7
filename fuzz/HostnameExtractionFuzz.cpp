// Host-name extraction on arbitrary first bytes: the message readers and the scan must stay
// within the buffer, and whatever comes out must be a lower-case name that passes the domain
// test. The scan must also agree with its byte-by-byte reference.

#include "NetworkFilter/Daemon/HostnameExtraction.h"
#include "NetworkFilter/LiteralHostnameScan.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

namespace {

void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

bool isPlainLowerCaseName(const std::string& name)
{
    if (name.empty() || name.front() == '.' || name.back() == '.' || name.find("..") != std::string::npos) {
        return false;
    }
    for (const char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.')) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using halvora::HostnameExtraction;
    const std::span<const std::uint8_t> bytes(data, size);

    const auto name = HostnameExtraction::extractHostnameFromData(bytes);
    if (name) {
        require(isPlainLowerCaseName(*name), "name is plain and lower-case");
        require(HostnameExtraction::isValidDomain(*name), "name passes isValidDomain");
        require(name->size() <= size, "name is no longer than the bytes");
    }

    const auto scanned = HostnameExtraction::scanForHostname(bytes);
    require(scanned == halvora::test::literalHostnameScan(bytes), "scan agrees with the reference");

    const auto result = HostnameExtraction::extractHostnameAndUrl(halvora::platform::FilterFlow {}, bytes);
    require(!result.url, "no URL without a flow URL");
    require(result.host == (size < 5 ? std::string() : name.value_or(std::string())), "flow result is the bytes' name");

    // The bytes as text, for the UTF-8 reading of the domain test.
    (void)HostnameExtraction::isValidDomain(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
