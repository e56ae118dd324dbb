// The VST3 factory of the one class, the Effect (effect.h), and the module's entries. The factory
// is static and may be asked from any thread: everything it gives reads constant data
// ([thread-safe]); createInstance is the main thread's.
#include <travesty/factory.h>

#include <cstring>

#include "editions/common/categories.h"
#include "editions/vst3/com.h"

namespace yorl::vst3 {
namespace {

void ClassId(v3_tuid id) { ClassIdBytes(edition::editionUuid, id); }

const char* SubCategories() {
  const edition::Category* category = edition::CategoryOf(thisEdition.pluginClass);
  return category != nullptr ? category->vst3Subcategories : "Fx";
}

// The class info of all three versions, filled in one place: the fields that a version has, in
// its own text type (char, or UTF-16 in v3_class_info_3), each cut to its field's size.
template <class Info>
v3_result FillClassInfo(int32_t index, Info* info) {
  if (index != 0 || info == nullptr) return V3_INVALID_ARG;
  std::memset(info, 0, sizeof *info);
  ClassId(info->class_id);
  info->cardinality = 0x7fffffff;
  edition::CopyBounded(info->category, "Audio Module Class");
  edition::CopyBounded(info->name, thisIdentity.pluginName);
  if constexpr (requires { info->sub_categories; }) {
    edition::CopyBounded(info->sub_categories, SubCategories());
    edition::CopyBounded(info->vendor, thisEdition.descriptor->author);
    edition::CopyBounded(info->version, thisIdentity.version);
    edition::CopyBounded(info->sdk_version, "VST 3.7");
  }
  return V3_OK;
}

struct Factory {
  const v3_plugin_factory_cpp* table;
};

v3_result V3_API FactoryQueryInterface(void* self, const v3_tuid iid, void** object) {
  if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_plugin_factory_iid) ||
      v3_tuid_match(iid, v3_plugin_factory_2_iid) || v3_tuid_match(iid, v3_plugin_factory_3_iid)) {
    if (object != nullptr) *object = self;
    return V3_OK;
  }
  if (object != nullptr) *object = nullptr;
  return V3_NO_INTERFACE;
}

// The factory is static: counting its references changes nothing.
uint32_t V3_API FactoryRef(void*) { return 1; }
uint32_t V3_API FactoryUnref(void*) { return 1; }

v3_result V3_API GetFactoryInfo(void*, v3_factory_info* info) {
  if (info == nullptr) return V3_INVALID_ARG;
  std::memset(info, 0, sizeof *info);
  edition::CopyBounded(info->vendor, thisEdition.descriptor->author);
  edition::CopyBounded(info->url, thisIdentity.vendorUrl);
  info->flags = 0x10;  // texts in UTF-16 through IPluginFactory3
  return V3_OK;
}

int32_t V3_API CountClasses(void*) { return 1; }

v3_result V3_API GetClassInfo(void*, int32_t index, v3_class_info* info) { return FillClassInfo(index, info); }
v3_result V3_API GetClassInfo2(void*, int32_t index, v3_class_info_2* info) { return FillClassInfo(index, info); }
v3_result V3_API GetClassInfoUtf16(void*, int32_t index, v3_class_info_3* info) { return FillClassInfo(index, info); }

// [main-thread]
v3_result V3_API CreateInstance(void*, const v3_tuid classId, const v3_tuid iid, void** instance) {
  if (instance == nullptr) return V3_INVALID_ARG;
  *instance = nullptr;
  v3_tuid ours;
  ClassId(ours);
  if (!v3_tuid_match(classId, ours)) return V3_NO_INTERFACE;
  Effect* effect = CreateEffect();
  if (effect == nullptr) return V3_NOMEM;
  if (QueryInterface(*effect, iid, instance) != V3_OK) {
    DestroyEffect(*effect);
    return V3_NO_INTERFACE;
  }
  return V3_OK;
}

v3_result V3_API SetHostContext(void*, v3_funknown**) { return V3_OK; }

const v3_plugin_factory_cpp factoryTable = {
    {&FactoryQueryInterface, &FactoryRef, &FactoryUnref},
    {&GetFactoryInfo, &CountClasses, &GetClassInfo, &CreateInstance},
    {&GetClassInfo2},
    {&GetClassInfoUtf16, &SetHostContext},
};

Factory factory = {&factoryTable};

}  // namespace

}  // namespace yorl::vst3

#if defined(_WIN32)
#define YORL_VST3_EXPORT extern "C" __declspec(dllexport)
#else
#define YORL_VST3_EXPORT extern "C" __attribute__((visibility("default")))
#endif

YORL_VST3_EXPORT void* V3_API GetPluginFactory() {
  yorl::edition::AboutText();  // made once, on the main thread (a host may skip the module's entry)
  return &yorl::vst3::factory;
}

// What VST3 hosts call once after loading the module and once before unloading it.
#if defined(_WIN32)
YORL_VST3_EXPORT bool InitDll() {
  yorl::edition::AboutText();
  return true;
}
YORL_VST3_EXPORT bool ExitDll() { return true; }
#else
YORL_VST3_EXPORT bool ModuleEntry(void*) {
  yorl::edition::AboutText();
  return true;
}
YORL_VST3_EXPORT bool ModuleExit() { return true; }
#endif
