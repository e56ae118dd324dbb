#include "host/probes/in_process/calls.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace yorl::probes::in_process::calls {
namespace {

const std::vector<const char*> exemptNames = {
    "memcpy", "memmove", "memset", "memcmp", "memchr", "strlen",
    // the same, checked against the object's size (_FORTIFY_SOURCE)
    "__memcpy_chk", "__memmove_chk", "__memset_chk",
    // math.h, double and float
    "sin", "cos", "tan", "asin", "acos", "atan", "atan2", "sinh", "cosh", "tanh", "asinh", "acosh", "atanh",
    "exp", "exp2", "expm1", "log", "log2", "log10", "log1p", "pow", "sqrt", "cbrt", "hypot", "floor", "ceil",
    "trunc", "round", "lround", "llround", "rint", "lrint", "llrint", "nearbyint", "fmod", "remainder", "fabs",
    "fmin", "fmax", "copysign", "frexp", "ldexp", "modf", "sincos",
    "sinf", "cosf", "tanf", "asinf", "acosf", "atanf", "atan2f", "sinhf", "coshf", "tanhf", "asinhf", "acoshf",
    "atanhf", "expf", "exp2f", "expm1f", "logf", "log2f", "log10f", "log1pf", "powf", "sqrtf", "cbrtf", "hypotf",
    "floorf", "ceilf", "truncf", "roundf", "lroundf", "llroundf", "rintf", "lrintf", "llrintf", "nearbyintf",
    "fmodf", "remainderf", "fabsf", "fminf", "fmaxf", "copysignf", "frexpf", "ldexpf", "modff", "sincosf",
    // msvcrt's spellings
    "_hypot", "_copysign", "_finite", "_isnan", "_CIpow", "_CIsin", "_CIcos", "_CIexp", "_CIlog", "_CIsqrt",
    "_CIfmod", "_CIatan2", "_ftol",
};

// The heap, which the allocation probe counts on its own, and, natively, the runtime of a
// sanitizer, which an instrumented machine calls on every access.
const char* const heapNames[] = {"malloc", "calloc", "realloc", "free", "_aligned_malloc", "_aligned_free",
                                 "aligned_alloc", "posix_memalign"};
const char* const exemptPrefixes[] = {"_Znw", "_Zna", "_Zdl", "_Zda",  // operator new and delete
                                      "__asan_", "__ubsan_", "__sanitizer_", "__tsan_", "__msan_"};

// One thunk per import slot: count the call, jump to the function.
struct Slot {
  std::string name;
  int counter;
};
std::vector<Slot> slots;
std::vector<void*> attached;
constexpr int maximumSlots = 4096;

// The region of counters, targets and thunks (one page of code per 256 thunks).
struct Region {
  std::atomic<long> counters[maximumSlots];
  void* targets[maximumSlots];
  unsigned char code[maximumSlots * 16];
};
Region* region = nullptr;

bool MakeRegion(std::string* error) {
  if (region != nullptr) return true;
#if defined(_WIN32)
  void* memory = VirtualAlloc(nullptr, sizeof(Region), MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE);
  if (memory == nullptr) {
#else
  void* memory = mmap(nullptr, sizeof(Region), PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
#endif
    *error = "no memory for the call probe's thunks";
    return false;
  }
  region = new (memory) Region();
  return true;
}

// Writes the thunk for `index`, which goes on to `target`; gives its address.
void* MakeThunk(int index, void* target) {
  region->targets[index] = target;
  unsigned char* code = region->code + index * 16;
  auto* counter = reinterpret_cast<unsigned char*>(&region->counters[index]);
  auto* where = reinterpret_cast<unsigned char*>(&region->targets[index]);
#if defined(_WIN32) && !defined(_WIN64)
  // lock inc dword [counter]; jmp dword [target]
  code[0] = 0xf0, code[1] = 0xff, code[2] = 0x05;
  auto address = reinterpret_cast<uint32_t>(counter);
  std::memcpy(code + 3, &address, 4);
  code[7] = 0xff, code[8] = 0x25;
  address = reinterpret_cast<uint32_t>(where);
  std::memcpy(code + 9, &address, 4);
#else
  // x86-64, Windows or Linux: lock inc qword [rip + counter]; jmp qword [rip + target]
  code[0] = 0xf0, code[1] = 0x48, code[2] = 0xff, code[3] = 0x05;
  auto displacement = static_cast<int32_t>(counter - (code + 8));
  std::memcpy(code + 4, &displacement, 4);
  code[8] = 0xff, code[9] = 0x25;
  displacement = static_cast<int32_t>(where - (code + 14));
  std::memcpy(code + 10, &displacement, 4);
#endif
  return code;
}

bool InRegion(const void* address) {
  auto* p = static_cast<const unsigned char*>(address);
  auto* start = reinterpret_cast<const unsigned char*>(region);
  return region != nullptr && p >= start && p < start + sizeof(Region);
}

// Points `slot` at a thunk that counts calls of `name`; false when the slots are used up.
bool Reroute(void** slot, const std::string& name) {
  if (*slot == nullptr || InRegion(*slot)) return true;
  if (static_cast<int>(slots.size()) >= maximumSlots) return false;
  int index = static_cast<int>(slots.size());
  slots.push_back({name, index});
  void* thunk = MakeThunk(index, *slot);
#if defined(_WIN32)
  DWORD protection = 0;
  VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection);
  *slot = thunk;
  VirtualProtect(slot, sizeof *slot, protection, &protection);
#else
  long page = sysconf(_SC_PAGESIZE);
  auto start = reinterpret_cast<uintptr_t>(slot) & ~static_cast<uintptr_t>(page - 1);
  mprotect(reinterpret_cast<void*>(start), static_cast<std::size_t>(page), PROT_READ | PROT_WRITE);
  *slot = thunk;
#endif
  return true;
}

}  // namespace

