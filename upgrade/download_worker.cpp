#include "upgrade/download_worker.h"

#include "app/port_busy.h"

bool TryStartDownload(LineFactory makeLine, UpgradeJob job,
                      std::function<void(UpgradeResult, const LinkProblem&)> onDone) {
  if (CurrentWorkerRunning() || !IsPortFree()) return false;
  ClaimPort();
  StartCurrentWorker([makeLine = std::move(makeLine), job = std::move(job), onDone = std::move(onDone)] {
    UpgradeResult result = kUpgradeOpenFailed;
    LinkProblem problem;
    if (std::unique_ptr<SerialLine> made = makeLine ? makeLine() : nullptr) {
      FailureKeepingLine line(std::move(made));
      result = RunDownload(line, job);
      if (result != kUpgradeOk) problem = line.LastFailure();
    }
    if (onDone) onDone(result, problem);
    ReleasePort();
  });
  return true;
}
