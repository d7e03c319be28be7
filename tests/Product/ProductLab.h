#pragma once
// Everything around the application when the product runs, made fresh for one test (root only):
// two network namespaces joined by a veth pair ("client", where the daemon filters and the
// clients connect from, and "server", with an HTTP server on port 80); a private bus with the
// systemd stand-in (in the client namespace, so the daemon program it launches runs there) and a
// recording notification server; the classification stand-in on the client namespace's loopback
// at the port the test daemon's bundle names; the backend emulator; and the state, runtime,
// configuration and user folders in a temp dir, pointed to by this process's environment. Owned
// by one test thread.

#include "ContentFilter/LabHttpServer.h"
#include "ContentFilter/NetnsLab.h"
#include "Support/BackendEmulator.h"
#include "Support/PrivateBus.h"
#include "Support/TempDir.h"
#include "Support/TestCertificateAuthority.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <fstream>
#include <memory>
#include <optional>

namespace halvora::test {

class ProductLab {
public:
    // Empty when the lab can be made here; otherwise why not.
    static std::string unavailable() { return NetnsLab::unavailable(); }

    explicit ProductLab(const nlohmann::json& classifications)
        : m_classifierAuthority(m_dir / "classifier-ca")
    {
        for (const char* folder : { "state", "run", "config", "home", "xdg-config", "xdg-data", "xdg-cache" }) {
            std::filesystem::create_directories(m_dir / folder);
        }
        m_env.emplace_back("RUNTIME_DIRECTORY", (m_dir / "run").string());
        m_env.emplace_back("CONFIGURATION_DIRECTORY", (m_dir / "config").string());
        m_env.emplace_back("STATE_DIRECTORY", (m_dir / "state").string());
        m_env.emplace_back("XDG_CONFIG_HOME", (m_dir / "xdg-config").string());
        m_env.emplace_back("XDG_DATA_HOME", (m_dir / "xdg-data").string());
        m_env.emplace_back("XDG_CACHE_HOME", (m_dir / "xdg-cache").string());
        m_env.emplace_back("DBUS_SYSTEM_BUS_ADDRESS", m_bus.address());
        m_env.emplace_back("DBUS_SESSION_BUS_ADDRESS", m_bus.address());
        m_env.emplace_back("HALVORA_CA_FILE", m_classifierAuthority.certificateFile().string());
        // For the rest of the process, set before any thread starts: the application's queues,
        // which read them, outlive the lab.
        for (const auto& [name, value] : m_env) {
            m_processEnv.push_back(std::make_unique<ProcessEnv>(name, value));
        }

        // The classification service where the daemon looks for it: the loopback of its namespace.
        const auto certificate = m_classifierAuthority.issueServerCertificate("classifier");
        std::ofstream(m_dir / "classifications.json") << classifications.dump();
        m_classifier = m_lab.start(m_lab.client(),
            { HALVORA_PYTHON3, HALVORA_CLASSIFIER_STANDIN, "--cert", certificate.certificateFile.string(), "--key",
                certificate.keyFile.string(), "--table", (m_dir / "classifications.json").string(), "--port",
                std::to_string(HALVORA_PRODUCT_CLASSIFIER_PORT), "--port-file", (m_dir / "classifier-port").string(),
                "--request-log", (m_dir / "classifier-requests.jsonl").string() });
        if (!eventually([&] { return std::filesystem::exists(m_dir / "classifier-port") || !m_classifier->running(); },
                std::chrono::seconds(20))
            || !m_classifier->running()) {
            throw std::runtime_error("classification stand-in did not start: " + m_classifier->standardError());
        }

        // The service manager, in the client namespace: the daemon it starts filters there.
        m_systemd = std::make_unique<StandIn>(NetnsLab::ip(), m_dir / "systemd.record",
            std::vector<std::string> { "netns", "exec", m_lab.client(), HALVORA_SYSTEMD_STANDIN, "--address",
                m_bus.address(), "--unit", "halvora-networkfilter.service", "--exec-start",
                HALVORA_PRODUCT_DAEMON_PROGRAM, "--launch", "--exec-log", daemonLogPath().string() });
        m_notifications = std::make_unique<StandIn>(HALVORA_NOTIFICATION_STANDIN, m_dir / "notifications.record",
            std::vector<std::string> { "--address", m_bus.address(), "--state",
                (m_dir / "notifications.state").string(), "--capabilities", "body" });
        if (!m_bus.ready() || !m_systemd->ready() || !m_notifications->ready()) {
            throw std::runtime_error("bus stand-ins did not start: " + m_systemd->error() + m_notifications->error());
        }
        m_web = std::make_unique<LabHttpServer>(m_lab.server(), 80);
        m_backend = std::make_unique<BackendEmulator>(m_dir / "backend");
    }

    const TempDir& dir() const { return m_dir; }
    BackendEmulator& backend() { return *m_backend; }
    LabHttpServer& web() { return *m_web; }
    std::filesystem::path daemonLogPath() const { return m_dir / "daemon.log"; }
    std::string daemonLog() const { return readText(daemonLogPath()); }
    std::vector<std::string> systemdCalls() const { return m_systemd->calls(); }
    std::vector<std::string> notifyCalls() const
    {
        std::vector<std::string> calls;
        for (auto& line : m_notifications->calls()) {
            if (line.rfind("Notify ", 0) == 0) {
                calls.push_back(line);
            }
        }
        return calls;
    }
    std::size_t classifierRequests(const std::string& key) const
    {
        std::size_t count = 0;
        for (const auto& line : readLines(m_dir / "classifier-requests.jsonl")) {
            if (!line.empty()) {
                const auto urls = nlohmann::json::parse(line).value("url", nlohmann::json::array());
                count += static_cast<std::size_t>(std::count(urls.begin(), urls.end(), key));
            }
        }
        return count;
    }

    // What became of one HTTP request for the host from a client in the client namespace to the
    // server namespace's web server.
    struct Visit {
        bool answered = false; // the server's "200 OK" came back
        int error = 0; // errno of the failed connect, send or receive; 0 when none
    };
    Visit visit(const std::string& host) const
    {
        Visit visit;
        const int fd = NetnsLab::socketIn(m_lab.client(), AF_INET, SOCK_STREAM);
        timeval limit { 15, 0 };
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(80);
        inet_pton(AF_INET, NetnsLab::serverAddress, &address.sin_addr);
        const std::string request = "GET / HTTP/1.1\r\nHost: " + host + "\r\nUser-Agent: product-test\r\n\r\n";
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) {
            visit.error = errno;
        } else {
            char buffer[512];
            const ssize_t count = recv(fd, buffer, sizeof buffer, 0);
            if (count < 0) {
                visit.error = errno;
            } else {
                visit.answered
                    = std::string(buffer, static_cast<std::size_t>(count)).find("200 OK") != std::string::npos;
            }
        }
        close(fd);
        return visit;
    }

private:
    TempDir m_dir;
    NetnsLab m_lab;
    PrivateBus m_bus;
    TestCertificateAuthority m_classifierAuthority;
    std::vector<std::pair<std::string, std::string>> m_env;
    std::vector<std::unique_ptr<ProcessEnv>> m_processEnv;
    std::unique_ptr<ChildProcess> m_classifier;
    std::unique_ptr<StandIn> m_systemd;
    std::unique_ptr<StandIn> m_notifications;
    std::unique_ptr<LabHttpServer> m_web;
    std::unique_ptr<BackendEmulator> m_backend;
};

} // namespace halvora::test
