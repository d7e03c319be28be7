#pragma once
// The daemon program that the test bundle carries, run as a child with its state, runtime and
// configuration folders in a temp dir. Without a filter configuration it installs no rule, so it
// runs anywhere, root or not, and serves its IPC link. Owned by one test thread.

#include "NetworkFilter/App/GeneralAppInfo.h"
#include "NetworkFilter/App/IPCClient.h"
#include "NetworkFilter/Shared/FilterStatusFunction.h"
#include "NetworkFilter/Shared/IPCSocketPath.h"
#include "Support/ChildProcess.h"
#include "Support/PrivateBus.h"
#include "Support/TempDir.h"

#include <future>
#include <memory>

namespace halvora::test {

class DaemonProgram {
public:
    explicit DaemonProgram(const std::filesystem::path& root)
        : m_root(root)
    {
        for (const char* folder : { "state", "run", "config" }) {
            std::filesystem::create_directories(m_root / folder);
        }
    }

    std::map<std::string, std::string> environment() const
    {
        return { { "STATE_DIRECTORY", (m_root / "state").string() }, { "RUNTIME_DIRECTORY", (m_root / "run").string() },
            { "CONFIGURATION_DIRECTORY", (m_root / "config").string() } };
    }

    // Starts it and waits until it listens; false when it did not.
    bool start()
    {
        m_process = std::make_unique<ChildProcess>(
            HALVORA_PRODUCT_DAEMON_PROGRAM, std::vector<std::string> {}, environment());
        return eventually([&] { return said("Listening on") || !m_process->running(); }, std::chrono::seconds(20))
            && m_process->running();
    }

    bool said(std::string_view text) const
    {
        return m_process && m_process->standardError().find(text) != std::string::npos;
    }
    std::string log() const { return m_process ? m_process->standardError() : std::string(); }

    std::filesystem::path storeFolder() const { return m_root / "state/CVDatabase"; }

private:
    std::filesystem::path m_root;
    std::unique_ptr<ChildProcess> m_process;
};

// Waits for one completion of an IPCClient request.
template <class T> std::optional<T> await(std::function<void(std::function<void(T)>)> request)
{
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    request([promise](T value) { promise->set_value(std::move(value)); });
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        return std::nullopt;
    }
    return future.get();
}

// The status report as the daemon answers it to a client of its own.
inline std::optional<FilterStatus> daemonStatus()
{
    IPCClient client;
    class Silent final : public AppCommunication {
        void promptUser(const FlowDictionary&, std::function<void(bool)> reply) override { reply(true); }
    };
    const auto app = std::make_shared<Silent>();
    const auto registered
        = await<bool>([&](auto done) { client.registerWithDelegate(app, std::move(done)); }).value_or(false);
    if (!registered) {
        return std::nullopt;
    }
    const auto text = await<std::optional<std::string>>([&](auto done) { client.getStatus(std::move(done)); });
    client.stop();
    return text ? FilterStatusFunction::decode(*text) : std::nullopt;
}

} // namespace halvora::test
