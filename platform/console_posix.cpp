#include "platform/console.h"

// A POSIX terminal takes the UTF-8 bytes as they are.
void UseUtf8Console() {}

// A POSIX program keeps the terminal that started it.
void AttachParentConsole() {}
