#include "upgrade/download_worker.h"

#include "base/port_claim.h"

bool TryStartDownload(LineFactory makeLine, UpgradeJob job,
                      std::function<void(UpgradeResult, const LinkProblem&)> onDone) {
  PortClaim claim = PortClaim::TryTake();
  if (!claim) return false;
  StartCurrentWorker(std::move(claim), [makeLine = std::move(makeLine), job = std::move(job),
                                        onDone = std::move(onDone)](PortClaim& held) {
    UpgradeResult result = kUpgradeOpenFailed;
    LinkProblem problem;
    if (std::unique_ptr<SerialLine> made = makeLine ? makeLine() : nullptr) {
      FailureKeepingLine line(std::move(made));
      result = RunDownload(line, job);
      if (result != kUpgradeOk) problem = line.LastFailure();
    }
    // The line is closed: free it before the window hears of the result, so
    // that a retry right after a failure finds the line free.
    held.Release();
    if (onDone) onDone(result, problem);
  });
  return true;
}
