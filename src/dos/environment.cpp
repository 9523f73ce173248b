#include "dos/environment.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace ferrix::dos {
namespace {

bool SameUpper(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

}  // namespace

std::string MapEnvironment::Get(std::string_view name) const {
    for (const auto& [key, value] : vars_) {
        if (SameUpper(key, name)) return value;
    }
    return {};
}

std::string HostEnvironment::Get(std::string_view name) const {
    // An exact match wins; otherwise the first variable whose name matches
    // in upper case, as DOS keeps its names upper case.
    std::string exact(name);
    if (const char* v = std::getenv(exact.c_str())) return v;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (eq == nullptr) continue;
        if (SameUpper(std::string_view(*e, static_cast<std::size_t>(eq - *e)), name)) return eq + 1;
    }
    return {};
}

}  // namespace ferrix::dos
