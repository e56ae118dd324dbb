// A host of one LV2 bundle's X11 UI for the tests, loaded from its library as LV2 hosts load it
// (dlopen, lv2ui_descriptor), speaking the editor driver's line protocol (tests/editor/
// editor_driver.cpp) so that editor_test.py's checks drive the UI binary itself:
//
//   open SCALE | close | cycle N       instantiate with ui:parent (a parent window of the test's),
//                                      ui:resize, ui:touch, ui:idleInterface and opts:options whose
//                                      ui:scaleFactor is SCALE + 0.3 (the UI rounds it); cleanup
//   shot | drag | click | ...          the pixels and the user's hand (user_hand.h)
//   set INDEX RAW | level PEAK         a control's value, or the level output, through port_event
//   values | events                    the values the UI wrote (write_function, float protocol);
//                                      its touches and writes as "begin i", "perform i raw", "end i"
//   info | setting INDEX | about | parse INDEX TEXT
//                                      the machine's ranges, settings, About text and typed text,
//                                      from its edition core compiled in here
//   idle N                             N idle calls 20 ms apart: after how many the window's pixels
//                                      changed (an LV2 UI does not say whether it drew)
//   noidle                             the opens from here pass no ui:idleInterface (a host without
//                                      a timer): the UI must still come up and go cleanly
//
// The UI's library is the bundle's, named at build time (YORL_LV2_UI_LIBRARY); the plug-in's URI
// is its edition's.
#include <dlfcn.h>
#include <lv2/atom/atom.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "editions/common/edition_core.h"
#include "tests/editor/machine_commands.h"
#include "tests/editor/user_hand.h"

using namespace yorl;

