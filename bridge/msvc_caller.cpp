// Compiled for the MSVC C++ ABI only; see msvc_caller.h. No C runtime headers are used.
#include "msvc_caller.h"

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
int MsvcHostHookA(void* m, int* stackDelta) {
  bool result;
  CHECKED_CALL(result = AsMachine(m)->HostHookA(1, 2, 3, 4));
  return result ? 1 : 0;
}
void MsvcHostHookB(void* m, int* stackDelta) { CHECKED_CALL(AsMachine(m)->HostHookB()); }
void MsvcHostHookC(void* m, int* stackDelta) { CHECKED_CALL(AsMachine(m)->HostHookC(1)); }
void MsvcHostHookD(void* m, int* stackDelta) { CHECKED_CALL(AsMachine(m)->HostHookD()); }
void MsvcRunCommand(void* m, int commandIndex, int* stackDelta) { CHECKED_CALL(AsMachine(m)->RunCommand(commandIndex)); }
void MsvcHostHookE(void* m, int* stackDelta) { CHECKED_CALL(AsMachine(m)->HostHookE(1)); }
void MsvcHostHookF(void* m, int* stackDelta) { CHECKED_CALL(AsMachine(m)->HostHookF(1)); }
int MsvcHostHookG(void* m, int* stackDelta) {
  bool result;
  CHECKED_CALL(result = AsMachine(m)->HostHookG(1));
  return result ? 1 : 0;
}
void MsvcHostHookH(void* m, int* stackDelta) { CHECKED_CALL(AsMachine(m)->HostHookH(1, 2, 3)); }
void MsvcHostHookI(void* m, int* stackDelta) { CHECKED_CALL(AsMachine(m)->HostHookI(1)); }
const char* MsvcParameterText(void* m, int parameterIndex, int value, int* stackDelta) {
  const char* result;
  CHECKED_CALL(result = AsMachine(m)->ParameterText(parameterIndex, value));
  return result;
}
unsigned MsvcHostHookJ(void* m, int* stackDelta) {
  unsigned result;
  CHECKED_CALL(result = AsMachine(m)->HostHookJ());
  return result;
}
int MsvcHostHookK(void* m, int* stackDelta) {
  bool result;
  CHECKED_CALL(result = AsMachine(m)->HostHookK(1, 2, 3));
  return result ? 1 : 0;
}
void MsvcHostHookL(void* m, int* stackDelta) { CHECKED_CALL(AsMachine(m)->HostHookL()); }
int MsvcHostHookM(void* m, int* stackDelta) {
  int result;
  CHECKED_CALL(result = AsMachine(m)->HostHookM(1));
  return result;
}
void MsvcDelete(void* m, int* stackDelta) { CHECKED_CALL(delete AsMachine(m)); }

unsigned MsvcCallHostHook(void* m, int entry, const unsigned* a, int* stackDelta) {
  Machine* machine = AsMachine(m);
  unsigned result = 0;
  switch (entry) {
    case 4: {
      CHECKED_CALL(result = machine->HostHookA(a[0], a[1], a[2], a[3]) ? 1 : 0);
      break;
    }
    case 5: {
      CHECKED_CALL(machine->HostHookB());
      break;
    }
    case 6: {
      CHECKED_CALL(machine->HostHookC(a[0]));
      break;
    }
    case 7: {
      CHECKED_CALL(machine->HostHookD());
      break;
    }
    case 9: {
      CHECKED_CALL(machine->HostHookE(a[0]));
      break;
    }
    case 10: {
      CHECKED_CALL(machine->HostHookF(a[0]));
      break;
    }
    case 11: {
      CHECKED_CALL(result = machine->HostHookG(a[0]) ? 1 : 0);
      break;
    }
    case 12: {
      CHECKED_CALL(machine->HostHookH(a[0], a[1], a[2]));
      break;
    }
    case 13: {
      CHECKED_CALL(machine->HostHookI(a[0]));
      break;
    }
    case 15: {
      CHECKED_CALL(result = machine->HostHookJ());
      break;
    }
    case 16: {
      CHECKED_CALL(result = machine->HostHookK(a[0], a[1], a[2]) ? 1 : 0);
      break;
    }
    case 17: {
      CHECKED_CALL(machine->HostHookL());
      break;
    }
    case 18: {
      CHECKED_CALL(result = (unsigned)machine->HostHookM(a[0]));
      break;
    }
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
