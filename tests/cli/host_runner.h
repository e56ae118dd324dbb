// Running yorl-host as a user does, and sound-file fixtures for it.
#pragma once

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

inline pid_t Spawn(const std::vector<std::string>& arguments, int outFd, int errFd) {
  std::vector<std::string> all = {YORL_HOST_PATH};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
  pid_t pid = -1;
  posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

inline int WaitStatus(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs yorl-host with its standard output and error captured in files.
inline HostResult RunHost(const std::vector<std::string>& arguments) {
  Scratch capture;
  int outFd = open((capture / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int errFd = open((capture / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = Spawn(arguments, outFd, errFd);
  close(outFd);
  close(errFd);
  HostResult result;
  result.status = WaitStatus(pid);
  result.out = ReadWholeFile(capture / "out");
  result.err = ReadWholeFile(capture / "err");
  return result;
}

// Runs yorl-host with its standard error on a terminal; what the terminal showed.
inline HostResult RunHostOnTerminal(const std::vector<std::string>& arguments) {
  int master = -1, slave = -1;
  HostResult result;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return result;
  int devNull = open("/dev/null", O_WRONLY);
  pid_t pid = Spawn(arguments, devNull, slave);
  close(devNull);
  close(slave);
  char buffer[4096];
  for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) result.err.append(buffer, static_cast<std::size_t>(n));
  close(master);
  result.status = WaitStatus(pid);
  return result;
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
