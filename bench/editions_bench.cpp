// Our DAW editions as a DAW loads them, beside Debian's peer plug-ins and beside plain floors, in
// one process: nanoseconds per frame (per channel's sample in mono, per stereo frame in stereo)
// at each block size, for 1, 8 and 64 instances played one after the other in each block, as a
// DAW plays its tracks.
//
//   our editions   CLAP (dlopen, clap_entry, the factory's stereo or ":mono" plug-in), VST3
//                  (GetPluginFactory, component and processor, a mono or stereo arrangement) and
//                  LV2 (through lilv, mono: in stereo one instance per channel, as hosts do)
//   peers          LV2 plug-ins through lilv, each at its default control values (a mono one in
//                  stereo as one instance per channel)
//   floors         the machine itself, ProcessBlock called straight on its native plug-in's
//                  table; the filter's channels form in stereo; a copy of the input
//
// Every side gets its own buffers per instance, input and output apart, the input refilled from
// noise only once: each block's input is in cache, as a DAW's is after the track before it. Each
// round times every side once, in an order that turns from round to round; a figure is the best of
// the rounds. One block size at a time holds its instances, so that memory stays modest.
//
//   editions_bench [--rounds=N] [--blocks=32,64,...] [--instances=1,8,64] [--channels=1,2]
//                  [--only=TEXT] [--dist=DIR] [--lv2-path=PATH]
//
// Peers that are not installed are left out with a line on the standard error (bench/setup.sh
// installs them).
#include <dlfcn.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/urid/urid.h>

#include <clap/entry.h>
#include <clap/ext/audio-ports.h>
#include <clap/plugin-factory.h>
#include <clap/process.h>

#include <travesty/audio_processor.h>
#include <travesty/component.h>
#include <travesty/factory.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "frame/machine_base.h"
#include "machines/tavrin/coefficient_filter.h"

namespace {

using Clock = std::chrono::steady_clock;

// Ends the process on the spot: std::exit does not unwind main, so no player is torn down on this
// path. As it never returns, callers go on after a null check without an else.
[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "editions_bench: %s\n", why.c_str());
  std::exit(1);
}

// One instance of a side: plays `frames` of each channel from `in` to `out`.
class Player {
 public:
  // Instances are held as unique_ptr<Player>, so this has to be virtual for the derived
  // destructors to run; they do the whole shutdown of a plug-in instance.
  virtual ~Player() = default;
  virtual void Play(float* const* in, float* const* out, uint32_t frames) = 0;
};

// Makes an instance for `channels` at most `maxBlock` frames a block, or null where it cannot.
using Maker = std::function<std::unique_ptr<Player>(int channels, uint32_t maxBlock)>;

struct Side {
  std::string machine;  // "filter" or "echo": the table it goes into
  // More than a label: main finds the rows "machine (floor)" and "channels form (floor)" by this
  // exact text to choose what the ratios are taken against, so a renamed floor is no longer found.
  std::string name;
  Maker make;
};

// The one sample rate handed to CLAP, VST3 and LV2 alike, so that their figures can be compared.
// The native machines are not told a rate at all.
constexpr double Rate = 48000.0;

// ---- CLAP

const clap_host_t clapHost = {CLAP_VERSION,
                              nullptr,
                              "editions_bench",
                              "",
                              "",
                              "1",
                              [](const clap_host_t*, const char*) -> const void* { return nullptr; },
                              [](const clap_host_t*) {},
                              [](const clap_host_t*) {},
                              [](const clap_host_t*) {}};

// A CLAP process call must come with both event lists. This one reports zero events, so a plug-in
// has no index to ask NoEvent for, and the null there is only a formal answer.
uint32_t NoEvents(const clap_input_events_t*) { return 0; }
const clap_event_header_t* NoEvent(const clap_input_events_t*, uint32_t) { return nullptr; }
// True tells the plug-in that its event was accepted, though it is dropped; false would mean that
// the queue had no room.
bool DropEvent(const clap_output_events_t*, const clap_event_header_t*) { return true; }
const clap_input_events_t noInput = {nullptr, &NoEvents, &NoEvent};
const clap_output_events_t noOutput = {nullptr, &DropEvent};

// Loads a module and runs its init once per path, however many instances are made later. Modules
// are never closed, so the cached entry and every function pointer reached through it stay valid
// until the process ends.
const clap_plugin_entry_t* ClapEntry(const std::string& path) {
  static std::map<std::string, const clap_plugin_entry_t*> loaded;
  if (auto found = loaded.find(path); found != loaded.end()) return found->second;
  // RTLD_NOW resolves all symbols during loading, so no lazy binding falls into a timed block.
  // RTLD_LOCAL keeps each module's exports to itself, as several of them define the same entry
  // names.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) Fail("cannot load " + path + ": " + dlerror());
  auto* entry = static_cast<const clap_plugin_entry_t*>(dlsym(module, "clap_entry"));
  if (entry == nullptr || !entry->init(path.c_str())) Fail("no CLAP entry in " + path);
  // Only an entry whose init succeeded gets here, since Fail does not return.
  return loaded[path] = entry;
}

