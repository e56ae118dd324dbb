// A caller of the machines compiled with the MSVC C++ ABI (clang-16, i686-pc-windows-msvc), used
// by the bridge (yorl-bridge.exe) and by the conformance tests.
//
// Each function makes one call the way an MSVC host makes it: through the machine's operation
// table as a virtual member function. `stackDelta` receives ESP after the call minus ESP before
// it: 0 when the callee removed exactly its own arguments. Plain C types only, so that the
// mingw side can call in without sharing any C++ ABI.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void MsvcInitialize(void* machine, unsigned hostValue, int* stackDelta);
void MsvcApplyParameters(void* machine, int* stackDelta);
int MsvcProcessBlock(void* machine, float* samples, int count, int mode, int* stackDelta);
void MsvcRunCommand(void* machine, int commandIndex, int* stackDelta);
const char* MsvcParameterText(void* machine, int parameterIndex, int value, int* stackDelta);
// `delete machine` through its virtual destructor.
void MsvcDelete(void* machine, int* stackDelta);

// One of the host hooks (wire/host_hooks.h), by its entry in the table, with the arguments it takes
// from `arguments` (up to four). A boolean result is 0 or 1; entries without a result give 0. An
// entry that is no host hook is not called and gives 0, with `stackDelta` set to 0.
unsigned MsvcCallHostHook(void* machine, int entry, const unsigned* arguments, int* stackDelta);

// Runs RunCommand with an MSVC-compiled HostServices in the machine's `services` (restored
// afterwards). Copies the last text shown into `message` and returns how many were shown.
int MsvcRunCommandWithServices(void* machine, int commandIndex, char* message, int messageSize,
                               int* stackDelta);

// The checker's own proof: a thiscall slot that is really a caller-pops function taking one
// argument leaves the stack unbalanced, and this returns that (nonzero) delta.
int MsvcImbalancedCallDelta(void);

#ifdef __cplusplus
}
#endif
