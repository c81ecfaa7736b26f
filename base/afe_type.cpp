#include "base/afe_type.h"

std::atomic<uint8_t> AfeType{0};
