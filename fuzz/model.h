// What a fuzz target expects of its machine: the machine's plain reference, driven through the same
// calls, with the texts and the message the machine is to give for the reference's state.
//
// Each target links one model. The model is compiled without coverage instrumentation, so that
// the fuzzer's feedback comes from the machine alone.
#pragma once

#include <cstdint>

#include "frame/machine_base.h"

namespace yorl::fuzz {

// Back to the state right after Initialize.
void ResetModel();
// The value block as the host wrote it, `size` bytes: the fields the descriptor lays out.
void ApplyModel(const uint8_t* values, int size);
// The same contract as ProcessBlock.
bool ProcessModel(float* samples, int32_t count, int32_t mode);
// The text ParameterText is to give, into `text`; false when it is to give null.
bool ModelText(int32_t parameterIndex, int32_t samplesPerTick, char (&text)[ValueTextSize]);
// The text each RunCommand is to show through the host, or null when it shows none.
const char* ModelMessage();

// Variants of the machine that must all give the model's results, side by side on every input.
int VariantCount();
// Sets up `machine` as variant `variant` once it has been initialised.
void SelectVariant(MachineBase* machine, int variant);
const char* VariantName(int variant);
// The model's settings, for a report of a difference.
void DescribeModel(char* text, int size);

}  // namespace yorl::fuzz
