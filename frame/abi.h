// Calling conventions and export markers of the binary interface.
//
// The host is a 32-bit x86 program built with MSVC. It calls every entry of a machine's
// operation table as MSVC calls a virtual member function: thiscall, the object in ECX, the
// arguments pushed right to left and removed by the callee. Elsewhere (native Linux builds
// for tests and our own host) the platform's ordinary convention is used.
#pragma once

#if defined(__i386__) || defined(_M_IX86)
#define YORL_TARGET_X86_32 1
#define YORL_THISCALL __attribute__((thiscall))
#else
#define YORL_TARGET_X86_32 0
#define YORL_THISCALL
#endif

#if defined(YORL_EDITION_LIBRARY)
// A DAW edition (editions/) holds the machine inside: the machine's own exports stay unexported.
#define YORL_EXPORT extern "C"
#elif defined(_WIN32)
#define YORL_EXPORT extern "C" __declspec(dllexport)
#else
#define YORL_EXPORT extern "C" __attribute__((visibility("default")))
#endif
