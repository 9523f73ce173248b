#include "selection/target_masks.h"

namespace ferrix {

SplitName SplitFileName(std::string_view name) {
    SplitName split;
    for (char c : name.substr(0, kFileNameLength)) {
        if (c == '.') {
            split.hasPeriod = true;
        } else if (split.hasPeriod) {
            split.extPart += c;
        } else {
            split.namePart += c;
        }
    }
    // A name that ends in a period still has an extension to match: three
    // blanks, as the fixed 8 + 3 form holds it.
    if (split.hasPeriod && split.extPart.empty()) split.extPart = "   ";
    return split;
}

std::string ApplyMaskPart(std::string_view mask, std::string_view part) {
    std::string formed;
    for (std::size_t i = 0; i < mask.size(); ++i) {
        const char m = mask[i];
        if (m == '*') {
            // The rest counts from the mask's own position, not from what has
            // been formed so far: A* on REPORT gives AEPORT.
            if (i < part.size()) formed += part.substr(i);
            break;
        }
        if (m == '?') {
            // Past the end of the part there is nothing to take, so the
            // formed name stays a name.
            if (i < part.size()) formed += part[i];
        } else {
            formed += m;
        }
    }
    return formed;
}

std::string FormTargetName(std::string_view nameMask, std::string_view extMask,
                           std::string_view name) {
    const SplitName split = SplitFileName(name);
    std::string formed = ApplyMaskPart(nameMask, split.namePart);
    const std::string ext = ApplyMaskPart(extMask, split.extPart);
    if (split.hasPeriod || !ext.empty()) formed += "." + ext;
    return formed;
}

}  // namespace ferrix
