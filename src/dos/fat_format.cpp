// The standard diskettes and the blank images `format=` makes of them.
#include <array>
#include <cctype>
#include <cstring>

#include "dos/fat_endian.h"
#include "dos/fat_volume.h"

namespace ferrix::dos {

namespace {

constexpr std::array<DisketteFormat, 8> kDiskettes{{
    {"160K", 163'840, 1, 40, 8, 0xFE, 1, 64, 1},
    {"180K", 184'320, 1, 40, 9, 0xFC, 1, 64, 2},
    {"320K", 327'680, 2, 40, 8, 0xFF, 2, 112, 1},
    {"360K", 368'640, 2, 40, 9, 0xFD, 2, 112, 2},
    {"720K", 737'280, 2, 80, 9, 0xF9, 2, 112, 3},
    {"1.2M", 1'228'800, 2, 80, 15, 0xF9, 1, 224, 7},
    {"1.44M", 1'474'560, 2, 80, 18, 0xF0, 1, 224, 9},
    {"2.88M", 2'949'120, 2, 80, 36, 0xF0, 2, 240, 9},
}};

bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Our own name in the OEM field. Readers that look at this field at all
// only single out a few names of their own makers; any other text makes them
// take the BPB as written, which is what a standard BPB wants.
constexpr char kOemName[9] = "FERRIX  ";

// 16-bit real-mode code placed at 0x3E (the jump at 0 lands there): print
// the message through the BIOS, wait for a key, and ask the BIOS to boot
// from the next device.
constexpr std::array<std::uint8_t, 35> kBootStub{
    0xFA,              // cli
    0x31, 0xC0,        // xor ax, ax
    0x8E, 0xD8,        // mov ds, ax
    0x8E, 0xD0,        // mov ss, ax
    0xBC, 0x00, 0x7C,  // mov sp, 0x7C00
    0xFB,              // sti
    0xBE, 0x61, 0x7C,  // mov si, message (0x7C61)
    0xFC,              // cld
    0xAC,              // next: lodsb
    0x84, 0xC0,        // test al, al
    0x74, 0x09,        // jz wait
    0xB4, 0x0E,        // mov ah, 0x0E
    0xBB, 0x07, 0x00,  // mov bx, 0x0007
    0xCD, 0x10,        // int 0x10
    0xEB, 0xF2,        // jmp next
    0x31, 0xC0,        // wait: xor ax, ax
    0xCD, 0x16,        // int 0x16
    0xCD, 0x19,        // int 0x19
};
constexpr char kBootMessage[] =
    "This diskette is not bootable.\r\nRemove it and press a key to go on.\r\n";

}  // namespace

std::span<const DisketteFormat> DisketteFormats() {
    return kDiskettes;
}

const DisketteFormat* FindDisketteFormat(std::string_view text) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kAlso{
        {{"1200K", "1.2M"}, {"1440K", "1.44M"}, {"2880K", "2.88M"}}};
    for (const auto& [alias, name] : kAlso) {
        if (SameText(text, alias)) text = name;
    }
    for (const DisketteFormat& f : kDiskettes) {
        if (SameText(text, f.name)) return &f;
    }
    return nullptr;
}

std::vector<std::uint8_t> FormatDiskette(const DisketteFormat& format, std::uint32_t serial) {
    std::vector<std::uint8_t> image(format.bytes, 0);
    std::uint8_t* b = image.data();
    b[0] = 0xEB;  // jmp short 0x3E; nop
    b[1] = 0x3C;
    b[2] = 0x90;
    std::memcpy(b + 3, kOemName, 8);
    Put16(b + 11, 512);
    b[13] = static_cast<std::uint8_t>(format.sectorsPerCluster);
    Put16(b + 14, 1);  // reserved sectors
    b[16] = 2;         // FAT copies
    Put16(b + 17, format.rootEntries);
    Put16(b + 19, static_cast<std::uint32_t>(format.bytes / 512));
    b[21] = format.media;
    Put16(b + 22, format.sectorsPerFat);
    Put16(b + 24, format.sectorsPerTrack);
    Put16(b + 26, format.heads);
    // Hidden sectors (28), the 32-bit sector count (32), the drive number
    // (36: 0, the first diskette drive) and the reserved byte stay zero.
    b[38] = 0x29;  // extended boot signature: serial, label and type follow
    Put32(b + 39, serial);
    std::memcpy(b + 43, "NO NAME    ", 11);
    std::memcpy(b + 54, "FAT12   ", 8);
    std::memcpy(b + 0x3E, kBootStub.data(), kBootStub.size());
    std::memcpy(b + 0x3E + kBootStub.size(), kBootMessage, sizeof kBootMessage);
    b[510] = 0x55;
    b[511] = 0xAA;
    for (std::uint32_t copy = 0; copy < 2; ++copy) {
        std::uint8_t* fat = b + 512 * (1 + copy * format.sectorsPerFat);
        fat[0] = format.media;
        fat[1] = 0xFF;
        fat[2] = 0xFF;
    }
    return image;
}

}  // namespace ferrix::dos
