// One function per check, each beside the others of its kind; checks.cpp lists them in the
// report's order.
#pragma once

#include "yorl-host/validation/checks.h"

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

// allocation_checks.cpp: storage taken, and functions called, where a machine must do neither.
void CheckAllocations(const Context& context, Report& report);
// Functions a machine must not call while processing: locks, waits, sleeps, I/O, system calls.
void CheckRealTimeCalls(const Context& context, Report& report);

// tail_checks.cpp: long silence after the input, and the floating-point state on the way.
void CheckSubnormals(const Context& context, Report& report);
void CheckTails(const Context& context, Report& report);

// settings_checks.cpp: the same values, however they are applied.
void CheckSettings(const Context& context, Report& report);

}  // namespace yorl::validation
