// A plug-in's sound part where no X exists: this program holds the editor but links no X library
// (the test checks its imports), asks for an editor where none can be had, and still plays.
#include <cstdio>

#include "editions/common/edition_core.h"
#include "editions/editor/editor.h"

using namespace yorl;

int main() {
  edition::Instance instance;
  if (!instance.Create(1)) return 1;
  instance.Activate(44100.0);
  const editor::EditorHost host = {
      nullptr, [](void*, int) {}, [](void*, int, uint32_t) {}, [](void*, int) {},
      [](void*, int) { return 0u; }, [](void*, int, uint32_t, char* text, size_t) { text[0] = 0; },
      [](void*, int, const char*, uint32_t*) { return false; }, [](void*) { return 44100.0; }, nullptr};
  const editor::MachineFace machine = {edition::thisIdentity.pluginName, edition::thisEdition.descriptor, nullptr,
                                       nullptr, 0, nullptr, editor::thisSkin};
  editor::Editor* view = editor::Editor::Create(machine, host);
  float input[64] = {1.0f}, output[64] = {};
  const float* inputs[] = {input};
  float* outputs[] = {output};
  instance.ApplyQueued();
  instance.PlaySpan(inputs, outputs, 0, 64);
  float energy = 0;
  for (float v : output) energy += v * v;
  std::printf("%s %s\n", view == nullptr ? "none" : "editor", energy > 0 ? "sound" : "silence");
  editor::Editor::Destroy(view);
  instance.Destroy();
  return 0;
}
