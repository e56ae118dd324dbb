#include "yorl-host/sound/sound_reader.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "yorl-host/common/failure.h"
#include "yorl-host/common/pipes.h"
#include "yorl-host/common/printable_text.h"
#include "yorl-host/sound/quantiser.h"
#include "yorl-host/sound/quiet_standard_error.h"

namespace yorl::sound {
namespace {

using common::Fail;
using common::Quoted;

// Tells whether the container that CheckSoundFile recognised is the one libsndfile opened; WAV has
// three majors in libsndfile.
bool SameContainer(Container container, int major) {
  switch (container) {
    case Container::Wav: return major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64;
    case Container::Aiff: return major == SF_FORMAT_AIFF;
    case Container::Wave64: return major == SF_FORMAT_W64;
    case Container::Caf: return major == SF_FORMAT_CAF;
    case Container::Au: return major == SF_FORMAT_AU;
    case Container::Ogg: return major == SF_FORMAT_OGG;
    case Container::Mpeg: return major == SF_FORMAT_MPEG;
    case Container::Unknown: return false;
  }
  return false;
}

}  // namespace

SoundReader::SoundReader(const std::string& path) : SoundReader(path, path) {}

SoundReader::SoundReader(const std::string& path, const std::string& name) : path_(name) { Open(path, name); }

// A pipe's bytes handed on to libsndfile through a pipe of our own: the head that was read to
// tell its format, then the rest as it comes. A thread of its own does it, taking no signals, and
// stops when the input ends or libsndfile's end is closed.
struct SoundReader::Feed {
  int from = -1;
  int to = -1;  // the write end of the pipe libsndfile reads
  std::string head;
  std::atomic<int> error{0};  // the input's read error, set before `to` is closed

