// Resources of the programs: string tables, text resources, bitmaps, icons.
//
// Every resource is a file compiled into the program: with Qt's resource
// system on Linux (qt/), as an RCDATA resource of the same name compiled by
// windres on Windows (win32/). String-table entries are files
// "strings/<id>.txt" holding the string's bytes exactly (no trailing line
// feed unless the string has one); an entry the user reads may have a
// translation of its own, "strings/<language>/<id>.txt", which String gives
// while that language is in use; other resources are "<type>/<name>" files,
// for example "bitmap/REG256.bmp" or "text/X25NUMS.txt".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#ifdef VELKO_RESOURCES_QT
#include <QByteArray>
#include <QString>
#endif

namespace velko::res {

// The bytes of the resource file at `path` (as for Load); nullopt when absent.
std::optional<std::string> Bytes(std::string_view path);

// The bytes of string-table entry `id`, in the language in use when it has
// a translation (Texts.h, on Linux); nullopt when the program has none.
std::optional<std::string> String(int id);

// The string as text; empty when absent.
std::string StringOr(int id, std::string fallback = {});

#ifdef VELKO_RESOURCES_QT
// The bytes of the resource file at `path` (relative to the resource root,
// for example "bitmap/REG256.bmp"); nullopt when absent. For Qt's windows.
std::optional<QByteArray> Load(const QString& path);
#endif

}  // namespace velko::res
