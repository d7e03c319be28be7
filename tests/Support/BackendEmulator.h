#pragma once
// Runs the local backend emulator (tools/backend-emulator) as a child process over HTTPS with a
// test CA, for tests of the backend client and of UrlSession:
//
//   TempDir dir;
//   BackendEmulator emulator(dir.path());              // waits until it listens
//   auto session = emulator.makeSession();             // trusts the emulator's certificate
//   emulator.options();                                // BackendOptions pointing at it
//   emulator.control("POST", "users:delete", {{"localId", uid}});
//
// The data folder (countries.json, remote-config.json) starts as a copy of the emulator's own and
// may be rewritten between calls. Needs HALVORA_PYTHON3 and HALVORA_BACKEND_EMULATOR (CMake) and
// linking platform_backend. Owned by one test thread.

#include "Platform/Backend/BackendOptions.h"
#include "Platform/Backend/Json.h"
#include "Platform/Dispatch/Semaphore.h"
#include "Platform/UrlSession/UrlSession.h"
#include "Support/ChildProcess.h"
#include "Support/TestCertificateAuthority.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace halvora::test {

class BackendEmulator {
public:
    static constexpr const char* kApiKey = "test-api-key";

    explicit BackendEmulator(const std::filesystem::path& directory, std::vector<std::string> extraArguments = {})
        : m_directory(directory)
        , m_authority(directory / "pki")
    {
        m_dataDirectory = directory / "emulator-data";
        std::filesystem::create_directories(m_dataDirectory);
        const std::filesystem::path source = std::filesystem::path(HALVORA_BACKEND_EMULATOR).parent_path() / "data";
        for (const char* name : { "countries.json", "remote-config.json" }) {
            std::filesystem::copy_file(
                source / name, m_dataDirectory / name, std::filesystem::copy_options::overwrite_existing);
        }
        const auto server = m_authority.issueServerCertificate();
        m_arguments = { HALVORA_BACKEND_EMULATOR, "--cert", server.certificateFile.string(), "--key",
            server.keyFile.string(), "--data-dir", m_dataDirectory.string(), "--api-key", kApiKey };
        m_arguments.insert(m_arguments.end(), extraArguments.begin(), extraArguments.end());
        start(m_arguments);
        m_session = makeSession();
    }

    // Starts the emulator again after stop(), on the same port with the same certificate: a
    // backend that comes back. Users, codes and the record of calls start empty.
    void restart()
    {
        stop();
        auto arguments = m_arguments;
        arguments.insert(arguments.end(), { "--port", std::to_string(m_port) });
        start(arguments);
    }

    ~BackendEmulator() { stop(); }
    BackendEmulator(const BackendEmulator&) = delete;
    BackendEmulator& operator=(const BackendEmulator&) = delete;

    // Ends the emulator (the port then refuses connections).
    void stop()
    {
        if (m_process && m_process->running()) {
            m_process->signal(SIGTERM);
            if (!m_process->wait(std::chrono::seconds(5))) {
                m_process->signal(SIGKILL);
                m_process->wait(std::chrono::seconds(5));
            }
        }
    }

    int port() const { return m_port; }
    std::string baseUrl() const { return "https://127.0.0.1:" + std::to_string(m_port); }
    const std::filesystem::path& dataDirectory() const { return m_dataDirectory; }
    const TestCertificateAuthority& authority() const { return m_authority; }
    std::string standardOutput() const { return m_process->standardOutput(); }

    platform::BackendOptions options() const
    {
        platform::BackendOptions options;
        options.apiKey = kApiKey;
        options.projectId = "halvora-test";
        options.bundleId = "com.corvane.halvora-id.tests";
        options.functionsUrl = baseUrl() + "/functions/v1";
        options.identityUrl = baseUrl() + "/identity/v1";
        return options;
    }

    // A session that trusts the emulator's certificate.
    std::shared_ptr<platform::UrlSession> makeSession(
        std::chrono::milliseconds timeout = std::chrono::seconds(10)) const
    {
        platform::UrlSession::Configuration configuration;
        configuration.label = "test.emulator.session";
        configuration.caFile = m_authority.certificateFile();
        configuration.defaultTimeout = timeout;
        return std::make_shared<platform::UrlSession>(configuration);
    }

    void writeData(const std::string& name, const platform::Json& value) const
    {
        std::ofstream(m_dataDirectory / name) << value.dump(2);
    }

    // Calls an /emulator/v1 endpoint and returns its JSON answer (throws on failure).
    platform::Json control(const std::string& method, const std::string& path, const platform::Json& body = {}) const
    {
        platform::UrlRequest request;
        request.method = method;
        request.url = baseUrl() + "/emulator/v1/" + path;
        if (method != "GET") {
            request.body = body.is_null() ? "{}" : body.dump();
            request.headers.emplace_back("Content-Type", "application/json");
        }
        platform::Semaphore done;
        std::optional<platform::UrlResult> answer;
        m_session->dataTask(request, [&](platform::UrlResult result) {
            answer = std::move(result);
            done.signal();
        });
        if (!done.wait(std::chrono::seconds(15)) || !answer || !answer->has_value()
            || answer->value().statusCode != 200) {
            throw std::runtime_error("Emulator control " + path + " failed");
        }
        return platform::Json::parse(answer->value().body);
    }

    // The last SMS code sent to the number.
    std::string lastSmsCode(const std::string& phone) const
    {
        const auto outbox = control("GET", "outbox");
        std::string code;
        for (const auto& message : outbox["sms"]) {
            if (message["phone"] == phone) {
                code = message["code"].get<std::string>();
            }
        }
        return code;
    }

    // The last sign-in link sent to the address.
    std::string lastSignInLink(const std::string& email) const
    {
        const auto outbox = control("GET", "outbox");
        std::string link;
        for (const auto& message : outbox["email"]) {
            if (message["email"] == email) {
                link = message["link"].get<std::string>();
            }
        }
        return link;
    }

private:
    void start(const std::vector<std::string>& arguments)
    {
        m_process = std::make_unique<ChildProcess>(HALVORA_PYTHON3, arguments);
        const std::regex listening("listening on https://127\\.0\\.0\\.1:([0-9]+)");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int port = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            std::smatch match;
            const std::string output = m_process->standardOutput();
            if (std::regex_search(output, match, listening)) {
                port = std::stoi(match[1]);
                break;
            }
            if (!m_process->running()) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (port == 0) {
            throw std::runtime_error("The backend emulator did not start: " + m_process->standardError());
        }
        m_port = port;
    }

    std::filesystem::path m_directory;
    std::filesystem::path m_dataDirectory;
    TestCertificateAuthority m_authority;
    std::vector<std::string> m_arguments;
    std::unique_ptr<ChildProcess> m_process;
    int m_port = 0;
    std::shared_ptr<platform::UrlSession> m_session;
};

} // namespace halvora::test
