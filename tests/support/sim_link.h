#pragma once
// A scripted serial line whose peer is the virtual BMS, on the line's
// virtual clock: whole sequences (polls, parameter transfers, calibration,
// firmware downloads) run in virtual time against a realistic pack.
#include <memory>

#include "sim/virtual_bms.h"
#include "tests/support/scripted_link.h"

class SimLink : public ScriptedLink {
 public:
  explicit SimLink(SimOptions options = {});
  // The responder refers to this object: it stays where it was made.
  SimLink(const SimLink&) = delete;
  SimLink& operator=(const SimLink&) = delete;

  // The model behind the line: its request log, options and registers.
  VirtualBms& bms() { return *bms_; }

 private:
  std::unique_ptr<VirtualBms> bms_;
};
