// One function per check, each beside the others of its kind; checks.cpp lists them in the
// report's order.
#pragma once

#include "validation/checks.h"

namespace yorl::validation {

// descriptor_checks.cpp: what the plug-in declares, how a machine is made and unmade, its defaults.
void CheckDescriptor(const Context& context, Report& report);
void CheckLifecycle(const Context& context, Report& report);
void CheckDefaultOperations(const Context& context, Report& report);
void CheckParameterTexts(const Context& context, Report& report);

// processing_checks.cpp: what a machine does with values and blocks.
void CheckNoChangeRule(const Context& context, Report& report);
void CheckModes(const Context& context, Report& report);
void CheckBlockSizes(const Context& context, Report& report);
void CheckRandomSequences(const Context& context, Report& report);

// allocation_checks.cpp: storage taken where a machine must take none.
void CheckAllocations(const Context& context, Report& report);

}  // namespace yorl::validation
