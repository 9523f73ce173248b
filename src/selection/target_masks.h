// Target names formed from masks: a name mask and an extension mask, made of
// literal characters, "*" and "?", applied to a source file name. Pure
// functions of their inputs.
#pragma once

#include <string>
#include <string_view>

namespace ferrix {

// The longest file name the selection keeps; longer formed names are cut.
inline constexpr std::size_t kFileNameLength = 12;

// A file name split at its periods.
struct SplitName {
    std::string namePart;
    std::string extPart;  // three blanks when the name ends in a period
    bool hasPeriod = false;
};

// Splits the first 12 characters of `name`: the characters before the first
// period make the name part, the others (periods dropped) the extension part.
[[nodiscard]] SplitName SplitFileName(std::string_view name);

// One mask applied to one part: "*" takes the rest of the part from the
// mask's own position and ends the mask; "?" takes the part's character at
// the same position (nothing past the end of the part); any other character
// is copied. An empty mask gives an empty result.
[[nodiscard]] std::string ApplyMaskPart(std::string_view mask, std::string_view part);

// The name `name` takes under the two masks: the formed name part, then a
// period and the formed extension when the source name held a period or the
// extension is not empty. Not cut; the caller that stores it cuts to 12.
[[nodiscard]] std::string FormTargetName(std::string_view nameMask, std::string_view extMask,
                                         std::string_view name);

}  // namespace ferrix
