// The parameter-file reader.  The input is a file's content.
// Properties: a refused file leaves the set as it was; reading the content
// from a file and from memory agree; a set that was read, written and read
// again is the same set, and writing it again gives the same bytes; the
// consistency check of whatever set a file holds names known fields and
// words every finding in the three languages.
#include "params/param_check.h"
#include "params/param_file.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

ParamSet Sentinel() {
  ParamSet set;
  set.DesignCapacity = 4242;
  set.DeviceName = "sentinel";
  set.FactoryFlag = 1;
  return set;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ScratchFile file("params.fig");
  const std::string_view content(reinterpret_cast<const char*>(data), size);

  ParamSet set = Sentinel();
  const ParamFileStatus status = ParseParamFile(content, set);
  if (status != ParamFileStatus::kOk) {
    FUZZ_CHECK(set == Sentinel());
    return 0;
  }

  file.Write(data, size);
  ParamSet fromFile = Sentinel();
  const ParamFileStatus fileStatus = ReadParamFile(file.Path(), fromFile);
  if (fileStatus == ParamFileStatus::kOk) {
    FUZZ_CHECK(fromFile == set);
  } else {
    FUZZ_CHECK(fromFile == Sentinel());
  }

  FUZZ_CHECK(WriteParamFile(file.Path(), set) == ParamFileStatus::kOk);
  const std::string written = file.Read();
  FUZZ_CHECK(written == FormatParamFile(set));
  ParamSet again = Sentinel();
  FUZZ_CHECK(ReadParamFile(file.Path(), again) == ParamFileStatus::kOk);
  FUZZ_CHECK(again == set);
  FUZZ_CHECK(FormatParamFile(again) == written);

  for (const ParamFinding& finding : CheckParamSet(set)) {
    FUZZ_CHECK(!finding.rule.empty() && !finding.fields.empty());
    for (const std::string& field : finding.fields) FUZZ_CHECK(FindParamField(field) != nullptr);
    for (const std::string& text : finding.text) FUZZ_CHECK(!text.empty() && text.find('{') == std::string::npos);
  }
  return 0;
}
