// The code a printed registration form can carry in its free space (a QR
// code, when the deployment asks for it): the rows the page prints, as the
// bytes the intake reads before anything of the page's text.
//
// Payload: the four bytes "VKF1", then one whole data packet of the line
// protocol (header, the record run of the page's rows in print order closed
// by the 8-byte end record, the 16-bit checksum). The reader takes it by the
// run reader's strict rules and the packet's checksum, so a code that
// decodes to anything else (another code on the page, a damaged one that
// the symbol's own error correction let through) is refused.
//
// Plain C++ on the byte formats.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "formats/FieldRecord.h"

inline constexpr char kFormCodeMagic[] = "VKF1";
inline constexpr size_t kFormCodeMagicSize = 4;

// The payload of the rows `rows` (the records a page prints, in order).
std::string FormCodePayload(const std::vector<const FieldRecord*>& rows);

// The rows of a payload, in order. False with the reason (and `rows`
// emptied) when the bytes are no form code or the packet or its run is not
// whole.
bool ReadFormCode(std::string_view payload, FieldList* rows, std::string* why);
