#pragma once
// Texts in the windows: the core's UTF-8 text as a QString, and a text in
// three wordings picked by the language in use (base/lang.h's Tr) when it is
// shown.
#include <QString>
#include <string>

#include "base/lang.h"

inline QString Text(const char* utf8) { return QString::fromUtf8(utf8); }
inline QString Text(const std::string& utf8) { return QString::fromStdString(utf8); }
inline QString TrText(const char* simplified, const char* traditional, const char* english) {
  return Text(Tr(simplified, traditional, english));
}
