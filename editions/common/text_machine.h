// The machine that gives the texts of every instance of the library, and the machine's "About".
//
// A machine writes its texts into the plug-in's one `valueText`, shared by every machine of the
// library, so one text is made at a time. The turn is a spin lock, not a mutex: it is held only
// for the few machine calls of one text, and only by the formats' main threads (the audio thread
// never asks for texts), so a waiter spins a moment at most; and it is one atomic flag, with no
// object of the operating system to make or end in a library that a host loads and unloads.
//
// The text machine is made for the first instance and ended with the last (a machine's storage
// can be large: the echo's ring). Each text writes all of its values first, so it holds nothing
// of one instance for the next.
#pragma once

#include <cstddef>
#include <cstdint>

namespace yorl::edition {

// [main-thread] One more user of the text machine, made for the first; false when it cannot be
// had (then there is no use to leave).
bool UseTextMachine();
// [main-thread] The end of one use; the last ends the machine.
void LeaveTextMachine();

// [main-thread, with a use held] The machine's text for raw value `raw` of parameter `index`,
// as the machine shows it right after `values` (one per parameter, `raw` in place of
// values[index]) are applied at once, with `samplesPerTick` for texts in ticks; zero-terminated
// within `size`. False, and nothing written, when the machine has no text for it.
bool MachineText(int index, uint32_t raw, const uint32_t* values, int32_t samplesPerTick, char* text, size_t size);

// [thread-safe] The text that the machine's "About" command shows, or null when it has none. The
// first call runs the command on a machine of its own, while any other caller waits: a format's
// entry makes it when the library is initialised, never the audio thread; later calls only read.
const char* AboutText();

}  // namespace yorl::edition
