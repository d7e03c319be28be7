#pragma once
// Why a classification query gave no answer, when the transport itself did not fail. A plain value.

#include <string_view>

namespace halvora {

enum class ClassifierApiError {
    otherApiError, // the service answered with a status other than 200 and 403, or not over HTTP
    invalidLicense, // the service refused the client identifier (403)
    invalidDataReceived, // 200 without a readable body
};

constexpr std::string_view describe(ClassifierApiError error)
{
    switch (error) {
    case ClassifierApiError::otherApiError:
        return "otherApiError";
    case ClassifierApiError::invalidLicense:
        return "invalidLicense";
    case ClassifierApiError::invalidDataReceived:
        return "invalidDataReceived";
    }
    return "unknown";
}

} // namespace halvora
