# Shared settings for our own targets: warnings are errors-free at -Wall -Wextra,
# third-party headers come in as system headers through imported targets.
set(BRISVAN_WARNINGS -Wall -Wextra)

if(BRISVAN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# brisvan_library(<name> SOURCES ... DEPS ...): a static library named brisvan_<name>
# whose headers are included as "<folder>/<file>.hpp" relative to src/.
function(brisvan_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(brisvan_${name} STATIC ${ARG_SOURCES})
  target_include_directories(brisvan_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(brisvan_${name} PRIVATE ${BRISVAN_WARNINGS})
  target_link_libraries(brisvan_${name} PUBLIC ${ARG_DEPS})
endfunction()
