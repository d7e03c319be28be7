/*
 * Opens a bundle directory, reading Contents/Info.plist once at construction. It finds the main
 * bundle from the running executable's path and resolves resource files under Contents/Resources.
 */
#include "Platform/Bundle/Bundle.h"

#include "Platform/Bundle/PropertyList.h"

#include <system_error>

namespace halvora::platform {

Bundle::Bundle(std::filesystem::path bundlePath)
    : m_bundlePath(std::move(bundlePath))
{
    // An Info.plist that cannot be read, or whose root is not a dictionary, is ignored: m_info
    // keeps its default empty dictionary and m_hasInfo stays false.
    if (auto info = PropertyList::readFile(contentsPath() / "Info.plist"); info && info->asDictionary()) {
        m_info = std::move(*info);
        m_hasInfo = true;
    }
}

Bundle Bundle::main()
{
    std::error_code error;
    // If the link cannot be read, the bundle is built from an empty path.
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    // <bundle>/Contents/MacOS/<program>: three levels up from the program.
    return Bundle(error ? std::filesystem::path() : executable.parent_path().parent_path().parent_path());
}

std::optional<std::filesystem::path> Bundle::pathForResource(
    std::string_view name, std::string_view type, std::string_view subdirectory) const
{
    // Example: name "BackendService-Info" with type "plist" gives "BackendService-Info.plist"; an
    // empty type leaves the name bare.
    std::string file(name);
    if (!type.empty()) {
        file += '.';
        file += type;
    }
    auto path = resourcePath();
    if (!subdirectory.empty()) {
        path /= std::string(subdirectory);
    }
    path /= file;
    std::error_code error;
    // A filesystem error counts as absent, the same as a missing file.
    if (!std::filesystem::exists(path, error)) {
        return std::nullopt;
    }
    return path;
}

} // namespace halvora::platform
