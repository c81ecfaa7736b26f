#include "params/param_page.h"

#include <cctype>
#include <limits>

#include "base/lang.h"
#include "link/bms_units.h"

namespace {

constexpr int64_t kWordMax = 0xFFFF;
constexpr int64_t kByteMax = 0xFF;
constexpr int kScReleaseItems = 200;  // "0".."199"
// Temperatures are tenths of a kelvin in a 16-bit register (link/bms_units.h).
constexpr int64_t kCelsiusMin = -273;
constexpr int64_t kCelsiusMax = CelsiusTenths(kWordMax) / 10;

const Wording kDateParts[] = {{"年", "年", "Year"}, {"月", "月", "Month"}, {"日", "日", "Day"}};

bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// A whole decimal integer, blanks around it allowed.  Huge numbers are
// capped far outside every range, so they are reported as not fitting.
std::optional<int64_t> ParseInteger(std::string_view text) {
  size_t i = 0, end = text.size();
  while (i < end && IsBlank(text[i])) ++i;
  while (end > i && IsBlank(text[end - 1])) --end;
  bool negative = false;
  if (i < end && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  if (i == end) return std::nullopt;
  int64_t value = 0;
  for (; i < end; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    value = std::min<int64_t>(value * 10 + (text[i] - '0'), int64_t{1} << 40);
  }
  return negative ? -value : value;
}

std::string Trimmed(std::string_view text) {
  size_t i = 0, end = text.size();
  while (i < end && IsBlank(text[i])) ++i;
  while (end > i && IsBlank(text[end - 1])) --end;
  return std::string(text.substr(i, end - i));
}

// The range of page values whose register value fits, for a numeric item.
struct PageRange {
  int64_t min = 0;
  int64_t max = kWordMax;
};

PageRange RangeOf(const ViewItem& item, const ParamField& field) {
  switch (item.kind) {
    case ViewKind::kTens: return {0, kWordMax * 10};
    case ViewKind::kDischargeMa:
      // r = 65536 - mA / 10 must lie in 0..65535.
      return {10, (kWordMax + 1) * 10};
    case ViewKind::kCelsius: return {0, kCelsiusMax};
    case ViewKind::kSignedCelsius: return {kCelsiusMin, kCelsiusMax};
    default: return {0, field.byte ? kByteMax : kWordMax};
  }
}

int64_t ToRegister(ViewKind kind, int64_t value) {
  switch (kind) {
    case ViewKind::kTens: return PageToTens(value);
    case ViewKind::kDischargeMa: return MaToDischargeCurrent(value);
    case ViewKind::kCelsius:
    case ViewKind::kSignedCelsius: return CelsiusToKelvinTenths(value);
    default: return value;
  }
}

int64_t ToPage(ViewKind kind, int64_t r) {
  switch (kind) {
    case ViewKind::kTens: return TensToPage(r);
    case ViewKind::kDischargeMa: return DischargeCurrentToMa(r);
    case ViewKind::kCelsius:
    case ViewKind::kSignedCelsius: return KelvinTenthsToCelsius(r);
    default: return r;
  }
}

CollectError Error(const ViewItem& item, std::string typed, bool notANumber, std::string min, std::string max) {
  CollectError e;
  e.item = &item;
  e.typed = Trimmed(typed);
  e.notANumber = notANumber;
  e.min = std::move(min);
  e.max = std::move(max);
  e.unit = item.unit ? item.unit : "";
  return e;
}

// A number typed in an edit, within [min, max].
std::optional<CollectError> CheckNumber(const ViewItem& item, const std::string& text, int64_t min, int64_t max,
                                        int64_t& value) {
  const std::optional<int64_t> parsed = ParseInteger(text);
  if (!parsed || *parsed < min || *parsed > max)
    return Error(item, text, !parsed, std::to_string(min), std::to_string(max));
  value = *parsed;
  return std::nullopt;
}

std::optional<CollectError> CollectDate(const ViewItem& item, const std::string (&date)[3], ParamSet& out) {
  const int64_t ranges[3][2] = {{2000, 2000 + 127}, {1, 12}, {1, 31}};
  int64_t parts[3] = {};
  for (int i = 0; i < 3; ++i) {
    if (auto error = CheckNumber(item, date[i], ranges[i][0], ranges[i][1], parts[i])) {
      error->datePart = i;
      error->unit.clear();
      return error;
    }
  }
  out.ManufactureDate =
      PackManufactureDate({static_cast<int>(parts[0]), static_cast<int>(parts[1]), static_cast<int>(parts[2])});
  return std::nullopt;
}

int& SlotOf(HardwarePositions& p, int slot) {
  int* positions[] = {&p.ocThreshold, &p.ocDelay, &p.scThreshold, &p.scDelay, &p.ovDelay, &p.uvDelay};
  return *positions[slot];
}

size_t SlotSize(const HardwareLists& lists, int slot) {
  const std::vector<std::string>* all[] = {&lists.ocThreshold, &lists.ocDelay, &lists.scThreshold,
                                           &lists.scDelay,     &lists.ovDelay, &lists.uvDelay};
  return all[slot]->size();
}

}  // namespace

const Wording& DatePartWording(int part) { return kDateParts[part]; }

ParamPageValues ShowOnPage(const ParamSet& set, uint8_t afe) {
  const std::span<const ViewItem> items = ParamViewItems();
  ParamPageValues values;
  values.entries.resize(items.size());
  values.factory = set.FactoryFlag != 0;
  HardwarePositions hardware = UnpackHardwareBytes(afe, HardwareBytesOf(set));
  const HardwareLists lists = BuildHardwareLists(afe, set.SenseResistor);
  for (size_t i = 0; i < items.size(); ++i) {
    const ViewItem& item = items[i];
    PageEntry& entry = values.entries[i];
    if (item.kind == ViewKind::kCounter) {
      entry.text = std::to_string(set.ProtectionCounts[static_cast<size_t>(item.index)]);
      continue;
    }
    if (item.kind == ViewKind::kHardware) {
      entry.position = ListSelection(SlotOf(hardware, item.index), SlotSize(lists, item.index));
      continue;
    }
    const ParamField& field = *SourceField(item, afe);
    if (field.IsText()) {
      entry.text = set.*field.text;
      continue;
    }
    const int64_t r = field.Number(set);
    switch (item.kind) {
      case ViewKind::kTenths: entry.text = FormatTenths(r); break;
      case ViewKind::kDate: {
        const DateParts d = UnpackManufactureDate(r);
        values.date[kDateYear] = std::to_string(d.year);
        values.date[kDateMonth] = std::to_string(d.month);
        values.date[kDateDay] = std::to_string(d.day);
        break;
      }
      case ViewKind::kCellCount:
        entry.position = PackNumPosition(r);
        values.unlistedPackNum = set.PackNum;
        break;
      case ViewKind::kScRelease:
        entry.position = ListSelection(static_cast<int>(r), kScReleaseItems);
        values.unlistedScRelease = set.SCReleaseTime;
        break;
      case ViewKind::kDoubled: entry.checked = afe == 0 && (r & 0x80) != 0; break;
      case ViewKind::kBit: entry.checked = ((r >> item.index) & 1) != 0; break;
      default: entry.text = std::to_string(ToPage(item.kind, r)); break;
    }
  }
  return values;
}

std::optional<CollectError> CollectFromPage(const ParamPageValues& values, uint8_t afe, ParamSet& set) {
  const std::span<const ViewItem> items = ParamViewItems();
  ParamSet out = set;
  HardwarePositions hardware;
  out.BatteryConfig = 0;
  out.NtcConfig = 0;
  for (size_t i = 0; i < items.size() && i < values.entries.size(); ++i) {
    const ViewItem& item = items[i];
    const PageEntry& entry = values.entries[i];
    if (item.kind == ViewKind::kCounter) continue;
    if (item.kind == ViewKind::kHardware) {
      SlotOf(hardware, item.index) = entry.position;
      continue;
    }
    const ParamField& field = *SourceField(item, afe);
    switch (item.kind) {
      case ViewKind::kText: out.*field.text = CutText(entry.text); break;
      case ViewKind::kTenths: {
        const int32_t r = ParseTenths(entry.text);
        if (r < 0 || r > kWordMax) return Error(item, entry.text, false, "0.0", FormatTenths(kWordMax));
        field.SetNumber(out, field.word == &ParamSet::SenseResistor && r == 0 ? 1 : r);
        break;
      }
      case ViewKind::kDate:
        if (auto error = CollectDate(item, values.date, out)) return error;
        break;
      case ViewKind::kCellCount: {
        const int64_t r = entry.position >= 0 ? PackNumFromPosition(entry.position) : values.unlistedPackNum;
        if (r < 0 || r > kWordMax)
          return Error(item, std::to_string(r), false, std::to_string(kPackNumFirst), std::to_string(kPackNumLast));
        out.PackNum = static_cast<int32_t>(r);
        break;
      }
      case ViewKind::kScRelease: {
        const int64_t r = entry.position >= 0 ? entry.position : values.unlistedScRelease;
        if (r > kByteMax) return Error(item, std::to_string(r), false, "0", std::to_string(kScReleaseItems - 1));
        out.SCReleaseTime = static_cast<uint16_t>(r);
        break;
      }
      case ViewKind::kDoubled: hardware.doubled = entry.checked; break;
      case ViewKind::kBit:
        if (entry.checked) field.SetNumber(out, field.Number(out) | (int64_t{1} << item.index));
        break;
      default: {
        const PageRange range = RangeOf(item, field);
        int64_t value = 0;
        if (auto error = CheckNumber(item, entry.text, range.min, range.max, value)) return error;
        field.SetNumber(out, ToRegister(item.kind, value));
        break;
      }
    }
  }
  StoreHardwareBytes(out, PackHardwareBytes(afe, hardware));
  out.FactoryFlag = values.factory ? 1 : 0;
  set = std::move(out);
  return std::nullopt;
}

std::optional<CollectError> CollectAsImported(const ParamSet& file, uint8_t afe, bool factory, ParamSet& set) {
  ParamPageValues values = ShowOnPage(file, afe);
  values.factory = factory;
  set = file;
  return CollectFromPage(values, afe, set);
}

std::string CollectError::FieldName(uint8_t afe) const {
  const ParamField* field = item ? SourceField(*item, afe) : nullptr;
  return field ? field->name : "";
}

std::string CollectError::Label(uint8_t lang) const {
  if (!item) return {};
  std::string label = item->Label(lang);
  if (datePart >= 0) label += std::string(" ") + kDateParts[datePart].In(lang);
  return label;
}

std::string CollectError::Message(uint8_t lang) const {
  const std::string withUnit = unit.empty() ? "" : " " + unit;
  const std::string range = min + Pick(lang, " 至 ", " 至 ", " to ") + max + withUnit;
  if (notANumber) {
    return Label(lang) + Pick(lang, "：“", "：「", ": \"") + typed +
           Pick(lang, "”不是数字，允许 ", "」不是數字，允許 ", "\" is not a number; allowed ") + range;
  }
  return Label(lang) + Pick(lang, "：", "：", ": ") + typed + withUnit +
         Pick(lang, " 超出范围，允许 ", " 超出範圍，允許 ", " does not fit; allowed ") + range;
}

std::string AdvanceSerialSuffix(const std::string& text) {
  if (text.size() <= 3) return text;
  std::string worked = CutText(text);
  const size_t at = worked.size() - 3;
  int value = 0;
  for (size_t i = at; i < worked.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(worked[i]))) return text;
    value = value * 10 + (worked[i] - '0');
  }
  value = (value + 1) % 1000;
  for (size_t i = worked.size(); i-- > at; value /= 10) worked[i] = static_cast<char>('0' + value % 10);
  return worked;
}
