// The service's log: standard error only (standard output may be a call),
// one write per line so that lines of different threads never mix, each
// line with its level.
//
// Two forms. Under systemd, whose journal reads the service's standard
// error, each line starts with the level as sd-daemon(3) prefixes it
// ("<3>" for an error ... "<7>" for debug) and the journal keeps its own
// time: "<6>velko-service: listening on 127.0.0.1:7301". Anywhere else a
// line starts with the time (UTC, to the millisecond) and the level's word:
// "2025-03-04T05:06:07.089Z info velko-service: listening on ...". A
// message of several lines gets the prefix on each.
//
// The form is chosen once at start (LogFormat::kAuto: the journal's form
// when standard error is the stream systemd's JOURNAL_STREAM names) and may
// be set later, from any thread.
#pragma once

#include <string>

namespace velko::service::ops {

// syslog's levels, as journald takes them.
enum class Level { kError = 3, kWarning = 4, kNotice = 5, kInfo = 6, kDebug = 7 };

enum class LogFormat { kAuto, kJournal, kTime };

// "auto", "journal" or "time"; false for any other word.
bool ParseLogFormat(const std::string& word, LogFormat* out);
const char* LogFormatWord(LogFormat format);

// Sets the form of the lines from now on; kAuto looks at standard error
// and JOURNAL_STREAM again.
void SetLogFormat(LogFormat format);
// The form lines are written in (never kAuto).
LogFormat CurrentLogFormat();

// "error", "warning", "notice", "info", "debug".
const char* LevelWord(Level level);

// Writes "velko-service: <message>" at `level`.
void Log(Level level, const std::string& message);

// The line as it is written, for `format` (not kAuto) at the time given as
// "YYYY-MM-DDTHH:MM:SS.mmmZ"; one line per line of the message, each ending
// in '\n'.
std::string FormatLines(LogFormat format, Level level, const std::string& message,
                        const std::string& time);

}  // namespace velko::service::ops
