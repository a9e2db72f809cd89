# Our own direct solver behind the PARDISO calling interface, over SuperLU,
# with METIS for its nested-dissection ordering.
if(NOT TARGET superlu::superlu)
  find_package(superlu CONFIG REQUIRED GLOBAL)
endif()
find_library(TRUX_METIS_LIBRARY metis REQUIRED)
find_path(TRUX_METIS_INCLUDE_DIR metis.h REQUIRED)
list(APPEND TRUX_PLATFORM_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/Pardiso.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SparsePattern.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SuperLUFactors.cpp)
list(APPEND TRUX_PLATFORM_LIBRARIES superlu::superlu ${TRUX_METIS_LIBRARY})
list(APPEND TRUX_PLATFORM_INCLUDE_DIRECTORIES ${TRUX_METIS_INCLUDE_DIR})
