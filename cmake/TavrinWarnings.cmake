# SPDX-License-Identifier: GPL-3.0-or-later
# One warning set for every target of the project. The default build treats warnings as errors;
# the sanitizer builds do not, because instrumentation makes GCC warn spuriously.
add_library(tavrin_warnings INTERFACE)
target_compile_options(tavrin_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
    -Wunused -Woverloaded-virtual -Wformat=2 -Wimplicit-fallthrough)
if(TAVRIN_WERROR)
    target_compile_options(tavrin_warnings INTERFACE -Werror)
endif()

# The fuzz build instruments every library for coverage, not only the fuzzer's own file.
if(TAVRIN_BUILD_FUZZERS)
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(TAVRIN_SANITIZE)
    add_compile_options(-fsanitize=${TAVRIN_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${TAVRIN_SANITIZE})
endif()