// Takes over a plug-in that is already activated and processing, which is the state the maker in
// Clap leaves it in, and owns it from then on.
class ClapPlayer : public Player {
 public:
  ClapPlayer(const clap_plugin_t* plugin, int channels) : plugin_(plugin), channels_(static_cast<uint32_t>(channels)) {}
  // Undoes the maker's steps in reverse: CLAP wants processing stopped before deactivation, and
  // deactivation before destroy.
  ~ClapPlayer() override {
    plugin_->stop_processing(plugin_);
    plugin_->deactivate(plugin_);
    plugin_->destroy(plugin_);
  }
  void Play(float* const* in, float* const* out, uint32_t frames) override {
    // The cast is needed because the CLAP struct has no const on its array of channel pointers.
    // The null is the 64-bit buffer list, and the two zeros say no latency and no channel known to
    // be constant.
    clap_audio_buffer_t input = {const_cast<float**>(in), nullptr, channels_, 0, 0};
    clap_audio_buffer_t output = {const_cast<float**>(out), nullptr, channels_, 0, 0};
    // The -1 stands for no steady time available and the null transport for a free-running host.
    // Then come one input and one output port, each with all the channels.
    const clap_process_t process = {-1, frames, nullptr, &input, &output, 1, 1, &noInput, &noOutput};
    plugin_->process(plugin_, &process);
  }

 private:
  const clap_plugin_t* plugin_;
  uint32_t channels_;
};

// Only builds a closure with its own copies of the strings. The module is loaded when main first
// asks for an instance, so sides dropped by --only are never opened. Failures here end the
// program, unlike a missing LV2 plug-in, which only leaves its side empty.
Maker Clap(const std::string& path, const std::string& id) {
  return [path, id](int channels, uint32_t maxBlock) -> std::unique_ptr<Player> {
    const clap_plugin_entry_t* entry = ClapEntry(path);
    const auto* factory = static_cast<const clap_plugin_factory_t*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
    const std::string which = channels == 1 ? id + ":mono" : id;
    const clap_plugin_t* plugin = factory->create_plugin(factory, &clapHost, which.c_str());
    if (plugin == nullptr || !plugin->init(plugin)) Fail("no CLAP plug-in " + which);
    // The order is fixed by CLAP: init, activate with the rate and the block range (here 1 to
    // maxBlock frames), then start_processing. The || keeps that order and stops at the first
    // refusal.
    if (!plugin->activate(plugin, Rate, 1, maxBlock) || !plugin->start_processing(plugin)) Fail("CLAP activate");
    return std::make_unique<ClapPlayer>(plugin, channels);
  };
}

// ---- VST3

class Vst3Player : public Player {
 public:
  Vst3Player(v3_component** component, v3_audio_processor** processor, int channels)
      : component_(component), processor_(processor), channels_(channels) {}
  // Mirrors the set-up backwards: processing off, then inactive, then the processor interface
  // released, and the component terminated before its last reference goes. Terminating needs the
  // component still alive, so its unref comes last.
  ~Vst3Player() override {
    v3_cpp_obj(processor_)->set_processing(processor_, 0);
    v3_cpp_obj(component_)->set_active(component_, 0);
    v3_cpp_obj_unref(processor_);
    v3_cpp_obj_terminate(component_);
    v3_cpp_obj_unref(component_);
  }
  void Play(float* const* in, float* const* out, uint32_t frames) override {
    // Zeroed first, so the silence flags claim no silent channel. The 32-bit and 64-bit buffer
    // pointers share one union, and symbolic_sample_size below tells the plug-in which of them is
    // meant.
    v3_audio_bus_buffers input = {}, output = {};
    input.num_channels = output.num_channels = channels_;
    input.channel_buffers_32 = const_cast<float**>(in);
    output.channel_buffers_32 = const_cast<float**>(out);
    // The zeroing also leaves the parameter changes, event lists and process context null, which
    // means that there are none for this block.
    v3_process_data data = {};
    data.process_mode = V3_REALTIME;
    data.symbolic_sample_size = V3_SAMPLE_32;
    data.nframes = static_cast<int32_t>(frames);
    data.num_input_buses = data.num_output_buses = 1;
    data.inputs = &input;
    data.outputs = &output;
    v3_cpp_obj(processor_)->process(processor_, &data);
  }

 private:
  // Travesty's form of a COM object: a pointer to a pointer to the function table. v3_cpp_obj goes
  // through it to the functions, and the object itself is passed again as their first argument.
  v3_component** component_;
  v3_audio_processor** processor_;
  int channels_;
};

