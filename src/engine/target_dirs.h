// Mirrored target trees ("/s"): each file goes to the directory below the
// target that matches its source directory below the source base, and the
// directories missing on the target are made, top down, when the first file
// needs them.
#pragma once

#include <string>
#include <string_view>

namespace ferrix {

struct CopyContext;
struct FileEntry;
class EntryName;
struct TargetDirectoryMemo;

// The directory below `targetRoot` that mirrors `sourceDir` below `baseDir`
// (all ending in "\"): `targetRoot` followed by what `sourceDir` holds after
// `baseDir`. A `sourceDir` outside `baseDir` gives `targetRoot`. Pure.
[[nodiscard]] std::string MirroredDirectory(std::string_view targetRoot, std::string_view baseDir,
                                            std::string_view sourceDir);

// The directory the entry's copy (or renamed file) goes to: with "/s" the
// mirror of its source directory below `targetRootDir`, otherwise
// `targetDir`. Changes nothing.
[[nodiscard]] std::string TargetDirectoryOf(const CopyContext& ctx, const FileEntry& entry);

// TargetDirectoryOf, kept in `memo` under "/s" while the entries come from
// one source directory: it is asked for every file of a pass. A memo is
// cleared when a pass starts.
[[nodiscard]] const std::string& CachedTargetDirectory(const CopyContext& ctx,
                                                       const FileEntry& entry,
                                                       TargetDirectoryMemo& memo);

// With "/s": sets `targetDir` to the entry's target directory when the entry
// comes from another source directory than the last one selected, and
// remembers its directory. Does nothing otherwise.
void SelectTargetDirectory(CopyContext& ctx, const FileEntry& entry);

// After creating the entry's target failed because its directory is missing:
// makes `targetDir` and creates `targetDir` + `targetName` into the engine's
// target handle, retrying through the DOS error report (location 10). A
// directory that cannot be made, or an error the user cannot correct, ends
// the run as not finished.
void CreateTargetAfterMakePath(CopyContext& ctx, const EntryName& targetName);

// Makes a directory path (a trailing "\" is dropped), its missing parents
// first; levels that exist are left alone. A directory that cannot be made
// ends the run as not finished with "Fatal Error during directory create:"
// or "Still couldn't create path, even on return:" and the DOS code.
void MakeTargetPath(CopyContext& ctx, std::string path);

}  // namespace ferrix
