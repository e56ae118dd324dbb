// A small VST3 host for the tests, over the same C declarations of the ABI as the editions: it
// loads one module (natively, or a Windows x64 DLL under wine) and drives its effect as a DAW does.
//
//   vst3_host info MODULE [--bpm BPM]
//       the class, its parameters (id, title, steps, default, flags, the text at the default),
//       the program list, the buses, the latency
//   vst3_host render MODULE IN.f32 OUT.f32 --channels N --block B [--preset NAME] [--set ID=RAW]...
//                    [--change SAMPLE:ID=RAW]... [--bpm BPM] [--state-out FILE]
//       raw 32-bit float samples, channels interleaved; presets and values reach the effect as
//       parameter changes at offset 0 of the first block, a --change at its sample's offset within
//       its block; the component's state after the render into FILE
//   vst3_host check MODULE
//       state round trips, activation cycles, many instances, blocks of 0 and of the largest size,
//       texts and typed text, and no allocation or call out of the module in process;
//       one line per check, exit status 1 when one fails
//   vst3_host headless MODULE
//       whether the controller gives an editor view ("view", or "none" where no display can be
//       had) and whether the effect still plays ("sound" or "silence")
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/vst3/vst3_host.h"

#if YORL_VST3_HOST_PROBES
#include "host/probes/in_process/allocation.h"
#include "host/probes/in_process/calls.h"
#endif

namespace {

// --- Commands ---------------------------------------------------------------------------------------

int Info(const Module& m, double bpm) {
  v3_plugin_factory_2** factory2 = nullptr;
  v3_cpp_obj_query_interface(m.factory, v3_plugin_factory_2_iid, &factory2);
  v3_class_info_2 info2 = {};
  // `factory2` starts as null, so a module without this newer factory interface ends here and not
  // in a call through null.
  if (factory2 == nullptr || v3_cpp_obj(factory2)->get_class_info_2(factory2, 0, &info2) != V3_OK) Fail("no class info 2");
  v3_factory_info factoryInfo = {};
  v3_cpp_obj(m.factory)->get_factory_info(m.factory, &factoryInfo);
  // The class id as its UUID reads: a Windows host holds the first three fields in COM's order.
#if defined(_WIN32)
  static constexpr int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
#else
  static constexpr int order[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
#endif
  std::printf("class\t");
  // The numbers in `order` are places in the stored id. On Windows the stored bytes 78 56 34 12
  // print as 12345678; the last eight bytes print as stored on both systems.
  for (int i : order) std::printf("%02X", m.classId[i]);
  std::printf("\t%s\t%s\t%s\t%s\t%s\t%s\n", info2.name, info2.category, info2.sub_categories, info2.vendor,
              info2.version, factoryInfo.vendor);
  Effect e(m, 2, 4096);
  if (bpm > 0.0) {  // one block at the tempo, for the texts in ticks
    std::vector<float> left(64), right(64);
    float* buffers[2] = {left.data(), right.data()};
    // The tempo reaches the effect through the process context alone, so a block has to run before
    // the texts are asked for.
    e.Process(buffers, 64, nullptr, bpm);
  }
  for (int32_t i = 0; i < e.ParameterCount(); ++i) {
    v3_param_info p = e.Info(i);
    // 17 significant digits are enough for a reader to get back exactly the same double.
    std::printf("param\t%u\t%s\t%d\t%.17g\t%d\t%s\n", p.param_id, Utf8(p.title).c_str(), p.step_count,
                p.default_normalised_value, p.flags, e.Text(p.param_id, p.default_normalised_value).c_str());
  }
  int index = 0;
  for (const std::string& name : Programs(e)) std::printf("program\t%d\t%s\n", index++, name.c_str());
  for (int direction : {V3_INPUT, V3_OUTPUT}) {
    v3_bus_info bus;
    v3_cpp_obj(e.component)->get_bus_info(e.component, V3_AUDIO, direction, 0, &bus);
    std::printf("bus\t%s\t%d\t%d\n", direction == V3_INPUT ? "input" : "output",
                v3_cpp_obj(e.component)->get_bus_count(e.component, V3_AUDIO, direction), bus.channel_count);
  }
  std::printf("latency\t%u\n", v3_cpp_obj(e.processor)->get_latency_samples(e.processor));
  return 0;
}

struct Change {
  // A frame counted from the start of the whole render. Render turns it into an offset within a
  // block.
  int64_t at;
  v3_param_id id;
  double normalized;
};

// Reads floats in the machine's own byte order. Bytes left over at the end that make no whole
// float are dropped.
std::vector<float> ReadSamples(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) Fail("cannot read " + path);
  std::vector<float> samples;
  float block[4096];
  size_t n;
  while ((n = std::fread(block, sizeof(float), 4096, f)) > 0) samples.insert(samples.end(), block, block + n);
  std::fclose(f);
  return samples;
}

void WriteSamples(const std::string& path, const std::vector<float>& samples) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(samples.data(), sizeof(float), samples.size(), f) != samples.size()) {
    Fail("cannot write " + path);
  }
  std::fclose(f);
}

