/*
 * Builds the message file's base name from a fixed prefix and the locale, then lets Qt search.
 */
#include "cabletester/translation.h"

#include <QTranslator>

#include "cabletester/start_contract.h"

namespace lpx {

bool loadTranslation(QTranslator& translator, const QString& localeName, const QString& folder) {
  return translator.load(QString::fromLatin1(kTranslationBase) + localeName, folder);
}

}  // namespace lpx
