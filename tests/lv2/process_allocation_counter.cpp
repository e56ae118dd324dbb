// Preloaded into a JACK client (LD_PRELOAD): counts the allocations made inside the client's process
// callback, where an LV2 host calls the plug-in's run, and writes the count to the file named by
// YORL_ALLOCATION_REPORT when the client exits, as one line appended to it: "pid P cycles N
// allocations M queries Q elsewhere E", where E counts the allocations outside the callback (a
// client makes many as it starts: E shows that the count is live) and Q those inside it made by the
// host's own queries of the plug-in's description through lilv and sord (jalv asks whether each
// control output reports latency, every cycle), which no plug-in makes.
//
// It takes the place of jack_set_process_callback, to run the client's callback between two marks,
// and of the malloc family, to count the calls made between them; the blocks themselves come from
// glibc's own allocator, so free needs no replacing.
#include <dlfcn.h>
#include <execinfo.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {

using ProcessCallback = int (*)(uint32_t frames, void* argument);
using SetProcessCallback = int (*)(void* client, ProcessCallback callback, void* argument);

ProcessCallback clientCallback = nullptr;
std::atomic<long> cycles{0};
std::atomic<long> allocations{0};
std::atomic<long> queries{0};
std::atomic<long> elsewhere{0};
// Initial-exec, so that reading it never allocates.
__attribute__((tls_model("initial-exec"))) thread_local bool inProcess = false;

// Whether a caller on this thread's stack is in lilv or sord.
bool ByHostQuery() {
  void* frames[24];
  const int count = backtrace(frames, 24);
  for (int i = 1; i < count; ++i) {
    Dl_info info;
    if (dladdr(frames[i], &info) != 0 && info.dli_fname != nullptr &&
        (std::strstr(info.dli_fname, "/liblilv-") != nullptr || std::strstr(info.dli_fname, "/libsord-") != nullptr)) {
      return true;
    }
  }
  return false;
}

void Count() {
  if (!inProcess) {
    elsewhere.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  inProcess = false;  // backtrace and dladdr may allocate in turn: those are not the callback's
  (ByHostQuery() ? queries : allocations).fetch_add(1, std::memory_order_relaxed);
  inProcess = true;
}

// backtrace loads its unwinder on its first call: before any callback.
__attribute__((constructor)) void LoadUnwinder() {
  void* frame[1];
  backtrace(frame, 1);
}

int CountedProcess(uint32_t frames, void* argument) {
  inProcess = true;
  const int result = clientCallback(frames, argument);
  inProcess = false;
  cycles.fetch_add(1, std::memory_order_relaxed);
  return result;
}

__attribute__((destructor)) void Report() {
  const char* path = std::getenv("YORL_ALLOCATION_REPORT");
  if (path == nullptr) return;
  if (std::FILE* file = std::fopen(path, "a")) {
    std::fprintf(file, "pid %ld cycles %ld allocations %ld queries %ld elsewhere %ld\n", static_cast<long>(getpid()),
                 cycles.load(), allocations.load(), queries.load(), elsewhere.load());
    std::fclose(file);
  }
}

}  // namespace

extern "C" {

// One client per process, as jalv is.
int jack_set_process_callback(void* client, ProcessCallback callback, void* argument) {
  const auto real = reinterpret_cast<SetProcessCallback>(dlsym(RTLD_NEXT, "jack_set_process_callback"));
  clientCallback = callback;
  return real(client, callback != nullptr ? CountedProcess : nullptr, argument);
}

void* malloc(size_t size) {
  Count();
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  Count();
  return __libc_calloc(count, size);
}
void* realloc(void* block, size_t size) {
  Count();
  return __libc_realloc(block, size);
}
void* memalign(size_t alignment, size_t size) {
  Count();
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
  Count();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** block, size_t alignment, size_t size) {
  Count();
  void* taken = __libc_memalign(alignment, size);
  if (taken == nullptr) return ENOMEM;
  *block = taken;
  return 0;
}

}  // extern "C"
