/*
 * Runs interleaved float blocks through one libsoxr stream, whose filter state carries over from
 * call to call. Blocks must therefore go to Process in order, with Flush after the last, to bring
 * out what the filter still holds.
 */
#include "yorl-host/sound/resampler.h"

#include <soxr.h>

#include <cmath>
#include <string>

#include "yorl-host/common/failure.h"

namespace yorl::sound {

Resampler::Resampler(int channels, double inputRate, double outputRate)
    : channels_(channels), ratio_(outputRate / inputRate) {
  soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
  soxr_error_t error = nullptr;
  soxr_ = soxr_create(inputRate, outputRate, static_cast<unsigned>(channels), &error, &io, &quality, nullptr);
  if (error != nullptr) common::Fail(std::string("libsoxr cannot resample: ") + error);
}

Resampler::~Resampler() { soxr_delete(soxr_); }

void Resampler::Process(const float* interleaved, sf_count_t frames, std::vector<float>& out) {
  std::size_t done = 0;
  while (true) {
    // Room for the expected output and some slack: 1000 frames from 44100 to 48000 Hz make 1088.4,
    // so 1089 + 64 = 1153 frames.
    const auto room = static_cast<std::size_t>(std::ceil(static_cast<double>(frames - static_cast<sf_count_t>(done)) * ratio_)) + 64;
    const std::size_t at = out.size();
    out.resize(at + room * static_cast<std::size_t>(channels_));
    std::size_t taken = 0, given = 0;
    soxr_error_t error = soxr_process(soxr_, interleaved + done * channels_, static_cast<std::size_t>(frames) - done, &taken,
                                      out.data() + at, room, &given);
    if (error != nullptr) common::Fail(std::string("libsoxr failed: ") + error);
    out.resize(at + given * static_cast<std::size_t>(channels_));
    done += taken;
    // A completely filled room may mean that more output is waiting, so the loop goes round again
    // even when the input is used up.
    if (done >= static_cast<std::size_t>(frames) && given < room) return;
  }
}

void Resampler::Flush(std::vector<float>& out) {
  while (true) {
    const std::size_t room = 4096, at = out.size();
    out.resize(at + room * static_cast<std::size_t>(channels_));
    std::size_t given = 0;
    // A null input tells libsoxr that the sound has ended.
    soxr_error_t error = soxr_process(soxr_, nullptr, 0, nullptr, out.data() + at, room, &given);
    if (error != nullptr) common::Fail(std::string("libsoxr failed: ") + error);
    out.resize(at + given * static_cast<std::size_t>(channels_));
    if (given == 0) return;
  }
}

}  // namespace yorl::sound
