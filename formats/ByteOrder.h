// Byte order, in one place. Numbers on the wire (packets, command records)
// are big-endian; the data file, the reminder record and bitmap files are
// little-endian, whatever the machine's own order.
//
// Readers take the bytes at `p`, of any one-byte type (char, unsigned
// char, std::uint8_t, std::byte); writers store at `p` or append to a byte
// string or vector. Nothing is bounds-checked: the caller has made sure
// the bytes are there. Everything is constexpr, so tables of words can be
// built at compile time.
#pragma once

#include <cstdint>

namespace velko::formats {

namespace byte_order_detail {

template <class Byte>
constexpr std::uint32_t At(const Byte* p, int i) {
  static_assert(sizeof(Byte) == 1, "bytes are one byte wide");
  return static_cast<unsigned char>(p[i]);
}

template <class Byte>
constexpr void Put(Byte* p, int i, std::uint32_t v) {
  static_assert(sizeof(Byte) == 1, "bytes are one byte wide");
  p[i] = static_cast<Byte>(static_cast<unsigned char>(v & 0xFFu));
}

}  // namespace byte_order_detail

template <class Byte>
constexpr std::uint16_t ReadBig16(const Byte* p) {
  using byte_order_detail::At;
  return static_cast<std::uint16_t>((At(p, 0) << 8) | At(p, 1));
}

template <class Byte>
constexpr std::uint32_t ReadBig32(const Byte* p) {
  using byte_order_detail::At;
  return (At(p, 0) << 24) | (At(p, 1) << 16) | (At(p, 2) << 8) | At(p, 3);
}

template <class Byte>
constexpr void WriteBig16(Byte* p, std::uint16_t v) {
  using byte_order_detail::Put;
  Put(p, 0, v >> 8);
  Put(p, 1, v);
}

template <class Byte>
constexpr void WriteBig32(Byte* p, std::uint32_t v) {
  using byte_order_detail::Put;
  Put(p, 0, v >> 24);
  Put(p, 1, v >> 16);
  Put(p, 2, v >> 8);
  Put(p, 3, v);
}

template <class Byte>
constexpr std::uint16_t ReadLittle16(const Byte* p) {
  using byte_order_detail::At;
  return static_cast<std::uint16_t>(At(p, 0) | (At(p, 1) << 8));
}

template <class Byte>
constexpr std::uint32_t ReadLittle32(const Byte* p) {
  using byte_order_detail::At;
  return At(p, 0) | (At(p, 1) << 8) | (At(p, 2) << 16) | (At(p, 3) << 24);
}

template <class Byte>
constexpr void WriteLittle16(Byte* p, std::uint16_t v) {
  using byte_order_detail::Put;
  Put(p, 0, v);
  Put(p, 1, v >> 8);
}

template <class Byte>
constexpr void WriteLittle32(Byte* p, std::uint32_t v) {
  using byte_order_detail::Put;
  Put(p, 0, v);
  Put(p, 1, v >> 8);
  Put(p, 2, v >> 16);
  Put(p, 3, v >> 24);
}

// Appending to a std::string or a std::vector of bytes.
template <class Bytes>
void AppendBig16(Bytes& out, std::uint16_t v) {
  typename Bytes::value_type b[2] = {};
  WriteBig16(b, v);
  out.insert(out.end(), b, b + 2);
}

template <class Bytes>
void AppendBig32(Bytes& out, std::uint32_t v) {
  typename Bytes::value_type b[4] = {};
  WriteBig32(b, v);
  out.insert(out.end(), b, b + 4);
}

template <class Bytes>
void AppendLittle16(Bytes& out, std::uint16_t v) {
  typename Bytes::value_type b[2] = {};
  WriteLittle16(b, v);
  out.insert(out.end(), b, b + 2);
}

}  // namespace velko::formats
