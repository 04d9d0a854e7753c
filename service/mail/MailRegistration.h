// A registration mail read into a registration: the message parsed with
// GMime (headers with RFC 2047 words, any transfer encoding, multipart
// mail and forwarded messages), its field block found and taken by the
// same strict rules as a caller's packets.
//
// The wizard mails the block as the body of a plain-text message; a buyer
// without simple mail saves it to a text file (a warning header, CR LF
// line ends) and mails that himself, as the body or as an attachment, and
// his mail program may send it flowed (format=flowed, long lines broken).
// So every leaf part that is plain text or an octet stream is looked at:
//   >BeginFields
//   TAG:value        one line per field, the value up to the line's end
//   >EndFields
// (a marker line may end in blanks; CR LF and LF both end a line). The
// same block in several parts counts once; different blocks, none, a block
// without its end, or a block whose records break the rules of a record
// run (ReadRecords with RunRules::kStrict: tags of four printable
// characters, values of at most 255 bytes, no tag twice) are refused, as
// is a block that does not name its product (MFGR and PROD). The
// product's identity records that head the block (MFGR, PROD, VERS, VRST,
// PRNM, RgVr, BlVr, mFNM) become the product information and the rest the
// fields, as a call's packets give them.
//
// Pure: bytes in, a result out, no I/O; fuzzed on bytes (fuzz/MailFuzz.cpp).
#pragma once

#include <string>
#include <string_view>

#include "service/store/RegistrationStore.h"

namespace velko::service::mail {

// The largest message the intake takes; a larger one is refused unread.
inline constexpr std::size_t kLargestMessage = 16 * 1024 * 1024;

struct MailReading {
  bool registration = false;  // a registration was read; else why says what is wrong
  std::string why;
  // What the message says of itself, read or not (for a kept-aside one).
  std::string sender;     // the From address ("" when it has none)
  std::string messageId;  // without its angle brackets ("" when it has none)
  std::string subject;    // decoded
  // The registration when one was read: channel e-mail, sender, message
  // id, record type "Register", the product information and the fields.
  // Time, peer and outcome are the intake's to fill in.
  Registration taken;
};

// Reads one message (the bytes of an RFC 5322 message, CR LF or LF line
// ends). Never fails otherwise than by saying why in the result.
MailReading ReadRegistrationMail(std::string_view message);

// Starts GMime for the process (once; safe from any thread).
void StartMimeLibrary();

}  // namespace velko::service::mail
