#include "platform/settings/SettingsTable.h"

#include "platform/settings/Settings.h"

namespace velko::settings {
namespace {

constexpr char kDeployment[] = "THE PRODUCT'S NUMBERS AND ADDRESSES";
constexpr char kLogin[] = "THE NETWORK LOGIN";
constexpr char kLine[] = "THE MODEM AND THE LINE";
constexpr char kMail[] = "E-MAIL";
constexpr char kService[] = "THE REGISTRATION SERVICE";

constexpr SettingInfo kSettings[] = {
    {kDeployment, kTollFreeNumber, "NUMBER", "",
     "The toll-free number the wizard's modem calls from the USA and Canada."},
    {kDeployment, kDirectDialNumber, "NUMBER", "",
     "The number called from outside the USA and Canada (shown on the method page)."},
    {kDeployment, kDefaultDialNumber, "NUMBER", "",
     "The number dialled when the method page gives none."},
    {kDeployment, kRegistrationEmailAddress, "ADDRESS", "",
     "Where a registration by e-mail goes, and the address named for a saved one."},
    {kDeployment, kRegistrationPostalAddress, "TEXT", "",
     "The address printed on the mail-back form; \\n separates its lines."},
    {kDeployment, kRegistrationFaxNumbers, "TEXT", "",
     "The fax numbers printed on the fax-back form, one a line (\\n between them)."},
    {kDeployment, kPrintedFormCode, "1|0", "0",
     "1 prints a QR code of the rows on the fax-back and mail-back forms."},
    {kDeployment, kRegistrationWebAddress, "URL", "",
     "The registration web page the intro dialog's \"Internet\" choice opens."},
    {kDeployment, kOrderWebAddress, "URL", "", "The order web page Pricenote shows and opens."},
    {kDeployment, kOrderTelephoneNumber, "NUMBER", "",
     "The order telephone number Pricenote shows."},
    {kDeployment, kNetworkServiceAddress, "DIGITS", "",
     "The service's address on the X.25 data network, called after the network login."},
    {kLogin, kNetworkLoginEnabled, "1|0", "0",
     "1 logs in to the data network's PAD before a call to a network access number."},
    {kLogin, kNetworkScramblingKey, "KEY", "",
     "The deployment's own key, 8 lower-case letters, that the two secrets below are "
     "scrambled with. No default."},
    {kLogin, kNetworkUserId, "HEX", "",
     "The network user identity, scrambled with the key, in hexadecimal (velko-tool scramble "
     "writes it). No default; never printed."},
    {kLogin, kNetworkPassword, "HEX", "",
     "The network password, scrambled the same way. No default; never printed."},
    {kLine, "TelephonyLibrary", "FILE", "",
     "The telephony provider library to load; by default libvelko-tapi.so beside the program, "
     "else the one installed with it."},
    {kLine, "Telephony.ModemDevice", "DEVICE", "COM1:",
     "The modem's serial device: a path, or COM1: to COM4: (see SerialDevice.COMn); empty for "
     "none."},
    {kLine, "Telephony.ModemBaud", "BAUD", "2400", "The serial line's speed to the modem."},
    {kLine, "Telephony.ModemInit", "COMMANDS", "ATZ|ATE0V1Q0S0=0",
     "The commands that set the modem up before a call, separated by |."},
    {kLine, "Telephony.DialMode", "T|P", "T", "Tone (T) or pulse (P) dialling."},
    {kLine, "Telephony.DialTimeoutSeconds", "SECONDS", "60",
     "How long the modem may take to connect after dialling (1 to 3600)."},
    {kLine, "Telephony.CommandTimeoutMs", "MS", "3000",
     "How long the modem may take to answer a command (milliseconds)."},
    {kLine, "Telephony.GuardTimeMs", "MS", "1000",
     "The quiet time around the escape to command mode when hanging up (milliseconds)."},
    {kLine, "Telephony.Route.NUMBER", "HOST:PORT", "",
     "Telephony.Route.NUMBER=HOST:PORT carries a call to NUMBER (as dialled, or its digits) "
     "over TCP to HOST:PORT instead of the modem."},
    {kLine, "SerialDevice.COMn", "DEVICE", "",
     "SerialDevice.COM1 to SerialDevice.COM4 name the devices of COM1: to COM4: (by default "
     "/dev/ttyS0 to /dev/ttyS3)."},
    {kLine, "LineManager.ConnectTimeoutMs", "MS", "50000",
     "How long the wizard waits for the line to connect (milliseconds)."},
    {kMail, "MailEnabled", "1|0", "1",
     "0 never sends registrations by e-mail: they are saved to a file instead."},
    {kMail, "MailProgram", "PROGRAM", "sendmail",
     "The sendmail-compatible program that sends the e-mail, looked up in PATH."},
    {kMail, "MailProgramArguments", "WORDS", "",
     "Words put before the address on the mail program's command line (double quotes keep "
     "blanks in one)."},
    {kMail, "MailProgramLineEnds", "LF|CRLF", "LF", "The line ends the mail program takes."},
    {kMail, "MailFromAddress", "ADDRESS", "", "The sender's address of the e-mail."},
    {kMail, "MailTimeoutSeconds", "SECONDS", "120",
     "How long the mail program may run (1 to 3600)."},
    {kService, "Service.Listen", "HOST:PORT...", "",
     "Where velko-service takes calls over TCP (several: blanks or commas); the default applies "
     "when no Service.Listen, Service.Serial or Service.Stdio is set. --listen.",
     "127.0.0.1:7301"},
    {kService, "Service.Serial", "DEVICE...", "",
     "Modems velko-service answers calls on (several: blanks or commas). --serial."},
    {kService, "Service.Stdio", "1|0", "",
     "1: one call on standard input and output, then end. --stdio.", "0"},
    {kService, "Service.Store", "FILE|URL", "",
     "The store of registrations: an SQLite file (or sqlite:FILE) or a PostgreSQL address; "
     "velko-tool registrations and velko-console read it too. --store.",
     "$XDG_DATA_HOME/Ravencroft/registrations.sqlite"},
    {kService, "Service.Scripts", "DIR", "",
     "The folder of the reply scripts (*.reply), which velko-console shows too. --scripts.",
     "share/velko-service/scripts beside the program"},
    {kService, "Service.MaxSessions", "N", "", "Calls taken at once. --max-sessions.", "1024"},
    {kService, "Service.MaxPerAddress", "N", "",
     "Calls taken at once from one caller address. --max-per-address.", "64"},
    {kService, "Service.SessionSeconds", "N", "", "The longest a call may last. --session-seconds.",
     "120"},
    {kService, "Service.DrainSeconds", "N", "",
     "On SIGTERM, how long running calls may go on. --drain-seconds.", "30"},
    {kService, "Service.ReusePort", "1|0", "",
     "1 shares each listening port with other velko-service processes. --reuse-port.", "0"},
    {kService, "Service.Copies", "1|2|auto|confirm", "",
     "Copies of a packet before it is taken: confirm asks again for what the rules cannot vouch "
     "for until each byte of a valid copy came again, while the caller has writes to spare, and "
     "else keeps a valid copy marked unconfirmed; auto asks for a second copy once a call shows "
     "damage; 1 takes the first; 2 always two equal copies. --copies.",
     "confirm"},
    {kService, "Service.Lmtp", "PATH|HOST:PORT...", "",
     "Where the mail system hands registrations by mail over by LMTP: a Unix socket or a "
     "loopback port (several: blanks or commas). --lmtp."},
    {kService, "Service.Maildir", "DIR...", "",
     "Maildirs watched for registrations by mail (several: blanks or commas). --maildir."},
    {kService, "Service.DuplicateWindowDays", "N", "",
     "A registration equal to one stored within N days is linked to it and not counted. "
     "--duplicate-window-days.",
     "30"},
    {kService, "Service.Metrics", "[HOST:]PORT", "",
     "Where GET /metrics (Prometheus's text format) and /healthz are answered over HTTP; a port "
     "alone is on 127.0.0.1; empty: off. --metrics."},
    {kService, "Service.NotifyWebhook", "URL", "",
     "Where a signed POST tells the maker of each new registration (https://, or http:// to this "
     "machine). --notify-webhook."},
    {kService, "Service.NotifySecretFile", "FILE", "",
     "The file holding the secret the notifications are signed with (HMAC-SHA256). "
     "--notify-secret-file."},
    {kService, "Service.LogFormat", "auto|journal|time", "",
     "journal: each log line starts with its level as <N> for systemd's journal; time: with the "
     "time and the level's word; auto: journal when standard error is the journal's stream. "
     "--log-format.",
     "auto"},
};

}  // namespace

std::span<const SettingInfo> AllSettings() {
  return kSettings;
}

const SettingInfo* FindSetting(std::string_view name) {
  for (const SettingInfo& s : kSettings) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

std::string DefaultText(const SettingInfo& setting) {
  if (auto value = DefaultValue(setting.name)) return std::string(*value);
  return std::string(setting.decided);
}

}  // namespace velko::settings
