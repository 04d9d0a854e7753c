// The desktop entry's text, plain text on every system.
#include "platform/logon/LogOnStart.h"

namespace velko::logon {

std::string DesktopEntryExec(const std::string& program) {
  // Quoting rule of the Exec key first...
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  // ...then the escapes of every string value, and the field-code percent.
  std::string value;
  for (char c : quoted) {
    switch (c) {
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\t':
        value += "\\t";
        break;
      case '\r':
        value += "\\r";
        break;
      case '%':
        value += "%%";
        break;
      default:
        value += c;
    }
  }
  return value;
}

std::string AutostartEntryText(const std::string& program, const std::string& title) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         title +
         "\n"
         "Comment=Reminds you to register your product\n"
         "Exec=" +
         DesktopEntryExec(program) +
         "\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "X-GNOME-Autostart-enabled=true\n";
}

}  // namespace velko::logon