namespace {

using namespace test::hand;

constexpr uint32_t FirstControlPort = 2;

// ---- The host's side.

edition::Instance instance;  // the values as the host holds them, and the texts for `parse`
std::string events;
std::vector<std::string> uris;
const LV2UI_Descriptor* descriptor = nullptr;
const char* pluginUri = nullptr;
LV2UI_Handle ui = nullptr;
const LV2UI_Idle_Interface* idle = nullptr;
int width = 0, height = 0;
bool noIdle = false;

void Note(const std::string& line) {
  if (!events.empty()) events += ',';
  events += line;
}

LV2_URID Map(LV2_URID_Map_Handle, const char* uri) {
  for (size_t i = 0; i < uris.size(); ++i) {
    if (uris[i] == uri) return static_cast<LV2_URID>(i + 1);
  }
  uris.emplace_back(uri);
  return static_cast<LV2_URID>(uris.size());
}

void Write(LV2UI_Controller, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer) {
  const int index = static_cast<int>(port - FirstControlPort);
  if (protocol != 0 || size != sizeof(float) || index < 0 || index >= edition::ParameterCount()) {
    Note("bad write " + std::to_string(port));
    return;
  }
  const auto raw = edition::RawFromPlain(*static_cast<const float*>(buffer), index);
  Note("perform " + std::to_string(index) + " " + std::to_string(raw));
  instance.SetValue(index, raw);
}

void Touch(LV2UI_Feature_Handle, uint32_t port, bool grabbed) {
  Note((grabbed ? "begin " : "end ") + std::to_string(port - FirstControlPort));
}

int Resize(LV2UI_Feature_Handle, int w, int h) {
  width = w;
  height = h;
  return 0;
}

void PortEvent(uint32_t port, float value) { descriptor->port_event(ui, port, sizeof value, 0, &value); }

// Every control's value, as a host tells a UI it has just made.
void TellValues() {
  for (int i = 0; i < edition::ParameterCount(); ++i) {
    PortEvent(FirstControlPort + static_cast<uint32_t>(i), static_cast<float>(instance.Value(i)));
  }
}

std::vector<uint32_t> Pixels() {
  std::vector<uint32_t> pixels;
  Sync();
  Grab(width, height, pixels);
  return pixels;
}

void Idle() {
  if (idle != nullptr) idle->idle(ui);
}

// Idle calls for longer than the editor's response waits for the values to rest (150 ms) and then
// measures (a piece an idle call, ten at most), then a moment for the server.
void Settle() {
  for (int i = 0; i < 30; ++i) {
    SleepMs(20);
    Sync();
    Idle();
  }
  SleepMs(30);
  Sync();
}

// The features a UI may keep for its life.
LV2UI_Resize resize = {nullptr, &Resize};
LV2UI_Touch touch = {nullptr, &Touch};
bool hasParent = false;

bool Instantiate(double scale, bool floating) {
  LV2_URID_Map map = {nullptr, &Map};
  const float scaleFactor = static_cast<float>(scale), rate = 44100.0f;
  const LV2_Options_Option options[] = {
      {LV2_OPTIONS_INSTANCE, 0, Map(nullptr, LV2_UI__scaleFactor), sizeof(float), Map(nullptr, LV2_ATOM__Float), &scaleFactor},
      {LV2_OPTIONS_INSTANCE, 0, Map(nullptr, LV2_PARAMETERS__sampleRate), sizeof(float), Map(nullptr, LV2_ATOM__Float), &rate},
      {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
  // The largest window at scale 3 fits (the test's screen, 1280 x 1600): the editor is at its top
  // left, and only its size is grabbed.
  const uintptr_t parent = floating ? 0 : MakeParent(1280, 1600);
  if (!floating && parent == 0) return false;
  hasParent = !floating;
  const LV2_Feature mapFeature = {LV2_URID__map, &map}, optionsFeature = {LV2_OPTIONS__options, const_cast<LV2_Options_Option*>(options)},
                    parentFeature = {LV2_UI__parent, reinterpret_cast<void*>(parent)}, resizeFeature = {LV2_UI__resize, &resize},
                    touchFeature = {LV2_UI__touch, &touch}, idleFeature = {LV2_UI__idleInterface, nullptr};
  std::vector<const LV2_Feature*> features = {&mapFeature, &optionsFeature, &resizeFeature, &touchFeature};
  if (!floating) features.push_back(&parentFeature);
  if (!noIdle) features.push_back(&idleFeature);
  features.push_back(nullptr);
  LV2UI_Widget widget = nullptr;
  width = height = 0;
  ui = descriptor->instantiate(descriptor, pluginUri, "/nowhere/", &Write, nullptr, &widget, features.data());
  if (ui == nullptr || widget == nullptr || width == 0) return false;
  idle = noIdle || descriptor->extension_data == nullptr
             ? nullptr
             : static_cast<const LV2UI_Idle_Interface*>(descriptor->extension_data(LV2_UI__idleInterface));
  TellValues();
  return true;
}

void Cleanup() {
  if (ui != nullptr) descriptor->cleanup(ui);
  ui = nullptr;
  idle = nullptr;
  if (hasParent) DestroyParent();
  hasParent = false;
}

std::string Run(const std::string& line) {
  std::istringstream in(line);
  std::string command;
  in >> command;
  if (command == "events") {
    std::string out = events.empty() ? "none" : events;
    events.clear();
    return out;
  }
  if (const std::string answer = test::RunMachineCommand(command, in, instance); !answer.empty()) return answer;
  if (command == "noidle") {
    noIdle = true;
    return "ok";
  }
  if (command == "open") {
    int scale = 1;
    in >> scale;
    if (!Instantiate(scale + 0.3, false)) return "error: no UI";
    Settle();
    return "size " + std::to_string(width) + " " + std::to_string(height);
  }
  if (command == "cycle") {
    int count = 0;
    in >> count;
    // Each scale in turn, every fourth a floating window of its own, the LED lit every other time.
    for (int i = 0; i < count; ++i) {
      if (!Instantiate(1 + i % 3, i % 4 == 3)) return "error: no UI";
      PortEvent(FirstControlPort + static_cast<uint32_t>(edition::ParameterCount()), i % 2 ? 0.5f : 0.0f);
      Sync();
      Idle();
      Cleanup();
    }
    return "ok";
  }
  if (ui == nullptr) return "error: no UI open";
  if (command == "close") {
    Cleanup();
    return "ok";
  }
  if (command == "set") {
    int index = 0;
    uint32_t raw = 0;
    in >> index >> raw;
    instance.SetValue(index, raw);
    PortEvent(FirstControlPort + static_cast<uint32_t>(index), static_cast<float>(raw));
    return "ok";
  }
  if (command == "level") {
    float peak = 0;
    in >> peak;
    PortEvent(FirstControlPort + static_cast<uint32_t>(edition::ParameterCount()), peak);
    return "ok";
  }
  if (command == "idle") {
    int count = 0, drew = 0;
    in >> count;
    std::vector<uint32_t> before = Pixels();
    for (int i = 0; i < count; ++i) {
      SleepMs(20);
      Sync();
      Idle();
      std::vector<uint32_t> after = Pixels();
      drew += after != before ? 1 : 0;
      before.swap(after);
    }
    return std::to_string(drew);
  }
  const std::string answer = test::hand::Run(command, in, width, height, [](void*) { Settle(); }, nullptr);
  if (!answer.empty()) return answer;
  return "error: unknown command " + command;
}

}  // namespace

int main() {
  void* library = dlopen(YORL_LV2_UI_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  const auto entry = library != nullptr ? reinterpret_cast<LV2UI_DescriptorFunction>(dlsym(library, "lv2ui_descriptor")) : nullptr;
  descriptor = entry != nullptr ? entry(0) : nullptr;
  if (descriptor == nullptr || entry(1) != nullptr || !instance.Create(1)) {
    std::cerr << "lv2_ui_host: no UI in " YORL_LV2_UI_LIBRARY "\n";
    return 1;
  }
  pluginUri = edition::thisEdition.uri;
  instance.Activate(44100.0);
  if (!Start()) {
    std::cerr << "lv2_ui_host: no display\n";
    return 1;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "quit") break;
    std::cout << Run(line) << std::endl;
  }
  Cleanup();  // the UI destroyed by the host with its window still open
  End();
  instance.Destroy();
  dlclose(library);
  return 0;
}
