// The Effect's editor as a VST3 IPlugView: the machine's face (editions/editor) embedded in the
// host's window, an X11 window id on Linux, an HWND on Windows. [main-thread]
//
//   createView("editor")  a view with its editor made (null when no display can be had)
//   attached / removed    the editor's window in the host's; the LED's level watched while attached
//   getSize, canResize    the face's size at its scale; the host does not resize it
//   setContentScaleFactor a whole scale, 1..3 (the factor rounded), told to the frame by resizeView
//   Linux                 the host's IRunLoop (asked of the IPlugFrame) calls Idle on the X
//                         connection's events and on a 16 ms timer
//   Windows               the editor's window has its own timer call Idle (RunOwnTimer) and takes
//                         its input from the messages the host's loop dispatches
//
// The view holds a reference to the Effect: a host that lets go of the effect first still has a
// working view, and the effect ends with the view's last reference. Edits go to the host's
// component handler as beginEdit/performEdit/endEdit, and set the controller's value; the processor
// gets them as the host sends them back in its parameter changes. The controls show the
// controller's values, which the host's setParamNormalized, programs and state loads move.
#include <travesty/view.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "editions/editor/instance_editor.h"
#include "editions/vst3/com.h"

namespace yorl::vst3 {
namespace {

constexpr uint64_t IdleMs = 16;

struct View {
  // The interfaces: the host holds the address of one of these slots.
  const v3_plugin_view_cpp* view;
  const v3_plugin_view_content_scale_cpp* contentScale;
#if !defined(_WIN32)
  const v3_event_handler_cpp* eventHandler;
  const v3_timer_handler_cpp* timerHandler;
#endif

  std::atomic<uint32_t> references{1};
  Effect* effect;
  // The editor binding, made in place by the view's making and ended by its end: kept as storage
  // so that View has a standard layout for the slots' offsets.
  alignas(editor::InstanceEditor) unsigned char editorStorage[sizeof(editor::InstanceEditor)];
  int scale = 1;
  int width[editor::MaxScale + 1] = {};  // the face's size at each scale
  int height[editor::MaxScale + 1] = {};
  v3_plugin_frame** frame = nullptr;  // not counted, as the host owns it and outlives its use here
  bool attached = false;
#if !defined(_WIN32)
  v3_run_loop** runLoop = nullptr;  // counted while attached, with our handlers registered
#endif

