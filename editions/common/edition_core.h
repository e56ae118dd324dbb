// The shared core of the DAW editions (CLAP, VST3, and the editors to come): what one plug-in
// instance is, made from the machine's record (edition.h) and descriptor alone, over the machine
// driver that every edition uses (machine_driver.h). One header per concern:
//
//   ids.h            a parameter's id is its index; class ids are name-based UUIDs of the URI,
//                    made at configure time
//   parameters.h     a parameter's value in the format is its raw value (whole numbers, stepped,
//                    the declared range and default); VST3's normalized value maps onto the same steps
//   typed_text.h     typed text read back as the machine's text, a raw value or a number with its unit
//   text_machine.h   the machine's own text for any value, at the DAW's tempo with 4 ticks per beat,
//                    from one machine shared by the library's instances; the About text
//   instance.h       one machine per channel; the block is cut at every time that carries changes
//                    and the changes of one time reach the machines in one ApplyParameters, every
//                    other field at its noValue
//   state.h          the raw values by parameter symbol, as text; state_stream.h through a stream
//   bounded_text.h   a text into a format's fixed field, cut to fit
//
// Each function says who may call it, as CLAP's headers do: [main-thread], [audio-thread] (or the
// main thread while no block plays), [thread-safe] (any thread, at any time).
#pragma once

#include "editions/common/bounded_text.h"
#include "editions/common/edition.h"
#include "editions/common/ids.h"
#include "editions/common/instance.h"
#include "editions/common/machine_driver.h"
#include "editions/common/parameters.h"
#include "editions/common/state.h"
#include "editions/common/state_stream.h"
#include "editions/common/text_machine.h"
#include "editions/common/typed_text.h"
