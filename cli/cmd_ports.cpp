// bmsctl ports: the serial ports that can be opened right now.
#include <cstdio>
#include <string>

#include "base/problem_text.h"
#include "cli/args.h"
#include "cli/command.h"
#include "cli/pack_view.h"
#include "link/port_name.h"
#include "platform/serial_port.h"

namespace {

const char kUsage[] =
    "Usage: bmsctl ports\n"
    "\n"
    "Lists the serial ports that can be opened right now, one per line, in the\n"
    "form that --port takes.  Each port is opened and closed at once; a port\n"
    "that another program holds is not listed.\n"
    "\n"
    "Devices that exist but cannot be opened (held by another program, or no\n"
    "permission) are named on standard error with the cause and the fix.\n"
    "With --json the output is an object: \"ports\", the list of names, and\n"
    "\"unopenable\", a list of {\"port\", \"cause\", \"causeText\", \"systemText\",\n"
    "\"hint\"}.\n";

int RunPorts(CliContext& ctx) {
  ArgReader args(ctx.args, {});
  if (!args.Unknown({}).empty()) return UnknownOption(ctx, args.Unknown({}).front());
  if (!args.Positional().empty())
    return UsageError(ctx,
                      ctx.T("ports 不带参数，多了 '", "ports 不帶參數，多了 '", "ports takes no arguments, not '") +
                          args.Positional().front() + "'");

  const PortSurvey survey = SurveySerialPorts();
  if (ctx.json) {
    std::string text = "{\"ports\": [";
    for (size_t i = 0; i < survey.usable.size(); ++i)
      text += (i ? ", " : "") + JsonString(PortNameForDevice(survey.usable[i]));
    text += "], \"unopenable\": [";
    for (size_t i = 0; i < survey.unopenable.size(); ++i) {
      const UnopenablePort& port = survey.unopenable[i];
      text += std::string(i ? ", " : "") + "{\"port\": " + JsonString(PortNameForDevice(port.device)) + ", " +
              ProblemJsonMembers(ctx, {port.error}) + "}";
    }
    std::fprintf(ctx.out, "%s]}\n", text.c_str());
  } else {
    for (const std::string& port : survey.usable) std::fprintf(ctx.out, "%s\n", PortNameForDevice(port).c_str());
  }
  for (const UnopenablePort& port : survey.unopenable) {
    const LinkProblem problem{port.error};
    std::fprintf(ctx.err, "bmsctl: %s %s: %s\n  %s%s\n", ctx.T("无法打开", "無法打開", "cannot open"),
                 PortNameForDevice(port.device).c_str(), CauseText(ctx.lang, problem).c_str(),
                 ctx.T("处理：", "處理：", "what to do: "),
                 NextStepText(ctx.lang, problem, ctx.settings.baudRate, HintFor::kCommandLine).c_str());
  }
  if (survey.usable.empty() && survey.unopenable.empty()) {
    std::fprintf(ctx.err, "bmsctl: %s\n",
                 ctx.T("没有找到串口设备。请检查串口线是否已插好。", "沒有找到串口設備。請檢查串口線是否已插好。",
                       "No serial device found. Check that the adapter is plugged in."));
  }
  return kExitOk;
}

const bool registered = RegisterCommand({"ports", "list the serial ports that can be opened", kUsage, RunPorts});

}  // namespace