  View(Effect& e, const editor::EditSink& sink) : effect(&e) {
    new (editorStorage) editor::InstanceEditor(e.instance, sink, &e.instance.Level());
  }
  ~View() { Binding().~InstanceEditor(); }
  editor::InstanceEditor& Binding() { return *std::launder(reinterpret_cast<editor::InstanceEditor*>(editorStorage)); }
};
static_assert(std::is_standard_layout_v<View>);

// A slot's address as the interface pointer a host is given.
template <class Interface>
Interface** Slot(void* slot) {
  return static_cast<Interface**>(slot);
}

View& FromView(void* self) { return *reinterpret_cast<View*>(static_cast<char*>(self) - offsetof(View, view)); }
View& FromScale(void* self) { return *reinterpret_cast<View*>(static_cast<char*>(self) - offsetof(View, contentScale)); }

// --- The edits, to the host's component handler ---------------------------------------------------

Effect& EffectOf(void* context) { return *static_cast<Effect*>(context); }

void BeginEdit(void* context, int index) {
  Effect& e = EffectOf(context);
  if (e.handler != nullptr) v3_cpp_obj(e.handler)->begin_edit(e.handler, edition::ParameterId(index));
}

void PerformEdit(void* context, int index, uint32_t raw) {
  Effect& e = EffectOf(context);
  const double normalized = edition::NormalizedFromRaw(raw, index);
  e.controllerValue[index] = normalized;
  if (e.handler != nullptr) v3_cpp_obj(e.handler)->perform_edit(e.handler, edition::ParameterId(index), normalized);
}

void EndEdit(void* context, int index) {
  Effect& e = EffectOf(context);
  if (e.handler != nullptr) v3_cpp_obj(e.handler)->end_edit(e.handler, edition::ParameterId(index));
}

uint32_t ControllerValue(void* context, int index) {
  return edition::RawFromNormalized(EffectOf(context).controllerValue[index], index);
}

[[maybe_unused]] void Idle(View& v) {
  if (v.attached && v.Binding().Get() != nullptr) v.Binding().Get()->Idle();
}

// --- The Idle calls: the host's run loop on Linux, the window's own timer on Windows ---------

#if defined(_WIN32)

void StartIdle(View& v) { v.Binding().Get()->RunOwnTimer(); }
void StopIdle(View&) {}  // the timer ends with the editor's window

#else

View& FromEventHandler(void* self) {
  return *reinterpret_cast<View*>(static_cast<char*>(self) - offsetof(View, eventHandler));
}
View& FromTimerHandler(void* self) {
  return *reinterpret_cast<View*>(static_cast<char*>(self) - offsetof(View, timerHandler));
}

void StartIdle(View& v) {
  if (v.frame == nullptr) return;
  v3_run_loop** loop = nullptr;
  if (v3_cpp_obj_query_interface(v.frame, v3_run_loop_iid, &loop) != V3_OK || loop == nullptr) return;
  v.runLoop = loop;
  const int fd = v.Binding().Get()->EventFd();
  if (fd >= 0) {
    v3_cpp_obj(v.runLoop)->register_event_handler(v.runLoop, Slot<v3_event_handler>(&v.eventHandler), fd);
  }
  v3_cpp_obj(v.runLoop)->register_timer(v.runLoop, Slot<v3_timer_handler>(&v.timerHandler), IdleMs);
}

void StopIdle(View& v) {
  if (v.runLoop == nullptr) return;
  v3_cpp_obj(v.runLoop)->unregister_timer(v.runLoop, Slot<v3_timer_handler>(&v.timerHandler));
  v3_cpp_obj(v.runLoop)->unregister_event_handler(v.runLoop, Slot<v3_event_handler>(&v.eventHandler));
  v3_cpp_obj_unref(v.runLoop);
  v.runLoop = nullptr;
}

void V3_API OnFdIsSet(void* self, int) { Idle(FromEventHandler(self)); }
void V3_API OnTimerTick(void* self) { Idle(FromTimerHandler(self)); }

#endif

// --- Life -------------------------------------------------------------------------------------------

void Detach(View& v) {
  if (!v.attached) return;
  StopIdle(v);
  v.Binding().Close();
  v.attached = false;
  if (--v.effect->viewsAttached == 0) v.effect->instance.WatchLevel(false);
}

void DestroyView(View& v) {
  Detach(v);
  Effect& e = *v.effect;
  v.~View();
  std::free(&v);
  Unref(e);
}

v3_result QueryView(View& v, const v3_tuid iid, void** object) {
  void* found = nullptr;
  if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_plugin_view_iid)) {
    found = &v.view;
  } else if (v3_tuid_match(iid, v3_plugin_view_content_scale_iid)) {
    found = &v.contentScale;
#if !defined(_WIN32)
  } else if (v3_tuid_match(iid, v3_event_handler_iid)) {
    found = &v.eventHandler;
  } else if (v3_tuid_match(iid, v3_timer_handler_iid)) {
    found = &v.timerHandler;
#endif
  }
  if (object != nullptr) *object = found;
  if (found == nullptr) return V3_NO_INTERFACE;
  v.references.fetch_add(1, std::memory_order_relaxed);
  return V3_OK;
}

uint32_t RefView(View& v) { return v.references.fetch_add(1, std::memory_order_relaxed) + 1; }

uint32_t UnrefView(View& v) {
  const uint32_t left = v.references.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) DestroyView(v);
  return left;
}

template <View& (*Of)(void*)>
v3_result V3_API QueryViewOf(void* self, const v3_tuid iid, void** object) {
  return QueryView(Of(self), iid, object);
}
template <View& (*Of)(void*)>
uint32_t V3_API RefViewOf(void* self) {
  return RefView(Of(self));
}
template <View& (*Of)(void*)>
uint32_t V3_API UnrefViewOf(void* self) {
  return UnrefView(Of(self));
}
#define YORL_VIEW_FUNKNOWN(Of) {&QueryViewOf<Of>, &RefViewOf<Of>, &UnrefViewOf<Of>}

// --- IPlugView --------------------------------------------------------------------------------------

v3_result V3_API IsPlatformTypeSupported(void*, const char* type) {
  return type != nullptr && std::strcmp(type, V3_VIEW_PLATFORM_TYPE_NATIVE) == 0 ? V3_TRUE : V3_FALSE;
}

v3_result V3_API Attached(void* self, void* parent, const char* type) {
  View& v = FromView(self);
  if (v.attached) return V3_FALSE;
  if (parent == nullptr || IsPlatformTypeSupported(nullptr, type) != V3_TRUE) return V3_INVALID_ARG;
  // The editor of an earlier attachment went with its window: a new one for this.
  if (!v.Binding().Open() || !v.Binding().Get()->SetScale(v.scale) ||
      !v.Binding().Get()->Attach(reinterpret_cast<uintptr_t>(parent))) {
    v.Binding().Close();
    return V3_FALSE;
  }
  v.attached = true;
  if (v.effect->viewsAttached++ == 0) v.effect->instance.WatchLevel(true);
  StartIdle(v);
  v.Binding().Get()->Idle();
  return V3_OK;
}

