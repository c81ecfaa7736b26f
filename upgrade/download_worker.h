#pragma once
// Runs a firmware download on a worker thread of its own, under the
// one claim on the line: taken before the worker starts, moved into it and
// released once the line is closed, before the result is reported.
#include <functional>
#include <memory>

#include "link/byte_link.h"
#include "link/link_problem.h"
#include "upgrade/download.h"

// When the line is free: claims it, starts the download as the current
// worker and returns true.  The worker makes a closed line with `makeLine`,
// runs RunDownload on it, destroys it, releases the claim and then calls
// `onDone` with the result and, after a failure, the line's last failure (on
// the worker thread).  Returns false, changing nothing, while the line is held;
// a window calls it again on its next timer tick.
bool TryStartDownload(LineFactory makeLine, UpgradeJob job,
                      std::function<void(UpgradeResult, const LinkProblem&)> onDone);
