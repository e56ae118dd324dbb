/*
 * Gives out the Effect's interfaces, counts its references and governs its life. Every interface
 * is a member of the one Effect and shares its single count, so it lives until the last reference
 * to any of them goes; Unref then calls DestroyEffect, which CreateEffect also uses when the
 * instance cannot be made.
 */
#include "editions/vst3/com.h"

#include <cstdlib>
#include <new>

namespace yorl::vst3 {

v3_result QueryInterface(Effect& e, const v3_tuid iid, void** object) {
  void* found = nullptr;
  // COM tells objects apart by their FUnknown pointer, so that query has to give the same slot
  // whichever interface it came through.
  if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_plugin_base_iid) ||
      v3_tuid_match(iid, v3_component_iid)) {
    found = &e.component;
  } else if (v3_tuid_match(iid, v3_audio_processor_iid)) {
    found = &e.processor;
  } else if (v3_tuid_match(iid, v3_edit_controller_iid)) {
    found = &e.controller;
  } else if (v3_tuid_match(iid, v3_unit_information_iid)) {
    found = &e.unitInfo;
  } else if (v3_tuid_match(iid, v3_process_context_requirements_iid)) {
    found = &e.contextRequirements;
  }
  if (object != nullptr) *object = found;
  if (found == nullptr) return V3_NO_INTERFACE;
  e.references.fetch_add(1, std::memory_order_relaxed);
  return V3_OK;
}

uint32_t Ref(Effect& e) { return e.references.fetch_add(1, std::memory_order_relaxed) + 1; }

uint32_t Unref(Effect& e) {
  // Acquire and release order makes other threads' earlier work on the Effect visible before it is
  // destroyed; adding a reference needs no such order.
  const uint32_t left = e.references.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) DestroyEffect(e);
  return left;
}

void SetHandler(Effect& e, v3_component_handler** handler) {
  // The new handler gains its reference first: if it is the one already held, releasing first
  // could end it.
  if (handler != nullptr) v3_cpp_obj_ref(handler);
  if (e.handler != nullptr) v3_cpp_obj_unref(e.handler);
  e.handler = handler;
}

Effect::Effect()
    : component(&componentTable),
      processor(&processorTable),
      controller(&controllerTable),
      unitInfo(&unitInfoTable),
      contextRequirements(&contextRequirementsTable) {
  for (int i = 0; i < ParameterCount(); ++i) {
    controllerValue[i] = edition::NormalizedFromRaw(static_cast<uint32_t>(Parameter(i).defaultValue), i);
  }
}

// Its storage comes from malloc and placement new, as a machine's does (CreateMachineOf): malloc
// gives a failed allocation back as null, which createInstance reports as V3_NOMEM, whereas
// operator new would throw std::bad_alloc through code built without exceptions.
Effect* CreateEffect() {
  void* storage = std::malloc(sizeof(Effect));
  if (storage == nullptr) return nullptr;
  Effect* effect = new (storage) Effect;
  if (!effect->instance.Create(ChannelsOfArrangement(effect->arrangement))) {
    DestroyEffect(*effect);
    return nullptr;
  }
  return effect;
}

void DestroyEffect(Effect& e) {
  SetHandler(e, nullptr);
  e.~Effect();
  std::free(&e);
}

}  // namespace yorl::vst3
