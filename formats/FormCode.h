// The code a printed registration form can carry in its free space (a QR
// code, when the deployment asks for it): the rows the page prints, as the
// bytes the intake reads before anything of the page's text.
//
// Payload: the four bytes "VKF1", then a zlib stream (deflate) of one whole
// data packet of the line protocol: header, the record run of the page's
// rows in print order closed by the 8-byte end record, the 16-bit checksum.
// Compressed, the rows of a whole registration fit a code that a fax at 98
// lines an inch still resolves. The reader inflates at most
// kFormCodeMaxPacket bytes and takes the packet by its checksum and the run
// reader's strict rules, so a code that decodes to anything else (another
// code on the page, a damaged one that the symbol's own error correction
// let through) is refused.
//
// Plain C++ on the byte formats and zlib.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "formats/FieldRecord.h"

namespace velko::formats {

inline constexpr char kFormCodeMagic[] = "VKF1";
inline constexpr size_t kFormCodeMagicSize = 4;
// A page's rows: at most four columns of 53 rows of 255-byte values.
inline constexpr size_t kFormCodeMaxPacket = 64 * 1024;

// The payload of the rows `rows` (the records a page prints, in order).
std::string FormCodePayload(const std::vector<const FieldRecord*>& rows);

// The rows of a payload, in order. False with the reason (and `rows`
// emptied) when the bytes are no form code, do not inflate, or the packet
// or its run is not whole.
bool ReadFormCode(std::string_view payload, FieldList* rows, std::string* why);

}  // namespace velko::formats
