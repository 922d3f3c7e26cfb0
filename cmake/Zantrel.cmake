# Shared build helpers.

# Files that hold the program's own texts are compiled with GBK as the
# execution character set, so their literals are the bytes the program uses
# at run time. Only such files get the flag: C++20 <chrono> (pulled in by Qt
# and GoogleTest) does not survive it.
function(zantrel_gbk_sources target)
  if(ZANTREL_FUZZ)
    zantrel_gbk_copies(${target} ${ARGN})
    return()
  endif()
  # Source properties are seen only by targets of the directory they are set
  # in: set them where the target is made.
  set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target}
    PROPERTIES COMPILE_OPTIONS "-fexec-charset=GBK")
  set_property(GLOBAL APPEND PROPERTY ZANTREL_GBK_SOURCES ${ARGN})
endfunction()

# Clang has no GBK execution character set: the fuzz build compiles a GBK copy
# of each such file instead (made with iconv, again whenever the file
# changes), whose literals then hold the same bytes as the GCC build's.
function(zantrel_gbk_copies target)
  foreach(src IN LISTS ARGN)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    set(copy ${CMAKE_BINARY_DIR}/gbk/${rel})
    get_filename_component(dir ${copy} DIRECTORY)
    file(MAKE_DIRECTORY ${dir})
    execute_process(COMMAND iconv -f UTF-8 -t GBK -o ${copy}.new ${src} RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "iconv could not make a GBK copy of ${src}")
    endif()
    configure_file(${copy}.new ${copy} COPYONLY)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${src})
    set_source_files_properties(${src} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
    target_sources(${target} PRIVATE ${copy})
    # The copy is not UTF-8 by design.
    set_source_files_properties(${copy} TARGET_DIRECTORY ${target} PROPERTIES
      COMPILE_OPTIONS "-Wno-invalid-source-encoding")
  endforeach()
endfunction()

# Adds every direct subdirectory of the current directory that has a
# CMakeLists.txt, in name order. Areas of a layer, test folders and benchmark
# folders plug in this way.
function(zantrel_add_subdirectories)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  list(SORT children)
  foreach(child IN LISTS children)
    get_filename_component(dir ${child} DIRECTORY)
    add_subdirectory(${dir})
  endforeach()
endfunction()

# zantrel_test(NAME src... LIBS lib... LABELS label... [TIMEOUT s]
#              [WHOLE_PROGRAM] [SANDBOX] [OWN_MAIN])
# One GoogleTest executable per test file, one CTest entry each. Its main
# (tests/support/TestMain.h) exits with 77 when a case skipped and none
# failed, which CTest reports as skipped, and writes each skip's reason to
# skips/NAME.txt in the build tree, where tools/test-all.sh lists them.
#   WHOLE_PROGRAM  it tests the real program (label whole-program): when it
#                  skips, tools/test-all.sh fails.
#   SANDBOX        its main enters the private network and mount namespace
#                  (tests/support/Sandbox.h) before anything else runs.
#   OWN_MAIN       the test file has a main of its own, which returns
#                  testing_support::RunTests(argc, argv).
# Every test links the core of tests/support (zantrel_test_support); LIBS
# names the other parts it uses, such as zantrel_test_net or zantrel_test_x
# (tests/support/CMakeLists.txt).
function(zantrel_test name)
  cmake_parse_arguments(T "WHOLE_PROGRAM;SANDBOX;OWN_MAIN" "TIMEOUT" "LIBS;LABELS;SOURCES" ${ARGN})
  add_executable(${name} ${T_UNPARSED_ARGUMENTS} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(T_SANDBOX)
    set(main zantrel_sandbox_test_main)
  elseif(NOT T_OWN_MAIN)
    set(main zantrel_test_main)
  endif()
  target_link_libraries(${name} PRIVATE ${main} ${T_LIBS} zantrel_test_support GTest::gtest)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(env "ZANTREL_RUN_DIR=${ZANTREL_RUN_DIR}" "ZANTREL_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    "ZANTREL_SKIP_LOG=${CMAKE_BINARY_DIR}/skips/${name}.txt")
  if(ZANTREL_SANITIZE MATCHES address)
    list(APPEND env "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1"
      "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp")
  endif()
  if(ZANTREL_SANITIZE MATCHES undefined)
    list(APPEND env "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  endif()
  if(ZANTREL_SANITIZE MATCHES thread)
    list(APPEND env "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1")
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env}"
    SKIP_RETURN_CODE 77)
  if(T_WHOLE_PROGRAM)
    list(APPEND T_LABELS whole-program)
  endif()
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# zantrel_layer(NAME DEPS lib...)
# A layer's static library from the .cpp files of its directory. DEPS are the
# layers below it that its files include: the layering check holds the
# includes to them.
function(zantrel_layer name)
  cmake_parse_arguments(L "" "" "DEPS" ${ARGN})
  get_filename_component(dir ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(dep_dirs ${L_DEPS})
  list(TRANSFORM dep_dirs REPLACE "^zantrel_" "")
  set_property(GLOBAL APPEND PROPERTY ZANTREL_LAYERS ${dir})
  set_property(GLOBAL PROPERTY ZANTREL_LAYER_DEPS_${dir} "${dep_dirs}")
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(NOT sources)
    set(sources ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${L_DEPS})
endfunction()

# zantrel_write_layering(FILE)
# Writes what the layers and the platform's areas declare they use, as a
# CMake script that tools/check-layers.cmake reads.
function(zantrel_write_layering file)
  get_property(layers GLOBAL PROPERTY ZANTREL_LAYERS)
  get_property(areas GLOBAL PROPERTY ZANTREL_PLATFORM_AREAS)
  set(out "# Written by CMake (zantrel_write_layering): what each part declares it uses.\n")
  string(APPEND out "set(LAYERS platform ${layers})\nset(LAYER_DEPS_platform \"\")\n")
  foreach(layer IN LISTS layers)
    get_property(deps GLOBAL PROPERTY ZANTREL_LAYER_DEPS_${layer})
    string(APPEND out "set(LAYER_DEPS_${layer} \"${deps}\")\n")
  endforeach()
  string(APPEND out "set(AREAS ${areas})\n")
  foreach(area IN LISTS areas)
    get_property(deps GLOBAL PROPERTY ZANTREL_PLATFORM_DEPS_${area})
    string(APPEND out "set(AREA_DEPS_${area} \"${deps}\")\n")
  endforeach()
  file(CONFIGURE OUTPUT ${file} CONTENT "${out}")
endfunction()

# zantrel_platform_area(AREA SOURCES src... [DEPS area...])
# One area of the platform layer, platform/AREA: the static library
# zantrel_platform_AREA, linked to the areas it uses, and part of the
# aggregate zantrel_platform that the other layers link. DEPS names each
# platform area whose headers the area's files include, and no other: the
# layering check (tools/check-layers.cmake, run by CTest) holds every include
# to these declarations and the declarations to an order without loops.
# What an area uses from outside the project (Qt, SDL, libcurl) it links
# PRIVATE, so that no layer above the platform sees those headers.
function(zantrel_platform_area area)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  set(target zantrel_platform_${area})
  add_library(${target} STATIC ${A_SOURCES})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  find_package(Threads REQUIRED)
  target_link_libraries(${target} PUBLIC Threads::Threads)
  foreach(dep IN LISTS A_DEPS)
    target_link_libraries(${target} PUBLIC zantrel_platform_${dep})
  endforeach()
  target_link_libraries(zantrel_platform INTERFACE ${target})
  set_property(GLOBAL APPEND PROPERTY ZANTREL_PLATFORM_AREAS ${area})
  set_property(GLOBAL PROPERTY ZANTREL_PLATFORM_DEPS_${area} "${A_DEPS}")
endfunction()
