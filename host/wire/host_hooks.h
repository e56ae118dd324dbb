// The host hooks: the entries of a machine's operation table that the host defines and the frame
// answers with defaults. One list, from which the host's `HostHook` names, the hooks' names in
// messages and every caller's dispatch (in process, and the MSVC-ABI caller in the bridge) are
// made, so that they cannot disagree.
//
// Plain C++17 without any header, because the MSVC-ABI caller (bridge/msvc_caller.cpp) includes
// it too, compiled by clang for i686-pc-windows-msvc without a C runtime.
#pragma once

// X(letter, entry, argumentCount, result) for HostHook<letter>, entry `entry` of the table, with
// `argumentCount` 32-bit unsigned arguments after the machine. `result` is one of
// None (gives 0), Boolean (0 or 1), Unsigned, Signed (a 32-bit value).
#define YORL_HOST_HOOKS(X) \
  X(A, 4, 4, Boolean)      \
  X(B, 5, 0, None)         \
  X(C, 6, 1, None)         \
  X(D, 7, 0, None)         \
  X(E, 9, 1, None)         \
  X(F, 10, 1, None)        \
  X(G, 11, 1, Boolean)     \
  X(H, 12, 3, None)        \
  X(I, 13, 1, None)        \
  X(J, 15, 0, Unsigned)    \
  X(K, 16, 3, Boolean)     \
  X(L, 17, 0, None)        \
  X(M, 18, 1, Signed)

// The first `count` of the four arguments in `a`, for a call made from the list.
#define YORL_HOOK_ARGUMENTS_0(a)
#define YORL_HOOK_ARGUMENTS_1(a) a[0]
#define YORL_HOOK_ARGUMENTS_3(a) a[0], a[1], a[2]
#define YORL_HOOK_ARGUMENTS_4(a) a[0], a[1], a[2], a[3]
#define YORL_HOOK_ARGUMENTS(count, a) YORL_HOOK_ARGUMENTS_##count(a)

// A hook's result as the unsigned 32-bit word that crosses the bridge: 0 for none, a boolean as
// 0 or 1, any other value as its bits.
#define YORL_HOOK_RESULT_None(call) ((call), 0u)
#define YORL_HOOK_RESULT_Boolean(call) ((call) ? 1u : 0u)
#define YORL_HOOK_RESULT_Unsigned(call) ((unsigned)(call))
#define YORL_HOOK_RESULT_Signed(call) ((unsigned)(call))
#define YORL_HOOK_RESULT(kind, call) YORL_HOOK_RESULT_##kind(call)

namespace yorl {
namespace wire {

enum HostHookResult { HookResultNone, HookResultBoolean, HookResultUnsigned, HookResultSigned };

struct HostHookInfo {
  int entry;
  const char* name;
  int argumentCount;
  HostHookResult result;
};

inline constexpr HostHookInfo hostHooks[] = {
#define YORL_HOST_HOOK_INFO(letter, entry, count, kind) {entry, "HostHook" #letter, count, HookResult##kind},
    YORL_HOST_HOOKS(YORL_HOST_HOOK_INFO)
#undef YORL_HOST_HOOK_INFO
};

// The hook at `entry` of the table, or null for an entry that is no host hook.
constexpr const HostHookInfo* FindHostHook(int entry) {
  for (const HostHookInfo& hook : hostHooks) {
    if (hook.entry == entry) return &hook;
  }
  return nullptr;
}

}  // namespace wire
}  // namespace yorl
