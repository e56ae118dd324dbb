/*
 * Renders several INs by starting this same program once for each as a plain render of one IN, and
 * reads each child's standard error through a pipe. RenderFolder first names the outputs and
 * refuses files that would overwrite something; then it loops: Start fills the free job slots,
 * Drain blocks until a child writes or ends, and Report prints finished files. The FileRender
 * entries carry the state between them: Start sets pid and errFd, Drain gathers err and sets
 * status, and Report and the closing settings block read both.
 */
#include "yorl-host/cli/folder_render.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "yorl-host/cli/output_target.h"

extern char** environ;

namespace yorl::cli {
namespace {

namespace fs = std::filesystem;

// Options that the folder's own run takes and each file's does not.
bool ForTheFolder(const std::string& option) {
  // Start gives each child a --no-progress of its own, so the user's choice about progress is not
  // passed on.
  return option == "--jobs" || option == "--progress" || option == "--no-progress";
}

// One IN on its way from the list to its report. A refused file is not started, so its pid, errFd
// and status stay at -1.
struct FileRender {
  std::string in;
  std::string out;
  std::string refusal;  // why it is not rendered at all, or ""
  pid_t pid = -1;
  int errFd = -1;
  std::string err;
  // Stays -1 until Drain has waited for the child; RenderFolder takes 0 or more to mean finished.
  int status = -1;
};

// The kernel's link names the running program itself, so the children are the same build whatever
// PATH or argv[0] says.
std::string SelfPath() {
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) Fail("cannot find yorl-host's own program to render each file: " + error.message());
  return self.string();
}

void Start(FileRender& file, const std::string& self, const ParsedArguments& parsed) {
  std::vector<std::string> arguments = {self, "render"};
  for (const auto& [name, words] : parsed.given) {
    if (!ForTheFolder(name)) arguments.insert(arguments.end(), words.begin(), words.end());
  }
  arguments.insert(arguments.end(), {"--no-progress", "--", parsed.positionals[0], file.in, file.out});
  // argv points into the strings of arguments, which must not change or grow until posix_spawn has
  // returned.
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  int err[2];
  // O_CLOEXEC keeps both pipe ends out of the other children. A write end inherited by a sibling
  // would hold back this file's end of input until that sibling had ended too. The copy that dup2
  // makes as standard error does not carry the flag.
  if (pipe2(err, O_CLOEXEC) != 0) Fail(std::string("cannot make a pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  const int failed = posix_spawn(&file.pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its own write end, or the read in Drain would not see the end of input
  // after the child exits.
  close(err[1]);
  if (failed != 0) {
    close(err[0]);
    Fail("cannot start " + Quoted(self) + ": " + std::strerror(failed));
  }
  file.errFd = err[0];
}

// Reads what the running renders say, and waits for those whose standard error has closed.
void Drain(std::vector<FileRender*>& running) {
  std::vector<pollfd> ends;
  for (FileRender* file : running) ends.push_back({file->errFd, POLLIN, 0});
  // Waits without a time limit. When a signal interrupts it, the revents are still the zeros set
  // above, so the loop below does nothing and RenderFolder calls again.
  if (poll(ends.data(), ends.size(), -1) < 0 && errno != EINTR) Fail(std::string("poll: ") + std::strerror(errno));
  for (std::size_t i = 0; i < ends.size(); ++i) {
    // Any event counts, not just POLLIN: a closed pipe may report POLLHUP alone, and the read then
    // returns 0.
    if (ends[i].revents == 0) continue;
    FileRender& file = *running[i];
    char buffer[4096];
    const ssize_t n = read(file.errFd, buffer, sizeof buffer);
    if (n > 0) {
      file.err.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      close(file.errFd);
      file.errFd = -1;
      int status = 0;
      while (waitpid(file.pid, &status, 0) < 0 && errno == EINTR) {
      }
      // A child killed by a signal gets the shell's form of status: signal 11 gives 128 + 11 =
      // 139.
      file.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
  }
  running.erase(std::remove_if(running.begin(), running.end(), [](FileRender* f) { return f->errFd < 0; }), running.end());
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// The file's one line: its summary's first line and its warnings, or why it failed.
void Report(const FileRender& file, bool quiet) {
  const std::string prefix = "yorl-host: ";
  if (!file.refusal.empty()) {
    std::fprintf(stderr, "yorl-host: %s: %s\n", Quoted(file.in).c_str(), file.refusal.c_str());
    return;
  }
  std::string failure;
  // On success the summary and the warnings are passed through as they stand. On failure the last
  // line with the prefix becomes the reason, its prefix cut off so that it is not printed twice.
  for (const std::string& line : Lines(file.err)) {
    if (file.status == 0 && !quiet && (line.rfind("rendered ", 0) == 0 || line.rfind(prefix, 0) == 0)) {
      std::fprintf(stderr, "%s\n", line.c_str());
    } else if (line.rfind(prefix, 0) == 0) {
      failure = line.substr(prefix.size());
    }
  }
  if (file.status == 0) return;
  if (failure.empty()) failure = "its render ended with status " + std::to_string(file.status);
  std::fprintf(stderr, "yorl-host: %s failed: %s\n", Quoted(file.in).c_str(), failure.c_str());
}

}  // namespace

bool IsFolderRender(const ParsedArguments& parsed) {
  const std::vector<std::string>& p = parsed.positionals;
  // PLUGIN, two INs and the folder make four operands; with three, OUT itself decides.
  if (p.size() > 3) return true;
  if (p.size() != 3 || IsStandardStream(p[2])) return false;
  std::error_code error;
  return p[2].ends_with('/') || fs::is_directory(p[2], error);
}

int RenderFolder(const ParsedArguments& parsed) {
  const std::vector<std::string>& p = parsed.positionals;
  const std::string& dir = p.back();
  if (parsed.Has("--null")) UsageFail("-n renders one IN; give one, or a folder in its place");
  std::error_code error;
  if (!fs::is_directory(dir, error)) {
    UsageFail("OUT " + Quoted(dir) + " is no folder; more than one IN renders into a folder that exists (a name with "
              "spaces needs quotes)");
  }
  const int jobs = parsed.Has("--jobs") ? static_cast<int>(ParseInteger(*parsed.Value("--jobs"), 1, 64, "--jobs")) : 1;
  std::optional<std::string> container = parsed.Value("--format");
  // --format goes before --type. With "wav" from either, "a.flac" becomes "a.wav" in the folder;
  // with neither, the name is kept.
  if (!container) container = parsed.Value("--type");

  std::vector<FileRender> files;
  for (std::size_t i = 1; i + 1 < p.size(); ++i) {
    if (IsStandardStream(p[i])) UsageFail("- as IN takes one IN; a folder takes files");
    FileRender file;
    file.in = p[i];
    fs::path name = fs::path(p[i]).filename();
    if (container) name.replace_extension("." + *container);
    file.out = (fs::path(dir) / name).string();
    files.push_back(file);
  }
  // Never over an input, nor over what an earlier file of the list writes.
  for (std::size_t i = 0; i < files.size(); ++i) {
    FileRender& file = files[i];
    for (const FileRender& other : files) {
      // Compares the files themselves, so a link or another spelling of the path is found too.
      // Later INs count as well, since this output would destroy them before their turn. An output
      // that does not exist yet gives false through the error overload.
      if (fs::equivalent(other.in, file.out, error)) {
        file.refusal = "not rendered: its output " + Quoted(file.out) + " is IN " + Quoted(other.in);
        break;
      }
    }
    // "x/a.wav" and "y/a.wav" both lead to "a.wav" in the folder; the first in the list keeps it.
    for (std::size_t j = 0; j < i && file.refusal.empty(); ++j) {
      if (files[j].out == file.out) file.refusal = "not rendered: " + Quoted(file.out) + " is already the output of " + Quoted(files[j].in);
    }
  }

  const std::string self = SelfPath();
  const bool quiet = CurrentVerbosity() == Verbosity::Quiet;
  // Holds pointers into files, which must not grow from here on.
  std::vector<FileRender*> running;
  std::size_t next = 0, reported = 0;
  while (reported < files.size()) {
    // Refused files are passed over without taking a slot. If that leaves nothing running, the
    // report loop below still moves on past them.
    while (next < files.size() && static_cast<int>(running.size()) < jobs) {
      FileRender& file = files[next++];
      if (file.refusal.empty()) {
        Start(file, self, parsed);
        running.push_back(&file);
      }
    }
    if (!running.empty()) Drain(running);
    // In the order given, each as soon as it and those before it are done.
    while (reported < files.size() && (!files[reported].refusal.empty() || files[reported].status >= 0)) {
      Report(files[reported++], quiet);
    }
  }
  int status = 0;
  const FileRender* first = nullptr;
  for (const FileRender& file : files) {
    // A child's usage error keeps its code and other failures count as 1, so the maximum lets a
    // usage error outrank them.
    const int failed = !file.refusal.empty() ? 1 : file.status == 0 ? 0 : file.status == ExitUsage ? ExitUsage : 1;
    status = std::max(status, failed);
    if (first == nullptr && failed == 0) first = &file;
  }
  // The settings, the same for every file: once, from the first file rendered.
  if (first != nullptr && !quiet) {
    bool settings = false;
    // Printing starts at the line that begins with "through "; later lines with the program's
    // prefix are left out because Report has already shown them.
    for (const std::string& line : Lines(first->err)) {
      settings = settings || line.rfind("through ", 0) == 0;
      if (settings && line.rfind("yorl-host: ", 0) != 0) std::fprintf(stderr, "%s\n", line.c_str());
    }
  }
  if (status != 0 && !quiet) {
    int failures = 0;
    for (const FileRender& file : files) failures += !file.refusal.empty() || file.status != 0;
    std::fprintf(stderr, "yorl-host: %d of %zu files failed\n", failures, files.size());
  }
  return status;
}

}  // namespace yorl::cli
