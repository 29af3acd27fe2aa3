// The help viewer's two lists, history and bookmarks: each a file holding
// one list of texts in the toolkit's data-stream format of its 3.3 version
// (a 32-bit big-endian count, then each text as a 32-bit byte length, or
// 0xFFFFFFFF for a null text, and its UTF-16 big-endian characters).
#pragma once

#include <QString>
#include <QStringList>

namespace lpx {

// At most this many texts and bytes are read; a larger file is refused.
inline constexpr int kMaxStoredTexts = 1000;
inline constexpr qint64 kMaxStoreBytes = 1 << 20;

// The list in the file: empty for a missing, too large or corrupt file.
QStringList readTextList(const QString& file);
// Replaces the file as a whole (the old one stays until the new one is
// complete). False when it cannot be written.
bool writeTextList(const QString& file, const QStringList& list);

}  // namespace lpx
