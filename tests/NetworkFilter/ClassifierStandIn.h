#pragma once
// Runs the classification service's local stand-in (tools/classifier-standin) for one test: HTTPS on
// 127.0.0.1 with a certificate from a CA made for the test, answers from a table the test writes
// (and may rewrite between queries), and a log of every request it got. Owned by one test thread;
// requests() may be read while queries run.

#include "Platform/UrlSession/UrlSession.h"
#include "Support/ChildProcess.h"
#include "Support/TempDir.h"
#include "Support/TestCertificateAuthority.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace halvora::test {

struct ClassifierStandInOptions {
    double delaySeconds = 0; // every answer waits this long
    std::optional<int> status; // every answer has this status and no body

    static ClassifierStandInOptions answeringAfter(double seconds)
    {
        ClassifierStandInOptions options;
        options.delaySeconds = seconds;
        return options;
    }
};

class ClassifierStandIn {
public:
    using Options = ClassifierStandInOptions;

    explicit ClassifierStandIn(const nlohmann::json& table, Options options = {})
        : m_authority(m_dir / "ca")
    {
        const auto certificate = m_authority.issueServerCertificate();
        setTable(table);
        std::vector<std::string> arguments {
            HALVORA_CLASSIFIER_STANDIN,
            "--cert",
            certificate.certificateFile.string(),
            "--key",
            certificate.keyFile.string(),
            "--table",
            (m_dir / "table.json").string(),
            "--port-file",
            (m_dir / "port").string(),
            "--request-log",
            (m_dir / "requests.jsonl").string(),
            "--delay",
            std::to_string(options.delaySeconds),
        };
        if (options.status) {
            arguments.insert(arguments.end(), { "--status", std::to_string(*options.status) });
        }
        m_process = std::make_unique<ChildProcess>(HALVORA_PYTHON3, arguments);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (m_port == 0) {
            std::ifstream(m_dir / "port") >> m_port;
            if (m_port != 0) {
                break;
            }
            if (!m_process->running() || std::chrono::steady_clock::now() > deadline) {
                throw std::runtime_error("classifier stand-in did not start: " + m_process->standardError());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    std::string endpoint() const { return "https://127.0.0.1:" + std::to_string(m_port); }
    const std::filesystem::path& caFile() const { return m_authority.certificateFile(); }

    // A session of its own that trusts the stand-in's CA, as the shared one does in the daemon.
    std::shared_ptr<platform::UrlSession> makeSession() const
    {
        platform::UrlSession::Configuration configuration;
        configuration.caFile = caFile();
        return std::make_shared<platform::UrlSession>(configuration);
    }

    // Replaces the answers; the stand-in reads the table afresh for every request.
    void setTable(const nlohmann::json& table)
    {
        const auto path = m_dir / "table.json";
        const auto temporary = m_dir / "table.json.tmp";
        std::ofstream(temporary) << table.dump();
        std::filesystem::rename(temporary, path);
    }

    // Every request so far: {"method", "path", "query", "url": [decoded values], "headers", "peer_port"}.
    std::vector<nlohmann::json> requests() const
    {
        std::vector<nlohmann::json> entries;
        std::ifstream log(m_dir / "requests.jsonl");
        std::string line;
        while (std::getline(log, line)) {
            if (!line.empty()) {
                entries.push_back(nlohmann::json::parse(line));
            }
        }
        return entries;
    }

    // Stops the service: later queries find nothing listening.
    void stop()
    {
        m_process->signal(SIGTERM);
        m_process->wait(std::chrono::seconds(10));
    }

private:
    TempDir m_dir;
    TestCertificateAuthority m_authority;
    std::unique_ptr<ChildProcess> m_process;
    int m_port = 0;
};

} // namespace halvora::test
