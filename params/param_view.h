#pragma once
// The parameters as the parameter page groups, labels and shows them: one
// table of items, each tied to the ParamSet field it comes from, used to
// print a set in page units and to list the differences between two sets.
#include <cstdint>
#include <span>
#include <string>

#include "base/afe_type.h"
#include "base/lang.h"
#include "params/param_set.h"

enum class ViewKind : uint8_t {
  kNumber,         // the register value as it is
  kTens,           // r x 10 (10 mAh, 10 mV, 10 mA)
  kTenths,         // r x 0.1 with one decimal
  kCelsius,        // CelsiusTenths(r) / 10, at or above 0 °C (digits only on the page)
  kSignedCelsius,  // CelsiusTenths(r) / 10, may be below 0 °C
  kDischargeMa,    // (65536 - r) x 10
  kDate,           // the packed production date
  kCellCount,      // PackNum: a position in the list "3".."30" on the page
  kScRelease,      // SCReleaseTime: a position in the list "0".."199" on the page
  kHardware,       // a position in one of the six hardware lists (index: slot)
  kDoubled,        // the "OC2&&SC*2" check box of AfeType 0
  kBit,            // one check box of a bit field (index: bit)
  kText,           // an identity text
  kCounter,        // a protection counter (index: position)
};

// The page's groups, in page order.
enum ParamGroup : int {
  kGroupBasic,
  kGroupAdvanced,  // the hardware protection settings, which depend on AfeType
  kGroupFunction,
  kGroupNtc,
  kGroupBalance,
  kGroupOther,
  kGroupCapacity,
  kGroupCounts,
};

// The six hardware lists, in the order of HardwareLists.
enum HardwareSlot : int {
  kSlotOcThreshold,
  kSlotOcDelay,
  kSlotScThreshold,
  kSlotScDelay,
  kSlotOvDelay,
  kSlotUvDelay,
};

struct ViewItem {
  int group;         // index into ParamViewGroups()
  Wording label;     // the row's label
  Wording column;    // the column's label ("Release", "Delay"), may be empty
  const char* unit;  // "" when the value has none
  ViewKind kind;
  const char* field;  // the ParamSet field (hardware items: resolved by AfeType)
  int index = 0;      // bit, counter position or hardware slot

  std::string Label(uint8_t lang) const;
};

std::span<const Wording> ParamViewGroups();
// Every item in page order, group by group.
std::span<const ViewItem> ParamViewItems();

// False for items the AFE family does not have (the check box of AfeType 0).
bool ItemApplies(const ViewItem& item, uint8_t afe);
// The field an item is read from.  nullptr for the counters.
const ParamField* SourceField(const ViewItem& item, uint8_t afe);

// The item's value in page units, with its unit ("4250 mV", "65 °C",
// "20 A", "on"), as UTF-8 text.
std::string ShowValue(const ViewItem& item, const ParamSet& set, uint8_t afe, uint8_t lang);
