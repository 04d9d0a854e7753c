#include "channels/EmailRegistration.h"

#include <filesystem>
#include <string>
#include <vector>

#include "channels/MailMessage.h"
#include "formats/PacketBuffer.h"
#include "platform/files/Files.h"
#include "platform/files/Folders.h"
#include "platform/settings/Settings.h"
#include "platform/ui/Ui.h"
#include "resources/Resources.h"
#include "resources/Texts.h"

namespace velko::channels {

using namespace velko::wizard;

using namespace velko::formats;

namespace {

constexpr int kWarningString = 2022;
constexpr const char* kNotSent =
    "Your registration was not sent, please try again or choose a different registration "
    "method.";

bool WriteText(ByteStream& stream, const std::string& text) {
  return stream.Write(text.data(), text.size());
}

// Text mode of the saved file: every line feed is stored as CR LF.
std::vector<std::uint8_t> WithCrLf(const std::string& text) {
  std::vector<std::uint8_t> out;
  // The extra sixteenth is only an estimate of the line ends; the vector grows when there are
  // more.
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(static_cast<std::uint8_t>(c));
  }
  return out;
}

// The address inside the proposed file name must not make it a path.
std::string FileNamePart(std::string address) {
  for (char& c : address) {
    if (c == '/' || c == '\0') c = '_';
  }
  return address;
}

void Tell(const velko::ui::Window& parent, const std::string& text, unsigned icon) {
  velko::ui::MessageBox(parent, text, velko::ui::MB_OK | icon);
}

std::string WithoutBlanksAround(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The buyer as typed: the first and the last name, one blank between.
std::string FullName(const FieldList& store) {
  const std::string first = WithoutBlanksAround(store.GetValue("FNAM").Text());
  const std::string last = WithoutBlanksAround(store.GetValue("LNAM").Text());
  return first.empty() || last.empty() ? first + last : first + " " + last;
}

}  // namespace

bool WriteFieldLines(ByteStream& stream, char separator, int filter, const FieldList& store,
                     const PacketBuffer* profile) {
  // Must stay a named local: the rows of the loop point into it.
  const FieldList list = CollectTextFields(store, profile, filter);
  for (const FieldRecord* row : FormRows(list, filter)) {
    if (!row->WriteLine(stream, separator)) return false;
  }
  return true;
}

std::string SavedFileMessage(const std::string& path) {
  return velko::res::TrFilled("The file %s has been saved.  Please EMail it to ", path) +
         velko::settings::Current().Get(velko::settings::kRegistrationEmailAddress);
}

int EmailRegistration(const FieldList& store, const PacketBuffer* profile,
                      const velko::ui::Window& parent, int filter, std::string* savedFile) {
  if (savedFile != nullptr) savedFile->clear();
  const std::string address =
      velko::settings::Current().Get(velko::settings::kRegistrationEmailAddress);
  MailMessage mail(parent);
  const bool viaMail = mail.IsAvailable() != 0;

  std::string path;
  MemoryByteStream text;
  if (!viaMail) {
    // Qt's save dialog asks before replacing a file and has no read-only box.
    // It opens where the buyer keeps documents, not wherever the program was
    // started from.
    auto chosen = velko::ui::SaveFileDialog(parent, "Email To " + FileNamePart(address) + " .txt",
                                            "", {}, velko::shell::DocumentsFolder());
    if (!chosen) return kNotDelivered;
    std::error_code ec;
    std::filesystem::path full = std::filesystem::absolute(*chosen, ec);
    path = ec ? *chosen : full.lexically_normal().string();
    WriteText(text, velko::res::StringOr(kWarningString));
  }
  WriteText(text, ">BeginFields\n");
  WriteFieldLines(text, '\n', filter, store, profile);
  WriteText(text, ">EndFields\n");

  if (viaMail) {
    const std::string lastName = store.GetValue("LNAM").Text();
    const std::string product = CollectTextFields(store, profile, filter).GetValue("PROD").Text();
    const std::string subject = lastName + " " + product + " Registration";
    mail.SetFields(lastName.c_str(), address.c_str(), subject.c_str());
    mail.SetReplyTo(FullName(store).c_str(),
                    WithoutBlanksAround(store.GetValue("EMAL").Text()).c_str());
    std::string body = text.Bytes();  // its own zero byte ends the text
    mail.SetBody(body.data(), false);
    const int sent = mail.Send();
    mail.SetBody(nullptr, false);
    if (sent != kDelivered) Tell(parent, kNotSent, velko::ui::MB_ICONINFORMATION);
    return sent;
  }

  const std::vector<std::uint8_t> bytes = WithCrLf(text.Bytes());
  if (!velko::shell::ReplaceFile(path, bytes)) {
    Tell(parent,
         velko::res::TrFilled("The file %s could not be saved.  Please choose another file or a "
                              "different registration method.",
                              path),
         velko::ui::MB_ICONEXCLAMATION);
    return kNotDelivered;
  }
  Tell(parent, SavedFileMessage(path), velko::ui::MB_ICONINFORMATION);
  if (savedFile != nullptr) *savedFile = path;
  return kDelivered;
}

}  // namespace velko::channels
