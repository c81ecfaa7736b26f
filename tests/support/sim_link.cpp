#include "tests/support/sim_link.h"

SimLink::SimLink(SimOptions options) : bms_(std::make_unique<VirtualBms>(std::move(options))) {
  SetResponder([this](const std::vector<uint8_t>& written) {
    std::vector<Arrival> arrivals;
    for (SimReply& reply : bms_->OnBytes(written, clock().TickMs()))
      arrivals.push_back(Arrival{reply.delayMs, std::move(reply.bytes)});
    return arrivals;
  });
}
