// Each plug-in DLL's skin resources as the host finds them: by type, name and language, read with
// the platform's own bitmap loader beside a plain reading of the stored bytes.
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace yorl::test {
namespace {

constexpr WORD kFrench = MAKELANGID(LANG_FRENCH, SUBLANG_FRENCH);  // 1036
static_assert(kFrench == 1036);

struct Plugin {
  const char* deliverable;
  const char* id;  // its machine's folder, machines/<id>/, holds its skin files in skin/
  std::array<uint8_t, 3> burst;  // red, green, blue of the LED's burst
  int burstPixels;
};

const std::vector<Plugin>& Plugins() {
  static const std::vector<Plugin> plugins = {
#if YORL_SKIN_TAVRIN
      {"Yorl Tavrin", "tavrin", {233, 152, 71}, 101},
#endif
#if YORL_SKIN_SPRUNDE
      {"Yorl Sprunde", "sprunde", {255, 247, 174}, 105},
#endif
  };
  return plugins;
}

using Bytes = std::vector<uint8_t>;

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// RGB pixels, top row first.
struct Picture {
  int width = 0, height = 0;
  std::vector<std::array<uint8_t, 3>> pixels;
  const std::array<uint8_t, 3>& at(int column, int row) const { return pixels[row * width + column]; }
};

// Reads an 8-bit bitmap resource: the information header, 256 palette entries, then rows of palette
// indices stored bottom row first, each padded to 4 bytes (the padding is skipped).
Picture ReadStored(const Bytes& resource) {
  BITMAPINFOHEADER info;
  std::memcpy(&info, resource.data(), sizeof info);
  Picture picture{info.biWidth, info.biHeight, {}};
  const uint8_t* palette = resource.data() + info.biSize;
  const uint8_t* rows = palette + 256 * 4;
  const int stride = (picture.width + 3) / 4 * 4;
  for (int row = 0; row < picture.height; ++row) {
    const uint8_t* stored = rows + (picture.height - 1 - row) * stride;
    for (int column = 0; column < picture.width; ++column) {
      const uint8_t* entry = palette + 4 * stored[column];
      picture.pixels.push_back({entry[2], entry[1], entry[0]});
    }
  }
  return picture;
}

// The platform's reading: the bitmap loaded by name from the module, its bits fetched as 32-bit
// pixels with the top row first.
Picture ReadWithPlatform(HMODULE module, const char* name) {
  Picture picture;
  HBITMAP bitmap = static_cast<HBITMAP>(LoadImageA(module, name, IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
  EXPECT_NE(bitmap, nullptr) << name;
  if (!bitmap) return picture;
  BITMAP shape;
  GetObjectA(bitmap, sizeof shape, &shape);
  BITMAPINFO request = {};
  request.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  request.bmiHeader.biWidth = shape.bmWidth;
  request.bmiHeader.biHeight = -shape.bmHeight;
  request.bmiHeader.biPlanes = 1;
  request.bmiHeader.biBitCount = 32;
  request.bmiHeader.biCompression = BI_RGB;
  std::vector<uint8_t> bits(4 * shape.bmWidth * shape.bmHeight);
  HDC dc = CreateCompatibleDC(nullptr);
  EXPECT_EQ(GetDIBits(dc, bitmap, 0, shape.bmHeight, bits.data(), &request, DIB_RGB_COLORS), shape.bmHeight);
  DeleteDC(dc);
  DeleteObject(bitmap);
  picture.width = shape.bmWidth;
  picture.height = shape.bmHeight;
  for (size_t i = 0; i < bits.size(); i += 4) picture.pixels.push_back({bits[i + 2], bits[i + 1], bits[i]});
  return picture;
}

class SkinResources : public ::testing::TestWithParam<Plugin> {
 protected:
  void SetUp() override {
    library = OpenPlugin(DeliverablePath(GetParam().deliverable));
    ASSERT_NE(library, nullptr);
    module = static_cast<HMODULE>(library->nativeHandle());
  }

  // The resource's bytes, found as the host finds it; empty when it is not there.
  Bytes Resource(const char* type, const char* name) const {
    HRSRC found = FindResourceExA(module, type, name, kFrench);
    if (!found) return {};
    const auto* data = static_cast<const uint8_t*>(LockResource(LoadResource(module, found)));
    return Bytes(data, data + SizeofResource(module, found));
  }

  std::string SkinFile(const char* file) const {
    return std::string(YORL_PATH_PREFIX YORL_MACHINES_DIR "/") + GetParam().id + "/skin/" + file;
  }

  std::unique_ptr<host::InProcessLibrary> library;
  HMODULE module = nullptr;
};

TEST_P(SkinResources, FoundByTypeNameAndLanguageWithTheCommittedBytes) {
  struct Case {
    const char* type;
    const char* name;
    size_t size;
    const char* file;
    size_t fileHeader;  // bytes of the file that the resource leaves out
  };
  const Case cases[] = {
      {MAKEINTRESOURCEA(2), "SKIN", 6064, "SKIN.bmp", 14},
      {MAKEINTRESOURCEA(2), "SKINLED", 1496, "SKINLED.bmp", 14},
      {"POSITION", "SKINLEDPOS", 2, "SKINLEDPOS.bin", 0},
      {"COLOR", "TEXTCOLOR", 3, "TEXTCOLOR.bin", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes resource = Resource(c.type, c.name);
    EXPECT_EQ(resource.size(), c.size);
    Bytes file = ReadFile(SkinFile(c.file));
    ASSERT_GE(file.size(), c.fileHeader);
    EXPECT_EQ(resource, Bytes(file.begin() + c.fileHeader, file.end()));
  }
  EXPECT_EQ(Resource("POSITION", "SKINLEDPOS"), (Bytes{0, 0}));
  EXPECT_EQ(Resource("COLOR", "TEXTCOLOR"), (Bytes{255, 255, 255}));
}

TEST_P(SkinResources, BitmapHeadersAndWholePalettes) {
  struct Case {
    const char* name;
    LONG width, height;
    DWORD imageSize;
  };
  for (const Case& c : {Case{"SKIN", 100, 50, 5000}, Case{"SKINLED", 22, 18, 432}}) {
    SCOPED_TRACE(c.name);
    Bytes resource = Resource(MAKEINTRESOURCEA(2), c.name);
    // Colours used 0 means all 256 entries, and all of them are stored before the rows.
    ASSERT_EQ(resource.size(), 40 + 256 * 4 + c.imageSize);
    BITMAPINFOHEADER info;
    std::memcpy(&info, resource.data(), sizeof info);
    EXPECT_EQ(info.biSize, 40u);
    EXPECT_EQ(info.biWidth, c.width);
    EXPECT_EQ(info.biHeight, c.height);
    EXPECT_EQ(info.biPlanes, 1);
    EXPECT_EQ(info.biBitCount, 8);
    EXPECT_EQ(info.biCompression, static_cast<DWORD>(BI_RGB));
    EXPECT_EQ(info.biSizeImage, c.imageSize);
    EXPECT_EQ(info.biXPelsPerMeter, 0);
    EXPECT_EQ(info.biYPelsPerMeter, 0);
    EXPECT_EQ(info.biClrUsed, 0u);
    EXPECT_EQ(info.biClrImportant, 0u);
    for (int entry = 0; entry < 256; ++entry) EXPECT_EQ(resource[40 + 4 * entry + 3], 0) << entry;
  }
}

TEST_P(SkinResources, PlatformReadsRowsBottomFirstAndSkipsTheLedPadding) {
  const Plugin& plugin = GetParam();
  Bytes ledBytes = Resource(MAKEINTRESOURCEA(2), "SKINLED");
  ASSERT_EQ(ledBytes.size(), 1496u);
  bool paddingSet = false;
  for (int row = 0; row < 18; ++row) paddingSet |= ledBytes[1064 + 24 * row + 22] | ledBytes[1064 + 24 * row + 23];
  EXPECT_TRUE(paddingSet) << "the LED rows' padding bytes are all zero";

  Picture face = ReadWithPlatform(module, "SKIN");
  Picture led = ReadWithPlatform(module, "SKINLED");
  ASSERT_EQ(face.pixels.size(), 100u * 50u);
  ASSERT_EQ(led.pixels.size(), 22u * 18u);
  EXPECT_EQ(face.pixels, ReadStored(Resource(MAKEINTRESOURCEA(2), "SKIN")).pixels);
  EXPECT_EQ(led.pixels, ReadStored(ledBytes).pixels);

  // Top side up: the light bevel above, the dark one below; the LED's burst reaches the outer
  // corner at the top and the bottom row down columns 8-9.
  auto brightness = [&](int firstRow, int lastRow) {
    long sum = 0;
    for (int row = firstRow; row <= lastRow; ++row)
      for (int column = 20; column < 80; ++column) sum += face.at(column, row)[0] + face.at(column, row)[1];
    return sum / ((lastRow - firstRow + 1) * 60);
  };
  EXPECT_GT(brightness(3, 5), brightness(42, 46) + 40);
  EXPECT_EQ(led.at(0, 0), plugin.burst);
  EXPECT_EQ(led.at(8, 17), plugin.burst);
  EXPECT_EQ(led.at(9, 17), plugin.burst);

  // Outside the burst the LED is the face's top-left corner, up to its last column.
  int burstPixels = 0;
  for (int row = 0; row < 18; ++row) {
    for (int column = 0; column < 22; ++column) {
      if (led.at(column, row) == plugin.burst)
        ++burstPixels;
      else
        EXPECT_EQ(led.at(column, row), face.at(column, row)) << column << "," << row;
    }
  }
  EXPECT_EQ(burstPixels, plugin.burstPixels);
}

INSTANTIATE_TEST_SUITE_P(Plugins, SkinResources, ::testing::ValuesIn(Plugins()),
                         [](const auto& info) { return std::string(info.param.id); });

}  // namespace
}  // namespace yorl::test
