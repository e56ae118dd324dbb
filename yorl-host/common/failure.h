// One line for the user: what is wrong with an input, a file or a plug-in. The libraries under
// yorl-host throw it; yorl-host prints it after its name and exits with a failure.
#pragma once

#include <stdexcept>
#include <string>

namespace yorl::common {

class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] inline void Fail(const std::string& message) { throw Failure(message); }

}  // namespace yorl::common
