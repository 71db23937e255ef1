// ShortText: the program's text value, at most 255 single bytes (CP437), never sign-extended.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace quillbox {

class ShortText {
public:
    static constexpr std::size_t maxLength = 255;

    ShortText() = default;
    // Every constructor and every growing operation cuts the result at 255 bytes.
    ShortText(const char* text) { assign(text ? std::string_view(text) : std::string_view()); }
    ShortText(std::string_view text) { assign(text); }
    ShortText(const std::string& text) { assign(text); }
    ShortText(std::size_t count, char c) { assign(std::string(std::min(count, maxLength), c)); }

    std::size_t length() const { return length_; }
    std::size_t size() const { return length_; }
    bool empty() const { return length_ == 0; }

    // Bytes are 0-based here; the byte value is unsigned.
    std::uint8_t operator[](std::size_t i) const { return static_cast<std::uint8_t>(bytes_[i]); }
    void set(std::size_t i, std::uint8_t value) { bytes_[i] = static_cast<char>(value); }

    const char* data() const { return bytes_; }
    const char* c_str() const { return bytes_; } // always NUL-terminated
    std::string_view view() const { return {bytes_, length_}; }
    std::string str() const { return std::string(view()); }

    void assign(std::string_view text) {
        length_ = static_cast<std::uint8_t>(std::min(text.size(), maxLength));
        if (length_) std::memcpy(bytes_, text.data(), length_);
        bytes_[length_] = '\0';
    }
    ShortText& append(std::string_view text) {
        std::size_t room = maxLength - length_;
        std::size_t n = std::min(room, text.size());
        if (n) std::memcpy(bytes_ + length_, text.data(), n);
        length_ = static_cast<std::uint8_t>(length_ + n);
        bytes_[length_] = '\0';
        return *this;
    }
    ShortText& append(char c) { return append(std::string_view(&c, 1)); }
    ShortText& operator+=(std::string_view text) { return append(text); }
    // Overloads for literals and std::string, which would otherwise be ambiguous between the two.
    ShortText& operator+=(const char* text) { return append(text ? std::string_view(text) : std::string_view()); }
    ShortText& operator+=(const std::string& text) { return append(std::string_view(text)); }
    ShortText& operator+=(const ShortText& text) { return append(text.view()); }
    ShortText& operator+=(char c) { return append(c); }

    // Keeps the first n bytes (no-op when n is not shorter).
    void truncate(std::size_t n) {
        if (n < length_) {
            length_ = static_cast<std::uint8_t>(n);
            bytes_[length_] = '\0';
        }
    }
    // Drops the first n bytes.
    void dropFront(std::size_t n) {
        n = std::min(n, static_cast<std::size_t>(length_));
        std::memmove(bytes_, bytes_ + n, length_ - n);
        length_ = static_cast<std::uint8_t>(length_ - n);
        bytes_[length_] = '\0';
    }
    ShortText sub(std::size_t pos, std::size_t count = maxLength) const {
        if (pos >= length_) return {};
        return ShortText(view().substr(pos, count));
    }

    friend bool operator==(const ShortText& a, const ShortText& b) { return a.view() == b.view(); }
    friend bool operator==(const ShortText& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const ShortText& a, const char* b) { return a.view() == std::string_view(b); }
    friend bool operator==(const ShortText& a, const std::string& b) { return a.view() == std::string_view(b); }

private:
    std::uint8_t length_ = 0;
    char bytes_[maxLength + 1] = {};
};

inline ShortText operator+(ShortText a, std::string_view b) { return a.append(b); }
inline ShortText operator+(ShortText a, const ShortText& b) { return a.append(b.view()); }
inline ShortText operator+(ShortText a, const char* b) { return a.append(std::string_view(b)); }
inline ShortText operator+(ShortText a, const std::string& b) { return a.append(std::string_view(b)); }
inline ShortText operator+(ShortText a, char b) { return a.append(b); }
inline ShortText operator+(const char* a, const ShortText& b) { return ShortText(a).append(b.view()); }

} // namespace quillbox
