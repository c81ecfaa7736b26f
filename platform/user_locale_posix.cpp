#include "platform/user_locale.h"
#include "platform/user_locale_env.h"

std::string UserLocaleName() { return LocaleFromEnvironment(); }
