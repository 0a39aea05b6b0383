# Helpers shared by every folder's CMakeLists.txt.
#
# lorvane_library(NAME FOLDER [EXCLUDE subfolder...])
#   One library per folder below Sources/: every .cpp/.c below FOLDER, minus the
#   excluded subfolders (which build their own targets). A folder without
#   sources yet becomes an INTERFACE library so dependants can already link it.
#   Headers are included relative to Sources/ ("Platform/Files/Folders.h").
function(lorvane_library name folder)
  cmake_parse_arguments(ARG "" "" "EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       "${folder}/*.cpp" "${folder}/*.c")
  foreach(sub IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "^${folder}/${sub}/")
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/Sources")
    set(LORVANE_LIBRARY_SCOPE PUBLIC PARENT_SCOPE)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}/Sources")
    set(LORVANE_LIBRARY_SCOPE INTERFACE PARENT_SCOPE)
  endif()
endfunction()

# lorvane_unity_build(TARGET [BATCH_SIZE n])
#   Compiles TARGET's C++ sources in batches of n (8 unless given), each batch
#   one generated source in the build folder that includes its members by
#   paths relative to itself: the headers they share are read once a batch,
#   and a clone in another folder makes the same batch files, so ccache still
#   reuses their objects. Sources with compile options or definitions of their
#   own, and those given the property LORVANE_SEPARATE_UNIT, compile alone.
#   Sources given the property LORVANE_UNITY_GROUP are batched only with those
#   of the same group: a program that needs one member of a batch links all of
#   it, so sources that bring in a shared library (or reach one through other
#   code) go with their own kind, and a program loads what it loaded before.
#   Names at file scope (anonymous namespaces, statics) must differ between
#   the sources of a target, as they would in one file.
#   LORVANE_UNITY_BUILDS=OFF compiles every source alone.
function(lorvane_unity_build target)
  cmake_parse_arguments(ARG "" "BATCH_SIZE" "" ${ARGN})
  if(NOT LORVANE_UNITY_BUILDS)
    return()
  endif()
  if(NOT ARG_BATCH_SIZE)
    set(ARG_BATCH_SIZE 8)
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(members)
  set(groups)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_dir}" NORMALIZE)
    get_source_file_property(options "${source}" COMPILE_OPTIONS)
    get_source_file_property(definitions "${source}" COMPILE_DEFINITIONS)
    get_source_file_property(separate "${source}" LORVANE_SEPARATE_UNIT)
    if(options OR definitions OR separate)
      continue()
    endif()
    get_source_file_property(group "${source}" LORVANE_UNITY_GROUP)
    if(NOT group)
      set(group "-")  # the sources of no named group
    endif()
    list(APPEND members "${source}")
    list(APPEND groups "${group}")
    list(APPEND "group_members_${group}" "${source}")
  endforeach()
  list(REMOVE_DUPLICATES groups)
  list(SORT groups)
  set(batch_dir "${CMAKE_CURRENT_BINARY_DIR}/${target}Unity")
  set(batches)
  set(batch 0)
  foreach(group IN LISTS groups)
    set(group_members ${group_members_${group}})
    list(SORT group_members)
    set(count 0)
    set(content "")
    foreach(source IN LISTS group_members)
      file(RELATIVE_PATH relative "${batch_dir}" "${source}")
      string(APPEND content "#include \"${relative}\"\n")
      math(EXPR count "${count} + 1")
      if(count EQUAL ARG_BATCH_SIZE)
        _lorvane_write_unity_batch(${target} "${batch_dir}" ${batch} "${content}" batches)
        math(EXPR batch "${batch} + 1")
        set(count 0)
        set(content "")
      endif()
    endforeach()
    if(count GREATER 0)
      _lorvane_write_unity_batch(${target} "${batch_dir}" ${batch} "${content}" batches)
      math(EXPR batch "${batch} + 1")
    endif()
  endforeach()
  set_source_files_properties(${members} PROPERTIES HEADER_FILE_ONLY ON)
  # GCC warns when a type from an anonymous namespace in an included file is
  # the base of one with linkage (a test fixture under its TEST_F cases), as
  # that file might be included by several units; a batch includes each of
  # its members once, as the unit's own source, so the warning does not apply.
  set_source_files_properties(${batches} PROPERTIES
                              COMPILE_OPTIONS "$<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>")
  # The batches come first in the archive, those of no named group at the
  # front: a symbol many objects define (an instance of a standard template)
  # is then taken from them, not from a source that brings in a library.
  set_property(TARGET ${target} PROPERTY SOURCES ${batches} ${sources})
endfunction()

# Writes batch number INDEX of TARGET (only when its text changes, so an
# unchanged batch does not compile again) and appends its path to OUT_LIST.
function(_lorvane_write_unity_batch target dir index content out_list)
  set(file "${dir}/${target}_${index}.cpp")
  file(CONFIGURE OUTPUT "${file}"
       CONTENT "// Made by CMake: sources of ${target} compiled as one unit.\n${content}" @ONLY)
  set(list ${${out_list}})
  list(APPEND list "${file}")
  set(${out_list} ${list} PARENT_SCOPE)
endfunction()

# lorvane_test_suite(NAME FOLDER LIBS... [EXCLUDE subfolder...]
#                    [MAIN target] [ENVIRONMENT VAR=value...]
#                    [PRECOMPILE_HEADERS header... | NO_PRECOMPILED_HEADERS]
#                    [BATCH_SIZE n] [LONG_CASES Suite.Case...] [WHOLE_BINARY]
#                    [THREAD_SANITIZER_SLOW_CASES regex...])
#   One GoogleTest executable for every .cpp below FOLDER (one folder or a
#   list of them), minus the excluded subfolders (which hold suites of their
#   own); each test becomes a CTest case run in its own temporary HOME (see
#   Tests/Support/TestEnvironment), with ENVIRONMENT added to its environment.
#   MAIN is the library that holds the suite's main() (LorvaneTestMain unless
#   given). The suite's sources use the precompiled headers of
#   LorvaneTestSupport (Tests/CMakeLists.txt), whose compile options match
#   those of a suite without Qt; a suite whose options differ (Qt's defines
#   and -fPIC) precompiles PRECOMPILE_HEADERS of its own instead, or, when it
#   has too few sources to gain from that, NO_PRECOMPILED_HEADERS.
#   BATCH_SIZE compiles the suite's sources in batches of n (see
#   lorvane_unity_build); each case still runs in a process of its own.
#   LONG_CASES names cases that take far longer than the rest: CTest starts
#   them first (see lorvane_long_test). Under ThreadSanitizer every case runs
#   with LORVANE_TSAN_OPTIONS (the libraries' suppressions), and the cases
#   whose names match a regex of THREAD_SANITIZER_SLOW_CASES (those that pass
#   in seconds in a plain build but take minutes there) are started first and
#   given LORVANE_TSAN_SLOW_CASE_TIMEOUT seconds.
#   WHOLE_BINARY adds one more CTest case, WholeBinary.NAME, that runs every
#   test of the suite in one process, in a shuffled order that is the same on
#   every run (a fixed seed, so a red case reproduces; run the binary with
#   --gtest_shuffle alone for other orders): a test that leans on what an
#   earlier one left in a process-wide service, or that leaves such state
#   behind, fails there although it passes in a process of its own.
function(lorvane_test_suite name folder)
  cmake_parse_arguments(ARG "NO_PRECOMPILED_HEADERS;WHOLE_BINARY" "MAIN;BATCH_SIZE"
                        "EXCLUDE;ENVIRONMENT;PRECOMPILE_HEADERS;LONG_CASES;THREAD_SANITIZER_SLOW_CASES" ${ARGN})
  if(NOT ARG_MAIN)
    set(ARG_MAIN LorvaneTestMain)
  endif()
  set(sources)
  foreach(root IN LISTS folder)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS "${root}/*.cpp")
    foreach(sub IN LISTS ARG_EXCLUDE)
      list(FILTER found EXCLUDE REGEX "^${root}/${sub}/")
    endforeach()
    list(APPEND sources ${found})
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_UNPARSED_ARGUMENTS} ${ARG_MAIN} LorvaneTestSupport GTest::gtest
                        GTest::gmock)
  # The suite's own sources compile at -O1 where the build type asks for -O2:
  # most of a test unit's compile time goes to optimising the code
  # GoogleTest's macros expand to, and -O1 takes about a quarter less. The
  # libraries, programs and benchmarks keep the build type's level. An inline
  # function of a library's header that a test also emits may be linked from
  # the test's copy; neither level reorders or contracts floating-point
  # operations (-std=c++20 keeps -ffp-contract=off), so results are the same.
  target_compile_options(${name} PRIVATE $<$<CONFIG:Release,RelWithDebInfo>:-O1>)
  if(ARG_PRECOMPILE_HEADERS)
    target_precompile_headers(${name} PRIVATE ${ARG_PRECOMPILE_HEADERS})
  elseif(NOT ARG_NO_PRECOMPILED_HEADERS)
    target_precompile_headers(${name} REUSE_FROM LorvaneTestSupport)
  endif()
  if(ARG_BATCH_SIZE)
    lorvane_unity_build(${name} BATCH_SIZE ${ARG_BATCH_SIZE})
  endif()
  # The cases are listed when CTest runs, not at build time: the build never
  # waits for a test binary to start. A parameterised case is named by its
  # parameter's name or index, never its printed value: a value printed as
  # bytes holds addresses that change from run to run, and one with spaces
  # cannot be read back from CTest's record of times, so either way CTest
  # would never know how long the case takes.
  gtest_discover_tests(${name}
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    NO_PRETTY_VALUES
    DISCOVERY_TIMEOUT 60
    DISCOVERY_MODE PRE_TEST)
  if(ARG_ENVIRONMENT)
    # Set on every discovered case once the discovered list is read (handed to
    # gtest_discover_tests, a list value would be split into properties).
    set(environment_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake")
    file(WRITE "${environment_file}"
         "foreach(test IN LISTS ${name}_TESTS)\n"
         "  set_tests_properties(\"\${test}\" PROPERTIES ENVIRONMENT \"${ARG_ENVIRONMENT}\")\n"
         "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${environment_file}")
  endif()
  if(LORVANE_TSAN)
    set(thread_sanitizer_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_thread_sanitizer.cmake")
    file(WRITE "${thread_sanitizer_file}"
         "foreach(test IN LISTS ${name}_TESTS)\n"
         "  set_tests_properties(\"\${test}\" PROPERTIES ENVIRONMENT_MODIFICATION \"TSAN_OPTIONS=set:${LORVANE_TSAN_OPTIONS}\")\n"
         "endforeach()\n")
    if(ARG_THREAD_SANITIZER_SLOW_CASES)
      list(JOIN ARG_THREAD_SANITIZER_SLOW_CASES "\" OR test MATCHES \"" slow)
      file(APPEND "${thread_sanitizer_file}"
           "foreach(test IN LISTS ${name}_TESTS)\n"
           "  if(test MATCHES \"${slow}\")\n"
           "    set_tests_properties(\"\${test}\" PROPERTIES TIMEOUT ${LORVANE_TSAN_SLOW_CASE_TIMEOUT} COST ${LORVANE_LONG_TEST_COST})\n"
           "  endif()\n"
           "endforeach()\n")
    endif()
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${thread_sanitizer_file}")
  endif()
  if(ARG_LONG_CASES)
    set(long_cases_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_long_cases.cmake")
    file(WRITE "${long_cases_file}"
         "foreach(test IN ITEMS ${ARG_LONG_CASES})\n"
         "  list(FIND ${name}_TESTS \"\${test}\" index)\n"
         "  if(NOT index EQUAL -1)\n"
         "    set_tests_properties(\"\${test}\" PROPERTIES COST ${LORVANE_LONG_TEST_COST})\n"
         "  endif()\n"
         "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${long_cases_file}")
  endif()
  if(ARG_WHOLE_BINARY)
    add_test(NAME WholeBinary.${name} COMMAND ${name} --gtest_shuffle --gtest_random_seed=11
             WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
    set_tests_properties(WholeBinary.${name} PROPERTIES COST ${LORVANE_LONG_TEST_COST})
    if(ARG_ENVIRONMENT)
      set_tests_properties(WholeBinary.${name} PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}")
    endif()
    if(LORVANE_TSAN)
      set_tests_properties(WholeBinary.${name} PROPERTIES ENVIRONMENT_MODIFICATION
                           "TSAN_OPTIONS=set:${LORVANE_TSAN_OPTIONS}")
    endif()
  endif()
endfunction()

# lorvane_long_test(TEST...)
#   Marks tests that take far longer than the rest (a minute where most take a
#   tenth of a second) to be started first. CTest orders a run by the times it
#   recorded, and by this cost where it has none (a fresh build folder, as CI
#   makes): started in their turn near the end, such a test would run on alone
#   while the other cores wait.
set(LORVANE_LONG_TEST_COST 1000)
# Cases that compute for minutes under ThreadSanitizer (each of its memory
# accesses costs a look at its shadow): the slowest took more than 550 s on a
# loaded machine, near the 600 s scripts/test gives every case.
set(LORVANE_TSAN_SLOW_CASE_TIMEOUT 1800)
function(lorvane_long_test)
  set_tests_properties(${ARGN} PROPERTIES COST ${LORVANE_LONG_TEST_COST})
endfunction()

# lorvane_test_paths(TARGET [NAME VALUE...])
#   Defines each NAME as the string VALUE (a path, maybe a generator
#   expression such as $<TARGET_FILE:...>, or a setting) in the header
#   "TestPaths.h", made for TARGET alone in the build folder, which the sources
#   that need them include. A path in the build folder or the source tree is
#   written relative to it and completed when the program runs
#   (Tests/Support/BuildFolders), so neither the compile commands nor the
#   header hold an absolute path of this clone: they are the same in every
#   clone, and ccache reuses their objects. Without pairs, the header is made
#   with nothing in it yet.
function(lorvane_test_paths target)
  get_target_property(header ${target} LORVANE_TEST_PATHS_HEADER)
  if(NOT header)
    set(dir "${CMAKE_CURRENT_BINARY_DIR}/${target}Paths")
    set(header "${dir}/TestPaths.h")
    set_target_properties(${target} PROPERTIES LORVANE_TEST_PATHS_HEADER "${header}")
    set(lines "$<TARGET_GENEX_EVAL:${target},$<TARGET_PROPERTY:${target},LORVANE_TEST_PATHS>>")
    file(GENERATE OUTPUT "${header}"
         CONTENT "// Made by CMake: the paths and settings of this build that ${target} uses.\n#pragma once\n#include \"BuildFolders.h\"\n$<JOIN:${lines},\n>\n")
    target_include_directories(${target} PRIVATE "${dir}")
    _lorvane_build_folders_library()
    target_link_libraries(${target} PRIVATE LorvaneBuildFolders)
  endif()
  set(pairs ${ARGN})
  list(LENGTH pairs count)
  math(EXPR odd "${count} % 2")
  if(odd)
    message(FATAL_ERROR "lorvane_test_paths(${target}) takes NAME VALUE pairs")
  endif()
  set(build "${PROJECT_BINARY_DIR}")
  set(source "${PROJECT_SOURCE_DIR}")
  while(pairs)
    list(POP_FRONT pairs name value)
    # The build folder first: it usually lies inside the source tree.
    set(in_build "$<PATH:IS_PREFIX,NORMALIZE,${build},${value}>")
    set(in_source "$<PATH:IS_PREFIX,NORMALIZE,${source},${value}>")
    set(from_build "::lorvane::testing::buildFolderPath(\"$<PATH:RELATIVE_PATH,${value},${build}>\")")
    set(from_source "::lorvane::testing::sourceFolderPath(\"$<PATH:RELATIVE_PATH,${value},${source}>\")")
    set(text "$<IF:${in_build},${from_build},$<IF:${in_source},${from_source},\"${value}\">>")
    set_property(TARGET ${target} APPEND PROPERTY LORVANE_TEST_PATHS "#define ${name} ${text}")
  endwhile()
endfunction()

# The library that completes the paths of "TestPaths.h" when a program runs,
# made with the first of them.
function(_lorvane_build_folders_library)
  if(NOT TARGET LorvaneBuildFolders)
    add_library(LorvaneBuildFolders STATIC "${PROJECT_SOURCE_DIR}/Tests/Support/BuildFolders/BuildFolders.cpp")
    target_include_directories(LorvaneBuildFolders PUBLIC "${PROJECT_SOURCE_DIR}/Tests/Support/BuildFolders")
  endif()
endfunction()

# lorvane_benchmark(NAME SOURCE LIBS... [PRECOMPILED_HEADERS_OF target])
#   One Google Benchmark executable. The paths of the build it needs come from
#   its own "TestPaths.h" (see lorvane_test_paths), made for every benchmark.
#   It uses the headers precompiled for LorvaneBenchmarkAllocations
#   (Benchmarks/CMakeLists.txt), whose compile options match those of a
#   benchmark without Qt, or those of the target given, whose options match
#   its own (a benchmark of the window's library takes that library's).
function(lorvane_benchmark name source)
  cmake_parse_arguments(ARG "" "PRECOMPILED_HEADERS_OF" "" ${ARGN})
  if(NOT ARG_PRECOMPILED_HEADERS_OF)
    set(ARG_PRECOMPILED_HEADERS_OF LorvaneBenchmarkAllocations)
  endif()
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${ARG_UNPARSED_ARGUMENTS} benchmark::benchmark benchmark::benchmark_main)
  target_precompile_headers(${name} REUSE_FROM ${ARG_PRECOMPILED_HEADERS_OF})
  lorvane_test_paths(${name})
endfunction()

# lorvane_python_fixtures(TARGET DIR COMMENT SCRIPT [ARGS arg...] [DEPENDS file...])
#   Makes test fixtures into DIR by running SCRIPT with Debian's python3 (which
#   has python3-onnx) as `SCRIPT DIR ARGS...`, again whenever SCRIPT or a DEPENDS
#   file changes; TARGET (built by default) stands for the made files. A test
#   checks that the script makes the same bytes every time.
function(lorvane_python_fixtures target dir comment script)
  cmake_parse_arguments(ARG "" "" "ARGS;DEPENDS" ${ARGN})
  add_custom_command(OUTPUT "${dir}/.stamp"
                     COMMAND /usr/bin/python3 "${script}" "${dir}" ${ARG_ARGS}
                     COMMAND "${CMAKE_COMMAND}" -E touch "${dir}/.stamp"
                     DEPENDS "${script}" ${ARG_DEPENDS}
                     COMMENT "${comment}"
                     VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${dir}/.stamp")
  lorvane_repeatable_fixtures_test(${target} /usr/bin/python3 "${script}" "{out}" ${ARG_ARGS})
endfunction()

# lorvane_repeatable_fixtures_test(NAME COMMAND...)
#   A test that runs a fixture maker's COMMAND twice, with {out} standing for
#   its output folder, and fails unless both runs make the same bytes.
function(lorvane_repeatable_fixtures_test name)
  add_test(NAME FixtureMakers.${name}AreRepeatable
           COMMAND /usr/bin/python3 "${PROJECT_SOURCE_DIR}/Tests/Fixtures/check_repeatable.py" ${ARGN})
endfunction()
