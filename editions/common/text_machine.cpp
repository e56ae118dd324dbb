#include "editions/common/text_machine.h"

#include <atomic>
#include <cstring>

#include "editions/common/bounded_text.h"
#include "editions/common/parameters.h"

namespace yorl::edition {
namespace {

std::atomic_flag textBusy = ATOMIC_FLAG_INIT;
class TextTurn {
 public:
  TextTurn() {
    while (textBusy.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~TextTurn() { textBusy.clear(std::memory_order_release); }
};

// Guarded by textBusy. Its machine's messages are kept, never shown: no format runs a command on it.
struct TextMachine {
  MessageKeeper messages;
  MachineSession session;
  int users = 0;
};
TextMachine textMachine;

// The index of the command named `name` in the descriptor's list (one name per line), or -1.
int CommandIndex(const char* name) {
  const char* commands = thisEdition.descriptor->commands;
  if (commands == nullptr) return -1;
  const size_t length = std::strlen(name);
  int index = 0;
  for (const char* line = commands; *line != 0; ++index) {
    const char* end = line;
    while (*end != 0 && *end != '\n') ++end;
    if (static_cast<size_t>(end - line) == length && std::strncmp(line, name, length) == 0) return index;
    line = *end == '\n' ? end + 1 : end;
  }
  return -1;
}

// A session of one machine of this edition, initialised, with the default tick.
bool BeginSession(MachineSession& session, HostServices* services) {
  if (!session.Begin(*thisEdition.descriptor, thisEdition.createMachine, 1, services,
                     SamplesPerTick(DefaultSampleRate, DefaultBeatsPerMinute))) {
    return false;
  }
  session.Initialize();
  return true;
}

const char* RunAbout() {
  const int command = CommandIndex("About");
  if (command < 0) return nullptr;
  MessageKeeper messages;
  MachineSession session;
  if (!BeginSession(session, &messages.services)) return nullptr;
  session.Machine(0)->operations->RunCommand(session.Machine(0), command);
  // The machine's texts are the plug-in's static data, valid while it is loaded.
  return messages.message;
}

}  // namespace

bool UseTextMachine() {
  TextTurn turn;
  if (textMachine.users == 0 && !BeginSession(textMachine.session, &textMachine.messages.services)) return false;
  ++textMachine.users;
  return true;
}

void LeaveTextMachine() {
  TextTurn turn;
  if (--textMachine.users == 0) textMachine.session.End();
}

bool MachineText(int index, uint32_t raw, const uint32_t* values, int32_t samplesPerTick, char* text, size_t size) {
  TextTurn turn;
  MachineSession& session = textMachine.session;
  session.SetSamplesPerTick(samplesPerTick);
  for (int i = 0; i < session.ParameterCount(); ++i) session.WriteValue(i, i == index ? raw : values[i]);
  session.Apply();
  MachineBase* machine = session.Machine(0);
  const char* shown = machine->operations->ParameterText(machine, index, static_cast<int32_t>(raw));
  if (shown == nullptr) return false;
  CopyBounded(text, size, shown);
  return true;
}

const char* AboutText() {
  static const char* const about = RunAbout();  // once; a second caller waits for the first
  return about;
}

}  // namespace yorl::edition
