// Feeds arbitrary bytes to the identity client's readers: as an answer of the identity service
// (under a success and a failure status), and as the session stored in the secret store, which the
// client reads when it is made. Nothing may crash, throw, leak or read out of bounds; a stored
// session it takes must have a user.
#include "Platform/Identity/Identity.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace halvora::platform;

namespace {

// Holds the bytes under every account; writes are accepted and forgotten.
class BytesSecretStore final : public SecretStore {
public:
    explicit BytesSecretStore(std::string bytes)
        : m_bytes(std::move(bytes))
    {
    }
    SecretLookup load(const std::string&) override { return { m_bytes, std::nullopt, std::nullopt }; }
    Result<void, std::string> store(const std::string&, const std::string&) override { return {}; }
    Result<void, std::string> remove(const std::string&) override { return {}; }
    std::string kind() const override { return "fuzz"; }

private:
    std::string m_bytes;
};

std::shared_ptr<BackendApp> app()
{
    static const auto instance = [] {
        BackendOptions options;
        options.apiKey = "fuzz-key";
        options.projectId = "fuzz-project";
        options.bundleId = "com.corvane.halvora-id.fuzz";
        options.functionsUrl = "https://127.0.0.1:9/functions";
        options.identityUrl = "https://127.0.0.1:9/identity";
        return std::make_shared<BackendApp>(options, std::make_shared<UrlSession>());
    }();
    return instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    for (const long status : { 200L, 400L }) {
        UrlResponse response;
        response.statusCode = status;
        response.body = bytes;
        const auto [answer, error] = Identity::readAnswer(response);
        if (answer.has_value() == error.has_value()) {
            std::abort(); // one or the other
        }
    }
    const auto identity = Identity::create(app(), std::make_shared<BytesSecretStore>(bytes));
    if (const auto user = identity->currentUser(); user && user->uid.empty()) {
        std::abort();
    }
    return 0;
}
