# Hardens the native binaries as Debian builds its own: the hardening flags that dpkg-buildflags
# gives for C++ and the linker with every hardening feature on (stack protector, _FORTIFY_SOURCE,
# format checks, relro and now-binding), and PIE for the programs. The optimisation and debug flags
# stay the build type's, and no flag here touches the arithmetic. The build folder is mapped to "."
# in anything the compiler writes down, so that the binaries do not depend on where they are built.
#
# Included by the top CMakeLists.txt for native builds other than the sanitizer and coverage ones.
find_program(YORL_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT YORL_DPKG_BUILDFLAGS)
  message(WARNING "dpkg-buildflags (Debian's dpkg-dev) not found: the native binaries are not hardened")
  return()
endif()

# A cross build asks for its architecture's flags (YORL_DEB_ARCH, from its toolchain file).
set(host_arch)
if(YORL_DEB_ARCH)
  set(host_arch DEB_HOST_ARCH=${YORL_DEB_ARCH})
endif()

# yorl_buildflags(out KIND): dpkg-buildflags --get KIND, without the flags left to the build type.
function(yorl_buildflags out kind)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${host_arch}
            ${YORL_DPKG_BUILDFLAGS} --get ${kind}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  # -g and -O are the build type's; dpkg's prefix map names the folder it was run in.
  list(FILTER flags EXCLUDE REGEX "^-(g.*|O.*|f(file|debug|macro)-prefix-map=.*)$")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

yorl_buildflags(yorl_cppflags CPPFLAGS)
yorl_buildflags(yorl_cxxflags CXXFLAGS)
yorl_buildflags(yorl_ldflags LDFLAGS)
add_compile_options(${yorl_cppflags} ${yorl_cxxflags} -ffile-prefix-map=${CMAKE_SOURCE_DIR}=.)
add_link_options(${yorl_ldflags})

# PIE for the programs (CMAKE_POSITION_INDEPENDENT_CODE is on): -pie at their link as well.
include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)
message(STATUS "Hardened native build: ${yorl_cppflags};${yorl_cxxflags};${yorl_ldflags}")
