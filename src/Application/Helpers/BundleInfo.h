#pragma once
// Bundle.bundleDisplayName and Bundle.bundleShortVersion: the main bundle's "CFBundleDisplayName"
// and "CFBundleShortVersionString". A bundle without them is a configuration fault: the process
// stops with "Failed to read bundle display name" / "Failed to read bundle version". Any thread.

#include "Platform/Bundle/Bundle.h"

#include <string>

namespace halvora::app {

std::string bundleDisplayName(const platform::Bundle& bundle);
std::string bundleShortVersion(const platform::Bundle& bundle);

// Of the main bundle.
std::string bundleDisplayName();
std::string bundleShortVersion();

} // namespace halvora::app
