# Shared build rules for the programs, their tests and fuzz targets.

# The programs catch programming errors with assertions, in every build:
# the size-optimised builds keep them (no NDEBUG).
set(CMAKE_C_FLAGS_MINSIZEREL "-Os")
set(CMAKE_CXX_FLAGS_MINSIZEREL "-Os")

set(RF_WARNINGS -Wall -Wextra -Wpedantic -Wshadow)
if(RF_WERROR)
  list(APPEND RF_WARNINGS -Werror)
endif()
if(RF_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# The distribution's usual hardening, for the program code of the builds
# that ship (the release and armhf presets; not their tests): strong stack
# protector, stack clash protection, fortified libc calls, format string
# checks, position-independent executables, full RELRO with immediate
# binding. (Control-flow protection would be void: the C library's start
# files carry no such marks here.)
set(RF_HARDEN_COMPILE -fPIE -fstack-protector-strong -fstack-clash-protection -Wformat
                      -Werror=format-security -D_FORTIFY_SOURCE=2)
set(RF_HARDEN_LINK -pie LINKER:-z,relro LINKER:-z,now)

include(GoogleTest)

if(RF_FUZZ)
  # Program code is instrumented for coverage; the fuzz targets link the fuzzer.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

set(RF_BIN_DIR "${CMAKE_BINARY_DIR}/bin")

# Program code: no exceptions, no RTTI; binaries need nothing but libc.
function(rf_program_flags target)
  target_compile_options(${target} PRIVATE ${RF_WARNINGS} -fno-exceptions -fno-rtti)
  if(RF_HARDEN)
    target_compile_options(${target} PRIVATE ${RF_HARDEN_COMPILE})
  endif()
  target_include_directories(${target} PUBLIC "${CMAKE_SOURCE_DIR}")
endfunction()

# rf_program(NAME SOURCES a.cpp ... [LIBS lib ...])
#   NAME_core: a static library of SOURCES (everything but main.cpp),
#   NAME:      the executable, main.cpp linked with NAME_core, in bin/.
function(rf_program name)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name}_core STATIC ${P_SOURCES})
  rf_program_flags(${name}_core)
  target_link_libraries(${name}_core PUBLIC ${P_LIBS})
  add_executable(${name} main.cpp)
  rf_program_flags(${name})
  target_link_libraries(${name} PRIVATE ${name}_core)
  if(NOT RF_SANITIZE)
    target_link_options(${name} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
  if(RF_HARDEN)
    target_link_options(${name} PRIVATE ${RF_HARDEN_LINK})
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${RF_BIN_DIR}")
  install(TARGETS ${name} RUNTIME DESTINATION bin)
endfunction()

function(rf_setup_gtest)
  if(CMAKE_CROSSCOMPILING)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
  else()
    find_package(GTest REQUIRED)
  endif()
endfunction()

# rf_gtest(NAME LABEL label TIMEOUT s SOURCES ... LIBS ...): a GoogleTest
# executable in tests/, its tests discovered with that label and time-out.
function(rf_gtest name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  # Tests build their cases with designated initializers that omit fields.
  target_compile_options(${name} PRIVATE ${RF_WARNINGS} -Wno-missing-field-initializers)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
endfunction()

# rf_unit_test(NAME SOURCES ... [LIBS ...]): GoogleTest, label unit.
function(rf_unit_test name)
  if(RF_FUZZ)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  rf_gtest(${name} LABEL unit TIMEOUT 120 SOURCES ${T_SOURCES} LIBS ${T_LIBS})
endfunction()

# rf_system_test(NAME SOURCES ... [TARGET]): GoogleTest run on the host
# against the real binaries inside the simulated instrument, label system.
# TARGET: in the armhf tree the same host test binary drives the armhf
# programs under qemu-arm (label target).
function(rf_system_test name)
  cmake_parse_arguments(T "TARGET" "" "SOURCES" ${ARGN})
  if(RF_FUZZ)
    return()
  endif()
  if(CMAKE_CROSSCOMPILING)
    if(T_TARGET)
      add_test(NAME ${name}.target COMMAND "${RF_HOST_BUILD_DIR}/tests/${name}")
      set_tests_properties(${name}.target PROPERTIES LABELS target TIMEOUT 900
        ENVIRONMENT "RF_BIN_DIR=${RF_BIN_DIR};RF_SIM_ARM=1")
    endif()
    return()
  endif()
  rf_gtest(${name} LABEL system TIMEOUT 300 SOURCES ${T_SOURCES} LIBS simtest)
endfunction()

# rf_fuzz_target(NAME SOURCES ... [LIBS ...]): libFuzzer (clang, fuzz preset).
function(rf_fuzz_target name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fuzz")
endfunction()