// Renders interleaved samples through an effect in blocks, with the changes at their samples.
std::vector<float> Render(Effect& e, const std::vector<float>& input, int32_t block, std::vector<Change> changes,
                          double bpm) {
  const int channels = e.channels;
  // Samples that do not fill a last frame are not rendered: 7 samples in 2 channels make 3 frames,
  // and the seventh output sample stays 0.
  const int64_t frames = static_cast<int64_t>(input.size()) / channels;
  std::vector<std::vector<float>> planes(channels, std::vector<float>(block));
  std::vector<float*> buffers(channels);
  std::vector<float> output(input.size());
  auto changeSet = std::make_unique<Changes>();
  changeSet->table = &changesTable;
  // Walks through the changes once over the whole render, so they must be sorted by `at`.
  size_t next = 0;
  for (int64_t start = 0; start < frames; start += block) {
    // The last block may be shorter: 1000 frames in blocks of 512 make 512 and 488.
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(block, frames - start));
    for (int c = 0; c < channels; ++c) {
      for (int32_t i = 0; i < n; ++i) planes[c][i] = input[(start + i) * channels + c];
      buffers[c] = planes[c].data();
    }
    changeSet->Clear();
    // Takes the changes that fall before this block's end. With blocks of 64, a change at 100 goes
    // into the block that starts at 64, at offset 36. One at or after the last frame is not sent.
    while (next < changes.size() && changes[next].at < start + n) {
      changeSet->Add(changes[next].id, static_cast<int32_t>(changes[next].at - start), changes[next].normalized);
      ++next;
    }
    if (e.Process(buffers.data(), n, changeSet.get(), bpm) != V3_OK) Fail("process failed");
    for (int c = 0; c < channels; ++c) {
      // The planes now hold the output, since Process works in place; they are filled with input
      // again on the next round.
      for (int32_t i = 0; i < n; ++i) output[(start + i) * channels + c] = planes[c][i];
    }
  }
  return output;
}

