#include "sim/virtual_bms.h"

VirtualBms::VirtualBms() = default;
VirtualBms::~VirtualBms() = default;

std::vector<SimReply> VirtualBms::OnBytes(std::span<const uint8_t>, uint64_t) { return {}; }
void VirtualBms::AttachBootloader(std::unique_ptr<SimBootloader>) {}
