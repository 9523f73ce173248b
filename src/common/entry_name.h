// The name of a listed file, held inside the entry itself.
#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace ferrix {

// A DOS file name of at most 12 characters (8 + period + 3), stored in place
// so that a list of many thousands of files costs no allocation per name.
// Reads like a std::string: it converts to std::string_view, compares with
// any text and joins onto a path with +.
class EntryName {
  public:
    static constexpr std::size_t kCapacity = 12;

    EntryName() = default;
    // Takes `text`; throws std::length_error when it is longer than 12
    // characters, since cutting it could make it another file's name.
    explicit EntryName(std::string_view text) { assign(text); }

    EntryName& operator=(std::string_view text) {
        assign(text);
        return *this;
    }
    EntryName& operator=(const char* text) { return *this = std::string_view(text); }
    EntryName& operator=(const std::string& text) { return *this = std::string_view(text); }

    // Replaces the name; throws std::length_error, leaving it unchanged,
    // when `text` does not fit.
    void assign(std::string_view text) {
        if (text.size() > kCapacity)
            throw std::length_error("file name longer than 12 characters: " + std::string(text));
        std::copy(text.begin(), text.end(), chars_);
        size_ = static_cast<std::uint8_t>(text.size());
    }
    // True when `text` can be held.
    [[nodiscard]] static constexpr bool Fits(std::string_view text) {
        return text.size() <= kCapacity;
    }

    [[nodiscard]] std::size_t size() const { return size_; }
    [[nodiscard]] bool empty() const { return size_ == 0; }
    [[nodiscard]] const char* data() const { return chars_; }
    [[nodiscard]] char front() const { return chars_[0]; }
    [[nodiscard]] const char* begin() const { return chars_; }
    [[nodiscard]] const char* end() const { return chars_ + size_; }
    [[nodiscard]] std::string_view view() const { return {chars_, size_}; }
    [[nodiscard]] std::string str() const { return std::string(view()); }
    operator std::string_view() const { return view(); }
    explicit operator std::string() const { return str(); }

    friend bool operator==(const EntryName& a, const EntryName& b) { return a.view() == b.view(); }
    friend bool operator==(const EntryName& a, std::string_view b) { return a.view() == b; }
    friend std::strong_ordering operator<=>(const EntryName& a, const EntryName& b) {
        return a.view() <=> b.view();
    }
    friend std::strong_ordering operator<=>(const EntryName& a, std::string_view b) {
        return a.view() <=> b;
    }

    // A path or message with the name joined on, made in one piece (or
    // onto a string that is given up).
    friend std::string operator+(const std::string& text, const EntryName& name) {
        std::string joined;
        joined.reserve(text.size() + name.size());
        return joined.append(text).append(name.view());
    }
    friend std::string operator+(std::string&& text, const EntryName& name) {
        return std::move(text.append(name.view()));
    }
    friend std::string operator+(const EntryName& name, std::string_view text) {
        return name.str().append(text);
    }
    friend std::ostream& operator<<(std::ostream& out, const EntryName& name) {
        return out << name.view();
    }

  private:
    char chars_[kCapacity] = {};
    std::uint8_t size_ = 0;
};

}  // namespace ferrix
