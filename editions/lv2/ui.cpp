// The LV2 UI of a machine: its editor in an X11 window, embedded in the host's (ui:parent) or
// floating, driven by the host's idle calls (ui:idleInterface).
//
//   instantiate   reads ui:parent, ui:resize, ui:touch and, through urid:map, opts:options'
//                 ui:scaleFactor (rounded to a whole scale, 1..3) and param:sampleRate; makes an
//                 edition-core instance of the UI's own (never played) for the texts and typed
//                 text, and the editor over it; tells the host its size through ui:resize
//   port_event    a control input's value (float protocol) into that instance, so automation,
//                 presets and state loads move the controls; the `level` output into the LED
//   idle          the editor's Idle: its events, the values read, what changed redrawn
//   cleanup       the editor and the instance
//
// The editor's edits reach the plug-in only through the host: each value is a write_function of
// the control port's float (protocol 0), a gesture's begin and end ui:touch when the host offers it.
// Everything here runs on the host's UI thread; the plug-in and this UI share no memory.
#include <lv2/core/lv2.h>
#include <lv2/atom/atom.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "editions/common/instance.h"
#include "editions/common/parameters.h"
#include "editions/editor/instance_editor.h"
#include "editions/lv2/edition.h"

namespace yorl::lv2 {
namespace {

struct Ui {
  edition::Instance instance;
  editor::InstanceEditor* binding = nullptr;
  std::atomic<float> level{0.0f};
  LV2UI_Write_Function write = nullptr;
  LV2UI_Controller controller = nullptr;
  const LV2UI_Touch* touch = nullptr;

