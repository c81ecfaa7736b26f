#include "app/lang.h"

std::atomic<uint8_t> UiLanguage{kLangSimplified};
std::atomic<uint8_t> AfeType{0};
