// Running yorl-host as a user does, and sound-file fixtures for it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/test_support.h"

extern char** environ;

namespace yorl::test {

struct HostResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// What a command said beside its summary: the lines of its standard error that yorl-host opens,
// its notes, warnings and errors.
inline std::string Warnings(const HostResult& result) {
  std::string said;
  std::istringstream lines(result.err);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("yorl-host: ", 0) == 0) said += line + "\n";
  }
  return said;
}

inline std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// A folder of its own for each test, removed afterwards.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "yorl-cli-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
  }
  ~Scratch() { std::filesystem::remove_all(root_); }
  std::string operator/(const std::string& name) const { return (root_ / name).string(); }
  // Names in the folder, to see that nothing was left behind.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(root_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::filesystem::path root_;
};

// Starts yorl-host as a shell does, with the usual signal dispositions whatever this process
// inherited. Under `fileSizeLimit` bytes a write past the limit fails as on a full disk.
inline pid_t Spawn(const std::vector<std::string>& arguments, int outFd, int errFd,
                   rlim_t fileSizeLimit = RLIM_INFINITY, int inFd = -1) {
  std::vector<std::string> all = {YORL_HOST_PATH};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // Only calls that are safe after fork until the exec.
    if (inFd >= 0) dup2(inFd, STDIN_FILENO);
    dup2(outFd, STDOUT_FILENO);
    dup2(errFd, STDERR_FILENO);
    struct sigaction usual {};
    usual.sa_handler = SIG_DFL;
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGXFSZ}) sigaction(s, &usual, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (fileSizeLimit != RLIM_INFINITY) {
      struct rlimit limit = {fileSizeLimit, fileSizeLimit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    execve(argv[0], argv.data(), environ);
    _exit(127);
  }
  return pid;
}

inline int WaitStatus(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs yorl-host with its standard output and error captured through pipes, which no file-size
// limit touches.
inline HostResult RunHost(const std::vector<std::string>& arguments, rlim_t fileSizeLimit = RLIM_INFINITY) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return {};
  pid_t pid = Spawn(arguments, out[1], err[1], fileSizeLimit);
  close(out[1]);
  close(err[1]);
  HostResult result;
  // Both drained together, so that neither pipe fills while the other is waited on.
  pollfd ends[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* texts[2] = {&result.out, &result.err};
  for (int open = 2; open > 0;) {
    if (poll(ends, 2, -1) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (ends[i].fd < 0 || ends[i].revents == 0) continue;
      char buffer[4096];
      ssize_t n = read(ends[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        texts[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(ends[i].fd);
        ends[i].fd = -1;
        --open;
      }
    }
  }
  for (pollfd& end : ends) {
    if (end.fd >= 0) close(end.fd);
  }
  result.status = WaitStatus(pid);
  return result;
}

// yorl-host fed `input` through a pipe and read through another, as in a pipeline: the first
// `firstPart` bytes of the input, then, once `flowing` bytes have come out (or the input has
// stopped being taken), the rest. `flowedEarly` says whether they came out before all the input
// had gone in; `peakKb` is the process's peak resident size with its children's (wait4).
struct PipedRun {
  int status = -1;
  std::string out;
  std::string err;
  bool flowedEarly = false;
  long peakKb = 0;
};
inline PipedRun RunHostPiped(const std::vector<std::string>& arguments, const std::string& input, std::size_t firstPart,
                             std::size_t flowing, rlim_t fileSizeLimit = RLIM_INFINITY) {
  PipedRun run;
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return run;
  pid_t pid = Spawn(arguments, out[1], err[1], fileSizeLimit, in[0]);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  std::atomic<bool> flowed = false, allIn = false;
  std::thread feeder([&] {
    // The host's end of the input may close early (a refused input): the write then fails, and
    // the signal stays with this thread, which ends.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    auto put = [&](std::size_t from, std::size_t to) {
      for (std::size_t at = from; at < to;) {
        ssize_t n = write(in[1], input.data() + at, std::min<std::size_t>(to - at, 1 << 16));
        if (n <= 0) return false;
        at += static_cast<std::size_t>(n);
      }
      return true;
    };
    if (put(0, firstPart)) {
      // A generous bound, for a host that holds all its input before it writes.
      for (int i = 0; i < 6000 && !flowed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      put(firstPart, input.size());
    }
    allIn = true;
    close(in[1]);
  });
  pollfd ends[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* texts[2] = {&run.out, &run.err};
  for (int open = 2; open > 0;) {
    if (poll(ends, 2, -1) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (ends[i].fd < 0 || ends[i].revents == 0) continue;
      char buffer[1 << 16];
      ssize_t n = read(ends[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        texts[i]->append(buffer, static_cast<std::size_t>(n));
        if (i == 0 && !flowed && run.out.size() >= flowing) {
          run.flowedEarly = !allIn;
          flowed = true;
        }
      } else if (n == 0 || errno != EINTR) {
        close(ends[i].fd);
        ends[i].fd = -1;
        --open;
      }
    }
  }
  flowed = true;
  feeder.join();
  int status = 0;
  rusage usage {};
  wait4(pid, &status, 0, &usage);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.peakKb = usage.ru_maxrss;
  return run;
}

// yorl-host with its standard output and error on one terminal, as a user runs it; `shown` is
// what the terminal was sent. `signalOnSeeing` sends `signal` once that text has been shown.
struct TerminalRun {
  int status = -1;
  std::string shown;
};
inline TerminalRun RunHostOnTerminal(const std::vector<std::string>& arguments, rlim_t fileSizeLimit = RLIM_INFINITY,
                                     const std::string& signalOnSeeing = "", int signal = 0) {
  int master = -1, slave = -1;
  TerminalRun run;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return run;
  pid_t pid = Spawn(arguments, slave, slave, fileSizeLimit);
  close(slave);
  char buffer[4096];
  bool signalled = signalOnSeeing.empty();
  for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) {
    run.shown.append(buffer, static_cast<std::size_t>(n));
    if (!signalled && run.shown.find(signalOnSeeing) != std::string::npos) {
      kill(pid, signal);
      signalled = true;
    }
  }
  close(master);
  run.status = WaitStatus(pid);
  return run;
}

// The lines that a terminal shows for what it was sent: a carriage return goes back to the start
// of the line and what follows overwrites it; trailing blanks are dropped. The last line is the
// one the cursor stands on, empty when nothing is left on it.
inline std::vector<std::string> ScreenLines(const std::string& shown) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t column = 0;
  auto trimmed = [](std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  };
  for (char c : shown) {
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      lines.push_back(trimmed(line));
      line.clear();
      column = 0;
    } else {
      if (column < line.size()) line[column] = c;
      else line.push_back(c);
      ++column;
    }
  }
  lines.push_back(trimmed(line));
  return lines;
}

struct Sound {
  SF_INFO info{};
  std::vector<float> samples;  // interleaved
};

inline void WriteSound(const std::string& path, int format, int channels, int rate, const std::vector<float>& samples) {
  SF_INFO info{};
  info.format = format;
  info.channels = channels;
  info.samplerate = rate;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size() / channels));
  sf_close(file);
}

inline Sound ReadSound(const std::string& path) {
  Sound sound;
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &sound.info);
  EXPECT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
  if (file == nullptr) return sound;
  sound.samples.resize(static_cast<std::size_t>(sound.info.frames * sound.info.channels));
  sf_readf_float(file, sound.samples.data(), sound.info.frames);
  sf_close(file);
  return sound;
}

inline std::string TestPlugin(const std::string& name) { return TestPluginPath(name); }

}  // namespace yorl::test