  static void Run(const std::shared_ptr<Feed>& feed) {
    auto put = [&](const char* data, std::size_t size) {
      while (size > 0) {
        ssize_t n = write(feed->to, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;  // the reader is gone
        data += n;
        size -= static_cast<std::size_t>(n);
      }
      return true;
    };
    if (put(feed->head.data(), feed->head.size())) {
      std::string().swap(feed->head);
      char buffer[1 << 16];
      for (;;) {
        ssize_t n = read(feed->from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) feed->error.store(errno, std::memory_order_release);
        if (n <= 0 || !put(buffer, static_cast<std::size_t>(n))) break;
      }
    }
    close(feed->to);
  }
};

namespace {

// Enough of a pipe to find a WAV or AIFF file's sound chunk behind the chunks before it: what
// libsndfile's header buffer holds.
constexpr std::size_t streamHeadBytes = 64 * 1024;

// Reads up to `limit` bytes of `fd`; fewer at its end.
std::string ReadHead(int fd, std::size_t limit, const std::string& name) {
  std::string head(limit, '\0');
  std::size_t got = 0;
  while (got < limit) {
    ssize_t n = read(fd, head.data() + got, limit - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail("cannot read IN " + Quoted(name) + ": " + std::strerror(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  head.resize(got);
  return head;
}

void WriteAll(int fd, const char* data, std::size_t size, const std::string& what) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Fail("cannot keep " + what + " in a temporary file in " + Quoted(common::TemporaryFolder()) + ": " +
           std::strerror(n < 0 ? errno : ENOSPC));
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// `head` and the rest of `fd` in a temporary file on disk.
int Spooled(int fd, const std::string& head, const std::string& name) {
  const std::string what = "IN " + Quoted(name);
  const int spool = common::TemporaryFile(what);
  WriteAll(spool, head.data(), head.size(), what);
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail("cannot read IN " + Quoted(name) + ": " + std::strerror(errno));
    if (n == 0) break;
    WriteAll(spool, buffer, static_cast<std::size_t>(n), what);
  }
  return spool;
}

std::string FdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Whether libsndfile knows the format from the first bytes alone, so that endless bytes that no
// format starts with (/dev/zero) are refused at once rather than kept. An MP3 may open with a tag
// longer than the head, and is taken on trust.
bool UnknownFormat(const std::string& head) {
  if (head.rfind("ID3", 0) == 0) return false;
  MemoryFile file;
  file.bytes = head;
  file.keep = head.size();
  file.length = static_cast<sf_count_t>(head.size());
  SF_INFO info{};
  SNDFILE* sound = nullptr;
  {
    QuietStandardError quiet(true);
    sound = sf_open_virtual(&MemoryFileOperations(), SFM_READ, &info, &file);
  }
  if (sound != nullptr) {
    QuietStandardError quiet(true);
    sf_close(sound);
    return false;
  }
  return sf_error(nullptr) == SF_ERR_UNRECOGNISED_FORMAT;
}

}  // namespace

SoundReader::SoundReader(Stream stream, const std::string& name) : path_(name) {
  struct stat status {};
  // A file given as the standard input (< file.wav) is read as that file.
  if (fstat(stream.fd, &status) == 0 && S_ISREG(status.st_mode) && lseek(stream.fd, 0, SEEK_CUR) == 0) {
    Open(FdPath(stream.fd), name);
    return;
  }
  auto feed = std::make_shared<Feed>();
  feed->head = ReadHead(stream.fd, streamHeadBytes, name);
  // A head shorter than the limit is the whole input, as well kept in a file.
  const SoundFileCheck check = feed->head.size() == streamHeadBytes ? CheckSoundFileHead(feed->head) : SoundFileCheck{};
  if (check.container == Container::Unknown) {
    if (feed->head.size() == streamHeadBytes && UnknownFormat(feed->head)) {
      Fail(Quoted(name) + " is not a sound file that yorl-host can read (" + LibraryMessage(sf_strerror(nullptr)) + ")");
    }
    const int spool = Spooled(stream.fd, feed->head, name);
    Open(FdPath(spool), name);
    close(spool);  // the reader holds a descriptor of its own
    return;
  }
  feed->from = stream.fd;
  OpenFed(feed, check, name);
}

void SoundReader::OpenFed(const std::shared_ptr<Feed>& feed, const SoundFileCheck& check, const std::string& name) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) Fail("cannot read IN " + Quoted(name) + ": " + std::strerror(errno));
  feed->to = ends[1];
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  std::thread(&Feed::Run, feed).detach();
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  feed_ = feed;
  // libsndfile reads a pipe itself, skipping forward where it would seek, and does not look past
  // the sound for chunks after it.
  stream_.fd = ends[0];
  file_ = sf_open_fd(stream_.fd, SFM_READ, &info_, SF_FALSE);
  if (file_ == nullptr) {
    Refuse(Quoted(name) + " is not a sound file that yorl-host can read (" + LibraryMessage(sf_strerror(nullptr)) + ")");
  }
  Accept(check, name);
}

void SoundReader::Open(const std::string& path, const std::string& name) {
  struct stat status {};
  if (stat(path.c_str(), &status) == 0 && status.st_size == 0) Fail(Quoted(name) + " is empty, not a sound file");
  const SoundFileCheck check = CheckSoundFile(path);
  stream_.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (stream_.fd < 0) Fail("cannot open IN " + Quoted(name) + ": " + std::strerror(errno));
  // An MPEG stream without a length tag would get a length guessed from its first frame, and be
  // cut there when that falls short; taken as of unknown length, it is read to its end.
  stream_.refuseSeekFromEnd = check.container == Container::Mpeg;
  quiet_ = check.container == Container::Mpeg;
  if (!check.emptyChunks.empty() && fstat(stream_.fd, &status) == 0) {
    view_ = std::make_unique<FileView>(stream_, static_cast<uint64_t>(status.st_size), check.emptyChunks, check.containerSizes);
  }
  {
    QuietStandardError quiet(quiet_);
    file_ = view_ != nullptr ? sf_open_virtual(&FileView::Operations(), SFM_READ, &info_, view_.get())
                             : sf_open_virtual(&FileStreamOperations(), SFM_READ, &info_, &stream_);
  }
  if (file_ == nullptr) {
    if (!check.fault.empty()) Refuse(Quoted(name) + " is " + check.fault);
    Refuse(Quoted(name) + " is not a sound file that yorl-host can read (" + LibraryMessage(sf_strerror(nullptr)) + ")");
  }
  Accept(check, name);
}

void SoundReader::Accept(const SoundFileCheck& check, const std::string& name) {
  const int major = info_.format & SF_FORMAT_TYPEMASK;
  if (!check.fault.empty() && SameContainer(check.container, major)) Refuse(Quoted(name) + " is " + check.fault);
  if (!check.note.empty() && SameContainer(check.container, major)) note_ = "yorl-host: note: " + Quoted(name) + " " + check.note + "\n";
  if (info_.channels < 1 || info_.channels > MaximumChannels) {
    Refuse(Quoted(name) + " has " + std::to_string(info_.channels) + " channels; yorl-host takes 1 to " +
           std::to_string(MaximumChannels));
  }
  if (info_.samplerate < 1) Refuse(Quoted(name) + " gives no sample rate");
  if (info_.samplerate > MaximumSampleRate) {
    Refuse(Quoted(name) + " gives a sample rate of " + std::to_string(info_.samplerate) + " Hz; yorl-host takes 1 to " +
           std::to_string(MaximumSampleRate) + " Hz");
  }
}

// Stands in for Fail inside the constructor once the fd is open: the destructor does not run for
// an object whose constructor did not finish. The libsndfile handle is closed before the fd
// beneath it.
void SoundReader::Refuse(const std::string& message) {
  if (file_ != nullptr) {
    QuietStandardError quiet(quiet_);
    sf_close(file_);
  }
  file_ = nullptr;
  if (stream_.fd >= 0) close(stream_.fd);
  stream_.fd = -1;
  Fail(message);
}

sf_count_t SoundReader::knownFrames() const {
  // libsndfile gives SF_COUNT_MAX for a stream of unknown length.
  return info_.frames >= 0 && info_.frames < SF_COUNT_MAX ? info_.frames : -1;
}

SoundReader::~SoundReader() {
  if (file_ != nullptr) {
    QuietStandardError quiet(quiet_);
    sf_close(file_);
  }
  if (stream_.fd >= 0) close(stream_.fd);
}

sf_count_t SoundReader::Read(float* interleaved, sf_count_t frames) {
  sf_count_t got = 0;
  {
    QuietStandardError quiet(quiet_);
    if (PcmBits(info_.format) != 0) {
      // libsndfile gives PCM as 32-bit integers, the sample in the top bits.
      std::size_t count = static_cast<std::size_t>(frames) * info_.channels;
      if (pcm_.size() < count) pcm_.resize(count);
      got = sf_readf_int(file_, pcm_.data(), frames);
      if (got > 0) PcmToFloat(pcm_.data(), interleaved, static_cast<std::size_t>(got) * info_.channels);
    } else {
      got = sf_readf_float(file_, interleaved, frames);
    }
  }
  // A pipe's read error, as the feed saw it before it ended libsndfile's input.
  if (feed_ != nullptr && got < frames) stream_.KeepFirstError(feed_->error.load(std::memory_order_acquire));
  if (got < 0 || (got < frames && sf_error(file_) != SF_ERR_NO_ERROR) || stream_.error != 0) {
    Fail("cannot read " + Quoted(path_) + " past frame " + std::to_string(framesRead_) + ": " +
         (stream_.error != 0 ? std::strerror(stream_.error) : LibraryMessage(sf_strerror(file_))));
  }
  framesRead_ += got;
  if (got < frames && knownFrames() >= 0 && framesRead_ < knownFrames()) {
    Fail(Quoted(path_) + " is truncated: it ends after " + std::to_string(framesRead_) + " of the " +
         std::to_string(knownFrames()) + " frames its header promises");
  }
  return got;
}

}  // namespace yorl::sound
