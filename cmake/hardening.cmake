# project_hardening: the protections Debian builds its packages with, for the
# two programs to link. Each flag is used only where the compiler or linker is
# found to accept it; a missing one is reported when configuring.

include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)
include(CheckPIESupported)

add_library(project_hardening INTERFACE)

# A position-independent executable, so that its load address is random.
# Set before any target is made: objects linked into one must be built for it.
check_pie_supported(LANGUAGES CXX OUTPUT_VARIABLE hardening_pie_report)
if(CMAKE_CXX_LINK_PIE_SUPPORTED)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
else()
  message(STATUS "Hardening: no position-independent executables: ${hardening_pie_report}")
endif()

function(hardening_compile_option flag)
  string(MAKE_C_IDENTIFIER "HAVE_CXX${flag}" have)
  check_cxx_compiler_flag(${flag} ${have})
  if(${have})
    target_compile_options(project_hardening INTERFACE ${flag})
  else()
    message(STATUS "Hardening: the compiler does not take ${flag}")
  endif()
endfunction()

hardening_compile_option(-fstack-protector-strong)
hardening_compile_option(-fstack-clash-protection)
# Control-flow protection where the processor has it: on x86-64, CET's
# shadow stack and indirect-branch tracking; on 64-bit ARM, return addresses
# signed and checked (PAC) and indirect branches only to marked landing pads
# (BTI), as Debian builds its arm64 packages.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  hardening_compile_option(-fcf-protection)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  hardening_compile_option(-mbranch-protection=standard)
endif()

# Checked C library calls: where the compiler knows the size of a buffer,
# the call is made through a variant that stops the program on an overflow.
# They need optimisation, and the C library warns when they are asked for
# without it, so they come only with the optimised configurations. Level 2,
# not 3: level 3 also checks sizes known only at run time, which turns the
# short copy that writes each gray level into a library call per pixel.
# _FORTIFY_SOURCE is undefined first, as some compilers define it themselves.
set(CMAKE_REQUIRED_FLAGS "-O2 -Werror -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2")
check_cxx_source_compiles([[
  #include <cstdio>
  int main() { char text[8]; return std::snprintf(text, sizeof text, "%d", 1); }
]] HAVE_FORTIFY_SOURCE)
unset(CMAKE_REQUIRED_FLAGS)
if(HAVE_FORTIFY_SOURCE)
  target_compile_options(project_hardening INTERFACE
    "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
else()
  message(STATUS "Hardening: the compiler or C library gives no _FORTIFY_SOURCE")
endif()

# A read-only relocation table, filled in at start-up (-z now) so that it can
# be write-protected before the program runs. GNU ld only warns about a -z
# keyword it does not know, so the check makes its warnings fatal.
check_linker_flag(CXX "LINKER:--fatal-warnings,-z,relro,-z,now" HAVE_LINK_RELRO_NOW)
if(HAVE_LINK_RELRO_NOW)
  target_link_options(project_hardening INTERFACE "LINKER:-z,relro,-z,now")
else()
  message(STATUS "Hardening: the linker does not take -z relro -z now")
endif()