bool Exempt(const char* name) {
  for (const char* exempt : exemptNames) {
    if (std::strcmp(name, exempt) == 0) return true;
  }
  for (const char* heap : heapNames) {
    if (std::strcmp(name, heap) == 0) return true;
  }
  for (const char* prefix : exemptPrefixes) {
    if (std::strncmp(name, prefix, std::strlen(prefix)) == 0) return true;
  }
  return false;
}

const std::vector<const char*>& ExemptNames() { return exemptNames; }

#if defined(_WIN32)

bool Available() { return true; }

bool AttachToModule(void* module, const std::string& name, std::string* error) {
  if (std::find(attached.begin(), attached.end(), module) != attached.end()) return true;
  if (!MakeRegion(error)) return false;
  auto* base = static_cast<uint8_t*>(module);
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (auto* entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       imports.VirtualAddress != 0 && entry->Name != 0; ++entry) {
    std::string library = reinterpret_cast<const char*>(base + entry->Name);
    std::transform(library.begin(), library.end(), library.begin(),
                   [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    DWORD namesOffset = entry->OriginalFirstThunk != 0 ? entry->OriginalFirstThunk : entry->FirstThunk;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + namesOffset);
    auto* slot = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slot) {
      std::string function;
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) {
        function = "ordinal " + std::to_string(IMAGE_ORDINAL(names->u1.Ordinal));
      } else {
        function = reinterpret_cast<const char*>(reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData)->Name);
        if (Exempt(function.c_str())) continue;
      }
      if (!Reroute(reinterpret_cast<void**>(&slot->u1.Function), function + " (" + library + ")")) {
        *error = name + " imports more functions than the call probe follows";
        return false;
      }
    }
  }
  attached.push_back(module);
  return true;
}

#elif defined(__x86_64__) && defined(__linux__)

bool Available() { return true; }

bool AttachToModule(void* module, const std::string& name, std::string* error) {
  if (std::find(attached.begin(), attached.end(), module) != attached.end()) return true;
  link_map* map = nullptr;
  if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
    *error = name + ": its dynamic section cannot be read";
    return false;
  }
  if (!MakeRegion(error)) return false;
  const auto base = static_cast<uintptr_t>(map->l_addr);
  // The loader has made most of these addresses absolute; an offset is made one here.
  auto address = [&](ElfW(Addr) value) { return value < base ? value + base : value; };
  const ElfW(Sym)* symbols = nullptr;
  const char* strings = nullptr;
  const ElfW(Rela)* lists[2] = {nullptr, nullptr};
  std::size_t sizes[2] = {0, 0};
  for (const ElfW(Dyn)* d = map->l_ld; d->d_tag != DT_NULL; ++d) {
    switch (d->d_tag) {
      case DT_SYMTAB: symbols = reinterpret_cast<const ElfW(Sym)*>(address(d->d_un.d_ptr)); break;
      case DT_STRTAB: strings = reinterpret_cast<const char*>(address(d->d_un.d_ptr)); break;
      case DT_JMPREL: lists[0] = reinterpret_cast<const ElfW(Rela)*>(address(d->d_un.d_ptr)); break;
      case DT_PLTRELSZ: sizes[0] = d->d_un.d_val; break;
      case DT_RELA: lists[1] = reinterpret_cast<const ElfW(Rela)*>(address(d->d_un.d_ptr)); break;
      case DT_RELASZ: sizes[1] = d->d_un.d_val; break;
      default: break;
    }
  }
  if (symbols == nullptr || strings == nullptr) {
    *error = name + " has no symbol table";
    return false;
  }
  for (int list = 0; list < 2; ++list) {
    if (lists[list] == nullptr) continue;
    for (std::size_t i = 0; i < sizes[list] / sizeof(ElfW(Rela)); ++i) {
      const ElfW(Rela)& r = lists[list][i];
      auto type = ELF64_R_TYPE(r.r_info);
      if (type != R_X86_64_JUMP_SLOT && type != R_X86_64_GLOB_DAT) continue;
      const ElfW(Sym)& symbol = symbols[ELF64_R_SYM(r.r_info)];
      int kind = ELF64_ST_TYPE(symbol.st_info);
      if (symbol.st_shndx != SHN_UNDEF || (kind != STT_FUNC && !(kind == STT_NOTYPE && type == R_X86_64_JUMP_SLOT))) {
        continue;
      }
      const char* function = strings + symbol.st_name;
      if (Exempt(function)) continue;
      if (!Reroute(reinterpret_cast<void**>(base + r.r_offset), function)) {
        *error = name + " imports more functions than the call probe follows";
        return false;
      }
    }
  }
  attached.push_back(module);
  return true;
}

#else

bool Available() { return false; }
bool AttachToModule(void*, const std::string& name, std::string* error) {
  *error = name + ": this build has no call probe";
  return false;
}

#endif

void Arm() {
  if (region == nullptr) return;
  for (const Slot& slot : slots) region->counters[slot.counter].store(0, std::memory_order_relaxed);
}

std::vector<Called> Disarm() {
  std::vector<Called> called;
  if (region == nullptr) return called;
  for (const Slot& slot : slots) {
    long count = region->counters[slot.counter].load(std::memory_order_relaxed);
    if (count != 0) called.push_back({slot.name, count});
  }
  return called;
}

}  // namespace yorl::probes::in_process::calls
