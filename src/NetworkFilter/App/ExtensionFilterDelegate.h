#pragma once
// Receives what an ExtensionFilter has to tell its owner. Called on the queue where the filter
// object learnt it (see ExtensionFilter).

#include "NetworkFilter/App/ExtensionFilterErrorType.h"

namespace halvora {

class ExtensionFilterDelegate {
public:
    virtual ~ExtensionFilterDelegate() = default;
    virtual void extensionError(ExtensionFilterErrorType type) = 0;
};

} // namespace halvora
