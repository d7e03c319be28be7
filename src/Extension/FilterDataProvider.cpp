/*
 * Builds the daemon's content-filter provider on a filter object and answers the flow source's
 * calls. The default constructor reads the classifier configuration from the main bundle, makes a
 * filter object on a fresh store with a classification client for that endpoint, and delegates to
 * the constructor taking a filter object and a client identifier. startFilter hands the identifier
 * to the filter object, warms the classification session when the filter is active, applies the
 * filter object's settings and passes any error on to the completion. The flow callbacks forward
 * the flow and its bytes to the filter object.
 */
#include "Extension/FilterDataProvider.h"

#include "NetworkFilter/Shared/CVLog.h"

namespace halvora {
namespace {

// Each call makes its own store and classification client; NetworkFilter::create takes both over
// through the moved options.
std::shared_ptr<NetworkFilter> makeDaemonFilter(const std::string& endpoint)
{
    NetworkFilter::Options options;
    options.database = std::make_unique<Database>();
    options.classifier = std::make_unique<ClassifierApi>(endpoint);
    return NetworkFilter::create(std::move(options));
}

} // namespace

FilterDataProvider::FilterDataProvider()
    : FilterDataProvider(ClassifierConfiguration::fromMainBundle())
{
}

FilterDataProvider::FilterDataProvider(const ClassifierConfiguration& configuration)
    : FilterDataProvider(makeDaemonFilter(configuration.endpoint), configuration.clientIdentifier)
{
}

FilterDataProvider::FilterDataProvider(std::shared_ptr<NetworkFilter> networkFilter, std::string clientIdentifier)
    : m_networkFilter(std::move(networkFilter))
    , m_clientIdentifier(std::move(clientIdentifier))
{
}

void FilterDataProvider::startFilter(Completion completion)
{
    static constexpr std::string_view funcName = "startFilter(completionHandler:)";
    // Set before the filterIsActive check below, so that check sees this identifier.
    m_networkFilter->setApiLicense(m_clientIdentifier);
    if (!m_networkFilter->filterIsActive()) {
        // Without an identifier the service accepts, every flow is let through unexamined.
        CVLog("Classifier client identifier is not a UUID; flows are not examined", __FILE__, funcName);
    } else {
        // So the first flow that needs the service does not also wait for the connection to it.
        m_networkFilter->classifier().prepareSession();
    }
    const platform::FilterSettings settings = m_networkFilter->getFilterSettings();
    // The completion is moved into the callback and called once with the same error after it is
    // logged; success passes nullopt through unchanged.
    apply(settings, [completion = std::move(completion)](std::optional<std::string> error) {
        if (error) {
            CVLog(LogFormat("Failed to apply filter settings: %@"), __FILE__, funcName, *error);
        }
        completion(std::move(error));
    });
}

void FilterDataProvider::stopFilter(StopReason /*reason*/, std::function<void()> completion)
{
    // The completion runs at once because stopping changes nothing here: the filter object, its
    // store and its IPC endpoint stay with the provider.
    completion();
}

platform::NewFlowVerdict FilterDataProvider::handleNewFlow(const platform::FilterFlow& /*flow*/)
{
    // Every flow gets the same answer, whatever its endpoints: examine up to peekOutboundBytes of
    // its outbound data.
    return platform::NewFlowVerdict::filterData(false, 0, true, peekOutboundBytes);
}

std::optional<platform::DataVerdict> FilterDataProvider::immediateOutboundVerdict(
    const platform::FilterFlow& flow, std::span<const std::uint8_t> readBytes)
{
    // The filter object's optional verdict is returned as it comes, empty included.
    return m_networkFilter->immediateVerdict(flow, readBytes);
}

platform::DataVerdict FilterDataProvider::handleOutboundData(
    const platform::FilterFlow& flow, std::size_t readBytesStartOffset, std::span<const std::uint8_t> readBytes)
{
    return m_networkFilter->handleOutboundData(flow, readBytesStartOffset, readBytes);
}

} // namespace halvora
