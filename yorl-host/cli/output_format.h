// --format and --encoding, which choose the format of the sound file that render and synth write.
#pragma once

#include <array>
#include <string>

#include "yorl-host/cli/command_line.h"

namespace yorl::cli {

inline constexpr std::array<Option, 4> formatOptions = {{
    {.name = "--format", .value = "F", .help = "OUT's container: wav, flac, aiff, ogg (Vorbis), opus or mp3;\n"
                                              "OUT - (the standard output) is a WAV without it",
     .usageValue = "wav|flac|aiff|ogg|opus|mp3"},
    {.name = "--type", .value = "F", .help = "the same as --format, by SoX's name for it", .join = UsageJoin::Alternative,
     .shortName = "-t"},
    {.name = "--encoding", .value = "E",
     .help = "OUT's samples: pcm16, pcm24, pcm32, float, or the lossy vorbis, opus\n"
             "and mp3 (which choose their container where OUT does not); SoX's\n"
             "floating-point, and signed-integer with --bits, too",
     .usageValue = "pcm16|pcm24|pcm32|float|vorbis|opus|mp3", .shortName = "-e"},
    {.name = "--bits", .value = "N",
     .help = "OUT's bits per sample, as SoX's -b: 16, 24 or 32 (PCM, or float\n"
             "with -e float)",
     .join = UsageJoin::Alternative, .shortName = "-b"},
}};

// The libsndfile format of OUT by the rules of sound::ChooseOutputFormat; a request that cannot be
// met is a malformed command line.
int ChooseOutputFormat(const std::string& outPath, int inputFormat, const ParsedArguments& arguments);

// Fails as a malformed command line when OUT cannot be written in `format` with these channels at
// this rate (Opus at 44.1 kHz), before anything is played.
void RequireWritableFormat(const std::string& outPath, int format, int channels, int sampleRate);

}  // namespace yorl::cli
