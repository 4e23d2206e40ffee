// SPDX-License-Identifier: MIT
// Bounds-checked cursor reader and writer for every wire format of the library.
//
// A read or write that does not fit leaves the cursor where it was and returns false, so a short or
// lying frame is rejected at the first field that runs past its end and never over-read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>

namespace torav {

// Byte order for ReadUnsigned and WriteUnsigned. The U8 and Be variants pass Big, which makes no
// difference for a single byte.
enum class Endian { Big, Little };

// A read-only cursor over a span it does not own. pos_ moves forward only past bytes checked to
// exist, or through Seek, so it never exceeds the span's size.
class ByteReader {
public:
    ByteReader() = default;
    explicit ByteReader(std::span<const std::uint8_t> data) : data_(data) {}
    // A null pointer gives an empty span whatever size is passed, so every later read fails
    // instead of touching memory.
    ByteReader(const void* data, std::size_t size)
        : data_(static_cast<const std::uint8_t*>(data), data ? size : 0) {}

    std::size_t Position() const { return pos_; }
    std::size_t Size() const { return data_.size(); }
    std::size_t Remaining() const { return data_.size() - pos_; }
    // The check compares n with the remaining count rather than pos_ + n with the size, so a huge
    // n cannot wrap round and pass.
    bool CanRead(std::size_t n) const { return n <= Remaining(); }
    bool AtEnd() const { return pos_ == data_.size(); }

    bool Skip(std::size_t n) {
        if (!CanRead(n)) return false;
        pos_ += n;
        return true;
    }
    // A position equal to the size is allowed and leaves the reader at its end with nothing left
    // to read.
    bool Seek(std::size_t pos) {
        if (pos > data_.size()) return false;
        pos_ = pos;
        return true;
    }

    bool ReadU8(std::uint8_t& v) { return ReadUnsigned(v, Endian::Big); }
    bool ReadBe16(std::uint16_t& v) { return ReadUnsigned(v, Endian::Big); }
    bool ReadBe32(std::uint32_t& v) { return ReadUnsigned(v, Endian::Big); }
    bool ReadBe64(std::uint64_t& v) { return ReadUnsigned(v, Endian::Big); }
    bool ReadLe16(std::uint16_t& v) { return ReadUnsigned(v, Endian::Little); }
    bool ReadLe32(std::uint32_t& v) { return ReadUnsigned(v, Endian::Little); }
    bool ReadLe64(std::uint64_t& v) { return ReadUnsigned(v, Endian::Little); }

    template <typename T>
    bool ReadUnsigned(T& v, Endian order) {
        static_assert(std::is_unsigned_v<T>);
        if (!CanRead(sizeof(T))) return false;
        T out = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            const std::size_t shift = order == Endian::Big ? (sizeof(T) - 1 - i) * 8 : i * 8;
            out = static_cast<T>(out | static_cast<T>(T(data_[pos_ + i]) << shift));
        }
        v = out;
        pos_ += sizeof(T);
        return true;
    }

    bool ReadBytes(std::span<std::uint8_t> out) {
        if (!CanRead(out.size())) return false;
        // memcpy is skipped for an empty copy, whose pointers may be null.
        if (!out.empty()) std::memcpy(out.data(), data_.data() + pos_, out.size());
        pos_ += out.size();
        return true;
    }

    // A view of the next n bytes, valid as long as the underlying buffer.
    bool ReadView(std::size_t n, std::span<const std::uint8_t>& view) {
        if (!CanRead(n)) return false;
        view = data_.subspan(pos_, n);
        pos_ += n;
        return true;
    }

    std::span<const std::uint8_t> Rest() const { return data_.subspan(pos_); }

private:
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

// The writing counterpart of ByteReader, with the same bounds rule: a write that does not fit
// changes neither the buffer nor the cursor.
class ByteWriter {
public:
    ByteWriter() = default;
    explicit ByteWriter(std::span<std::uint8_t> data) : data_(data) {}
    ByteWriter(void* data, std::size_t size)
        : data_(static_cast<std::uint8_t*>(data), data ? size : 0) {}

    std::size_t Position() const { return pos_; }
    std::size_t Size() const { return data_.size(); }
    std::size_t Remaining() const { return data_.size() - pos_; }
    bool CanWrite(std::size_t n) const { return n <= Remaining(); }

    // Moving back lets a field, such as a length, be written after the bytes that follow it.
    // Written then shrinks to the new position.
    bool Seek(std::size_t pos) {
        if (pos > data_.size()) return false;
        pos_ = pos;
        return true;
    }
    bool Skip(std::size_t n) {
        if (!CanWrite(n)) return false;
        pos_ += n;
        return true;
    }

    bool WriteU8(std::uint8_t v) { return WriteUnsigned(v, Endian::Big); }
    bool WriteBe16(std::uint16_t v) { return WriteUnsigned(v, Endian::Big); }
    bool WriteBe32(std::uint32_t v) { return WriteUnsigned(v, Endian::Big); }
    bool WriteBe64(std::uint64_t v) { return WriteUnsigned(v, Endian::Big); }
    bool WriteLe16(std::uint16_t v) { return WriteUnsigned(v, Endian::Little); }
    bool WriteLe32(std::uint32_t v) { return WriteUnsigned(v, Endian::Little); }
    bool WriteLe64(std::uint64_t v) { return WriteUnsigned(v, Endian::Little); }

    template <typename T>
    bool WriteUnsigned(T v, Endian order) {
        static_assert(std::is_unsigned_v<T>);
        if (!CanWrite(sizeof(T))) return false;
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            const std::size_t shift = order == Endian::Big ? (sizeof(T) - 1 - i) * 8 : i * 8;
            // Shifting first and then narrowing to 8 bits takes one byte per step. 0x1234 written
            // big-endian gives 12 then 34.
            data_[pos_ + i] = static_cast<std::uint8_t>(v >> shift);
        }
        pos_ += sizeof(T);
        return true;
    }

    bool WriteBytes(std::span<const std::uint8_t> in) {
        if (!CanWrite(in.size())) return false;
        if (!in.empty()) std::memcpy(data_.data() + pos_, in.data(), in.size());
        pos_ += in.size();
        return true;
    }
    // Writes the characters only, with no terminating null.
    bool WriteText(std::string_view text) {
        return WriteBytes({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    }
    bool Fill(std::uint8_t value, std::size_t n) {
        if (!CanWrite(n)) return false;
        std::memset(data_.data() + pos_, value, n);
        pos_ += n;
        return true;
    }

    // The bytes before the cursor, not up to the furthest point ever written.
    std::span<std::uint8_t> Written() const { return data_.first(pos_); }

private:
    std::span<std::uint8_t> data_;
    std::size_t pos_ = 0;
};

}  // namespace torav
