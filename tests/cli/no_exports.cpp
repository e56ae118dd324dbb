// A shared library that is no plug-in: it exports a function, but neither GetInfo nor CreateMachine.
extern "C" __attribute__((visibility("default"))) int NotAMachine() { return 0; }
