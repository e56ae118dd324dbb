// The entry point of each Win32 plug-in, in place of the C runtime's start-up code for DLLs. That
// code serves what the plug-ins do not use (thread-local storage, static constructors and
// destructors, exception frames, relocations of imported data), and brings a TLS directory, a
// callback on every thread the host starts, and imports from KERNEL32.dll. msvcrt.dll, which the
// plug-ins call, initialises itself when it is loaded.
//
// Every static object of a plug-in is initialised by the compiler, so nothing needs to run at
// load. A plug-in that gained a static object needing code at load (its constructor would never
// run here) refuses to load instead, so that its first test says so.

// The linker's list of such constructors: -1, then one entry for each, then 0.
extern "C" void (*__CTOR_LIST__[])();

extern "C" int __stdcall DllMainCRTStartup(void*, unsigned long, void*) { return __CTOR_LIST__[1] == nullptr; }
