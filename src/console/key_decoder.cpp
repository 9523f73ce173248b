/*
 * Bytes queue up in pending_ through Feed, and Decode turns them into key codes in keys_, which
 * PopKey hands out in order. The first pending byte picks the path: ESC goes to DecodeEscape, 0x80
 * and above to DecodeUtf8, and the rest is settled on the spot. A step that must wait returns
 * false and leaves pending_ untouched, so the next Decode starts that unit again from its first
 * byte. Nothing but the two queues carries over between calls.
 */
#include "console/key_decoder.h"

#include <cstdint>
#include <optional>

#include "console/code_page.h"
#include "console/screen.h"

namespace ferrix::console {
namespace {

constexpr char kEsc = 0x1B;
// Longer escape sequences than this are not keys; they are given up on.
constexpr std::size_t kMaxSequence = 24;

// Scan codes of the extended keys.
constexpr int kF1 = 59;
constexpr int kHome = 71, kUp = 72, kPgUp = 73, kLeft = 75, kRight = 77, kEnd = 79;
constexpr int kDown = 80, kPgDn = 81, kIns = 82, kDel = 83;
constexpr int kShiftTab = 15, kF11 = 133, kF12 = 134;

// The key of a final byte that names it by itself (CSI and SS3 forms).
std::optional<int> KeyOfFinal(char final) {
    switch (final) {
        case 'A':
            return kUp;
        case 'B':
            return kDown;
        case 'C':
            return kRight;
        case 'D':
            return kLeft;
        case 'H':
            return kHome;
        case 'F':
            return kEnd;
        case 'P':
            return kF1;
        case 'Q':
            return kF1 + 1;
        case 'R':
            return kF1 + 2;
        case 'S':
            return kF1 + 3;
        case 'Z':
            return kShiftTab;
        default:
            return std::nullopt;
    }
}

// The key of "ESC [ n ~".
std::optional<int> KeyOfTilde(int n) {
    switch (n) {
        case 1:
        case 7:
            return kHome;
        case 2:
            return kIns;
        case 3:
            return kDel;
        case 4:
        case 8:
            return kEnd;
        case 5:
            return kPgUp;
        case 6:
            return kPgDn;
        case 11:
        case 12:
        case 13:
        case 14:
        case 15:
            return kF1 + (n - 11);
        case 17:
        case 18:
        case 19:
        case 20:
        case 21:
            // The numbering skips 16, so this run has its own base: 17 gives 59 + 5 + 0 = 64 and
            // 21 gives 68.
            return kF1 + 5 + (n - 17);
        case 23:
            return kF11;
        case 24:
            return kF12;
        default:
            return std::nullopt;
    }
}

}  // namespace

void KeyDecoder::Feed(std::string_view bytes) {
    pending_.append(bytes);
}

int KeyDecoder::PopKey() {
    const int key = keys_.front();
    keys_.pop_front();
    return key;
}

void KeyDecoder::Clear() {
    pending_.clear();
    keys_.clear();
}

// Ends because every step that returns true has erased at least one byte from pending_; a new
// branch must keep to that or this loops forever.
void KeyDecoder::Decode(bool inputIdle) {
    while (!pending_.empty() && DecodeOne(inputIdle)) {
    }
}

// One key becomes two queue entries, so a reader needs two PopKey calls: cursor up gives 0, then
// 72.
void KeyDecoder::Extended(int scanCode) {
    keys_.push_back(0);
    keys_.push_back(scanCode);
}

bool KeyDecoder::DecodeOne(bool inputIdle) {
    // Plain char may be signed; without the cast, bytes from 0x80 up could turn negative and miss
    // the UTF-8 branch.
    const auto byte = static_cast<std::uint8_t>(pending_.front());
    if (byte == kEsc) return DecodeEscape(inputIdle);
    if (byte >= 0x80) return DecodeUtf8(inputIdle);
    pending_.erase(0, 1);
    switch (byte) {
        case 0x03:
            keys_.push_back(kCtrlBreak);
            break;
        case 0x7F:
            keys_.push_back(8);
            break;
        case 0x00:
            // Ctrl-Space: a lone 0 would make the next key read as a scan code.
            break;
        default:
            keys_.push_back(byte);
            break;
    }
    return true;
}

bool KeyDecoder::DecodeEscape(bool inputIdle) {
    // Takes only the ESC itself; what follows stays pending and is decoded as ordinary input, so
    // ESC x gives 27, then 120.
    auto lone = [this] {
        keys_.push_back(27);
        pending_.erase(0, 1);
        return true;
    };
    if (pending_.size() < 2) return inputIdle ? lone() : false;
    const char introducer = pending_[1];
    if (introducer == 'O') {
        if (pending_.size() < 3) return inputIdle ? lone() : false;
        // An unknown final byte gives no key, yet all three bytes are still consumed so that none
        // shows up as typed text.
        if (auto key = KeyOfFinal(pending_[2])) Extended(*key);
        pending_.erase(0, 3);
        return true;
    }
    if (introducer != '[') return lone();

    // The Linux console sends F1 to F5 as ESC [ [ A to E.
    if (pending_.size() >= 3 && pending_[2] == '[') {
        if (pending_.size() < 4) return inputIdle ? lone() : false;
        const char letter = pending_[3];
        if (letter >= 'A' && letter <= 'E') Extended(kF1 + (letter - 'A'));
        pending_.erase(0, 4);
        return true;
    }

    // ESC [ parameters intermediates final
    std::size_t i = 2;
    // Stays -1 when no digit comes, which KeyOfTilde rejects and the test for a plain "ESC [ A"
    // accepts.
    int first = -1;
    bool inFirst = true;
    while (i < pending_.size() && pending_[i] >= 0x30 && pending_[i] <= 0x3F) {
        const char c = pending_[i];
        if (c >= '0' && c <= '9' && inFirst) {
            first = (first < 0 ? 0 : first) * 10 + (c - '0');
            // Capping at each digit keeps the next multiplication far from int overflow, however
            // many digits arrive.
            if (first > 9999) first = 9999;
        } else {
            inFirst = false;
        }
        ++i;
    }
    while (i < pending_.size() && pending_[i] >= 0x20 && pending_[i] <= 0x2F) ++i;
    if (i >= pending_.size()) {
        // Without this limit, an endless run of parameter bytes would be held for as long as input
        // keeps coming.
        if (i >= kMaxSequence) return lone();
        return inputIdle ? lone() : false;
    }
    const char final = pending_[i];
    if (final < 0x40 || final > 0x7E) return lone();
    if (final == '~') {
        if (auto key = KeyOfTilde(first)) Extended(*key);
    } else if (auto key = KeyOfFinal(final)) {
        // Modified keys repeat the key in the first parameter as 1 ("ESC [ 1
        // ; 5 A"); a cursor report ("ESC [ row ; column R") has a row there
        // instead and is no key.
        if (first <= 1) Extended(*key);
    }
    pending_.erase(0, i + 1);
    return true;
}

bool KeyDecoder::DecodeUtf8(bool inputIdle) {
    const auto lead = static_cast<std::uint8_t>(pending_.front());
    std::size_t length = 0;
    char32_t codePoint = 0;
    // 0xC0 and 0xC1 could only begin overlong forms, so they fall to the last branch with stray
    // continuation bytes.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
    } else {
        pending_.erase(0, 1);  // not the start of a character
        return true;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= pending_.size()) {
            if (!inputIdle) return false;
            pending_.erase(0, i);
            return true;
        }
        const auto next = static_cast<std::uint8_t>(pending_[i]);
        if ((next & 0xC0) != 0x80) {
            // Drops the broken character but keeps the byte that broke it: C3 41 loses C3, and 41
            // is then decoded as the key 65.
            pending_.erase(0, i);
            return true;
        }
        // Each continuation byte adds six bits: C3 A9 gives (3 << 6) | 0x29 = 0xE9.
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    pending_.erase(0, length);
    // A character the PC character set lacks gives no key.
    if (auto byte = UnicodeToCp437(codePoint); byte && *byte >= 0x80) keys_.push_back(*byte);
    return true;
}

std::deque<int> DecodeKeyBytes(std::string_view bytes) {
    KeyDecoder decoder;
    decoder.Feed(bytes);
    // Deciding as idle leaves nothing held, so an unfinished character at the end is dropped and a
    // trailing ESC becomes 27.
    decoder.Decode(true);
    std::deque<int> keys;
    while (decoder.HasKey()) keys.push_back(decoder.PopKey());
    return keys;
}

}  // namespace ferrix::console
