#include "upgrade/download_worker.h"

#include "app/port_busy.h"

bool TryStartDownload(LineFactory makeLine, UpgradeJob job, std::function<void(UpgradeResult)> onDone) {
  if (CurrentWorkerRunning() || !IsPortFree()) return false;
  ClaimPort();
  StartCurrentWorker([makeLine = std::move(makeLine), job = std::move(job), onDone = std::move(onDone)] {
    UpgradeResult result = kUpgradeOpenFailed;
    if (std::unique_ptr<SerialLine> line = makeLine ? makeLine() : nullptr) result = RunDownload(*line, job);
    if (onDone) onDone(result);
    ReleasePort();
  });
  return true;
}
