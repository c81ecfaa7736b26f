// The parameter-file reader.  The input is a file's content.
// Properties: the layout check names lines of the layout; a refused file leaves the set as it was; a set that was read,
// written and read again is the same set, and writing it again gives the
// same bytes; what the writer writes passes the layout check; the
// consistency check of whatever set a file holds names known fields and
// words every finding in the three languages.
#include "base/lang.h"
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
  const std::string_view content(reinterpret_cast<const char*>(data), size);

  for (const ParamFileProblem& problem : CheckParamFileLayout(content)) {
    FUZZ_CHECK(problem.line >= 1 && problem.line <= kParamFileLines);
    FUZZ_CHECK(!problem.expected.empty() && !problem.Message(kLangEnglish).empty());
  }

  ParamSet set = Sentinel();
  const ParamFileStatus status = ParseParamFile(content, set);
  if (status != ParamFileStatus::kOk) {
    FUZZ_CHECK(set == Sentinel());
    return 0;
  }
  const std::string written = FormatParamFile(set);
  ParamSet again = Sentinel();
  FUZZ_CHECK(ParseParamFile(written, again) == ParamFileStatus::kOk);
  FUZZ_CHECK(again == set);
  FUZZ_CHECK(FormatParamFile(again) == written);
  FUZZ_CHECK(CheckParamFileLayout(written).empty());

  for (const ParamFinding& finding : CheckParamSet(set)) {
    FUZZ_CHECK(!finding.rule.empty() && !finding.fields.empty());
    for (const std::string& field : finding.fields) FUZZ_CHECK(FindParamField(field) != nullptr);
    for (const std::string& text : finding.text) FUZZ_CHECK(!text.empty() && text.find('{') == std::string::npos);
  }
  return 0;
}
