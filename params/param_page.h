#pragma once
// What the parameter page holds, without the widgets: one entry per item of
// ParamViewItems() with the text, list position or check state a control
// would hold.  ShowOnPage turns a ParamSet into page values and
// CollectFromPage turns page values back into a ParamSet, checking every
// field.  The page and `bmsctl params write` both go through these two, so
// a file written from the command line reaches the BMS exactly as it would
// after importing it on the page and pressing Write.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/afe_type.h"
#include "params/param_set.h"
#include "params/param_view.h"

struct PageEntry {
  std::string text;      // an edit's text: digits for numbers, GBK bytes for identity texts
  int position = -1;     // a list's selected position, -1 for none
  bool checked = false;  // a check box
};

// The production date's three edits.
enum DatePart : int { kDateYear, kDateMonth, kDateDay };

struct ParamPageValues {
  std::vector<PageEntry> entries;  // parallel to ParamViewItems()
  std::string date[3];             // year, month, day
  // A cell count or short-circuit release delay that its list cannot show
  // leaves the list without a selection and is written back as it was.
  int32_t unlistedPackNum = 0;
  uint16_t unlistedScRelease = 0;
  bool factory = false;  // the factory check box
};

// The values the page shows for `set`: the conversions of the field table,
// list positions within the lists for `afe` and the set's sense
// resistance.  The "OC2&SC*2" box follows bit 7 only for AfeType 0.
ParamPageValues ShowOnPage(const ParamSet& set, uint8_t afe);

// A field that the page cannot turn into its register.
struct CollectError {
  const ViewItem* item = nullptr;  // the item whose control holds it
  int datePart = -1;               // for the date: which of its three edits
  std::string typed;               // what the control holds (UTF-8)
  bool notANumber = false;         // no number at all, rather than one out of range
  std::string min, max;            // the range that fits, in page units
  std::string unit;

  // The file key of the field ("CellOVRelease", "ManufactureDate").
  std::string FieldName(uint8_t afe) const;
  // The control's label ("单体过压 释放电压", "Production date Month").
  std::string Label(uint8_t lang) const;
  // "<label>: 99999 mV does not fit; allowed 0 to 65535 mV", in `lang`.
  std::string Message(uint8_t lang) const;
};

// Fills `set` from page values: texts cut to 31 characters, the sense
// resistance through ParseTenths with 0 stored as 1, the date packed, the
// hardware bytes packed by `afe` from the six list positions (no selection
// packs as all ones), the bit fields from their check boxes only and
// FactoryFlag from the factory box.  ProtectionCounts is left as it is.
// The first field that does not fit its register is returned and `set` is
// not changed.  The empty-device-name check is the caller's.
std::optional<CollectError> CollectFromPage(const ParamPageValues& values, uint8_t afe, ParamSet& set);

// The date edits' labels after the production date label.
const Wording& DatePartWording(int part);

// What the page writes after importing `file` and pressing Write, with the
// factory box as given: ShowOnPage, then CollectFromPage.
std::optional<CollectError> CollectAsImported(const ParamSet& file, uint8_t afe, bool factory, ParamSet& set);

// The serial-number suffix after a successful write: the last three of the
// first 31 characters, when they are digits, count up by one modulo 1000
// ("ABC0999" -> "ABC0000"); a text of three characters or fewer, or one
// that does not end in three digits, stays as it is.
std::string AdvanceSerialSuffix(const std::string& text);
