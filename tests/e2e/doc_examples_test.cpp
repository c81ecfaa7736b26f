// Every example command of the README's code blocks and of the manual pages'
// EXAMPLES sections runs as written against a virtual BMS: only the serial
// device of the example becomes the simulator's, and the files it names
// land in a scratch folder.  An example that stops working fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <stdlib.h>

#include "tests/support/scratch_dir.h"
#include "tests/support/sim_process.h"

namespace fs = std::filesystem;

namespace {

const fs::path kSource = fs::path(BMS_TEST_DATA_DIR).parent_path().parent_path();

struct Example {
  std::string where;               // file and line, for the failure message
  std::vector<std::string> words;  // program first
};

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) {
    if (word == "&" || word[0] == '#') break;  // backgrounded, or a comment
    words.push_back(word);
  }
  return words;
}

std::string ProgramName(const std::string& word) { return fs::path(word).filename().string(); }

bool IsOurProgram(const std::string& word) {
  const std::string name = ProgramName(word);
  return name == "bmsctl" || name == "bms-sim" || name == "bms-tools" || name == "bms-agent";
}

// Lines of the README's fenced code blocks that start one of the programs.
std::vector<Example> ReadmeExamples() {
  std::ifstream in(kSource / "README.md");
  std::vector<Example> examples;
  bool code = false;
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (line.rfind("```", 0) == 0) {
      code = !code;
      continue;
    }
    // A command continued on the next lines with a backslash.
    for (std::string next; !line.empty() && line.back() == '\\' && std::getline(in, next); ++number)
      line = line.substr(0, line.size() - 1) + " " + next;
    const std::vector<std::string> words = Words(line);
    // "bmsctl [OPTIONS] COMMAND" is the synopsis, not an example.
    if (!code || words.empty() || !IsOurProgram(words[0]) || line.find('[') != std::string::npos) continue;
    examples.push_back({"README.md:" + std::to_string(number), words});
  }
  return examples;
}

// The ".B command" lines of a manual page's [EXAMPLES] section.
std::vector<Example> ManualExamples(const std::string& page) {
  std::ifstream in(kSource / "packaging" / "man" / page);
  std::vector<Example> examples;
  bool inExamples = false;
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (line.rfind("[", 0) == 0) inExamples = line == "[EXAMPLES]";
    if (!inExamples || line.rfind(".B ", 0) != 0) continue;
    std::string text = line.substr(3);
    for (size_t at; (at = text.find("\\-")) != std::string::npos;) text.replace(at, 2, "-");
    examples.push_back({page + ":" + std::to_string(number), Words(text)});
  }
  return examples;
}

std::vector<Example> AllExamples() {
  std::vector<Example> all = ReadmeExamples();
  for (const char* page : {"bmsctl.h2m", "bms-sim.h2m", "bms-tools.h2m", "bms-agent.h2m"}) {
    std::vector<Example> more = ManualExamples(page);
    all.insert(all.end(), more.begin(), more.end());
  }
  return all;
}

bool IsDevice(const std::string& word) {
  return word.rfind("/dev/", 0) == 0 || word == "/tmp/bms" || word.rfind("COM", 0) == 0;
}

// bms-agent's "NAME=DEVICE" pack option.
bool IsPackOption(const std::string& word) {
  const size_t equals = word.find('=');
  return equals != std::string::npos && IsDevice(word.substr(equals + 1));
}

// The example's arguments with its device replaced and its files moved into
// `dir` (a firmware file gets the test firmware for an STM8).
std::vector<std::string> Arguments(const Example& example, const std::string& device, const fs::path& dir) {
  std::vector<std::string> args;
  for (size_t i = 1; i < example.words.size(); ++i) {
    const std::string& word = example.words[i];
    const std::string extension = fs::path(word).extension().string();
    if (IsDevice(word)) {
      args.push_back(device);
    } else if (IsPackOption(word)) {
      args.push_back(word.substr(0, word.find('=') + 1) + device);
    } else if (word.rfind("/etc/bms-agent/", 0) == 0) {
      args.push_back((kSource / "packaging" / fs::path(word).filename()).string());
    } else if (extension == ".hex") {
      fs::copy_file(fs::path(BMS_TEST_DATA_DIR) / "upgrade" / "stm8_app.ihx", dir / "firmware.hex",
                    fs::copy_options::overwrite_existing);
      args.push_back((dir / "firmware.hex").string());
    } else if (extension == ".fig" || extension == ".xls" || extension == ".bin") {
      args.push_back((dir / fs::path(word).filename()).string());
    } else {
      args.push_back(word);
    }
  }
  return args;
}

// The virtual BMS an example needs: the bootloader of the chip it flashes.
std::vector<std::string> SimFor(const std::vector<std::string>& args) {
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "flash") return {"--bootloader", "bb-sum"};
  return {};
}

// bms-sim's own options of an example, without the terminal it names (the
// test's simulator makes its own).
std::vector<std::string> SimOptions(const std::vector<std::string>& args) {
  std::vector<std::string> options;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--link" && i + 1 < args.size()) {
      ++i;
      continue;
    }
    options.push_back(args[i]);
  }
  return options;
}

}  // namespace

TEST(DocExamples, EveryExampleRuns) {
  const std::vector<Example> examples = AllExamples();
  // The README and each manual page have examples; a parser that finds none
  // would pass trivially.
  ASSERT_GE(examples.size(), 8u);
  const fs::path dir = ScratchDir("doc_examples");
  fs::create_directories(dir);
  for (const Example& example : examples) {
    SCOPED_TRACE(example.where);
    const std::string program = ProgramName(example.words[0]);
    if (program == "bms-sim") {
      SimProcess sim(SimOptions(Arguments(example, "", dir)));
      EXPECT_TRUE(sim.ok()) << sim.error();
      continue;
    }
    if (program == "bms-tools") {
#ifdef BMS_TOOLS_PATH
      // The window on the simulator, offscreen, until it has read the pack.
      SimProcess sim;
      ASSERT_TRUE(sim.ok()) << sim.error();
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
      std::vector<std::string> args = {"--config", (dir / "Comfig.ini").string()};
      const std::vector<std::string> shown = Arguments(example, sim.Port(), dir);
      args.insert(args.end(), shown.begin(), shown.end());
      const CommandResult r = RunProgram(BMS_TOOLS_PATH, args, 4000);
      EXPECT_EQ(r.exitCode, -1) << "the window should still be up: " << r.err;
      bool read = false;
      for (const std::string& line : sim.LogLines()) read = read || line.find("read 0x03") != std::string::npos;
      EXPECT_TRUE(read) << "the window did not poll the pack";
#endif
      continue;
    }
    if (program == "bms-agent") {
#ifdef BMS_AGENT_PATH
      // Its options and files as shown, checked the way the service checks
      // them before it starts (no broker needed).
      SimProcess sim;
      ASSERT_TRUE(sim.ok()) << sim.error();
      std::vector<std::string> args = Arguments(example, sim.Port(), dir);
      if (std::find(args.begin(), args.end(), "--check-config") == args.end()) args.push_back("--check-config");
      const CommandResult r = RunProgram(BMS_AGENT_PATH, args, 20000);
      EXPECT_EQ(r.exitCode, 0) << r.err;
#endif
      continue;
    }
    const std::vector<std::string> probe = Arguments(example, "", dir);
    SimProcess sim(SimFor(probe));
    ASSERT_TRUE(sim.ok()) << sim.error();
    const CommandResult r = RunBmsctl(Arguments(example, sim.Port(), dir));
    EXPECT_EQ(r.exitCode, 0) << r.err;
  }
  fs::remove_all(dir);
}
