// Counts the calls that plug-in code makes through its import table while the probe is armed:
// every function it imports from another module, except the pure functions of the C runtime that
// any machine may call while processing (`Exempt`). A call that is counted is one a real-time
// thread must not make: a lock, a wait or a sleep, file or console I/O, a system call, storage.
//
// `AttachToModule` points each import slot of a loaded module at a small thunk of its own that
// counts the call and jumps on to the function: the import address table of a DLL on Windows, the
// global offset table of a shared object natively. It changes nothing else: arguments, results
// and the calling convention pass through untouched. Nothing here knows plug-in libraries:
// host/probes/calls.h routes a library's counting here or to the bridge that runs it.
#pragma once

#include <string>
#include <vector>

namespace yorl::probes::in_process::calls {

// The functions a machine may call while it processes: memcpy, memset, memmove, memcmp, memchr,
// strlen (and glibc's size-checked forms of the first three) and the math functions (in their
// float and double forms, and msvcrt's spellings); the heap functions, which the allocation probe
// counts (host/probes/in_process/allocation.h); and, natively, a sanitizer's instrumentation.
bool Exempt(const char* name);
// The exempt names, for the report and the manual.
const std::vector<const char*>& ExemptNames();

// Whether this build carries the probe.
bool Available();
// Routes the module's imports through the probe; `module` is its handle (dlopen's, or an HMODULE).
// False with a reason, which `name` opens, when it cannot. A module attached before is left as it is.
bool AttachToModule(void* module, const std::string& name, std::string* error);

struct Called {
  std::string name;  // as the import table names it ("Sleep (kernel32.dll)", "nanosleep")
  long count;
};
// Starts counting from zero.
void Arm();
// The functions called since Arm, in the order of the import tables, and stops counting.
std::vector<Called> Disarm();

}  // namespace yorl::probes::in_process::calls
