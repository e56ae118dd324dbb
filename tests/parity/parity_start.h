// What each parity program starts from: the plug-in loaded in this process and the file its answers
// go to. On a failure, a line on standard error and false.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "host/core/in_process.h"

namespace yorl::parity {

inline bool Start(const char* plugin, const char* output, std::unique_ptr<host::InProcessLibrary>* library,
                  std::FILE** out) {
  std::string error;
  *library = host::InProcessLibrary::Open(plugin, &error);
  if (!*library) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  *out = std::fopen(output, "wb");
  if (*out == nullptr) {
    std::fprintf(stderr, "cannot write %s\n", output);
    return false;
  }
  return true;
}

}  // namespace yorl::parity
