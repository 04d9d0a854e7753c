#include "resources/Resources.h"

#include <QFile>

#include "resources/Texts.h"

namespace velko::res {

std::optional<QByteArray> Load(const QString& path) {
  QFile file(QStringLiteral(":/") + path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  return file.readAll();
}

std::optional<std::string> Bytes(std::string_view path) {
  auto bytes = Load(QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size())));
  if (!bytes) return std::nullopt;
  return bytes->toStdString();
}

std::optional<std::string> String(int id) {
  std::optional<QByteArray> bytes;
  if (const std::string& language = CurrentLanguage(); !language.empty()) {
    bytes = Load(QStringLiteral("strings/%1/%2.txt").arg(QString::fromStdString(language)).arg(id));
  }
  if (!bytes) bytes = Load(QStringLiteral("strings/%1.txt").arg(id));
  if (!bytes) return std::nullopt;
  return bytes->toStdString();
}

std::string StringOr(int id, std::string fallback) {
  auto s = String(id);
  return s ? *s : std::move(fallback);
}

}  // namespace velko::res
