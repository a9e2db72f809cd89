# Classical Ruge-Stueben algebraic multigrid and its library-style entry
# points (AMG1R5, SAMG).
list(APPEND TRUX_PLATFORM_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/AMGMemory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AMGMatrix.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AMGStrength.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AMGCoarsening.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AMGInterpolation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AMGSmoother.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AMGDenseSolver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RugeStuebenAMG.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AMGSetupCache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AMGEntryChecks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AMGEntryCycles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AMG1R5.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SAMG.cpp)
