// An editor bound to an edition-core instance, for the format adapters: the face of the machine this
// library is built from, the values, texts and typed text read through the instance, the edits given
// to the format (which tells its host: CLAP's gestures and output events, VST3's component handler,
// LV2's write function).
//
// Threads: everything here is [main-thread]; the level is the one value the audio thread writes.
#pragma once

#include <atomic>
#include <cstdint>

#include "editions/common/instance.h"
#include "editions/editor/editor.h"

namespace yorl::editor {

// The face of this library's machine: its name, descriptor, quantities, named settings, About text
// and skin.
MachineFace ThisMachineFace();

// The format's side of an edit: a gesture's begin, each value, its end.
struct EditSink {
  void* context;
  void (*begin)(void* context, int index);
  void (*perform)(void* context, int index, uint32_t raw);
  void (*end)(void* context, int index);
  // The value the controls show, when the format keeps its own (VST3's controller); null: the
  // instance's.
  uint32_t (*value)(void* context, int index) = nullptr;
};

class InstanceEditor {
 public:
  // `instance` and whatever `sink` and `level` point at outlive this. `level` is the LED's value
  // (an instance's Level(), or a value of the format's own), or null for none.
  InstanceEditor(edition::Instance& instance, const EditSink& sink, const std::atomic<float>* level);
  ~InstanceEditor() { Close(); }
  InstanceEditor(const InstanceEditor&) = delete;
  InstanceEditor& operator=(const InstanceEditor&) = delete;

  // Makes the editor (its window not yet attached); false when none can be had (no display, no
  // X library). Once open, Open does nothing more.
  bool Open();
  void Close();
  Editor* Get() const { return editor_; }

 private:
  edition::Instance& instance_;
  EditSink sink_;
  EditorHost host_;
  Editor* editor_ = nullptr;
};

}  // namespace yorl::editor
