// The e-mail channel: the registration as a field text block, sent as a
// mail message when simple mail is present, otherwise saved to a text file
// that the user mails by hand.
//
// Field text block (lines end in a line feed):
//   >BeginFields
//   TAG:value        one line per field, values as stored
//   >EndFields
// The fields are those every form lists (channels/FormFields.h): the
// product profile's records, then the field store's values; with the
// sheet's filter 0x63 the '_' tags and the internal lowercase tags are left
// out.
//
// The mail goes to "Registration Program" at the RegistrationEmailAddress
// setting, from the last name (LNAM), with the subject
// "<LNAM> <PROD> Registration", the block alone as its body. The sender's
// address is the mail program's; the buyer's own address (EMAL), when it
// is a valid one, goes in Reply-To with the first and last name, so the
// maker's answer reaches the buyer. The file starts with the warning text
// of string 2022 and stores every line end as carriage return and line
// feed; the Save As dialog opens in the buyer's documents folder
// (velko::shell::DocumentsFolder) and proposes "Email To <address> .txt".
//
// These functions stand apart from the wizard sheet so the sheet's
// EmailRegistration operation only passes its data through:
//   return ::EmailRegistration(GetFieldStore(), ProductInfoPacket(), GetWindow(), filter);
// UI thread only.
#pragma once

#include <string>

#include "channels/FormFields.h"
#include "formats/FieldRecord.h"
#include "platform/ui/Window.h"
#include "wizard/RegistrationChannel.h"

namespace velko::formats {
class PacketBuffer;
}  // namespace velko::formats

namespace velko::channels {

// Writes "TAG:value" and `separator` for every row of the form's list
// (CollectTextFields and FormRows, channels/FormFields.h). Returns false
// when the stream refused bytes.
bool WriteFieldLines(velko::formats::ByteStream& stream, char separator, int filter,
                     const velko::formats::FieldList& store,
                     const velko::formats::PacketBuffer* profile);

// "The file <path> has been saved.  Please EMail it to <address>": what the
// user is told once the file is written, with the RegistrationEmailAddress
// setting.
std::string SavedFileMessage(const std::string& path);

// The whole channel. Returns kDelivered when the mail program accepted the
// message or the file was written and confirmed; kNotDelivered when the
// user cancelled the Save
// As dialog, sending failed or the file could not be written (each failure
// told to the user in a message box owned by `parent`). `savedFile`, when
// given, is set to the full path of the file written, and emptied when the
// registration went as mail or nothing was written.
int EmailRegistration(const velko::formats::FieldList& store,
                      const velko::formats::PacketBuffer* profile, const velko::ui::Window& parent,
                      int filter, std::string* savedFile = nullptr);

}  // namespace velko::channels
