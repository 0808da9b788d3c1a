# Boost for the Windows build: the Debian headers, reached through a folder of the
# build tree that holds only a link to them.
set(_brisvan_boost_headers /usr/include/boost)
if(NOT EXISTS ${_brisvan_boost_headers}/version.hpp)
  set(Boost_FOUND FALSE)
  set(Boost_NOT_FOUND_MESSAGE "${_brisvan_boost_headers} is missing (libboost1.81-dev)")
  return()
endif()
set(_brisvan_boost_root ${CMAKE_BINARY_DIR}/mingw-boost/include)
if(NOT EXISTS ${_brisvan_boost_root}/boost)
  file(MAKE_DIRECTORY ${_brisvan_boost_root})
  file(CREATE_LINK ${_brisvan_boost_headers} ${_brisvan_boost_root}/boost SYMBOLIC)
endif()

if(NOT TARGET Boost::headers)
  add_library(Boost::headers INTERFACE IMPORTED)
  # Asio's sockets on Windows are Winsock's.
  set_target_properties(Boost::headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_brisvan_boost_root}
    INTERFACE_LINK_LIBRARIES "ws2_32;mswsock")
  add_library(Boost::boost INTERFACE IMPORTED)
  set_target_properties(Boost::boost PROPERTIES INTERFACE_LINK_LIBRARIES Boost::headers)
endif()
# Header-only parts that a component list may name.
foreach(_brisvan_comp IN LISTS Boost_FIND_COMPONENTS)
  if(NOT TARGET Boost::${_brisvan_comp})
    add_library(Boost::${_brisvan_comp} INTERFACE IMPORTED)
    set_target_properties(Boost::${_brisvan_comp} PROPERTIES INTERFACE_LINK_LIBRARIES Boost::headers)
  endif()
  set(Boost_${_brisvan_comp}_FOUND TRUE)
endforeach()
set(Boost_INCLUDE_DIRS ${_brisvan_boost_root})
set(Boost_FOUND TRUE)
