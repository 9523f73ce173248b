// The outside judges of the disk images FERRIX writes: dosfstools' fsck.fat
// and mtools, run as the tools they are (each under a timeout: a broken boot
// sector can make a checker hang). A test that needs one and does not find
// it fails: CI installs them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ferrix::testing {

struct ToolResult {
    int status = -1;     // the exit status; -1 when it did not exit normally
    std::string output;  // standard output and error together
};

// Runs a shell command line (mtools told not to check geometry).
ToolResult RunTool(const std::string& command);
// `text` quoted for the shell.
std::string ShellQuote(const std::string& text);

// A blank diskette image as `mformat -f KB` makes it (160 .. 2880).
void MakeDisketteImage(const std::filesystem::path& image, int kilobytes);
// A hard-disk image of `megabytes` with one FAT partition as `mkfs.fat -F
// fatBits` makes it over the whole file (no partition table).
void MakeVolumeImage(const std::filesystem::path& image, int megabytes, int fatBits);

// `fsck.fat -n` on the image (or on the `length` bytes at `offset` of it, a
// partition, copied out first): clean when its status is 0.
ToolResult CheckImage(const std::filesystem::path& image, std::uint64_t offset = 0,
                      std::uint64_t length = 0);

// mtools' name of an image, or of the partition at `offset` of it.
std::string MtoolsImage(const std::filesystem::path& image, std::uint64_t offset = 0);

// One line of `mdir`: short name as "NAME.EXT" (or "NAME"), size (-1 for a
// directory), date "YYYY-MM-DD", time "H:MM", and the long name shown
// beside it (empty when the entry has none).
struct ImageEntry {
    std::string name;
    std::int64_t size = -1;
    std::string date;
    std::string time;
    std::string longName;
};
// The entries of one directory of the image ("::/" or "::/SUB"), "." and
// ".." left out.
std::vector<ImageEntry> ListImage(const std::string& mtoolsImage, const std::string& dir);
// A file's bytes read by mtools ("::/SUB/FILE.TXT"); fails the test when
// it cannot be read.
std::string ReadImageFile(const std::string& mtoolsImage, const std::string& file);
// The same, or a text saying why it cannot be read (a damaged image).
std::string TryReadImageFile(const std::string& mtoolsImage, const std::string& file);
// Writes a host file into the image under `file` with mcopy (long names
// allowed: mtools makes their short names and long-name entries).
void WriteImageFile(const std::string& mtoolsImage, const std::filesystem::path& host,
                    const std::string& file);
// `mattrib` letters of a file: some of "A", "R", "S", "H".
std::string ImageAttributes(const std::string& mtoolsImage, const std::string& file);

}  // namespace ferrix::testing