int RenderCommand(const Module& m, int argc, char** argv) {
  if (argc < 2) Fail("render MODULE IN OUT ...");
  const std::string in = argv[0], out = argv[1];
  int channels = 1;
  int32_t block = 64;
  double bpm = 120.0;
  std::string preset, stateOut;
  std::vector<std::pair<int64_t, std::string>> sets;  // (sample, "ID=RAW")
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string option = argv[i], value = argv[i + 1];
    if (option == "--channels") channels = std::atoi(value.c_str());
    else if (option == "--block") block = std::atoi(value.c_str());
    else if (option == "--bpm") bpm = std::atof(value.c_str());
    else if (option == "--preset") preset = value;
    else if (option == "--state-out") stateOut = value;
    else if (option == "--set") sets.emplace_back(0, value);
    else if (option == "--change") {
      const size_t colon = value.find(':');
      sets.emplace_back(std::atoll(value.substr(0, colon).c_str()), value.substr(colon + 1));
    } else Fail("unknown option " + option);
  }
  Effect e(m, channels, block);
  std::vector<Change> changes;
  if (!preset.empty()) {
    v3_param_info program;
    if (!ProgramParameter(e, &program)) Fail("no program list");
    const std::vector<std::string> names = Programs(e);
    size_t index = 0;
    while (index < names.size() && names[index] != preset) ++index;
    if (index == names.size()) Fail("no preset " + preset);
    changes.push_back({0, program.param_id, program.step_count > 0 ? double(index) / program.step_count : 0.0});
  }
  for (auto& [at, text] : sets) {
    const size_t equals = text.find('=');
    const auto id = static_cast<v3_param_id>(std::atol(text.substr(0, equals).c_str()));
    changes.push_back({at, id, e.Normalized(id, std::atof(text.substr(equals + 1).c_str()))});
  }
  std::stable_sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) { return a.at < b.at; });
  WriteSamples(out, Render(e, ReadSamples(in), block, changes, bpm));
  if (!stateOut.empty()) {
    const std::vector<uint8_t> state = e.State();
    FILE* f = std::fopen(stateOut.c_str(), "wb");
    if (f == nullptr || std::fwrite(state.data(), 1, state.size(), f) != state.size() || std::fclose(f) != 0) {
      Fail("cannot write " + stateOut);
    }
  }
  return 0;
}

// --- Checks -----------------------------------------------------------------------------------------

int failures = 0;

// A failure is counted and the run goes on, so one run shows each check's result; `failures`
// decides the exit status at the end.
void Report(const char* name, bool ok, const std::string& why = "") {
  std::printf("%s\t%s%s%s\n", ok ? "ok" : "FAIL", name, ok ? "" : ": ", ok ? "" : why.c_str());
  if (!ok) ++failures;
}

// The same seed gives the same samples on each run, which the bitwise comparisons need. `count`
// must be at least 1.
std::vector<float> Noise(size_t count, uint32_t seed) {
  std::vector<float> samples(count);
  for (float& s : samples) {
    seed = seed * 1664525u + 1013904223u;
    // The cast to signed spreads the 32 bits around zero, and the scaling brings them to -0.5 up
    // to just under 0.5: the seed 0x80000000 gives -0.5.
    s = static_cast<float>(static_cast<int32_t>(seed) / 2147483648.0 * 0.5);
  }
  samples[0] = 1.0f;
  return samples;
}

// Stricter than comparing values: 0.0 and -0.0 count as different, while NaNs with the same bits
// count as equal.
bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// A change for every parameter to a raw value away from its default.
std::vector<Change> SomeValues(Effect& e) {
  std::vector<Change> changes;
  for (int32_t i = 0; i < e.ParameterCount(); ++i) {
    v3_param_info p = e.Info(i);
    // A program change would set the other parameters as well and so disturb the values chosen
    // here.
    if (p.flags & V3_PARAM_PROGRAM_CHANGE) continue;
    double normalized = p.default_normalised_value + 0.137;
    if (normalized > 1.0) normalized -= 0.5;
    // Snaps to a whole step, so the step count must not be 0. With 10 steps, a default of 0.5
    // gives 0.637 and then 0.6; a default of 0.9 gives 1.037, goes back to 0.537 and ends at 0.5.
    changes.push_back({0, p.param_id, std::round(normalized * p.step_count) / p.step_count});
  }
  return changes;
}

