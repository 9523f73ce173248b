/*
 * Builds shell command lines for mtools and dosfstools, runs them all through one popen wrapper,
 * and turns the text that comes back into statuses, bytes and directory entries. Paths and names
 * pass through ShellQuote first, and RunTool hands back the tool's output with its status so that
 * a failed expectation can show it. The two makers replace the image file outright. File contents
 * travel through a temporary host file, not the pipe, because the pipe also carries the tools'
 * messages.
 */
#include "support/fat_image_tools.h"
#include "support/test_platform.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace ferrix::testing {

namespace fs = std::filesystem;

// Inside single quotes the shell expands nothing, so only a quote needs work: it ends the string,
// adds an escaped quote and starts again. it's becomes 'it'\''s', and an empty text becomes '',
// which is still one argument.
std::string ShellQuote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

ToolResult RunTool(const std::string& command) {
    ToolResult result;
    const std::string line = "MTOOLS_SKIP_CHECK=1 " + command + " 2>&1";
    FILE* pipe = popen(line.c_str(), "r");
    // The result still holds status -1 and no output here, so a caller that expects 0 fails.
    if (pipe == nullptr) return result;
    std::array<char, 4096> buffer{};
    std::size_t got = 0;
    while ((got = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.output.append(buffer.data(), got);
    const int status = pclose(pipe);
    // pclose gives a wait status, not an exit code, so it has to be decoded; a shell ended by a
    // signal counts as -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

void MakeDisketteImage(const fs::path& image, int kilobytes) {
    fs::remove(image);
    const ToolResult made = RunTool("mformat -C -i " + ShellQuote(image.string()) + " -f " +
                                    std::to_string(kilobytes) + " ::");
    // A fatal assertion returns from this function only; the calling test goes on unless it checks
    // for the failure itself.
    ASSERT_EQ(made.status, 0) << made.output;
}

void MakeVolumeImage(const fs::path& image, int megabytes, int fatBits) {
    // mkfs.fat -C will not create over an existing file, so an earlier image must go first.
    // Removing a file that is not there is no error.
    fs::remove(image);
    // The size argument counts blocks of 1024 bytes: 32 megabytes are passed as 32768.
    const ToolResult made =
        RunTool("mkfs.fat -F " + std::to_string(fatBits) + " -C " + ShellQuote(image.string()) +
                " " + std::to_string(megabytes * 1024));
    ASSERT_EQ(made.status, 0) << made.output;
}

ToolResult CheckImage(const fs::path& image, std::uint64_t offset, std::uint64_t length) {
    fs::path checked = image;
    // A length of 0 means the whole image, and the offset is then ignored. Otherwise the range
    // goes to a sibling file, disk.img.part for disk.img.
    if (length != 0) {
        checked = image.string() + ".part";
        std::ifstream in(image, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(offset));
        std::string bytes(length, '\0');
        in.read(bytes.data(), static_cast<std::streamsize>(length));
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the copy before fsck.fat opens it.
        std::ofstream(checked, std::ios::binary) << bytes;
    }
    // When the time runs out, timeout exits with 124, so a hanging check reads as a failure.
    ToolResult result = RunTool("timeout 10 fsck.fat -n " + ShellQuote(checked.string()));
    if (length != 0) fs::remove(checked);
    return result;
}

// mtools takes a byte offset after "@@": disk.img at 32256 becomes disk.img@@32256.
std::string MtoolsImage(const fs::path& image, std::uint64_t offset) {
    return offset == 0 ? image.string() : image.string() + "@@" + std::to_string(offset);
}

std::vector<ImageEntry> ListImage(const std::string& mtoolsImage, const std::string& dir) {
    const ToolResult listed = RunTool("mdir -a -i " + ShellQuote(mtoolsImage) + " " + ShellQuote(dir));
    EXPECT_EQ(listed.status, 0) << listed.output;
    std::vector<ImageEntry> entries;
    std::istringstream lines(listed.output);
    for (std::string line; std::getline(lines, line);) {
        // "NAME     EXT     size yyyy-mm-dd  hh:mm  long name"
        if (line.size() < 13 || line[0] == ' ' || line.rfind("Directory for", 0) == 0) continue;
        std::string name = line.substr(0, 8);
        // For an all-blank field the search gives npos, and npos + 1 wraps to 0, so the whole
        // field is erased.
        name.erase(name.find_last_not_of(' ') + 1);
        std::string ext = line.substr(9, 3);
        ext.erase(ext.find_last_not_of(' ') + 1);
        if (name == "." || name == "..") continue;
        std::istringstream rest(line.substr(12));
        std::string size;
        ImageEntry entry;
        // Lines that lack a size, a date and a time are not entries.
        if (!(rest >> size >> entry.date >> entry.time)) continue;
        entry.name = ext.empty() ? name : name + "." + ext;
        entry.size = size == "<DIR>" ? -1 : std::stoll(size);
        std::getline(rest, entry.longName);
        const std::size_t start = entry.longName.find_first_not_of(' ');
        entry.longName = start == std::string::npos ? "" : entry.longName.substr(start);
        entries.push_back(entry);
    }
    return entries;
}

namespace {

// The process id in the name keeps test processes running side by side apart. Removing the file
// beforehand keeps a failed copy from returning the bytes of an earlier one.
std::string CopyOut(const std::string& mtoolsImage, const std::string& file, ToolResult& copied) {
    const fs::path out = fs::temp_directory_path() / ("ferrix-mcopy-" + std::to_string(getpid()));
    fs::remove(out);
    copied = RunTool("mcopy -n -o -i " + ShellQuote(mtoolsImage) + " " + ShellQuote(file) + " " +
                     ShellQuote(out.string()));
    std::string bytes = TestPlatform::ReadFile(out);
    fs::remove(out);
    return bytes;
}

}  // namespace

std::string ReadImageFile(const std::string& mtoolsImage, const std::string& file) {
    ToolResult copied;
    std::string bytes = CopyOut(mtoolsImage, file, copied);
    EXPECT_EQ(copied.status, 0) << file << ": " << copied.output;
    return bytes;
}

std::string TryReadImageFile(const std::string& mtoolsImage, const std::string& file) {
    ToolResult copied;
    std::string bytes = CopyOut(mtoolsImage, file, copied);
    return copied.status == 0 ? bytes : "<unreadable: " + copied.output + ">";
}

// With -m the copy keeps the host file's modification time, and -o overwrites an existing entry
// without asking.
void WriteImageFile(const std::string& mtoolsImage, const fs::path& host, const std::string& file) {
    const ToolResult copied = RunTool("mcopy -m -o -i " + ShellQuote(mtoolsImage) + " " +
                                      ShellQuote(host.string()) + " " + ShellQuote(file));
    ASSERT_EQ(copied.status, 0) << copied.output;
}

std::string ImageAttributes(const std::string& mtoolsImage, const std::string& file) {
    const ToolResult shown =
        RunTool("mattrib -i " + ShellQuote(mtoolsImage) + " " + ShellQuote(file));
    EXPECT_EQ(shown.status, 0) << shown.output;
    // "  A  R  ::/FILE.TXT": the letters before the name.
    const std::string head = shown.output.substr(0, shown.output.find("::"));
    std::string letters;
    for (char c : head) {
        if (c != ' ') letters += c;
    }
    return letters;
}

}  // namespace ferrix::testing
