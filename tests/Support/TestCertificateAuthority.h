#pragma once
// A throw-away certificate authority for HTTPS tests against local stand-in servers. Made with the
// openssl command in a folder the caller owns (a TempDir): a CA certificate for the client to
// trust, and server certificates it issues for 127.0.0.1, ::1 and localhost (or other names).
//
//   TempDir dir;
//   TestCertificateAuthority ca(dir.path());
//   auto server = ca.issueServerCertificate();          // server.certificateFile, server.keyFile
//   UrlSession session({.caFile = ca.certificateFile()});
//
// Keys are P-256, valid for two days. Owned by one test thread; throws std::runtime_error when
// openssl fails.

#include "Support/ChildProcess.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace halvora::test {

class TestCertificateAuthority {
public:
    struct ServerCertificate {
        std::filesystem::path certificateFile; // PEM: the server certificate
        std::filesystem::path keyFile; // PEM: its private key
    };

    explicit TestCertificateAuthority(std::filesystem::path directory, std::string name = "test-ca")
        : m_directory(std::move(directory))
        , m_name(std::move(name))
    {
        std::filesystem::create_directories(m_directory);
        m_certificateFile = m_directory / (m_name + ".pem");
        m_keyFile = m_directory / (m_name + ".key");
        openssl({ "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
            m_keyFile.string(), "-out", m_certificateFile.string(), "-days", "2", "-subj",
            "/CN=Halvora Test CA " + m_name, "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
            "keyUsage=critical,keyCertSign,cRLSign" });
    }

    // The CA certificate (PEM): what a client trusts.
    const std::filesystem::path& certificateFile() const { return m_certificateFile; }

    ServerCertificate issueServerCertificate(const std::string& name = "server",
        const std::vector<std::string>& dnsNames = { "localhost" },
        const std::vector<std::string>& ipAddresses = { "127.0.0.1", "::1" }) const
    {
        ServerCertificate issued { m_directory / (name + ".pem"), m_directory / (name + ".key") };
        const auto request = m_directory / (name + ".csr");
        const auto extensions = m_directory / (name + ".ext");
        std::string alternativeNames;
        for (const auto& dns : dnsNames) {
            alternativeNames += (alternativeNames.empty() ? "" : ",") + std::string("DNS:") + dns;
        }
        for (const auto& ip : ipAddresses) {
            alternativeNames += (alternativeNames.empty() ? "" : ",") + std::string("IP:") + ip;
        }
        {
            std::ofstream file(extensions);
            file << "basicConstraints=CA:FALSE\n"
                 << "keyUsage=critical,digitalSignature,keyEncipherment\n"
                 << "extendedKeyUsage=serverAuth\n"
                 << "subjectAltName=" << alternativeNames << "\n";
        }
        openssl({ "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
            issued.keyFile.string(), "-out", request.string(), "-subj", "/CN=" + name });
        openssl({ "x509", "-req", "-in", request.string(), "-CA", m_certificateFile.string(), "-CAkey",
            m_keyFile.string(), "-set_serial", std::to_string(++m_serial), "-days", "2", "-extfile",
            extensions.string(), "-out", issued.certificateFile.string() });
        return issued;
    }

private:
    static void openssl(const std::vector<std::string>& arguments)
    {
        ChildProcess process("/usr/bin/openssl", arguments);
        const auto status = process.wait(std::chrono::seconds(30));
        if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
            throw std::runtime_error("openssl " + arguments.front() + " failed: " + process.standardError());
        }
    }

    std::filesystem::path m_directory;
    std::string m_name;
    std::filesystem::path m_certificateFile;
    std::filesystem::path m_keyFile;
    mutable int m_serial = 1000;
};

} // namespace halvora::test
