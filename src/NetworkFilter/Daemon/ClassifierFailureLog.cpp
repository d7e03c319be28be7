/*
 * Maps transport errors to short reason labels and rate-limits the failure log per label. For each
 * label it keeps the time it was last logged and how many failures were dropped since.
 */
#include "NetworkFilter/Daemon/ClassifierFailureLog.h"

#include "NetworkFilter/Shared/CVLog.h"

namespace halvora {

std::string_view ClassifierFailureLog::reasonOf(const platform::UrlError& error)
{
    using platform::UrlErrorCode;
    switch (error.code) {
    case UrlErrorCode::timedOut:
        return "time-out";
    case UrlErrorCode::cannotConnect:
        // Cannot-connect splits on failed name resolution, so DNS trouble and refused connections
        // are counted apart.
        return error.nameNotResolved ? "DNS" : "connect";
    case UrlErrorCode::connectionLost:
        return "connection lost";
    case UrlErrorCode::tlsFailure:
        return "TLS";
    case UrlErrorCode::badUrl:
        return "endpoint";
    case UrlErrorCode::responseTooLarge:
        return "response too large";
    case UrlErrorCode::other:
        break;
    }
    return "other";
}

void ClassifierFailureLog::note(std::string_view reason, const std::string& detail)
{
    const auto now = Clock::now();
    std::uint64_t unlogged = 0;
    {
        platform::MutexLock lock(m_mutex);
        auto found = m_reasons.find(reason);
        if (found == m_reasons.end()) {
            found = m_reasons.emplace(std::string(reason), Reason { now, 0 }).first;
        } else if (now - found->second.lastLogged < interval) {
            ++found->second.unlogged;
            return;
        } else {
            unlogged = found->second.unlogged;
            found->second = Reason { now, 0 };
        }
    }
    std::string text = "Classification query failed (" + std::string(reason) + "): " + detail;
    if (unlogged > 0) {
        text += " (" + std::to_string(unlogged) + " more failures of this kind since the last report)";
    }
    CVLog(text, __FILE__, "urlStatus(_:completionHandler:)");
}

} // namespace halvora
