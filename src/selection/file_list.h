// Building the source file list: the scan of the source directory, and of
// its subdirectories level by level with "/s".
#pragma once

#include <string_view>

#include "common/dos_values.h"
#include "common/file_list.h"

namespace ferrix {

struct SelectionContext;

// Scans `sourceSpec` into the run's FileList and DirectoryTable, descending
// into subdirectories when `includeSubdirs`. A source directory that does not
// exist ends the run; any other search failure is prompted for and the scan
// starts again. No memory for the list ends the run.
void BuildFileList(SelectionContext& ctx);

// Empties the list and fills list and table from a full path ending in a
// mask, level by level. Gives 0, or the code of the first directory whose
// search failed (the scan stops there).
[[nodiscard]] dos::ResultCode ScanSourceTree(SelectionContext& ctx, std::string_view spec,
                                             bool includeSubdirs);

// One directory search of table entry `entry` (from 1) with the mask: files
// are appended to the list and, with `includeSubdirs`, plain directories
// whose names match the mask to the table. Gives 0 when the search ran to
// its end, else the search's code.
[[nodiscard]] dos::ResultCode ScanDirectory(SelectionContext& ctx, int entry, std::string_view mask,
                                            bool includeSubdirs, KnownDirectories& known);

// Releases every entry.
void FreeFileList(FileList& list);

// True when an entry's name equals `name` exactly (same case).
[[nodiscard]] bool FileListContains(const FileList& list, std::string_view name);

}  // namespace ferrix
