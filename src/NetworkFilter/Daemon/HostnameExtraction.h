#pragma once
// Finds the destination name of a flow before it is classified: from what the flow source knows
// (its URL, its remote host name) or else from the flow's first outbound bytes. The flow verdict
// is its caller. Stateless; any thread.
//
// From the bytes, a TLS ClientHello's server name, an HTTP/1.x request's Host header or a DNS
// query's question name is read where the bytes hold one; only when they hold none of these does
// the filter fall back to scanning them for the first run that looks like a domain name.

#include "Platform/ContentFilter/FilterFlow.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace halvora {

class HostnameExtraction {
public:
    struct Result {
        // Empty when nothing was found.
        std::string host;
        // Present only when the host came from the flow's URL: the URL as given.
        std::optional<std::string> url;

        bool operator==(const Result&) const = default;
    };

    // The URL's host (with the URL), else a remote host name that looks like a domain, else the
    // name found in the first outbound bytes; fewer than 5 bytes yield the empty host.
    static Result extractHostnameAndUrl(const platform::FilterFlow& flow, std::span<const std::uint8_t> data);

    // At least two non-empty pieces between dots, the last one at least two characters long and
    // made of letters only (Unicode letters; the text is read as UTF-8).
    static bool isValidDomain(std::string_view text);

    // The name the bytes carry: a structured one (server name, Host header, DNS question) when the
    // bytes are such a message, else the scan's first candidate within the first 1000 bytes.
    // Lower-case; absent when none. A message whose name is no domain (an IP literal, a single
    // label) yields none, unscanned, and so does a ClientHello, whole or cut, without a server name.
    static std::optional<std::string> extractHostnameFromData(std::span<const std::uint8_t> data);

    // The plain scan alone: the first run of lower-case host characters, dots and single other
    // bytes that forms a domain-like name. Two bytes of header are skipped; a name must be
    // followed by two bytes that are not host characters.
    static std::optional<std::string> scanForHostname(std::span<const std::uint8_t> data);
};

} // namespace halvora
