/*
 * Breaks DOS path text into a drive number and a list of components, and puts full path text
 * together again. TakeDrive has to run first, because it shortens the view that TakeComponents
 * then splits; left in place, "C:" would end up in a component. Components are kept at full length
 * and cut to 8.3 only when FormFullPath writes them out.
 */
#include "dos/dos_paths.h"

#include <algorithm>

#include "dos/dos_names.h"

namespace ferrix::dos {
namespace {

// The component cut to 8.3 the way DOS forms names, but without refusing
// characters.
std::string CutLoosely(const std::string& component) {
    const std::size_t dot = component.find('.');
    // Without a period `dot` is the largest size_t, so the minimum is 8 and the whole name is cut
    // there.
    std::string out = component.substr(0, std::min<std::size_t>(dot, 8));
    if (dot != std::string::npos) {
        const std::string ext = component.substr(dot + 1, 3);
        if (!ext.empty()) out += "." + ext;
    }
    return out;
}

}  // namespace

int TakeDrive(std::string_view& path, int currentDrive) {
    if (path.size() < 2 || path[1] != ':') return currentDrive;
    char letter = path[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    // On -1 the path keeps its prefix; otherwise A is 0, B is 1 and so on.
    if (letter < 'A' || letter > 'Z') return -1;
    path.remove_prefix(2);
    return letter - 'A';
}

void TakeComponents(std::string_view path, std::string_view currentDir, DosPath& out) {
    // Several paths are parsed per file, often into the same DosPath: the
    // strings it holds are written over rather than made anew.
    std::size_t used = 0;
    const auto take = [&out, &used](std::string_view component, bool upper) {
        // Strings in `out` are overwritten while the input is still being read, so neither view
        // may point into them.
        if (used < out.components.size()) {
            out.components[used].assign(component);
        } else {
            if (out.components.empty()) out.components.reserve(4);
            out.components.emplace_back(component);
        }
        if (upper) {
            for (char& c : out.components[used]) {
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            }
        }
        ++used;
    };
    // From "WORK\SRC", the path "..\lib\a.c" gives WORK, LIB, A.C; the same path with a leading
    // separator starts at the root and gives LIB, A.C.
    if (path.empty() || !IsDosSeparator(path.front())) {
        std::size_t pos = 0;
        while (pos < currentDir.size()) {
            std::size_t end = currentDir.find('\\', pos);
            if (end == std::string_view::npos) end = currentDir.size();
            if (end > pos) take(currentDir.substr(pos, end - pos), false);
            pos = end + 1;
        }
    }
    out.trailingSeparator = !path.empty() && IsDosSeparator(path.back());
    std::size_t pos = 0;
    while (pos < path.size()) {
        std::size_t end = pos;
        while (end < path.size() && !IsDosSeparator(path[end])) ++end;
        const std::string_view component = path.substr(pos, end - pos);
        pos = end + 1;
        if (component.empty() || component == ".") continue;
        if (component == "..") {
            // At the root ".." has no effect. Elsewhere the dropped string stays in place for the
            // next component to overwrite.
            if (used > 0) --used;
            continue;
        }
        take(component, true);
    }
    // Cuts off strings left by a longer earlier parse or by a closing "..".
    out.components.resize(used);
}

void FormFullPath(const DosPath& path, std::string& full) {
    full = std::string(1, static_cast<char>('A' + path.drive)) + ":\\";
    for (std::size_t i = 0; i < path.components.size(); ++i) {
        if (i > 0) full += "\\";
        full += CutLoosely(path.components[i]);
    }
    // The root already ends in a backslash, so a second one is not added.
    if (path.trailingSeparator && !path.components.empty()) full += "\\";
}

std::string SearchPatternOf(std::string_view pattern) {
    // Needed for "c:*.txt", where no separator follows the drive; a pattern that ends in a
    // separator gives an empty result.
    if (pattern.size() >= 2 && pattern[1] == ':') pattern.remove_prefix(2);
    const std::size_t lastSeparator = pattern.find_last_of("\\/");
    return UpperAscii(lastSeparator == std::string_view::npos ? pattern
                                                              : pattern.substr(lastSeparator + 1));
}

}  // namespace ferrix::dos