v3_result V3_API Removed(void* self) {
  View& v = FromView(self);
  if (!v.attached) return V3_FALSE;
  Detach(v);
  return V3_OK;
}

// The editor takes its input from its own window.
v3_result V3_API OnWheel(void*, float) { return V3_FALSE; }
v3_result V3_API OnKey(void*, int16_t, int16_t, int16_t) { return V3_FALSE; }

v3_result V3_API GetSize(void* self, v3_view_rect* rect) {
  if (rect == nullptr) return V3_INVALID_ARG;
  const View& v = FromView(self);
  rect->left = 0;
  rect->top = 0;
  rect->right = v.width[v.scale];
  rect->bottom = v.height[v.scale];
  return V3_OK;
}

// The face keeps its size: whatever the host's window is, the face stays at its top left.
v3_result V3_API OnSize(void*, v3_view_rect* rect) { return rect != nullptr ? V3_OK : V3_INVALID_ARG; }
v3_result V3_API OnFocus(void*, v3_bool) { return V3_OK; }

v3_result V3_API SetFrame(void* self, v3_plugin_frame** frame) {
  FromView(self).frame = frame;
  return V3_OK;
}

v3_result V3_API CanResize(void*) { return V3_FALSE; }

v3_result V3_API CheckSizeConstraint(void* self, v3_view_rect* rect) {
  if (rect == nullptr) return V3_INVALID_ARG;
  const View& v = FromView(self);
  rect->right = rect->left + v.width[v.scale];
  rect->bottom = rect->top + v.height[v.scale];
  return V3_OK;
}

// --- IPlugViewContentScaleSupport -------------------------------------------------------------------

// The nearest whole scale within 1..MaxScale: the face is drawn in whole skin pixels.
int WholeScale(float factor) {
  if (!(factor >= 1.5f)) return 1;  // NaN too
  if (factor >= editor::MaxScale) return editor::MaxScale;
  return static_cast<int>(std::lround(factor));
}

v3_result V3_API SetContentScaleFactor(void* self, float factor) {
  View& v = FromScale(self);
  const int scale = WholeScale(factor);
  if (scale == v.scale) return V3_OK;
  v.scale = scale;
  if (v.Binding().Get() != nullptr) v.Binding().Get()->SetScale(scale);
  if (v.attached && v.frame != nullptr) {
    v3_view_rect rect = {0, 0, v.width[scale], v.height[scale]};
    v3_cpp_obj(v.frame)->resize_view(v.frame, Slot<v3_plugin_view>(&v.view), &rect);
  }
  return V3_OK;
}

const v3_plugin_view_cpp viewTable = {
    YORL_VIEW_FUNKNOWN(FromView),
    {&IsPlatformTypeSupported, &Attached, &Removed, &OnWheel, &OnKey, &OnKey, &GetSize, &OnSize, &OnFocus, &SetFrame,
     &CanResize, &CheckSizeConstraint},
};

const v3_plugin_view_content_scale_cpp contentScaleTable = {
    YORL_VIEW_FUNKNOWN(FromScale),
    {&SetContentScaleFactor},
};

#if !defined(_WIN32)
const v3_event_handler_cpp eventHandlerTable = {YORL_VIEW_FUNKNOWN(FromEventHandler), {&OnFdIsSet}};
const v3_timer_handler_cpp timerHandlerTable = {YORL_VIEW_FUNKNOWN(FromTimerHandler), {&OnTimerTick}};
#endif

}  // namespace

v3_plugin_view** CreateEditorView(Effect& e) {
  void* storage = std::malloc(sizeof(View));
  if (storage == nullptr) return nullptr;
  const editor::EditSink sink{&e, &BeginEdit, &PerformEdit, &EndEdit, &ControllerValue};
  View* v = new (storage) View(e, sink);
  v->view = &viewTable;
  v->contentScale = &contentScaleTable;
#if !defined(_WIN32)
  v->eventHandler = &eventHandlerTable;
  v->timerHandler = &timerHandlerTable;
#endif
  Ref(e);
  // The editor now, for its sizes, and to learn whether one can be had at all (a display).
  bool sized = v->Binding().Open();
  for (int scale = editor::MaxScale; sized && scale >= 1; --scale) {
    sized = v->Binding().Get()->SetScale(scale);
    v->Binding().Get()->Size(&v->width[scale], &v->height[scale]);
  }
  if (!sized) {
    DestroyView(*v);
    return nullptr;
  }
  return Slot<v3_plugin_view>(&v->view);
}

}  // namespace yorl::vst3
