/*
 * Splits a path into directory, name and extension that, joined again, give back the same text.
 */
#include "dos/dos_services.h"

namespace ferrix::dos {

PathParts SplitPath(std::string_view path) {
    PathParts parts;
    const std::size_t cut = path.find_last_of("\\:");
    // The separator stays with the directory: C:\A.TXT cuts at 2, so the name starts at 3.
    const std::size_t nameStart = cut == std::string_view::npos ? 0 : cut + 1;
    parts.directory = std::string(path.substr(0, nameStart));
    const std::string_view last = path.substr(nameStart);
    // "." and ".." name directories; they have no extension.
    const std::size_t dot =
        (last == "." || last == "..") ? std::string_view::npos : last.rfind('.');
    // Without a dot, npos takes all of last.
    parts.name = std::string(last.substr(0, dot));
    if (dot != std::string_view::npos) parts.extension = std::string(last.substr(dot));
    return parts;
}

}  // namespace ferrix::dos
