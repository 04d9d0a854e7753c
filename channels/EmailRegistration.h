// The e-mail channel: the registration as a field text block, sent as a
// mail message when simple mail is present, otherwise saved to a text file
// that the user mails by hand.
//
// Field text block (lines end in a line feed):
//   >BeginFields
//   TAG:value        one line per field, values as stored
//   >EndFields
// The fields are the product profile's records in packet order, then the
// field store's values (a tag already listed keeps its place with the
// store's value). With the sheet's filter 0x63 the method buttons and the
// number to call (tags starting with '_') and internal values (tags
// starting with a lowercase letter) are left out.
//
// The mail goes to "Registration Program" at the RegistrationEmailAddress
// setting, from the last name (LNAM), with the subject
// "<LNAM> <PROD> Registration", the block alone as its body. The file
// starts with the warning text of string 2022 and stores every line end as
// carriage return and line feed; the Save As dialog proposes
// "Email To <address> .txt".
//
// These functions stand apart from the wizard sheet so the sheet's
// EmailRegistration operation only passes its data through:
//   return ::EmailRegistration(GetFieldStore(), ProductInfoPacket(), GetWindow(), filter);
// UI thread only.
#pragma once

#include "formats/FieldRecord.h"
#include "platform/ui/Window.h"

class PacketBuffer;

// Bits of the sheet's filter that leave out tags starting with '_'.
inline constexpr int kEmailUnderscoreMask = kTextFormUnderscoreMask;

// The list the text forms walk: the records of `profile` (may be null) read
// with `filter`, then `store` merged in.
FieldList CollectTextFields(const FieldList& store, const PacketBuffer* profile, int filter);

// Writes "TAG:value" and `separator` for every field of CollectTextFields
// that the filter keeps (see above). Returns false when the stream refused
// bytes.
bool WriteFieldLines(ByteStream& stream, char separator, int filter, const FieldList& store,
                     const PacketBuffer* profile);

// The whole channel. Returns 1 when the mail program accepted the message
// or the file was written and confirmed; 0 when the user cancelled the Save
// As dialog, sending failed or the file could not be written (each failure
// told to the user in a message box owned by `parent`).
int EmailRegistration(const FieldList& store, const PacketBuffer* profile,
                      const velko::ui::Window& parent, int filter);
