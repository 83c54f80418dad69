#pragma once

#include <string>

#include "loomwick/engine/session.h"

// What a front end tells the user about a finished run, in the same words in every front end.
namespace loomwick::engine {

// The line that ends a completed run, counting what is on disk: "3 files converted into 3 pages;
// index page: /home/me/site/index.html; 0 errors". A re-run that took pages as they were says
// so ("0 converted, 13 unchanged: 13 files into 13 pages"), pages replaced by a later file or by
// the index page are not counted, and warnings and "Error condition" lines are counted when
// there were any ("0 errors, 9 warnings").
[[nodiscard]] std::string runSummaryText(const RunReport& report);

}  // namespace loomwick::engine
