#pragma once
// Runs a firmware download on a worker thread of its own, under the
// port-busy discipline: the port is claimed before the worker starts and
// released by the worker as its very last act.
#include <functional>
#include <memory>

#include "app/link_problem.h"
#include "link/byte_link.h"
#include "upgrade/download.h"

using LineFactory = std::function<std::unique_ptr<SerialLine>()>;

// When no worker is running and the port is free: claims the port, starts the
// download as the current worker and returns true.  The worker makes a
// closed line with `makeLine`, runs RunDownload on it, destroys it, calls
// `onDone` with the result and, after a failure, the line's last failure
// (on the worker thread) and then releases the port.
// Returns false, changing nothing, while the port or the worker slot is busy;
// a window calls it again on its next timer tick.
bool TryStartDownload(LineFactory makeLine, UpgradeJob job,
                      std::function<void(UpgradeResult, const LinkProblem&)> onDone);
