// velko-conf-manual VERSION: writes the manual page velko.conf(5) on
// standard output, made from the code's table of settings
// (platform/settings/SettingsTable.h), so the page names every setting the
// programs read, with its default.
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "platform/settings/SettingsTable.h"

namespace {

// Text for roff: a backslash as \e, a minus as \-, a line never starting
// with a control character.
std::string Roff(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else if (c == '\n') {
      out += "\n.br\n";
    } else {
      out += c;
    }
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string version = argc > 1 ? argv[1] : "";
  std::cout << ".TH VELKO.CONF 5 \"\" \"velko " << Roff(version) << "\" \"File Formats\"\n"
            << ".SH NAME\n"
               "velko.conf \\- deployment settings of the registration kit\n"
               ".SH SYNOPSIS\n"
               ".B $VELKO_SETTINGS\n.br\n"
               ".B $XDG_CONFIG_HOME/Ravencroft/velko.conf\n.br\n"
               ".B /etc/xdg/Ravencroft/velko.conf\n"
               ".SH DESCRIPTION\n"
               "The programs of the registration kit (Velko, VelkoScheduler, Pricenote,\n"
               "velko\\-tool, velko\\-service) read their deployment settings from the first\n"
               "of these files that exists: the file named by the environment variable\n"
               "VELKO_SETTINGS, then velko.conf in $XDG_CONFIG_HOME/Ravencroft\n"
               "(~/.config when the variable is unset), then /etc/xdg/Ravencroft/velko.conf.\n"
               "The service's unit gives it /etc/velko\\-service/velko.conf.\n"
               ".PP\n"
               "Each line is\n.IB Name = Value ;\n"
               "blank lines and lines starting with # or ; are ignored. In a value, \\en is a\n"
               "line break, \\et a tab and \\e\\e a backslash. A file larger than 1 MiB is not\n"
               "used, nor a value longer than 4096 bytes. velko\\-service and\n"
               ".B velko\\-tool registrations\n"
               "do not run on a file they cannot use whole; the other programs say so and go\n"
               "on with the built\\-in defaults.\n"
               ".PP\n"
               "A setting the file does not give takes its built\\-in default, listed below;\n"
               "the network login's secrets have none.\n"
               ".B velko\\-tool settings NAME\n"
               "prints a setting as the programs see it.\n";
  std::string_view section;
  for (const velko::settings::SettingInfo& s : velko::settings::AllSettings()) {
    if (s.section != section) {
      section = s.section;
      std::cout << ".SH " << Roff(section) << "\n";
    }
    std::cout << ".TP\n.B " << Roff(s.name) << "=" << Roff(s.value) << "\n"
              << Roff(s.meaning) << "\n";
    const std::string fallback = velko::settings::DefaultText(s);
    if (!fallback.empty()) std::cout << ".br\nDefault: " << Roff(fallback) << "\n";
  }
  std::cout << ".SH EXAMPLE\n"
               ".nf\n"
               "TollFreeNumber=1\\-800\\-555\\-0142\n"
               "RegistrationPostalAddress=Lumbervale Product Registration\\enPO Box 4410\n"
               "Service.Store=/srv/velko/registrations.sqlite\n"
               ".fi\n"
               ".SH SEE ALSO\n"
               ".BR Velko (1),\n"
               ".BR Pricenote (1),\n"
               ".BR velko\\-tool (1),\n"
               ".BR velko\\-service (8)\n";
  return std::cout ? 0 : 1;
}
