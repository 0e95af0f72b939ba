# The flags every build of the project gets, put in front of the packager's own (CFLAGS, CXXFLAGS and
# LDFLAGS, which initialise CMAKE_<LANG>_FLAGS and CMAKE_*_LINKER_FLAGS) so that theirs win where the
# two disagree:
# - a build without CMAKE_BUILD_TYPE gets the release flags instead of none at all;
# - the hardening of the distributions: stack protector, _FORTIFY_SOURCE (3 where the C library takes
#   it from this compiler, else 2; only with optimisation, which it needs), full RELRO with immediate
#   binding, position-independent executables;
# - libraries linked only where used (--as-needed): the pkg-config link lines name the whole GTK
#   stack, of which the host and the web process module use a part.
# The cached values stay the packager's: these are directory variables, set anew at every configure.

get_property(nuvek_multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
set(nuvek_default_release OFF)
if(NOT nuvek_multi_config AND CMAKE_BUILD_TYPE STREQUAL "")
    set(nuvek_default_release ON)
endif()

foreach(lang C CXX)
    set(ours "-fstack-protector-strong")
    if(nuvek_default_release)
        string(PREPEND ours "${CMAKE_${lang}_FLAGS_RELEASE} ")
    endif()
    set(CMAKE_${lang}_FLAGS "${ours} ${CMAKE_${lang}_FLAGS}")
endforeach()

foreach(kind EXE SHARED MODULE)
    set(CMAKE_${kind}_LINKER_FLAGS "-Wl,-z,relro,-z,now -Wl,--as-needed ${CMAKE_${kind}_LINKER_FLAGS}")
endforeach()

set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)

# _FORTIFY_SOURCE warns (an error under NUVEK_WERROR) without optimisation: the last -O of the flags
# the compiler sees decides, so a Debug build (no -O) and a packager's -O0 go without it. A packager
# who sets _FORTIFY_SOURCE keeps their own. Multi-configuration generators are not used here.
string(TOUPPER "${CMAKE_BUILD_TYPE}" nuvek_build_type)
set(nuvek_effective "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${nuvek_build_type}}")
string(REGEX MATCHALL "(^| )-O[^ ]*" nuvek_levels "${nuvek_effective}")
list(POP_BACK nuvek_levels nuvek_level)
if(NOT nuvek_multi_config AND nuvek_level AND NOT nuvek_level MATCHES "-O0$"
   AND NOT nuvek_effective MATCHES "_FORTIFY_SOURCE")
    # Level 3 also checks objects whose size is known only at run time (glibc 2.34 and later, with a
    # compiler that has __builtin_dynamic_object_size); elsewhere the C library would quietly take
    # it as 2 or less, so ask it what it made of the request.
    include(CheckCXXSourceCompiles)
    set(CMAKE_REQUIRED_FLAGS "-O2")
    set(CMAKE_REQUIRED_DEFINITIONS "-D_FORTIFY_SOURCE=3")
    check_cxx_source_compiles([[
#include <cstring>
#if !defined(__USE_FORTIFY_LEVEL) || __USE_FORTIFY_LEVEL < 3
#error "no _FORTIFY_SOURCE=3"
#endif
int main() { return 0; }]] NUVEK_FORTIFY_SOURCE_3)
    unset(CMAKE_REQUIRED_FLAGS)
    unset(CMAKE_REQUIRED_DEFINITIONS)
    if(NUVEK_FORTIFY_SOURCE_3)
        add_compile_definitions(_FORTIFY_SOURCE=3)
    else()
        add_compile_definitions(_FORTIFY_SOURCE=2)
    endif()
endif()