// The VST3 twin of ClapEntry: one load and one ModuleEntry call per path, with the factory kept
// for later instances and the module left open to the end.
v3_plugin_factory** Vst3Factory(const std::string& path) {
  static std::map<std::string, v3_plugin_factory**> loaded;
  if (auto found = loaded.find(path); found != loaded.end()) return found->second;
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) Fail("cannot load " + path + ": " + dlerror());
  auto entry = reinterpret_cast<bool (*)(void*)>(dlsym(module, "ModuleEntry"));
  auto get = reinterpret_cast<void* (*)()>(dlsym(module, "GetPluginFactory"));
  // The tests run from left to right, so entry is called only when it was found. ModuleEntry has
  // to succeed before GetPluginFactory is called, which happens just below.
  if (entry == nullptr || !entry(module) || get == nullptr) Fail("no VST3 entry in " + path);
  return loaded[path] = static_cast<v3_plugin_factory**>(get());
}

Maker Vst3(const std::string& path) {
  return [path](int channels, uint32_t maxBlock) -> std::unique_ptr<Player> {
    v3_plugin_factory** factory = Vst3Factory(path);
    v3_class_info info;
    // Takes the class at index 0 without looking at its category, so the audio component has to be
    // the first class a module lists.
    if (v3_cpp_obj(factory)->get_class_info(factory, 0, &info) != V3_OK) Fail("no VST3 class in " + path);
    void* object = nullptr;
    if (v3_cpp_obj(factory)->create_instance(factory, info.class_id, v3_component_iid, &object) != V3_OK) {
      Fail("VST3 create_instance");
    }
    auto** component = static_cast<v3_component**>(object);
    v3_audio_processor** processor = nullptr;
    // The component is initialised before it is asked for its processor interface. The query adds
    // a reference of its own, which is why the player's destructor releases both pointers.
    if (v3_cpp_obj_initialize(component, nullptr) != V3_OK ||
        v3_cpp_obj_query_interface(component, v3_audio_processor_iid, &processor) != V3_OK) {
      Fail("VST3 initialize");
    }
    v3_speaker_arrangement arrangement = channels == 1 ? V3_SPEAKER_M : (V3_SPEAKER_L | V3_SPEAKER_R);
    v3_process_setup setup = {V3_REALTIME, V3_SAMPLE_32, static_cast<int32_t>(maxBlock), Rate};
    // VST3 takes the bus arrangement and the process set-up only while the component is inactive,
    // so set_active comes last in this chain.
    if (v3_cpp_obj(processor)->set_bus_arrangements(processor, &arrangement, 1, &arrangement, 1) != V3_OK ||
        v3_cpp_obj(processor)->setup_processing(processor, &setup) != V3_OK ||
        v3_cpp_obj(component)->set_active(component, 1) != V3_OK) {
      Fail("VST3 set-up");
    }
    // The result is not looked at, because a plug-in may answer that it does not implement this
    // call and still process normally.
    v3_cpp_obj(processor)->set_processing(processor, 1);
    return std::make_unique<Vst3Player>(component, processor, channels);
  };
}

// ---- LV2 through lilv

struct Lv2World {
  // Declared first so that the world exists before the constructor's body uses it. The map, unmap
  // and feature members below hold addresses inside this very object, so it must not be copied or
  // moved; main keeps a single one in place.
  LilvWorld* world = lilv_world_new();
  // The position plus one is the URID. Entries are only ever appended, so a number once given out
  // keeps its meaning.
  std::vector<std::string> uris;
  // Looks the URI up and appends it when it is new. URID 0 is reserved in LV2 for failure, hence
  // the + 1: the constructor maps the atom Int type first and gets 1, then Float and gets 2.
  LV2_URID_Map map = {this, [](LV2_URID_Map_Handle h, const char* uri) -> LV2_URID {
                        auto& w = *static_cast<Lv2World*>(h);
                        for (size_t i = 0; i < w.uris.size(); ++i) {
                          if (w.uris[i] == uri) return static_cast<LV2_URID>(i + 1);
                        }
                        w.uris.push_back(uri);
                        return static_cast<LV2_URID>(w.uris.size());
                      }};
  LV2_URID_Unmap unmap = {this, [](LV2_URID_Unmap_Handle h, LV2_URID id) -> const char* {
                            auto& w = *static_cast<Lv2World*>(h);
                            // Zero is never given out, so it and any number past the end of the
                            // list give null.
                            return id >= 1 && id <= w.uris.size() ? w.uris[id - 1].c_str() : nullptr;
                          }};
  // The options array points here, so the maker in Lv2 stores the real block size before it
  // instantiates; 4096 is only the value until then.
  int32_t blockLength = 4096;
  float rate = static_cast<float>(Rate);
  // Three entries are filled in the constructor. The fourth stays all zero, which is how a plug-in
  // finds the end of the list.
  LV2_Options_Option options[4] = {};
  LV2_Feature mapFeature = {LV2_URID__map, &map}, unmapFeature = {LV2_URID__unmap, &unmap};
  LV2_Feature optionsFeature = {LV2_OPTIONS__options, options};
  LV2_Feature boundedFeature = {LV2_BUF_SIZE__boundedBlockLength, nullptr};
  const LV2_Feature* features[5] = {&mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr};

