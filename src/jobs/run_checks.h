#pragma once

#include "model/conversion_options.h"

namespace jobs {

// Refuses, before any work, a command line that cannot mean what it says: an unknown
// profile, an output that is an existing folder named like the book's own file, or a
// receipt that would replace a source, land inside a folder source, or replace a book
// that the run writes. `raw` is the parsed record, before checkOptions. Throws
// UsageError with a finished sentence.
void checkRun(const model::ConversionOptions& raw);

}  // namespace jobs