int Check(const Module& m) {
  const std::vector<float> input = Noise(2 * 30000, 7);
  std::vector<float> reference;
  std::vector<uint8_t> state;
  {
    Effect e(m, 2, 512);
    reference = Render(e, input, 512, SomeValues(e), 120.0);
    state = e.State();
  }

  {  // State: a new instance given the state before it is active plays as the first did.
    Effect e(m, 2, 512);
    e.Activate(false);
    const bool set = e.SetState(state) == V3_OK;
    e.Activate(true);
    const bool same = e.State() == state;
    Report("state restored before activation", set && same && SameBits(Render(e, input, 512, {}, 120.0), reference),
           std::string(state.begin(), state.end()));
  }
  {  // ... and while active, from the next block on.
    Effect e(m, 2, 512);
    const bool set = e.SetState(state) == V3_OK;
    Report("state restored while active", set && e.State() == state && SameBits(Render(e, input, 512, {}, 120.0), reference));
  }
  {  // A state that names nothing is refused and changes nothing.
    Effect e(m, 2, 512);
    const std::vector<uint8_t> before = e.State();
    const std::string junk = "no-such-parameter=5\n";
    Report("a foreign state is refused", e.SetState({junk.begin(), junk.end()}) != V3_OK && e.State() == before);
  }
  {  // A state cut anywhere, or from a stream that fails or lies, is refused and changes nothing;
     // one whose stream says V3_FALSE at its end is whole.
    Effect e(m, 2, 512);
    const std::vector<uint8_t> defaults = e.State();
    bool ok = e.SetState(state) == V3_OK;
    std::string why = ok ? "" : "its own state refused; ";
    for (size_t length = 0; length < state.size(); ++length) {
      if (e.SetState({state.begin(), state.begin() + static_cast<std::ptrdiff_t>(length)}) == V3_OK) {
        ok = false;
        why += "cut to " + std::to_string(length) + " bytes; ";
      }
    }
    const struct {
      const char* name;
      size_t failAt;
      int32_t overReport;
      v3_result atEnd;
      bool whole;
    } streams[] = {
        {"fails at byte 20", 20, 0, V3_OK, false},
        {"fails instead of ending", defaults.size(), 0, V3_OK, false},
        {"reports a byte more than asked", SIZE_MAX, 1, V3_OK, false},
        {"reports far more than asked", SIZE_MAX, 1 << 30, V3_OK, false},
        {"ends with V3_FALSE", SIZE_MAX, 0, V3_FALSE, true},
    };
    for (const auto& row : streams) {
      Stream stream;
      stream.failAt = row.failAt;
      stream.overReport = row.overReport;
      stream.atEnd = row.atEnd;
      if ((e.SetState(defaults, stream) == V3_OK) != row.whole || e.State() != (row.whole ? defaults : state)) {
        ok = false;
        why += std::string("a stream that ") + row.name + "; ";
      }
      if (row.whole) e.SetState(state);
    }
    Report("a cut state is refused", ok && e.State() == state, why);
  }
  {  // A block of samples with a null output channel is refused, and its changes are not applied.
    bool ok = true;
    for (int missing = 0; missing < 2; ++missing) {
      Effect e(m, 2, 512);
      auto changes = std::make_unique<Changes>();
      changes->table = &changesTable;
      changes->Clear();
      for (const Change& c : SomeValues(e)) changes->Add(c.id, 0, c.normalized);
      std::vector<std::vector<float>> planes(2, std::vector<float>(64));
      float* buffers[2] = {planes[0].data(), planes[1].data()};
      buffers[missing] = nullptr;
      ok = ok && e.Process(buffers, 64, changes.get()) != V3_OK;
      Effect fresh(m, 2, 512);
      ok = ok && SameBits(Render(e, input, 512, {}, 120.0), Render(fresh, input, 512, {}, 120.0));
    }
    Report("a null channel is refused", ok);
  }
  {  // Activation cycles: each activation starts the machines again, with the values they had.
    Effect e(m, 2, 512);
    std::vector<float> first = Render(e, input, 512, SomeValues(e), 120.0);
    bool same = SameBits(first, reference);
    for (int cycle = 0; cycle < 3; ++cycle) {
      e.Activate(false);
      e.Activate(true);
      same = same && SameBits(Render(e, input, 512, {}, 120.0), reference);
    }
    Report("activation cycles", same);
  }
  {  // Many instances at once, each its own.
    std::vector<std::unique_ptr<Effect>> effects;
    for (int i = 0; i < 32; ++i) effects.push_back(std::make_unique<Effect>(m, 2, 512));
    bool same = true;
    for (auto& e : effects) same = same && SameBits(Render(*e, input, 512, SomeValues(*e), 120.0), reference);
    Report("32 instances", same);
  }
  {  // A block of no samples applies its changes: the next block plays as if they came at its start.
    Effect e(m, 2, 512);
    auto changes = std::make_unique<Changes>();
    changes->table = &changesTable;
    changes->Clear();
    for (const Change& c : SomeValues(e)) changes->Add(c.id, 0, c.normalized);
    float* none[2] = {nullptr, nullptr};
    const bool processed = e.Process(none, 0, changes.get()) == V3_OK;
    Report("an empty block applies its changes", processed && SameBits(Render(e, input, 512, {}, 120.0), reference));
  }
  {  // The largest block the setup allows, and blocks of one sample, play as blocks of 512.
    const int32_t largest = static_cast<int32_t>(input.size() / 2);
    Effect big(m, 2, largest);
    Effect one(m, 2, 1);
    const bool same = SameBits(Render(big, input, largest, SomeValues(big), 120.0), reference) &&
                      SameBits(Render(one, input, 1, SomeValues(one), 120.0), reference);
    Report("the largest block and blocks of one", same);
  }
  {  // Typed text: a value's own text stands for a value that shows it, "#" and its raw number for itself.
    Effect e(m, 2, 512);
    bool ok = true;
    std::string why;
    for (int32_t i = 0; i < e.ParameterCount(); ++i) {
      v3_param_info p = e.Info(i);
      if (p.flags & V3_PARAM_PROGRAM_CHANGE) continue;
      const double minimum = v3_cpp_obj(e.controller)->normalised_parameter_to_plain(e.controller, p.param_id, 0.0);
      for (int step = 0; step <= 8; ++step) {
        const long offset = std::lround(step / 8.0 * p.step_count);
        const double normalized = static_cast<double>(offset) / p.step_count;
        const std::string text = e.Text(p.param_id, normalized);
        double back = -1.0, fromNumber = -1.0;
        if (e.ValueOf(p.param_id, text, &back) && e.Text(p.param_id, back) != text) {
          ok = false;
          why += Utf8(p.title) + " '" + text + "'; ";
        }
        const std::string number = std::string("#").append(std::to_string(static_cast<long>(minimum) + offset));
        if (!e.ValueOf(p.param_id, number, &fromNumber) || fromNumber != normalized) {
          ok = false;
          why += Utf8(p.title) + " " + number + "; ";
        }
      }
      double nothing = 0.0;
      if (e.ValueOf(p.param_id, "not a value", &nothing)) {
        ok = false;
        why += Utf8(p.title) + " took 'not a value'; ";
      }
    }
    Report("typed text", ok, why);
  }
  {  // A program reports the values it sets, at its own offset, as output changes; the controller
     // takes them too.
    Effect e(m, 1, 64);
    v3_param_info program;
    const bool has = ProgramParameter(e, &program);
    auto changes = std::make_unique<Changes>();
    auto reports = std::make_unique<Changes>();
    changes->table = reports->table = &changesTable;
    changes->Clear();
    reports->Clear();
    const int last = program.step_count;
    if (has) changes->Add(program.param_id, 5, 1.0);
    std::vector<float> samples(64);
    float* buffers[1] = {samples.data()};
    e.Process(buffers, 64, changes.get(), 120.0, reports.get());
    if (has) v3_cpp_obj(e.controller)->set_parameter_normalised(e.controller, program.param_id, 1.0);
    bool reported = has && reports->count == e.ParameterCount() - 1;
    for (int32_t i = 0; reported && i < reports->count; ++i) {
      const Queue& q = reports->queues[i];
      const double shown = v3_cpp_obj(e.controller)->get_parameter_normalised(e.controller, q.id);
      reported = q.count == 1 && q.offsets[0] == 5 && q.values[0] == shown;
    }
    Report("a program reports the values it sets", reported, "program " + std::to_string(last));
  }
#if YORL_VST3_HOST_PROBES
  {  // Nothing in process allocates or calls out of the module.
    Effect e(m, 2, 64);
    std::string error;
    // The call probe follows x86-64's and Windows' import tables only; elsewhere the allocations
    // alone are checked, and the calls' line says that they were not.
    const bool callProbe = yorl::probes::in_process::calls::Available();
    bool attached = !callProbe || yorl::probes::in_process::calls::AttachToModule(m.handle, m.path, &error);
#if defined(_WIN32)
    // On Windows the allocation probe sees the module's own heap calls, through its imports.
    attached = attached && yorl::probes::in_process::allocation::AttachToModule(m.handle, m.path, &error);
#endif
    std::vector<std::vector<float>> planes(2, std::vector<float>(64));
    float* buffers[2] = {planes[0].data(), planes[1].data()};
    auto changes = std::make_unique<Changes>();
    changes->table = &changesTable;
    changes->Clear();
    for (const Change& c : SomeValues(e)) {
      changes->Add(c.id, 0, c.normalized);
      changes->Add(c.id, 17, 1.0 - c.normalized);
    }
    v3_param_info program;
    if (ProgramParameter(e, &program)) changes->Add(program.param_id, 40, 1.0);
    yorl::probes::in_process::allocation::Arm();
    yorl::probes::in_process::calls::Arm();
    for (int block = 0; block < 100; ++block) e.Process(buffers, 64, block % 10 == 0 ? changes.get() : nullptr, 90.0 + block);
    const std::vector<yorl::probes::in_process::calls::Called> called = yorl::probes::in_process::calls::Disarm();
    const yorl::probes::in_process::allocation::Counts counts = yorl::probes::in_process::allocation::Disarm();
    std::string calls;
    for (const auto& c : called) calls += c.name + " ";
    Report("no allocation in process", attached && counts.allocations == 0,
           attached ? std::to_string(counts.allocations) + " allocations" : error);
    if (callProbe) {
      Report("no call out of the module in process", attached && called.empty(), attached ? calls : error);
    } else {
      std::printf("skip\tno call out of the module in process: no call probe here\n");
    }
  }
#endif
  return failures == 0 ? 0 : 1;
}

// The sound part where no editor can be had: the view refused cleanly, the effect playing.
int Headless(const Module& m) {
  Effect e(m, 1, 64);
  v3_plugin_view** view = v3_cpp_obj(e.controller)->create_view(e.controller, "editor");
  float samples[64] = {1.0f};
  float* buffers[1] = {samples};
  e.Process(buffers, 64, nullptr);
  float energy = 0;
  for (float v : samples) energy += v * v;
  std::printf("%s %s\n", view == nullptr ? "none" : "view", energy > 0 ? "sound" : "silence");
  if (view != nullptr) v3_cpp_obj_unref(view);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) Fail("usage: vst3_host info|render|check MODULE ...");
  const std::string command = argv[1];
  const Module module = Load(argv[2]);
  if (command == "info") return Info(module, argc > 4 && std::string(argv[3]) == "--bpm" ? std::atof(argv[4]) : 0.0);
  if (command == "render") return RenderCommand(module, argc - 3, argv + 3);
  if (command == "check") return Check(module);
  if (command == "headless") return Headless(module);
  Fail("unknown command " + command);
}
