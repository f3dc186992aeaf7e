// The reports of inspect: in plain words and as JSON.
#pragma once

#include <string>

#include "InspectReport.h"

namespace joxpack {

std::string FormatText(const InspectReport& report);
std::string FormatJson(const InspectReport& report);

}  // namespace joxpack
