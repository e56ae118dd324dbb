// The window-system half of a test host of an editor: a parent window for the editor to embed in,
// the user's hand (XTest on X11; on Windows the window messages a user's input makes, posted to the
// editor's window) and the window's pixels. Shared by the editor's own driver and the format test
// hosts, so that one script's checks drive every one of them through one line protocol:
//
//   shot FILE                          the window's pixels, once settled, as a binary PPM
//   drag X Y DX DY [shift] | click X Y | dclick X Y | wheel X Y NOTCHES [shift]
//   type TEXT | key NAME [shift]       what a user does, at window pixels (keys: Return, Escape,
//                                      Up, Down, Left, Right, Tab)
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace yorl::test::hand {

// Whether there is a window system: on X11 the server of $DISPLAY, opened here.
bool Start();
void End();
void SleepMs(int ms);
// On X11 the server has taken every request; on Windows this thread's messages are dispatched, as a
// host's loop dispatches them.
void Sync();

// One parent window at a time, at the screen's top left, shown.
uintptr_t MakeParent(int width, int height);
void DestroyParent();

// The parent's pixels (0x00RRGGBB), row by row.
bool Grab(int width, int height, std::vector<uint32_t>& pixels);
// The processor time this process has taken.
double CpuMs();

// Runs one of the commands above (`command` read from `in` already) against the window of
// `width` x `height`, calling `settle(context)` wherever the host's editor must come to rest
// (its idle ticks until it draws nothing more). Returns the command's answer, or "" when it is
// none of these commands.
using Settle = void (*)(void* context);
std::string Run(const std::string& command, std::istringstream& in, int width, int height, Settle settle,
                void* context);

}  // namespace yorl::test::hand
