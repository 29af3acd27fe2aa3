/*
 * Stores a list of texts as one data-stream block and reads it back. Reading checks the size and
 * the count before it parses any text, and gives the whole list or an empty one, not a part.
 * Writing fills a temporary file that takes the old one's place on commit.
 */
#include "cabletester/help_store.h"

#include <QDataStream>
#include <QFile>
#include <QSaveFile>

namespace lpx {

namespace {
// Set on both sides, since the stream's default format follows the Qt in use.
constexpr QDataStream::Version kVersion = QDataStream::Qt_3_3;
}

QStringList readTextList(const QString& fileName) {
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxStoreBytes) return {};
  // Asking for one byte more than allowed shows up a file that is longer than size() reported.
  QByteArray bytes = file.read(kMaxStoreBytes + 1);
  if (bytes.size() > kMaxStoreBytes) return {};
  QDataStream in(bytes);
  in.setVersion(kVersion);
  quint32 count = 0;
  in >> count;
  if (in.status() != QDataStream::Ok || count > static_cast<quint32>(kMaxStoredTexts)) return {};
  QStringList list;
  for (quint32 i = 0; i < count; ++i) {
    // A length larger than what is left makes the stream fail, no allocation.
    QString text;
    in >> text;
    if (in.status() != QDataStream::Ok) return {};
    list.append(text);
  }
  return list;
}

bool writeTextList(const QString& fileName, const QStringList& list) {
  QSaveFile file(fileName);
  if (!file.open(QIODevice::WriteOnly)) return false;
  QDataStream out(&file);
  out.setVersion(kVersion);
  out << static_cast<quint32>(list.size());
  for (const QString& text : list) out << text;
  if (out.status() != QDataStream::Ok) {
    file.cancelWriting();
    return false;
  }
  return file.commit();
}

}  // namespace lpx
