/*
 * Joins an editor to one instance through a table of plain function pointers. Edits go to the
 * format's sink, texts, parsing and the sample rate to the instance, and values come from the sink
 * if it supplies them. The constructor only fills the table; Open later creates the editor from
 * it.
 */
#include "editions/editor/instance_editor.h"

#include "editions/common/edition.h"
#include "editions/common/text_machine.h"

namespace yorl::editor {

MachineFace ThisMachineFace() {
  const edition::Edition& e = edition::thisEdition;
  return {edition::thisIdentity.pluginName, e.descriptor, e.quantities, e.settings, e.settingCount,
          edition::AboutText(), thisSkin};
}

namespace {

InstanceEditor* Of(void* context) { return static_cast<InstanceEditor*>(context); }

}  // namespace

InstanceEditor::InstanceEditor(edition::Instance& instance, const EditSink& sink, const std::atomic<float>* level)
    : instance_(instance), sink_(sink) {
  // The callbacks cast this pointer back, so their lambdas capture nothing and convert to function
  // pointers; the object must stay at this address while the editor lives.
  host_.context = this;
  host_.beginEdit = [](void* context, int index) {
    const EditSink& s = Of(context)->sink_;
    s.begin(s.context, index);
  };
  host_.performEdit = [](void* context, int index, uint32_t raw) {
    const EditSink& s = Of(context)->sink_;
    s.perform(s.context, index, raw);
  };
  host_.endEdit = [](void* context, int index) {
    const EditSink& s = Of(context)->sink_;
    s.end(s.context, index);
  };
  host_.value = [](void* context, int index) {
    const InstanceEditor& e = *Of(context);
    // Only the sink's value may be null; begin, perform and end are called unchecked.
    return e.sink_.value != nullptr ? e.sink_.value(e.sink_.context, index) : e.instance_.Value(index);
  };
  host_.text = [](void* context, int index, uint32_t raw, char* text, size_t size) {
    Of(context)->instance_.Text(index, raw, text, size);
  };
  host_.parse = [](void* context, int index, const char* text, uint32_t* raw) {
    return Of(context)->instance_.Parse(index, text, raw);
  };
  host_.sampleRate = [](void* context) { return Of(context)->instance_.SampleRate(); };
  host_.level = level;
}

bool InstanceEditor::Open() {
  if (editor_ == nullptr) editor_ = Editor::Create(ThisMachineFace(), host_);
  return editor_ != nullptr;
}

void InstanceEditor::Close() {
  if (editor_ != nullptr) Editor::Destroy(editor_);
  // Nulled so that the destructor's Close after an explicit one does nothing, and Open can create
  // again.
  editor_ = nullptr;
}

}  // namespace yorl::editor
