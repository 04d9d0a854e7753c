// Resources of the programs: string tables, text resources, bitmaps, icons.
//
// Every resource is a file compiled into the program with Qt's resource
// system. String-table entries are files "strings/<id>.txt" holding the
// string's bytes exactly (no trailing line feed unless the string has one);
// an entry the user reads may have a translation of its own,
// "strings/<language>/<id>.txt", which String gives while that language is
// in use (Texts.h); other resources are "<type>/<name>" files, for example "bitmap/REG256.bmp"
// or "text/X25NUMS.txt".
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <string>

namespace velko::res {

// The bytes of string-table entry `id`, in the language in use when it has
// a translation; nullopt when the program has none.
std::optional<std::string> String(int id);

// The string as text; empty when absent.
std::string StringOr(int id, std::string fallback = {});

// The bytes of the resource file at `path` (relative to the resource root,
// for example "bitmap/REG256.bmp"); nullopt when absent.
std::optional<QByteArray> Load(const QString& path);

}  // namespace velko::res
