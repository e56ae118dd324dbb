/*
 * Puts a gate in front of malloc, calloc and realloc that can count each request and turn it down,
 * and a tally in front of free. On Windows the gate takes effect only in modules whose import
 * slots AttachToModule has rewritten; in the native build the definitions at the end replace the
 * process's own functions. Arm resets the shared counters and opens the counting, and Disarm
 * closes it and hands the totals back. Outside that span, or inside a HostAllocationScope,
 * requests pass through uncounted.
 */
#include "host/probes/in_process/allocation.h"

#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace yorl::probes::in_process::allocation {
namespace {

bool armed = false;
long counted = 0;
long released = 0;
long refuseFrom = -1;

// True when this allocation may go ahead.
[[maybe_unused]] bool Admit() {
  if (!armed || HostAllocationScope::Active()) return true;
  // Refused requests take an index too. With refuseFrom 2, indices 0 and 1 go ahead, 2 and all
  // later ones fail, and five requests still count as 5.
  long index = counted++;
  return refuseFrom < 0 || index < refuseFrom;
}

[[maybe_unused]] void NoteRelease(void* block) {
  if (armed && block != nullptr && !HostAllocationScope::Active()) ++released;
}

}  // namespace

void Arm(long refuse) {
  counted = 0;
  released = 0;
  refuseFrom = refuse;
  // Set last, so that counting starts from the cleared totals and the new limit.
  armed = true;
}

Counts Disarm() {
  armed = false;
  return {counted, released};
}

#if defined(_WIN32)

namespace {

void* ProbeMalloc(size_t size) { return Admit() ? std::malloc(size) : nullptr; }
void* ProbeCalloc(size_t count, size_t size) { return Admit() ? std::calloc(count, size) : nullptr; }
// A refusal returns null without touching the block, which the caller still owns, as with a failed
// realloc. A realloc adds to the allocations but never to the releases.
void* ProbeRealloc(void* block, size_t size) { return Admit() ? std::realloc(block, size) : nullptr; }
void ProbeFree(void* block) {
  NoteRelease(block);
  std::free(block);
}

void* Replacement(const char* name) {
  if (std::strcmp(name, "malloc") == 0) return reinterpret_cast<void*>(&ProbeMalloc);
  if (std::strcmp(name, "calloc") == 0) return reinterpret_cast<void*>(&ProbeCalloc);
  if (std::strcmp(name, "realloc") == 0) return reinterpret_cast<void*>(&ProbeRealloc);
  if (std::strcmp(name, "free") == 0) return reinterpret_cast<void*>(&ProbeFree);
  return nullptr;
}

}  // namespace

bool Available() { return true; }

bool AttachToModule(void* module, const std::string& name, std::string* error) {
  auto* base = static_cast<uint8_t*>(module);
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  int patched = 0;
  for (auto* entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       imports.VirtualAddress != 0 && entry->Name != 0; ++entry) {
    if (_stricmp(reinterpret_cast<const char*>(base + entry->Name), "msvcrt.dll") != 0) continue;
    // The loader overwrites FirstThunk with addresses, so names are read from OriginalFirstThunk
    // where the module has one.
    DWORD namesOffset = entry->OriginalFirstThunk != 0 ? entry->OriginalFirstThunk : entry->FirstThunk;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + namesOffset);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      // An import by ordinal carries no name to compare.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      void* replacement = Replacement(reinterpret_cast<const char*>(byName->Name));
      if (replacement == nullptr) continue;
      DWORD protection = 0;
      // The import table may be mapped read-only, so the slot is made writable for the store and
      // its former protection is put back afterwards.
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &protection);
      slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
      ++patched;
    }
  }
  if (patched == 0) {
    *error = name + " imports no heap function from msvcrt.dll";
    return false;
  }
  return true;
}

#elif defined(YORL_NO_ALLOCATION_PROBE)

bool Available() { return false; }

#else

bool Available() { return true; }

#endif

}  // namespace yorl::probes::in_process::allocation

#if !defined(_WIN32) && !defined(YORL_NO_ALLOCATION_PROBE)
// The process's malloc family, forwarded to glibc's own after the probe's admission.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);

// Forwarding to the __libc_ names keeps these definitions from calling themselves.
void* malloc(size_t size) { return yorl::probes::in_process::allocation::Admit() ? __libc_malloc(size) : nullptr; }
void* calloc(size_t count, size_t size) {
  return yorl::probes::in_process::allocation::Admit() ? __libc_calloc(count, size) : nullptr;
}
void* realloc(void* block, size_t size) {
  return yorl::probes::in_process::allocation::Admit() ? __libc_realloc(block, size) : nullptr;
}
void free(void* block) {
  yorl::probes::in_process::allocation::NoteRelease(block);
  __libc_free(block);
}
}
#endif
