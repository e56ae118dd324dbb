// A native plug-in runs in this process, so a machine that crashes, hangs or ends the process
// would take yorl-host with it, silently. `SuperviseFromHere` forks before the plug-in is
// loaded: the child goes on with the command and writes each call it makes on the plug-in to a
// shared board (host/call_board.h); the parent waits, and when the child ends inside a call, by a
// crash, or is found in one call for longer than the limit, it ends the child and prints one line
// that names the call and the signal or status, and exits with 1. Otherwise it exits as the child
// did. A signal that ends the command (Ctrl-C, SIGTERM) is passed on to the child.
//
// The cost is one fork, a poll of the board every 20 ms in the parent, and two atomic additions
// and a few stores around each call in the child.
#pragma once

#include <string>

namespace yorl::cli {

// Returns in the child; the parent never returns. `plugin` opens the line. `callSeconds` bounds
// each call; 0 for no limit.
void SuperviseFromHere(const std::string& plugin, double callSeconds);

// What a process that watched a child through its board saw, for `validate`'s probe of loading:
// empty when the child exited of its own accord outside any call, else the line's text (without
// the plug-in's path). `exitStatus` gets the child's status when it exited.
struct WatchedEnd {
  std::string failure;
  int exitStatus = 0;
};
// Forks; the child runs `work` with the board installed and exits with its result; the parent
// watches as above and says how it went. Flushes standard output first.
WatchedEnd RunWatched(double callSeconds, int (*work)(void*), void* context);

}  // namespace yorl::cli
