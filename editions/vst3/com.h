// COM's plumbing for every interface of the Effect: FUnknown's three calls and IPluginBase's two,
// one thunk per slot, each finding the Effect from the slot's address. [main-thread], but for the
// reference counts, which any thread may change ([thread-safe]).
#pragma once

#include "editions/vst3/effect.h"

namespace yorl::vst3 {

// The slot of `iid` with a reference more, in `object` (null and V3_NO_INTERFACE for one we lack).
v3_result QueryInterface(Effect& e, const v3_tuid iid, void** object);
uint32_t Ref(Effect& e);
// A reference less; the last ends the Effect.
uint32_t Unref(Effect& e);

template <Effect& (*Of)(void*)>
v3_result V3_API QueryInterfaceOf(void* self, const v3_tuid iid, void** object) {
  return QueryInterface(Of(self), iid, object);
}
template <Effect& (*Of)(void*)>
uint32_t V3_API RefOf(void* self) {
  return Ref(Of(self));
}
template <Effect& (*Of)(void*)>
uint32_t V3_API UnrefOf(void* self) {
  return Unref(Of(self));
}
#define YORL_FUNKNOWN(Of) {&QueryInterfaceOf<Of>, &RefOf<Of>, &UnrefOf<Of>}

// IPluginBase, shared by the component and the controller: initialize is counted, and the last
// terminate deactivates and lets go of the handler.
template <Effect& (*Of)(void*)>
v3_result V3_API Initialize(void* self, v3_funknown**) {
  ++Of(self).initializeCount;
  return V3_OK;
}
template <Effect& (*Of)(void*)>
v3_result V3_API Terminate(void* self) {
  Effect& e = Of(self);
  if (e.initializeCount > 0 && --e.initializeCount == 0) {
    SetActive(e, false);
    SetHandler(e, nullptr);
  }
  return V3_OK;
}

}  // namespace yorl::vst3
