// A machine's editor drawn into its own pixel buffer, with no window system: the face, over the
// edition core's instance at a named setting, written as a binary PPM; or the time its response
// takes to measure and draw after a change.
//
//   face_picture picture SCALE SETTING FILE [design]   the face at SCALE with named setting SETTING;
//                                                      "design": its designer's Design pressed first
//   face_picture time COUNT                            COUNT changes, each redrawn: the milliseconds
//                                                      each response takes in all, and the longest
//                                                      Refresh among them (one tick of a UI thread)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "editions/common/edition_core.h"
#include "editions/editor/face.h"

using namespace yorl;

namespace {

edition::Instance instance;

const editor::EditorHost host = {
    nullptr,
    [](void*, int) {},
    [](void*, int index, uint32_t raw) { instance.SetValue(index, raw); },
    [](void*, int) {},
    [](void*, int index) { return instance.Value(index); },
    [](void*, int index, uint32_t raw, char* text, size_t size) { instance.Text(index, raw, text, size); },
    [](void*, int index, const char* text, uint32_t* raw) { return instance.Parse(index, text, raw); },
    [](void*) { return 44100.0; },
    nullptr,
};

editor::MachineFace Machine() {
  const edition::Edition& e = edition::thisEdition;
  return {edition::thisIdentity.pluginName, e.descriptor, e.quantities, e.settings, e.settingCount,
          edition::AboutText(), editor::thisSkin, editor::thisDesigner};
}

// Long enough after a change for the response to be measured (the face waits for the values to rest).
constexpr uint64_t Later = 1000;

bool Picture(int scale, int setting, const char* path, bool design) {
  if (setting < 0 || setting >= edition::thisEdition.settingCount) return false;
  for (int i = 0; i < edition::ParameterCount(); ++i) instance.SetValue(i, edition::thisEdition.settings[setting].values[i]);
  editor::Face face;
  if (!face.Create(Machine(), host) || !face.SetScale(scale)) return false;
  if (design) {
    if (editor::thisDesigner == nullptr) return false;
    // The Design button, right of the designer's first row, below the rows.
    namespace l = editor::layout;
    const int rows = std::max(edition::ParameterCount(), l::MinimumRows);
    const int x = (l::DesignButtonX + l::DesignButtonWidth / 2) * scale;
    const int y = (l::RowTop + rows * l::RowHeight + 4 + l::RowHeight / 2) * scale;
    face.Press(x, y, 0, 0);
    face.Release(x, y);
  }
  face.Refresh(0);
  for (uint64_t now = Later; face.Busy(); ++now) face.Refresh(now);
  FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return false;
  std::fprintf(file, "P6\n%d %d\n255\n", face.Width(), face.Height());
  for (int i = 0; i < face.Width() * face.Height(); ++i) {
    const uint32_t pixel = face.Pixels()[i];
    const unsigned char rgb[3] = {static_cast<unsigned char>(pixel >> 16), static_cast<unsigned char>(pixel >> 8),
                                  static_cast<unsigned char>(pixel)};
    std::fwrite(rgb, 1, 3, file);
  }
  return std::fclose(file) == 0;
}

// Each change moves the first parameter by a step and is drawn once it has rested.
bool Time(int count) {
  editor::Face face;
  if (count < 1 || !face.Create(Machine(), host)) return false;
  uint64_t now = 0;
  face.Refresh(now);
  while (face.Busy()) face.Refresh(now += Later);
  std::vector<double> all, longest;
  int mostRefreshes = 0;
  const ParameterDescriptor& p = edition::Parameter(0);
  using Clock = std::chrono::steady_clock;
  const auto ms = [](Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); };
  for (int i = 0; i < count; ++i) {
    instance.SetValue(0, p.minValue + (instance.Value(0) - p.minValue + 1) % (p.maxValue - p.minValue + 1));
    face.Refresh(now += Later);
    const Clock::time_point start = Clock::now();
    double most = 0;
    int refreshes = 0;
    do {
      const Clock::time_point tick = Clock::now();
      face.Refresh(now += Later);
      most = std::max(most, ms(tick));
      ++refreshes;
    } while (face.Busy());
    mostRefreshes = std::max(mostRefreshes, refreshes);
    all.push_back(ms(start));
    longest.push_back(most);
  }
  std::sort(all.begin(), all.end());
  std::sort(longest.begin(), longest.end());
  std::printf("response measured and drawn in %.2f ms (median of %d changes), the longest Refresh %.2f ms (median),"
              " in %d Refreshes at most\n", all[all.size() / 2], count, longest[longest.size() / 2], mostRefreshes);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!instance.Create(1)) return 1;
  instance.Activate(44100.0);
  bool done = false;
  if (argc >= 5 && std::strcmp(argv[1], "picture") == 0) {
    done = Picture(std::atoi(argv[2]), std::atoi(argv[3]), argv[4], argc > 5 && std::strcmp(argv[5], "design") == 0);
  } else if (argc == 3 && std::strcmp(argv[1], "time") == 0) {
    done = Time(std::atoi(argv[2]));
  } else {
    std::fprintf(stderr, "usage: face_picture picture SCALE SETTING FILE [design] | time COUNT\n");
  }
  instance.Destroy();
  return done ? 0 : 1;
}