  explicit Lv2World(const std::string& extraPath) {
    if (!extraPath.empty()) {
      // Setting lilv's path option replaces its own search path, so the user's LV2_PATH or the
      // usual system folders are appended here by hand. Without them the peers would not be found,
      // only what lies in the extra folder.
      const char* system = std::getenv("LV2_PATH");
      const std::string path = extraPath + ":" + (system != nullptr ? system : "/usr/lib/lv2:/usr/local/lib/lv2");
      LilvNode* value = lilv_new_string(world, path.c_str());
      lilv_world_set_option(world, LILV_OPTION_LV2_PATH, value);
      lilv_node_free(value);
    }
    // Has to follow the path option, since this is the call that searches the folders.
    lilv_world_load_all(world);
    const LV2_URID intType = map.map(map.handle, LV2_ATOM__Int), floatType = map.map(map.handle, LV2_ATOM__Float);
    // Maximum and minimum point to the same variable, which promises the plug-in blocks of one
    // fixed size. The 4 is the size in bytes of the value pointed to, an int32_t here and a float
    // for the rate.
    options[0] = {LV2_OPTIONS_INSTANCE, 0, map.map(map.handle, LV2_BUF_SIZE__maxBlockLength), 4, intType, &blockLength};
    options[1] = {LV2_OPTIONS_INSTANCE, 0, map.map(map.handle, LV2_BUF_SIZE__minBlockLength), 4, intType, &blockLength};
    options[2] = {LV2_OPTIONS_INSTANCE, 0, map.map(map.handle, LV2_PARAMETERS__sampleRate), 4, floatType, &rate};
  }
  // The plug-in found belongs to the world and is not freed by the caller. Null means not
  // installed, and the maker hands that on to main.
  const LilvPlugin* Find(const std::string& uri) {
    LilvNode* node = lilv_new_uri(world, uri.c_str());
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), node);
    lilv_node_free(node);
    return plugin;
  }
};

// Set in main before any maker runs. The closures from Lv2 are built after that and read it only
// when called, and ResetAtom needs it in every block with atom ports.
Lv2World* lv2 = nullptr;

// One LV2 instance per channel (a stereo plug-in takes both).
class Lv2Player : public Player {
 public:
  // Port numbers of one instance. audioIn[p] and audioOut[p] are used as a pair by Play, so both
  // lists must have the same length, which Connect checks.
  struct One {
    LilvInstance* instance;
    std::vector<uint32_t> audioIn, audioOut;
  };
  // Every instance in the list was activated before it was added, so each may be deactivated. The
  // body runs before the members go, so the control and atom buffers still exist while the
  // instances shut down.
  ~Lv2Player() override {
    for (One& one : instances_) {
      lilv_instance_deactivate(one.instance);
      lilv_instance_free(one.instance);
    }
  }
  void Play(float* const* in, float* const* out, uint32_t frames) override {
    // Counts the channels already served. Two mono instances take channel 0 and channel 1, while
    // one stereo instance takes both, with p as 0 and 1.
    size_t channel = 0;
    for (One& one : instances_) {
      for (size_t p = 0; p < one.audioIn.size(); ++p) {
        lilv_instance_connect_port(one.instance, one.audioIn[p], in[channel + p]);
        lilv_instance_connect_port(one.instance, one.audioOut[p], out[channel + p]);
      }
      // Done before each run because a plug-in overwrites the header of an output sequence with
      // the size it wrote, and the next run needs the full capacity there again.
      for (auto& atom : atoms_) ResetAtom(atom);
      lilv_instance_run(one.instance, frames);
      channel += one.audioIn.size();
    }
  }
  std::vector<One> instances_;
  std::vector<float> controls_;
  struct Atom {
    // 64-bit words rather than bytes, because atoms must start on an 8-byte boundary.
    std::vector<uint64_t> buffer;
    bool input;
  };
  std::vector<Atom> atoms_;

  void ResetAtom(Atom& atom) {
    auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(atom.buffer.data());
    sequence->atom.type = lv2->map.map(lv2->map.handle, atom.input ? LV2_ATOM__Sequence : LV2_ATOM__Chunk);
    // An input holds an empty sequence, so its size covers only the 8-byte body header. An output
    // announces its room instead: 65536 bytes less the 8-byte atom header gives 65528.
    sequence->atom.size = atom.input ? sizeof(LV2_Atom_Sequence_Body)
                                     : static_cast<uint32_t>(atom.buffer.size() * 8 - sizeof(LV2_Atom));
    sequence->body = {0, 0};
  }
};

