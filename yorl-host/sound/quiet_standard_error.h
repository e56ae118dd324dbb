// The MPEG decoder and encoder of libsndfile write notes of their own ("Note: Trying to
// resync...") on the standard error, where they would stand beside our one line about the file.
// While any reader or writer asks for it, the standard error goes nowhere; yorl-host's own lines
// wait until it is back, and a progress line writes to a copy of it made before.
#pragma once

namespace yorl::sound {

class QuietStandardError {
 public:
  // Does nothing unless `wanted`; scopes on several threads may overlap.
  explicit QuietStandardError(bool wanted);
  ~QuietStandardError();
  QuietStandardError(const QuietStandardError&) = delete;
  QuietStandardError& operator=(const QuietStandardError&) = delete;

 private:
  bool wanted_;
};

}  // namespace yorl::sound
