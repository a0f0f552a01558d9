#pragma once

#include <string>
#include <vector>

#include "jobs/options.h"

namespace fftest {

// The options of a job given on the command line as `args`, after checkOptions.
inline model::ConversionOptions checkedOptions(const std::vector<std::string>& args) {
    jobs::Parser parser;
    parser.parse(args);
    return jobs::checkOptions(parser.options());
}

}  // namespace fftest