// Every port of one instance connected: audio as the caller gives it, controls at their defaults
// (outputs to a place of their own), atom ports to empty sequences; false when a port is of a
// kind this host does not feed.
bool Connect(Lv2Player& player, const LilvPlugin* plugin, LilvInstance* instance, Lv2Player::One& one) {
  LilvWorld* w = lv2->world;
  LilvNode* audio = lilv_new_uri(w, LILV_URI_AUDIO_PORT);
  LilvNode* control = lilv_new_uri(w, LILV_URI_CONTROL_PORT);
  LilvNode* input = lilv_new_uri(w, LILV_URI_INPUT_PORT);
  LilvNode* atom = lilv_new_uri(w, LV2_ATOM__AtomPort);
  LilvNode* optional = lilv_new_uri(w, LV2_CORE__connectionOptional);
  const uint32_t ports = lilv_plugin_get_num_ports(plugin);
  // lilv writes NaN where a port states no value, which the choice of a control's value below
  // relies on.
  std::vector<float> defaults(ports), minimum(ports), maximum(ports);
  lilv_plugin_get_port_ranges_float(plugin, minimum.data(), maximum.data(), defaults.data());
  bool fed = true;
  std::vector<std::pair<uint32_t, size_t>> atomPorts;
  for (uint32_t p = 0; p < ports; ++p) {
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin, p);
    const bool in = lilv_port_is_a(plugin, port, input);
    if (lilv_port_is_a(plugin, port, audio)) {
      (in ? one.audioIn : one.audioOut).push_back(p);
    } else if (lilv_port_is_a(plugin, port, control)) {
      // The default if there is one, else the minimum, else 0. A port with no default and a
      // minimum of 20 is set to 20.
      float value = std::isnan(defaults[p]) ? (std::isnan(minimum[p]) ? 0.0f : minimum[p]) : defaults[p];
      player.controls_.push_back(value);
      // The port keeps this address, so controls_ must never reallocate. The caller's reserve of
      // 4096 covers the controls of all the player's instances together.
      lilv_instance_connect_port(instance, p, &player.controls_.back());
    } else if (lilv_port_is_a(plugin, port, atom)) {
      player.atoms_.push_back({std::vector<uint64_t>(65536 / 8), in});
      player.ResetAtom(player.atoms_.back());
      // The index is kept instead of an address because atoms_ may still grow in this loop; the
      // ports are connected once it is complete.
      atomPorts.push_back({p, player.atoms_.size() - 1});
    } else if (!lilv_port_has_property(plugin, port, optional)) {
      // Only noted, with no early return, so that the nodes are still freed below.
      fed = false;
    }
  }
  // Each buffer's storage stays where it is when the list of them grows.
  for (const auto& [p, a] : atomPorts) lilv_instance_connect_port(instance, p, player.atoms_[a].buffer.data());
  for (LilvNode* n : {audio, control, input, atom, optional}) lilv_node_free(n);
  // Play pairs inputs with outputs, so a plug-in with one input and two outputs is refused. The
  // last test matters to the loop in Lv2, which counts up by the number of inputs and would not
  // end for an instance without any.
  return fed && one.audioIn.size() == one.audioOut.size() && !one.audioIn.empty();
}

// A mono plug-in (`uri`, one instance per channel) or, for stereo where it has one, `stereoUri`.
Maker Lv2(const std::string& uri, const std::string& stereoUri = "", bool stereoOnly = false) {
  return [=](int channels, uint32_t maxBlock) -> std::unique_ptr<Player> {
    if (stereoOnly && channels != 2) return nullptr;
    const std::string which = channels == 2 && !stereoUri.empty() ? stereoUri : uri;
    const LilvPlugin* plugin = lv2->Find(which);
    if (plugin == nullptr) return nullptr;
    // Must come before the instantiation, when plug-ins read their options. main keeps instances
    // of only one block size at a time, so no living instance sees the value change.
    lv2->blockLength = static_cast<int32_t>(maxBlock);
    auto player = std::make_unique<Lv2Player>();
    player->controls_.reserve(4096);  // never moved once connected
    // Counts channels, not instances. For stereo, a mono plug-in takes two turns (0, 1, 2) and a
    // stereo one a single turn (0, 2).
    for (int made = 0; made < channels;) {
      LilvInstance* instance = lilv_plugin_instantiate(plugin, Rate, lv2->features);
      if (instance == nullptr) return nullptr;
      Lv2Player::One one{instance, {}, {}};
      if (!Connect(*player, plugin, instance, one)) {
        // Not yet in the player's list and not yet activated, so it is freed here. Earlier
        // instances go with the player.
        lilv_instance_free(instance);
        return nullptr;
      }
      lilv_instance_activate(instance);
      made += static_cast<int>(one.audioIn.size());
      player->instances_.push_back(std::move(one));
      // A stereo plug-in asked for mono ends up here with made at 2 and channels at 1. The
      // instance is already in the list, so the player's destructor cleans it up.
      if (made > channels) return nullptr;
    }
    return player;
  };
}

