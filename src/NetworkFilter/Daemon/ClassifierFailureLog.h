#pragma once
// Makes a failing classification service visible without flooding the log: each failed query's
// reason ("TLS", "DNS", "connect", "time-out", ...) is logged at most once a minute
// per reason, with how many failures of that reason went unlogged since. Shared by the client and
// the completions of its queries, which may outlive it. Any thread; state under m_mutex.

#include "Platform/Dispatch/Mutex.h"
#include "Platform/UrlSession/UrlError.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace halvora {

class ClassifierFailureLog {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration interval = std::chrono::minutes(1);

    // The reason a transport failure is logged under.
    static std::string_view reasonOf(const platform::UrlError& error);

    // A failed query: logged now unless its reason was logged less than a minute ago.
    void note(std::string_view reason, const std::string& detail) EXCLUDES(m_mutex);

private:
    struct Reason {
        Clock::time_point lastLogged;
        std::uint64_t unlogged = 0;
    };

    platform::Mutex m_mutex;
    std::map<std::string, Reason, std::less<>> m_reasons GUARDED_BY(m_mutex);
};

} // namespace halvora