  ~Ui() { delete binding; }
};

Ui* Of(void* context) { return static_cast<Ui*>(context); }

const void* Feature(const LV2_Feature* const* features, const char* uri) {
  for (const LV2_Feature* const* f = features; f != nullptr && *f != nullptr; ++f) {
    if (std::strcmp((*f)->URI, uri) == 0) return (*f)->data;
  }
  return nullptr;
}

// A host's options that the UI reads: the scale (a whole one, the nearest to the host's factor) and
// the sample rate the texts in samples and ticks reckon with.
struct HostOptions {
  int scale = 1;
  double sampleRate = 0.0;  // 0: none given
};

HostOptions ReadOptions(const LV2_Feature* const* features) {
  HostOptions result;
  const auto* map = static_cast<const LV2_URID_Map*>(Feature(features, LV2_URID__map));
  const auto* options = static_cast<const LV2_Options_Option*>(Feature(features, LV2_OPTIONS__options));
  if (map == nullptr || options == nullptr) return result;
  const LV2_URID scaleFactor = map->map(map->handle, LV2_UI__scaleFactor);
  const LV2_URID sampleRate = map->map(map->handle, LV2_PARAMETERS__sampleRate);
  const LV2_URID floatType = map->map(map->handle, LV2_ATOM__Float);
  const LV2_URID doubleType = map->map(map->handle, LV2_ATOM__Double);
  for (const LV2_Options_Option* o = options; o->key != 0 || o->value != nullptr; ++o) {
    double value = 0.0;
    if (o->type == floatType && o->size == sizeof(float)) {
      value = *static_cast<const float*>(o->value);
    } else if (o->type == doubleType && o->size == sizeof(double)) {
      value = *static_cast<const double*>(o->value);
    } else {
      continue;
    }
    if (!std::isfinite(value)) continue;
    if (o->key == scaleFactor) {
      const double whole = std::round(value);
      result.scale = whole < 1.0 ? 1 : whole > editor::MaxScale ? editor::MaxScale : static_cast<int>(whole);
    } else if (o->key == sampleRate && value > 0.0) {
      result.sampleRate = value;
    }
  }
  return result;
}

// The editor's edits, to the host.
void Begin(void* context, int index) {
  Ui& ui = *Of(context);
  if (ui.touch != nullptr) ui.touch->touch(ui.touch->handle, FirstControlPort + static_cast<uint32_t>(index), true);
}

void Perform(void* context, int index, uint32_t raw) {
  Ui& ui = *Of(context);
  ui.instance.SetValue(index, raw);
  const float value = static_cast<float>(raw);
  ui.write(ui.controller, FirstControlPort + static_cast<uint32_t>(index), sizeof value, 0, &value);
}

void End(void* context, int index) {
  Ui& ui = *Of(context);
  if (ui.touch != nullptr) ui.touch->touch(ui.touch->handle, FirstControlPort + static_cast<uint32_t>(index), false);
}

void Cleanup(LV2UI_Handle handle) {
  Ui* ui = Of(handle);
  ui->~Ui();
  ::operator delete(ui, std::nothrow);
}

LV2UI_Handle Instantiate(const LV2UI_Descriptor*, const char* pluginUri, const char*, LV2UI_Write_Function write,
                         LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features) {
  if (pluginUri == nullptr || std::strcmp(pluginUri, thisEdition.uri) != 0 || write == nullptr) return nullptr;
  void* storage = ::operator new(sizeof(Ui), std::nothrow);
  if (storage == nullptr) return nullptr;
  Ui* ui = new (storage) Ui;
  ui->write = write;
  ui->controller = controller;
  ui->touch = static_cast<const LV2UI_Touch*>(Feature(features, LV2_UI__touch));
  const HostOptions options = ReadOptions(features);
  if (!ui->instance.Create(1)) {
    Cleanup(ui);
    return nullptr;
  }
  ui->instance.Activate(options.sampleRate > 0.0 ? options.sampleRate : ui->instance.SampleRate());
  ui->binding = new (std::nothrow) editor::InstanceEditor(ui->instance, {ui, &Begin, &Perform, &End}, &ui->level);
  if (ui->binding == nullptr || !ui->binding->Open()) {
    Cleanup(ui);
    return nullptr;
  }
  editor::Editor& e = *ui->binding->Get();
  const auto parent = reinterpret_cast<uintptr_t>(Feature(features, LV2_UI__parent));
  if (!e.SetScale(options.scale) || !e.Attach(parent)) {
    Cleanup(ui);
    return nullptr;
  }
  if (const auto* resize = static_cast<const LV2UI_Resize*>(Feature(features, LV2_UI__resize))) {
    int width = 0, height = 0;
    e.Size(&width, &height);
    resize->ui_resize(resize->handle, width, height);
  }
  *widget = reinterpret_cast<LV2UI_Widget>(e.Window());
  return ui;
}

void PortEvent(LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t format, const void* buffer) {
  Ui& ui = *Of(handle);
  if (format != 0 || size != sizeof(float) || buffer == nullptr) return;
  const float value = *static_cast<const float*>(buffer);
  const int count = thisEdition.descriptor->parameterCount;
  if (port == LevelPort(count)) {
    ui.level.store(value, std::memory_order_relaxed);
  } else if (port >= FirstControlPort && port - FirstControlPort < static_cast<uint32_t>(count)) {
    const int index = static_cast<int>(port - FirstControlPort);
    ui.instance.SetValue(index, edition::RawFromPlain(value, index));
  }
}

int Idle(LV2UI_Handle handle) {
  editor::Editor& e = *Of(handle)->binding->Get();
  e.Idle();
  return e.Closed() ? 1 : 0;
}

const LV2UI_Idle_Interface idleInterface = {&Idle};

const void* ExtensionData(const char* uri) {
  return std::strcmp(uri, LV2_UI__idleInterface) == 0 ? &idleInterface : nullptr;
}

const LV2UI_Descriptor uiDescriptor = {UiUri, &Instantiate, &Cleanup, &PortEvent, &ExtensionData};

}  // namespace
}  // namespace yorl::lv2

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) {
  return index == 0 ? &yorl::lv2::uiDescriptor : nullptr;
}