// ---- Floors

// The machine's own ProcessBlock on its native plug-in, one machine per channel, after a copy of
// the input into the output (which is all an edition adds).
class MachinePlayer : public Player {
 public:
  // At most two channels, the size of machines_. With channelsForm there must be exactly two, and
  // create must make a CoefficientFilter, because Play casts to it unchecked.
  MachinePlayer(yorl::CreateMachineFunction create, int channels, bool channelsForm)
      : channels_(channels), channelsForm_(channelsForm) {
    for (int c = 0; c < channels; ++c) {
      machines_[c] = create();
      machines_[c]->operations->Initialize(machines_[c], 0);
    }
  }
  ~MachinePlayer() override {
    // Goes through the machine's own table like every other call, so a machine made by a loaded
    // module and one from this program's copy are handled alike.
    for (int c = 0; c < channels_; ++c) machines_[c]->operations->Destroy(machines_[c], yorl::DestroyFreeStorage);
  }
  void Play(float* const* in, float* const* out, uint32_t frames) override {
    // The machine works in place on the output, so the input survives unchanged and the next block
    // starts from the same noise.
    for (int c = 0; c < channels_; ++c) std::memcpy(out[c], in[c], frames * sizeof(float));
    if (channelsForm_) {
      yorl::CoefficientFilter* filters[2] = {static_cast<yorl::CoefficientFilter*>(machines_[0]),
                                             static_cast<yorl::CoefficientFilter*>(machines_[1])};
      // One call handles both channels together, in place of the loop below with one call per
      // channel.
      yorl::ProcessChannels(filters, out, channels_, static_cast<int32_t>(frames), yorl::ModeInput | yorl::ModeOutput);
      return;
    }
    for (int c = 0; c < channels_; ++c) {
      machines_[c]->operations->ProcessBlock(machines_[c], out[c], static_cast<int32_t>(frames),
                                             yorl::ModeInput | yorl::ModeOutput);
    }
  }

 private:
  yorl::MachineBase* machines_[2] = {};
  int channels_;
  bool channelsForm_;
};

Maker Machine(const std::string& path) {
  return [path](int channels, uint32_t) -> std::unique_ptr<Player> {
    // No cache is needed here: opening the same path again gives the same module with its count
    // raised, and there is no init call that must run only once.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) Fail("cannot load " + path + ": " + dlerror());
    auto create = reinterpret_cast<yorl::CreateMachineFunction>(dlsym(module, "CreateMachine"));
    if (create == nullptr) Fail("no CreateMachine in " + path);
    return std::make_unique<MachinePlayer>(create, channels, false);
  };
}

// The filter's channels form from this program's own copy of the machine (stereo only).
Maker FilterChannels() {
  return [](int channels, uint32_t) -> std::unique_ptr<Player> {
    // In mono the side gets no instances, and main then stays with the plain machine as the floor.
    if (channels != 2) return nullptr;
    return std::make_unique<MachinePlayer>(&yorl::CreateMachineOf<yorl::CoefficientFilter>, 2, true);
  };
}

// The lowest floor of all: with input and output in separate buffers, the samples have to get
// across even if nothing is done to them.
class CopyPlayer : public Player {
 public:
  explicit CopyPlayer(int channels) : channels_(channels) {}
  void Play(float* const* in, float* const* out, uint32_t frames) override {
    for (int c = 0; c < channels_; ++c) std::memcpy(out[c], in[c], frames * sizeof(float));
  }

 private:
  int channels_;
};

// ---- Timing

std::vector<int> Numbers(const char* text) {
  std::vector<int> numbers;
  for (const char* p = text; *p != 0;) {
    char* end = nullptr;
    numbers.push_back(static_cast<int>(std::strtol(p, &end, 10)));
    p = *end == ',' ? end + 1 : end;
    // After a comma p is one past end; otherwise the two are equal, and anything but the end of
    // the text is an error. "32,64" gives 32 and 64, "32," gives 32, and "32x" fails at the x.
    if (end == p && *p != 0) Fail(std::string("not a list of numbers: ") + text);
  }
  return numbers;
}

