#include "selection/file_list.h"

#include <new>

#include "console/drive_readiness.h"
#include "console/error_report.h"
#include "selection/selection_context.h"

namespace ferrix {
namespace {

// The directory search gives a plain directory exactly this attribute byte;
// a directory that carries further bits is listed as a file.
constexpr std::uint8_t kPlainDirectory = dos::kAttrDirectory;

// The table path of a directory as the host layer names the directory itself:
// "C:\DATA\" becomes "C:\DATA"; a root keeps its "\".
std::string DirectoryItself(const std::string& tablePath) {
    std::string path = tablePath;
    if (path.size() > 3 && path.back() == '\\') path.pop_back();
    return path;
}

// Records a directory's host identity; false when it is already known. A
// directory whose identity cannot be read is taken as new: its own search
// will report what is wrong with it.
bool RecordDirectory(SelectionContext& ctx, const std::string& tablePath, KnownDirectories& known) {
    dos::FileIdentity id;
    if (ctx.dos.GetFileIdentity(DirectoryItself(tablePath), id) != dos::kOk) return true;
    return known.Add(id);
}

}  // namespace

void FreeFileList(FileList& list) {
    std::deque<FileEntry>().swap(list.entries);
    std::vector<RenamedTarget>().swap(list.renamedTargets);
    std::vector<std::uint32_t>().swap(list.crcs);
    list.currentEntry = 0;
    list.readResume = 0;
    list.writeResume = 0;
}

bool FileListContains(const FileList& list, std::string_view name) {
    for (const FileEntry& entry : list.entries)
        if (entry.name == name) return true;
    return false;
}

dos::ResultCode ScanDirectory(SelectionContext& ctx, int entry, std::string_view mask,
                              bool includeSubdirs, KnownDirectories& known) {
    // Copied: appending a subdirectory may move the table's storage.
    const std::string dirPath = ctx.directoryTable.Path(entry);
    dos::SearchState search;
    dos::SearchRecord found;
    dos::ResultCode rc =
        ctx.dos.FindFirst(dirPath + std::string(mask), dos::kAttrAll, search, found);
    while (rc == dos::kOk) {
        if (!found.name.empty() && found.name.front() == '.') {
            // "." and ".." are never listed nor descended into.
        } else if (found.attributes == kPlainDirectory) {
            // A linked directory may lead anywhere, up to the host's root or
            // back into this tree: it is not walked into.
            if (includeSubdirs && !found.linked) {
                std::string subPath = dirPath + found.name + '\\';
                if (RecordDirectory(ctx, subPath, known))
                    ctx.directoryTable.paths.push_back(std::move(subPath));
            }
        } else {
            FileEntry file;
            file.name = found.name;
            file.size = found.size;
            file.time = found.time;
            file.attributes = found.attributes;
            file.dirIndex = entry;
            ctx.fileList.entries.push_back(std::move(file));
        }
        rc = ctx.dos.FindNext(search, found);
    }
    return rc == dos::kNoMoreFiles ? dos::kOk : rc;
}

dos::ResultCode ScanSourceTree(SelectionContext& ctx, std::string_view spec, bool includeSubdirs) {
    FreeFileList(ctx.fileList);
    const dos::PathParts parts = dos::SplitPath(spec);
    const std::string mask = parts.name + parts.extension;

    ctx.directoryTable.paths.clear();
    ctx.directoryTable.paths.push_back(parts.directory);
    KnownDirectories known;
    (void)RecordDirectory(ctx, parts.directory, known);

    // The table grows while it is walked, so the files come out level by
    // level. A directory that cannot be searched stops the scan: going on
    // would hand the run a list that silently lacks that directory's files.
    for (int k = 1; k <= ctx.directoryTable.Count(); ++k) {
        const dos::ResultCode rc = ScanDirectory(ctx, k, mask, includeSubdirs, known);
        if (rc != dos::kOk) return rc;
    }
    return dos::kOk;
}

void BuildFileList(SelectionContext& ctx) {
    for (;;) {
        dos::ResultCode rc = dos::kOk;
        try {
            rc = ScanSourceTree(ctx, ctx.paths.sourceSpec, ctx.settings.includeSubdirs);
        } catch (const std::bad_alloc&) {
            // Give the memory back first, so that the stop can still write.
            FreeFileList(ctx.fileList);
            std::vector<std::string>().swap(ctx.directoryTable.paths);
            console::OutOfMemory(ctx.console, ctx.log);
        }
        if (rc == dos::kOk) return;
        if (rc == dos::kPathNotFound) {
            if (ctx.settings.beepsOn) ctx.console.Beep();
            ctx.console.WriteLine("");
            ctx.console.WriteLine("ERROR: This package does not exist: Tell ZUL!");
            console::HaltProgram(ctx.console, ctx.log, kExitNotFinished);
        }
        console::DisketteNotReady(ctx.console, ctx.log, ctx.settings.beepsOn,
                                  ctx.state.copyPhaseStarted, ctx.state.sourceDrive);
    }
}

}  // namespace ferrix
