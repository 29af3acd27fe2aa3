// The tester's translation: "tt2_" + the user's locale name, from a folder,
// by the toolkit's rules for message files (".qm" first, then the bare
// name, then the name with its last "_" or "." part cut off, down to "tt2").
#pragma once

#include <QString>

class QTranslator;

namespace lpx {

// False when no file was found; the English texts then stay.
bool loadTranslation(QTranslator& translator, const QString& localeName, const QString& folder);

}  // namespace lpx