// One side's instances at one block size. The buffers lie flat, at i * channels + c for channel c
// of instance i, while in and out hold, per instance, the array of channel pointers that Play
// takes.
struct Running {
  std::vector<std::unique_ptr<Player>> instances;
  std::vector<std::vector<float>> inputs, outputs;  // per instance and channel
  std::vector<std::vector<float*>> in, out;
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  std::vector<int> blocks = {32, 64, 128, 256, 1024, 4096}, counts = {1, 8, 64}, channelCounts = {1, 2};
  std::string only, dist = "dist", lv2Path;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Gives the text after the prefix, or null when the argument does not start with it:
    // "--rounds=7" gives "7". The pointer leads into a, which lasts for this turn of the loop
    // only, so the text is copied or parsed at once.
    auto value = [&](const char* name) { return a.compare(0, std::strlen(name), name) == 0 ? a.c_str() + std::strlen(name) : nullptr; };
    if (const char* v = value("--rounds=")) {
      // Text that is no number reads as 0 and becomes 1. Without a counted round every figure
      // would stay 0, which the table shows as not installed.
      rounds = std::max(1, std::atoi(v));
    } else if (const char* v = value("--blocks=")) {
      blocks = Numbers(v);
    } else if (const char* v = value("--instances=")) {
      counts = Numbers(v);
    } else if (const char* v = value("--channels=")) {
      channelCounts = Numbers(v);
    } else if (const char* v = value("--only=")) {
      only = v;
    } else if (const char* v = value("--dist=")) {
      dist = v;
    } else if (const char* v = value("--lv2-path=")) {
      lv2Path = v;
    } else {
      std::fprintf(stderr,
                   "usage: editions_bench [--rounds=N] [--blocks=32,64,...] [--instances=1,8,64] [--channels=1,2]\n"
                   "                      [--only=TEXT] [--dist=DIR] [--lv2-path=PATH]\n");
      return 2;
    }
  }
  dist = std::filesystem::absolute(dist).string();  // lilv takes absolute folders only
  // Declared outside the measuring loops, so it outlives every LV2 instance made from it, along
  // with the options and features they were given.
  Lv2World world(lv2Path.empty() ? dist + "/lv2" : lv2Path);
  lv2 = &world;
  const std::string linux = dist + "/linux/";
  const std::vector<Side> all = {
      {"filter", "copy (floor)", [](int channels, uint32_t) { return std::make_unique<CopyPlayer>(channels); }},
      {"filter", "machine (floor)", Machine(linux + "Yorl Tavrin.so")},
      {"filter", "channels form (floor)", FilterChannels()},
      {"filter", "Yorl Tavrin CLAP", Clap(linux + "clap/Yorl Tavrin.clap", "urn:yorl:tavrin")},
      {"filter", "Yorl Tavrin VST3", Vst3(linux + "vst3/Yorl Tavrin.vst3/Contents/x86_64-linux/Yorl Tavrin.so")},
      {"filter", "Yorl Tavrin LV2", Lv2("urn:yorl:tavrin")},
      {"filter", "ZamEQ2", Lv2("urn:zamaudio:ZamEQ2")},
      {"filter", "x42 fil4", Lv2("http://gareus.org/oss/lv2/fil4#mono", "http://gareus.org/oss/lv2/fil4#stereo")},
      {"filter", "DPF 3-band EQ", Lv2("http://distrho.sf.net/plugins/3BandEQ", "", true)},
      {"filter", "Calf Filter", Lv2("http://calf.sourceforge.net/plugins/Filter", "", true)},
      {"echo", "copy (floor)", [](int channels, uint32_t) { return std::make_unique<CopyPlayer>(channels); }},
      {"echo", "machine (floor)", Machine(linux + "Yorl Sprunde.so")},
      {"echo", "Yorl Sprunde CLAP", Clap(linux + "clap/Yorl Sprunde.clap", "urn:yorl:sprunde")},
      {"echo", "Yorl Sprunde VST3", Vst3(linux + "vst3/Yorl Sprunde.vst3/Contents/x86_64-linux/Yorl Sprunde.so")},
      {"echo", "Yorl Sprunde LV2", Lv2("urn:yorl:sprunde")},
      {"echo", "ZamDelay", Lv2("urn:zamaudio:ZamDelay")},
      {"echo", "Calf VintageDelay", Lv2("http://calf.sourceforge.net/plugins/VintageDelay", "", true)},
      {"echo", "LSP slap delay",
       Lv2("http://lsp-plug.in/plugins/lv2/slap_delay_mono", "http://lsp-plug.in/plugins/lv2/slap_delay_stereo")},
  };
  std::vector<const Side*> sides;
  for (const Side& s : all) {
    // A case-sensitive search in the table name and the side name together: "echo" keeps the echo
    // table, "CLAP" the CLAP side of both. The pointers lead into all, which lives as long as
    // main.
    if (only.empty() || (s.machine + " " + s.name).find(only) != std::string::npos) sides.push_back(&s);
  }

  // A fixed seed, so that the same arguments give the same noise again on the same standard
  // library.
  std::mt19937 random(46);
  std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
  std::printf("# ns per frame, best of %d interleaved rounds; ratios to the machine's floor\n", rounds);
  for (const char* machine : {"filter", "echo"}) {
    for (int channels : channelCounts) {
      for (int count : counts) {
        std::printf("\n## %s, %s, %d instance%s\n%-24s", machine, channels == 1 ? "mono" : "stereo", count,
                    count == 1 ? "" : "s", "side");
        for (int block : blocks) std::printf(" %9d", block);
        std::printf("\n");
        std::vector<const Side*> here;
        for (const Side* s : sides) {
          if (s->machine == machine) here.push_back(s);
        }
        // One block size at a time, its sides' instances made together and timed in turn.
        std::vector<std::vector<double>> best(here.size(), std::vector<double>(blocks.size(), 0.0));
        for (size_t b = 0; b < blocks.size(); ++b) {
          const uint32_t block = static_cast<uint32_t>(blocks[b]);
          // Lives for one turn of the block loop, so all instances and buffers of one size are
          // gone before the next size is made.
          std::vector<Running> runs(here.size());
          for (size_t s = 0; s < here.size(); ++s) {
            Running& r = runs[s];
            for (int i = 0; i < count; ++i) {
              std::unique_ptr<Player> player = here[s]->make(channels, block);
              // A null at the first instance leaves the side empty. It is then skipped in the
              // timing, and its figures stay at 0.
              if (player == nullptr) break;
              r.instances.push_back(std::move(player));
              for (int c = 0; c < channels; ++c) {
                r.inputs.emplace_back(block);
                for (float& x : r.inputs.back()) x = noise(random);
                // Filled with zeros on creation, so the output's memory has been touched before
                // the timing starts.
                r.outputs.emplace_back(block);
              }
            }
            r.in.resize(r.instances.size());
            r.out.resize(r.instances.size());
            for (size_t i = 0; i < r.instances.size(); ++i) {
              for (int c = 0; c < channels; ++c) {
                r.in[i].push_back(r.inputs[i * channels + c].data());
                r.out[i].push_back(r.outputs[i * channels + c].data());
              }
            }
          }
          // Some 300k frames a side and round, at least 8 blocks, after a round to warm up.
          const long repeats = std::max<long>(8, 300'000 / (static_cast<long>(block) * count));
          // Round -1 is the warm-up: it runs like the others, but its time is not recorded.
          for (int round = -1; round < rounds; ++round) {
            for (size_t k = 0; k < here.size(); ++k) {
              // Shifts the starting side by one each round, so that no side always follows the
              // same point in a round. With three sides the orders are 0 1 2, then 1 2 0, then 2 0
              // 1.
              const size_t s = (k + static_cast<size_t>(round + 1)) % here.size();
              Running& r = runs[s];
              // An empty side would finish in almost no time, and that would be recorded as its
              // best.
              if (r.instances.empty()) continue;
              const auto start = Clock::now();
              for (long n = 0; n < repeats; ++n) {
                for (size_t i = 0; i < r.instances.size(); ++i) r.instances[i]->Play(r.in[i].data(), r.out[i].data(), block);
              }
              // Divides by frames and instances but not by channels, so stereo counts per stereo
              // frame. With 9375 repeats of 32 frames and one instance, 3 ms comes to 10 ns.
              const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                                (static_cast<double>(repeats) * block * count);
              // Zero means no figure yet. The lowest round is kept, since interruptions from the
              // rest of the system only add time.
              if (round >= 0 && (best[s][b] == 0 || ns < best[s][b])) best[s][b] = ns;
            }
          }
        }
        // The ratios are to the machine's own floor: in stereo the channels form where there is one.
        size_t floor = 0;
        for (size_t s = 0; s < here.size(); ++s) {
          if (here[s]->name == "machine (floor)" && floor == 0) floor = s;
          // Comes after the plain machine in the list, so it takes over when it was measured. In
          // the full filter table the floor is row 1 in mono and row 2 in stereo. When --only
          // leaves out both floors, row 0 serves instead.
          if (here[s]->name == "channels form (floor)" && best[s][0] > 0) floor = s;
        }
        for (size_t s = 0; s < here.size(); ++s) {
          // Still 0 at the first block size means that the side had no instance to time.
          if (best[s][0] == 0) {
            std::printf("%-24s (not installed, or not in %s)\n", here[s]->name.c_str(), channels == 1 ? "mono" : "stereo");
            continue;
          }
          std::printf("%-24s", here[s]->name.c_str());
          for (size_t b = 0; b < blocks.size(); ++b) std::printf(" %9.2f", best[s][b]);
          std::printf("\n%-24s", "  x floor");
          for (size_t b = 0; b < blocks.size(); ++b) std::printf(" %8.2fx", best[s][b] / best[floor][b]);
          std::printf("\n");
        }
        // Shows each finished table at once, even when the output goes to a file or a pipe and
        // would otherwise be held back.
        std::fflush(stdout);
      }
    }
  }
  return 0;
}
