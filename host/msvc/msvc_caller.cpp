// Compiled for the MSVC C++ ABI only; see msvc_caller.h. No C runtime headers are used.
#include "host/msvc/msvc_caller.h"
#include "host/wire/host_hooks.h"

extern "C" int _fltused = 0;  // MSVC's marker for floating-point code; no CRT here provides it

namespace host_view {

// The machine as an MSVC host declares it: a virtual destructor and 18 further operations.
class Machine {
 public:
  virtual ~Machine();
  virtual void Initialize(unsigned hostValue);
  virtual void ApplyParameters();
  virtual bool ProcessBlock(float* samples, int count, int mode);
  virtual bool HostHookA(unsigned, unsigned, unsigned, unsigned);
  virtual void HostHookB();
  virtual void HostHookC(unsigned);
  virtual void HostHookD();
  virtual void RunCommand(int commandIndex);
  virtual void HostHookE(unsigned);
  virtual void HostHookF(unsigned);
  virtual bool HostHookG(unsigned);
  virtual void HostHookH(unsigned, unsigned, unsigned);
  virtual void HostHookI(unsigned);
  virtual const char* ParameterText(int parameterIndex, int value);
  virtual unsigned HostHookJ();
  virtual bool HostHookK(unsigned, unsigned, unsigned);
  virtual void HostHookL();
  virtual int HostHookM(unsigned);

  void* values;
  void* hostPointerA;
  void* hostPointerB;
  void* timing;
  void* services;
};

// The host's services as an MSVC class; the machines call only the third operation.
class HostServices {
 public:
  HostServices() : shown(0) { last[0] = 0; }
  virtual void HostOperationA() {}
  virtual void HostOperationB() {}
  virtual void ShowMessage(const char* text) {
    int i = 0;
    for (; text[i] != 0 && i < (int)sizeof last - 1; ++i) last[i] = text[i];
    last[i] = 0;
    ++shown;
  }
  char last[256];
  int shown;
};

}  // namespace host_view

namespace {

using host_view::HostServices;
using host_view::Machine;


volatile unsigned allocaSize = 4;  // read at run time, so the frame has a variable size

Machine* AsMachine(void* machine) { return static_cast<Machine*>(machine); }

}  // namespace

// Measures the stack around one call expression. The alloca makes the compiler address locals
// from EBP and restore ESP from it on return, so even an unbalanced callee is measured safely.
#define CHECKED_CALL(call)                                         \
  unsigned before, after;                                          \
  volatile char* frame = (char*)__builtin_alloca(allocaSize);      \
  frame[0] = 0;                                                    \
  __asm__ volatile("movl %%esp, %0" : "=r"(before)::"memory");     \
  call;                                                            \
  __asm__ volatile("movl %%esp, %0" : "=r"(after)::"memory");      \
  *stackDelta = (int)(after - before)

extern "C" {

void MsvcInitialize(void* m, unsigned hostValue, int* stackDelta) { CHECKED_CALL(AsMachine(m)->Initialize(hostValue)); }
void MsvcApplyParameters(void* m, int* stackDelta) { CHECKED_CALL(AsMachine(m)->ApplyParameters()); }
int MsvcProcessBlock(void* m, float* samples, int count, int mode, int* stackDelta) {
  bool result;
  CHECKED_CALL(result = AsMachine(m)->ProcessBlock(samples, count, mode));
  return result ? 1 : 0;
}
const char* MsvcParameterText(void* m, int parameterIndex, int value, int* stackDelta) {
  const char* result;
  CHECKED_CALL(result = AsMachine(m)->ParameterText(parameterIndex, value));
  return result;
}
void MsvcRunCommand(void* m, int commandIndex, int* stackDelta) { CHECKED_CALL(AsMachine(m)->RunCommand(commandIndex)); }
void MsvcDelete(void* m, int* stackDelta) { CHECKED_CALL(delete AsMachine(m)); }

unsigned MsvcCallHostHook(void* m, int entry, const unsigned* a, int* stackDelta) {
  Machine* machine = AsMachine(m);
  unsigned result = 0;
  switch (entry) {
#define YORL_MSVC_HOOK_CASE(letter, entry, count, kind)                                                       \
  case entry: {                                                                                               \
    CHECKED_CALL(result = YORL_HOOK_RESULT(kind, machine->HostHook##letter(YORL_HOOK_ARGUMENTS(count, a)))); \
    break;                                                                                                    \
  }
    YORL_HOST_HOOKS(YORL_MSVC_HOOK_CASE)
#undef YORL_MSVC_HOOK_CASE
    default:
      *stackDelta = 0;
  }
  return result;
}

int MsvcRunCommandWithServices(void* m, int commandIndex, char* message, int messageSize, int* stackDelta) {
  HostServices services;
  Machine* machine = AsMachine(m);
  void* previous = machine->services;
  machine->services = &services;
  CHECKED_CALL(machine->RunCommand(commandIndex));
  machine->services = previous;
  int i = 0;
  for (; services.last[i] != 0 && i < messageSize - 1; ++i) message[i] = services.last[i];
  if (messageSize > 0) message[i] = 0;
  return services.shown;
}

}  // extern "C"

namespace {

// Takes one argument but leaves it on the stack for the caller, as a cdecl function does.
void __cdecl CallerPops(void*, unsigned) {}

}  // namespace

// A one-slot table whose entry is called as a thiscall virtual function with one argument.
namespace host_view {
class OneSlot {
 public:
  virtual void Call(unsigned);
};
}  // namespace host_view

namespace {
using host_view::OneSlot;
struct FakeObject {
  const void* table;
};
const void* const fakeTable[1] = {(const void*)&CallerPops};

}  // namespace

extern "C" int MsvcImbalancedCallDelta(void) {
  FakeObject object = {fakeTable};
  int delta = 0;
  int* stackDelta = &delta;
  CHECKED_CALL(reinterpret_cast<OneSlot*>(&object)->Call(7));
  return delta;
}
