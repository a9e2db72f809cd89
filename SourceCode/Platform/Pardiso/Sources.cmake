# Our own direct solver behind the PARDISO calling interface, over SuperLU.
if(NOT TARGET superlu::superlu)
  find_package(superlu CONFIG REQUIRED GLOBAL)
endif()
list(APPEND TRUX_PLATFORM_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/Pardiso.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SparsePattern.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SuperLUFactors.cpp)
list(APPEND TRUX_PLATFORM_LIBRARIES superlu::superlu)
