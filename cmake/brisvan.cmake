# Shared settings for our own targets: warnings are errors-free at -Wall -Wextra,
# third-party headers come in as system headers through imported targets.
set(BRISVAN_WARNINGS -Wall -Wextra)
# g++ 12 flags Asio's coroutine frame allocator (aligned new, sized delete) as a
# mismatch where it is not one.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND BRISVAN_WARNINGS -Wno-mismatched-new-delete)
  # g++ 12 at -O2 and above also warns inside libstdc++'s own string
  # concatenation ("literal" + std::string&&), where no copy can overlap.
  if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    list(APPEND BRISVAN_WARNINGS -Wno-restrict)
  endif()
endif()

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

# brisvan_missing_deps(<folder> <out>): the packages' targets that <folder>/CMakeLists.txt
# names (OpenSSL::, ICU::, Boost::, tg_owt::) and the brisvan_* libraries in its DEPS
# that do not exist, so that a build without some dependency (the Windows one) leaves
# such folders out.
function(brisvan_missing_deps folder out)
  file(READ ${PROJECT_SOURCE_DIR}/${folder}/CMakeLists.txt text)
  string(REGEX MATCHALL "(OpenSSL|ICU|Boost|tg_owt)::[A-Za-z0-9_]+" names "${text}")
  string(REGEX MATCHALL "DEPS[^)]*" deps "${text}")
  string(REGEX MATCHALL "brisvan_[a-z0-9_]+" own_libraries "${deps}")
  set(missing)
  foreach(name IN LISTS names own_libraries)
    if(NOT TARGET ${name})
      list(APPEND missing ${name})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES missing)
  set(${out} "${missing}" PARENT_SCOPE)
endfunction()
