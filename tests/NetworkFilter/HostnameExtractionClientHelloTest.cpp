// ClientHellos made in-process by OpenSSL and GnuTLS under several versions and settings, each
// with its own server name: the reader must return exactly that name from every one of them.

#include "NetworkFilter/Daemon/HostnameExtraction.h"
#include "NetworkFilter/Daemon/TlsClientHelloReader.h"

#include <gnutls/gnutls.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <random>
#include <string>
#include <sys/types.h>
#include <type_traits>
#include <vector>

namespace halvora {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The flow source hands over at most this many bytes.
constexpr std::size_t kFlowBytes = 1000;

// Names of 2 to 4 labels in the DNS alphabet, some with upper-case letters, a few near the
// 253-character limit; the last label is letters only so that every name is a valid domain.
std::vector<std::string> randomNames(std::size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    const std::string inner = "abcdefghijklmnopqrstuvwxyz0123456789-_";
    std::vector<std::string> names;
    while (names.size() < count) {
        const bool longName = names.size() % 40 == 0;
        const bool mixedCase = names.size() % 7 == 0;
        std::string name;
        const int labelCount = longName ? 4 : pick(1, 3);
        for (int label = 0; label < labelCount; ++label) {
            const int length = longName ? 60 : pick(1, 20);
            for (int i = 0; i < length; ++i) {
                // No "-" at a label's edges: some libraries check that much of the name.
                const bool edge = i == 0 || i == length - 1;
                name += inner[static_cast<std::size_t>(pick(0, edge ? 35 : 37))];
            }
            name += '.';
        }
        const int tldLength = pick(2, 6);
        for (int i = 0; i < tldLength; ++i) {
            name += static_cast<char>('a' + pick(0, 25));
        }
        if (mixedCase) {
            std::transform(name.begin(), name.end(), name.begin(),
                [&](char c) { return pick(0, 1) != 0 && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
        }
        names.push_back(name);
    }
    return names;
}

std::string lowerCased(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
        [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return text;
}

void expectNameRead(const Bytes& flight, const std::string& name, const std::string& how)
{
    ASSERT_FALSE(flight.empty()) << how << " " << name;
    EXPECT_EQ(flight[0], 0x16) << how << " " << name;
    const Bytes firstBytes(
        flight.begin(), flight.begin() + static_cast<std::ptrdiff_t>(std::min(flight.size(), kFlowBytes)));
    EXPECT_EQ(TlsClientHelloReader::serverName(firstBytes), name) << how;
    EXPECT_EQ(HostnameExtraction::extractHostnameFromData(firstBytes), lowerCased(name)) << how;
}

// --- OpenSSL: the client's first flight, read from a memory BIO.

struct OpenSslVariant {
    const char* what;
    int minVersion;
    int maxVersion;
    const char* cipherList; // TLS 1.2 and older; nullptr for the default
    const char* cipherSuites; // TLS 1.3; nullptr for the default
    const char* groups; // nullptr for the default
    bool longerThanFlowBytes;
};

struct SslCtxDeleter {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct SslDeleter {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

Bytes openSslClientHello(SSL_CTX* context, const std::string& name)
{
    std::unique_ptr<SSL, SslDeleter> ssl(SSL_new(context));
    if (!ssl) {
        return {};
    }
    BIO* toServer = BIO_new(BIO_s_mem());
    BIO* fromServer = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl.get(), fromServer, toServer); // the SSL owns both from here
    SSL_set_connect_state(ssl.get());
    if (SSL_set_tlsext_host_name(ssl.get(), name.c_str()) != 1) {
        return {};
    }
    // Nothing comes back, so the handshake stops after writing the hello.
    if (SSL_do_handshake(ssl.get()) == 1) {
        return {};
    }
    Bytes flight(static_cast<std::size_t>(BIO_ctrl_pending(toServer)));
    if (flight.empty()
        || BIO_read(toServer, flight.data(), static_cast<int>(flight.size())) != static_cast<int>(flight.size())) {
        return {};
    }
    return flight;
}

TEST(HostnameExtractionClientHello, OpenSslHellosYieldTheirNames)
{
    const std::vector<OpenSslVariant> variants {
        { "default", 0, 0, nullptr, nullptr, nullptr, false },
        { "TLS 1.2 only", TLS1_2_VERSION, TLS1_2_VERSION, nullptr, nullptr, nullptr, false },
        { "TLS 1.2, few ECDHE ciphers", TLS1_2_VERSION, TLS1_2_VERSION,
            "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305", nullptr, "P-256", false },
        { "TLS 1.0 to 1.2, long cipher list", TLS1_VERSION, TLS1_2_VERSION, "ALL:@SECLEVEL=0", nullptr, nullptr,
            false },
        { "TLS 1.3 only", TLS1_3_VERSION, TLS1_3_VERSION, nullptr, nullptr, nullptr, false },
        { "TLS 1.3, one suite, larger key shares", TLS1_3_VERSION, TLS1_3_VERSION, nullptr,
            "TLS_CHACHA20_POLY1305_SHA256", "P-384:P-521:X448", false },
        { "TLS 1.3, finite-field key share", TLS1_3_VERSION, TLS1_3_VERSION, nullptr, "TLS_AES_256_GCM_SHA384",
            "ffdhe2048", false },
        // A hello longer than the bytes the filter gets, its name among the first of them.
        { "TLS 1.3, key share past the first 1000 bytes", TLS1_3_VERSION, TLS1_3_VERSION, nullptr, nullptr, "ffdhe8192",
            true },
    };
    const auto names = randomNames(240, 42);
    std::size_t index = 0;
    for (const auto& variant : variants) {
        std::unique_ptr<SSL_CTX, SslCtxDeleter> context(SSL_CTX_new(TLS_client_method()));
        ASSERT_TRUE(context);
        SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
        ASSERT_EQ(SSL_CTX_set_min_proto_version(context.get(), variant.minVersion), 1) << variant.what;
        ASSERT_EQ(SSL_CTX_set_max_proto_version(context.get(), variant.maxVersion), 1) << variant.what;
        if (variant.cipherList) {
            ASSERT_EQ(SSL_CTX_set_cipher_list(context.get(), variant.cipherList), 1) << variant.what;
        }
        if (variant.cipherSuites) {
            ASSERT_EQ(SSL_CTX_set_ciphersuites(context.get(), variant.cipherSuites), 1) << variant.what;
        }
        if (variant.groups) {
            ASSERT_EQ(SSL_CTX_set1_groups_list(context.get(), variant.groups), 1) << variant.what;
        }
        // Each variant takes its share of the names.
        for (std::size_t n = 0; n < names.size() / variants.size(); ++n, ++index) {
            const Bytes flight = openSslClientHello(context.get(), names[index]);
            ERR_clear_error();
            EXPECT_EQ(flight.size() > kFlowBytes, variant.longerThanFlowBytes) << variant.what;
            expectNameRead(flight, names[index], std::string("OpenSSL ") + variant.what);
        }
    }
}

// --- GnuTLS: the client's first flight, caught by the push function.

struct GnuTlsSessionDeleter {
    void operator()(gnutls_session_t session) const { gnutls_deinit(session); }
};
struct GnuTlsCredentialsDeleter {
    void operator()(gnutls_certificate_credentials_t credentials) const
    {
        gnutls_certificate_free_credentials(credentials);
    }
};

ssize_t capturePush(gnutls_transport_ptr_t target, const void* data, size_t size)
{
    auto* flight = static_cast<Bytes*>(target);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    flight->insert(flight->end(), bytes, bytes + size);
    return static_cast<ssize_t>(size);
}

ssize_t nothingToPull(gnutls_transport_ptr_t, void*, size_t)
{
    errno = EAGAIN;
    return -1;
}

Bytes gnuTlsClientHello(const char* priority, const std::string& name)
{
    gnutls_session_t raw = nullptr;
    if (gnutls_init(&raw, GNUTLS_CLIENT) != GNUTLS_E_SUCCESS) {
        return {};
    }
    std::unique_ptr<std::remove_pointer_t<gnutls_session_t>, GnuTlsSessionDeleter> session(raw);
    gnutls_certificate_credentials_t rawCredentials = nullptr;
    if (gnutls_certificate_allocate_credentials(&rawCredentials) != GNUTLS_E_SUCCESS) {
        return {};
    }
    std::unique_ptr<std::remove_pointer_t<gnutls_certificate_credentials_t>, GnuTlsCredentialsDeleter> credentials(
        rawCredentials);
    Bytes flight;
    if (gnutls_priority_set_direct(session.get(), priority, nullptr) != GNUTLS_E_SUCCESS
        || gnutls_credentials_set(session.get(), GNUTLS_CRD_CERTIFICATE, credentials.get()) != GNUTLS_E_SUCCESS
        || gnutls_server_name_set(session.get(), GNUTLS_NAME_DNS, name.data(), name.size()) != GNUTLS_E_SUCCESS) {
        return {};
    }
    gnutls_transport_set_ptr(session.get(), &flight);
    gnutls_transport_set_push_function(session.get(), capturePush);
    gnutls_transport_set_pull_function(session.get(), nothingToPull);
    // Stops with "again" (or an error) once the hello is out and nothing answers.
    gnutls_handshake(session.get());
    return flight;
}

TEST(HostnameExtractionClientHello, GnuTlsHellosYieldTheirNames)
{
    const std::vector<const char*> priorities {
        "NORMAL",
        "NORMAL:-VERS-ALL:+VERS-TLS1.2",
        "NORMAL:-VERS-ALL:+VERS-TLS1.3",
        "SECURE256:-VERS-ALL:+VERS-TLS1.2:+VERS-TLS1.1:+VERS-TLS1.0",
        "PERFORMANCE:%COMPAT",
    };
    const auto names = randomNames(100, 7);
    std::size_t index = 0;
    for (const char* priority : priorities) {
        for (std::size_t n = 0; n < names.size() / priorities.size(); ++n, ++index) {
            expectNameRead(gnuTlsClientHello(priority, names[index]), names[index], std::string("GnuTLS ") + priority);
        }
    }
}

} // namespace
} // namespace halvora
