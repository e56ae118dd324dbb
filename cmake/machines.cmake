# The list of machines. Each machine's folder declares its machine once, with yorl_add_machine;
# everything else the build makes of a machine (the plug-in, its LV2 bundle, its skin's resources
# and preview, its fuzz target, the parity and memcheck tests, the package contents, the demo and
# yorl-host's named settings) is made from the list those declarations build up, in the order of
# YORL_MACHINE_FOLDERS in the top CMakeLists.txt.
#
# yorl_add_machine(ID
#   PLUGIN name              the deliverable's file name without suffix: "Yorl Tavrin"
#   SOURCES file...          the plug-in's sources, in link order
#   KIND text                what it is, in two or three words: "a filter" (the Debian package's summary)
#   SUMMARY text             what it is, in a line: the archive's INSTALL.txt, the Debian package's description
#   STARTING_STATE text      what it does right after Initialize: the demo's first row for it
#   NAMED_SETTINGS header symbol   the header that defines the NamedSettingsOfMachine `symbol`
#                            (frame/named_setting.h): yorl-host's --preset, the demo, the LV2 presets
#   [SKIN file.rc]           the resource script of its skin, its pictures in the folder of that name
#   [EDITION file]           the source that defines its edition record (editions/common/edition.h): its
#                            LV2 bundle yorl-ID.lv2, its CLAP and VST3 plug-ins
#   [URI uri]                with EDITION: the editions' URI, which the DAWs keep in their songs; the
#                            class ids are made from it at configure time (editions/common/ids.h)
#   [FUZZ_MODEL file])       the plain model that the fuzz target fuzz_ID holds it to; seeds in corpus/ beside it
#
# Beside the declaration, tests/ holds the machine's own tests (a CMakeLists.txt of yorl_add_test
# calls) and, with a FUZZ_MODEL, corpus/ its fuzz target's seeds. Each file and folder named or
# expected here must be there: a missing or misspelt one stops the configuration, never skipped.
#
# Relative paths are taken from the declaring folder. The plug-in's target is yorl_ID. Each field is
# kept as the global property YORL_MACHINE_<ID>_<FIELD>, read with yorl_machine_get; the ids in list
# order are the global property YORL_MACHINES.
function(yorl_add_machine id)
  set(one PLUGIN KIND SUMMARY STARTING_STATE SKIN EDITION URI FUZZ_MODEL)
  cmake_parse_arguments(ARG "" "${one}" "SOURCES;NAMED_SETTINGS" ${ARGN})
  foreach(required PLUGIN SOURCES KIND SUMMARY STARTING_STATE NAMED_SETTINGS)
    if(NOT ARG_${required})
      message(FATAL_ERROR "yorl_add_machine(${id}): ${required} is missing")
    endif()
  endforeach()
  if(ARG_EDITION AND NOT ARG_URI)
    message(FATAL_ERROR "yorl_add_machine(${id}): EDITION needs the editions' URI")
  endif()
  list(LENGTH ARG_NAMED_SETTINGS count)
  if(NOT count EQUAL 2)
    message(FATAL_ERROR "yorl_add_machine(${id}): NAMED_SETTINGS takes a header and a symbol")
  endif()
  list(GET ARG_NAMED_SETTINGS 0 header)
  list(GET ARG_NAMED_SETTINGS 1 symbol)
  cmake_path(ABSOLUTE_PATH header NORMALIZE)
  cmake_path(RELATIVE_PATH header BASE_DIRECTORY ${CMAKE_SOURCE_DIR})
  set(ARG_NAMED_SETTINGS_HEADER ${header})
  set(ARG_NAMED_SETTINGS_SYMBOL ${symbol})

  set(sources)
  foreach(source IN LISTS ARG_SOURCES)
    cmake_path(ABSOLUTE_PATH source NORMALIZE)
    list(APPEND sources ${source})
  endforeach()
  set(ARG_SOURCES ${sources})
  foreach(file SKIN EDITION FUZZ_MODEL)
    if(ARG_${file})
      cmake_path(ABSOLUTE_PATH ARG_${file} NORMALIZE)
    endif()
  endforeach()
  foreach(file ${ARG_SOURCES} ${ARG_SKIN} ${ARG_EDITION} ${ARG_FUZZ_MODEL} ${CMAKE_SOURCE_DIR}/${header})
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "yorl_add_machine(${id}): ${file} is missing")
    endif()
  endforeach()
  set(ARG_TESTS ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  if(NOT EXISTS ${ARG_TESTS}/CMakeLists.txt)
    message(FATAL_ERROR "yorl_add_machine(${id}): ${ARG_TESTS}/CMakeLists.txt is missing (the machine's own tests)")
  endif()
  if(ARG_SKIN)
    string(REGEX REPLACE "\\.rc$" "" skin_folder "${ARG_SKIN}")
    foreach(picture SKIN.bmp SKINLED.bmp SKINLEDPOS.bin TEXTCOLOR.bin)
      if(NOT EXISTS ${skin_folder}/${picture})
        message(FATAL_ERROR "yorl_add_machine(${id}): ${skin_folder}/${picture} is missing (the skin's pictures)")
      endif()
    endforeach()
  endif()
  set(ARG_CORPUS)
  if(ARG_FUZZ_MODEL)
    set(ARG_CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/corpus)
    file(GLOB seeds ${ARG_CORPUS}/*)
    if(NOT seeds)
      message(FATAL_ERROR "yorl_add_machine(${id}): ${ARG_CORPUS} holds no seeds (the fuzz target's corpus)")
    endif()
  endif()

  yorl_add_plugin(yorl_${id} OUTPUT_NAME "${ARG_PLUGIN}" OUTPUT_DIRECTORY ${YORL_DIST_DIR} SKIN "${ARG_SKIN}"
    SOURCES ${ARG_SOURCES})

  set_property(GLOBAL APPEND PROPERTY YORL_MACHINES ${id})
  set(ARG_TARGET yorl_${id})
  set(ARG_FOLDER ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(field PLUGIN TARGET FOLDER SOURCES KIND SUMMARY STARTING_STATE NAMED_SETTINGS_HEADER NAMED_SETTINGS_SYMBOL
          SKIN EDITION URI FUZZ_MODEL TESTS CORPUS)
    set_property(GLOBAL PROPERTY YORL_MACHINE_${id}_${field} "${ARG_${field}}")
  endforeach()
endfunction()

# yorl_machine_get(out id FIELD): one field of a machine's declaration ("" when not given).
function(yorl_machine_get out id field)
  get_property(value GLOBAL PROPERTY YORL_MACHINE_${id}_${field})
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# yorl_add_edition_record(target id): the machine's edition record (its EDITION source) compiled
# into `target`, with the declaration's names that the record reads (EditionIdentity). For the
# DAW editions (editions/common) and the web edition alike.
function(yorl_add_edition_record target id)
  foreach(field EDITION URI PLUGIN SUMMARY)
    yorl_machine_get(${field} ${id} ${field})
  endforeach()
  if(NOT EDITION)
    message(FATAL_ERROR "yorl_add_edition_record(${target} ${id}): the machine declares no EDITION")
  endif()
  target_sources(${target} PRIVATE ${EDITION})
  target_compile_definitions(${target} PRIVATE
    "YORL_EDITION_PLUGIN_NAME=\"${PLUGIN}\""
    "YORL_EDITION_MACHINE_ID=\"${id}\""
    "YORL_EDITION_SUMMARY=\"${SUMMARY}\""
    "YORL_EDITION_VERSION=\"${PROJECT_VERSION}\""
    "YORL_EDITION_URI=\"${URI}\""
    "YORL_EDITION_VENDOR_URL=\"${YORL_VENDOR_URL}\"")
endfunction()

# yorl_machine_targets(out): the plug-in targets of every machine, in list order.
function(yorl_machine_targets out)
  get_property(machines GLOBAL PROPERTY YORL_MACHINES)
  list(TRANSFORM machines PREPEND yorl_)
  set(${out} ${machines} PARENT_SCOPE)
endfunction()

# Once every machine folder is read: the list for scripts, and the named settings for yorl-host.
#
# machines.tsv in the build tree: one line per machine, its fields split by tabs, "-" for one not
# given; tools/demo.sh, tools/package.sh, tools/coverage.sh and the packages' test read it.
#
# The named settings' registry, compiled into the host library, so that the host's lookup
# (host/core/named_settings.cpp) finds every machine's table without naming one.
function(yorl_write_machine_list host_target)
  get_property(machines GLOBAL PROPERTY YORL_MACHINES)
  set(tsv "# id\tplug-in\tfolder\tLV2 bundle\tfuzz target\tskin preview\tsummary\tstarting state\n")
  set(includes)
  set(entries)
  foreach(id IN LISTS machines)
    foreach(field PLUGIN FOLDER SKIN EDITION FUZZ_MODEL SUMMARY STARTING_STATE NAMED_SETTINGS_HEADER
            NAMED_SETTINGS_SYMBOL)
      yorl_machine_get(${field} ${id} ${field})
    endforeach()
    cmake_path(RELATIVE_PATH FOLDER BASE_DIRECTORY ${CMAKE_SOURCE_DIR})
    set(bundle -)
    if(EDITION)
      set(bundle yorl-${id}.lv2)
    endif()
    set(fuzzer -)
    if(FUZZ_MODEL)
      set(fuzzer fuzz_${id})
    endif()
    set(preview -)
    if(SKIN)
      set(preview "${PLUGIN}.png")
    endif()
    string(APPEND tsv "${id}\t${PLUGIN}\t${FOLDER}\t${bundle}\t${fuzzer}\t${preview}\t${SUMMARY}\t${STARTING_STATE}\n")
    string(APPEND includes "#include \"${NAMED_SETTINGS_HEADER}\"\n")
    string(APPEND entries "    ${NAMED_SETTINGS_SYMBOL},\n")
  endforeach()
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/machines.tsv CONTENT "${tsv}" @ONLY)

  set(registry ${CMAKE_BINARY_DIR}/generated/known_machines.cpp)
  set(YORL_NAMED_SETTINGS_INCLUDES "${includes}")
  set(YORL_NAMED_SETTINGS_ENTRIES "${entries}")
  list(LENGTH machines YORL_MACHINE_COUNT)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/known_machines.cpp.in ${registry} @ONLY)
  target_sources(${host_target} PRIVATE ${registry})
endfunction()
